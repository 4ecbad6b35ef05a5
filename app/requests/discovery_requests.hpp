// Request records of the discovery operations: GetEndpoints, FindServers,
// FindServersOnNetwork, RegisterServer and RegisterServer2, with the registration and mDNS
// configuration nested in them.
//
// The records hold JSON-level values (texts, whole numbers, booleans, lists); turning them
// into OPC UA structures and checking URLs, application types and ranges is the discovery
// service's work. requests::decode reads each record from the field lines of its kind in
// operations.def; the nested records are read by their from_json when their member is reached.
//
//   auto const& find = request.record<OperationKind::FindServers>();
//   for (auto const& uri : *find.serverUris.value) filter.push_back(*uri.value);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "requests/field.hpp"

namespace xq::torvan::requests {

using StringList = std::vector<Field<std::string>>;

struct GetEndpoints {
    Field<std::string> endpointUrl;
    Field<std::string> trustMode;
    Field<std::string> pkiFolderPath;
    Field<StringList> localeIds;
    Field<StringList> profileUris;

    bool operator==(GetEndpoints const&) const = default;
};

struct FindServers {
    Field<std::string> endpointUrl;
    Field<StringList> serverUris;
    Field<StringList> localeIds;

    bool operator==(FindServers const&) const = default;
};

struct FindServersOnNetwork {
    Field<std::string> endpointUrl;
    Field<std::uint64_t> startingRecordId;
    Field<std::uint64_t> maxRecordsToReturn;
    Field<StringList> serverCapabilityFilter;

    bool operator==(FindServersOnNetwork const&) const = default;
};

// One localized name of a registered server.
struct RegisteredServerInputServerNamesItem {
    Field<std::string> locale;
    Field<std::string> text;

    bool operator==(RegisteredServerInputServerNamesItem const&) const = default;
};

// The registration of RegisterServer and RegisterServer2; every member is required.
struct RegisteredServerInput {
    Field<std::string> serverUri;
    Field<std::string> productUri;
    Field<std::vector<Field<RegisteredServerInputServerNamesItem>>> serverNames;
    Field<std::string> serverType;
    Field<std::string> gatewayServerUri;
    Field<StringList> discoveryUrls;
    Field<std::string> semaphoreFilePath;
    Field<bool> isOnline;

    bool operator==(RegisteredServerInput const&) const = default;
};

struct RegisterServer2MdnsConfiguration {
    Field<std::string> mdnsServerName;
    Field<StringList> serverCapabilities;

    bool operator==(RegisterServer2MdnsConfiguration const&) const = default;
};

struct RegisterServer {
    Field<std::string> endpointUrl;
    Field<RegisteredServerInput> server;

    bool operator==(RegisterServer const&) const = default;
};

struct RegisterServer2 {
    Field<std::string> endpointUrl;
    Field<RegisteredServerInput> server;
    // Empty: the request carries no mDNS configuration.
    Field<RegisterServer2MdnsConfiguration> mdnsConfiguration;

    bool operator==(RegisterServer2 const&) const = default;
};

void from_json(Json const& json, RegisteredServerInput& record);
void from_json(Json const& json, RegisteredServerInputServerNamesItem& record);
void from_json(Json const& json, RegisterServer2MdnsConfiguration& record);

}  // namespace xq::torvan::requests
