// FindServers and FindServersOnNetwork: the applications a server or discovery server knows,
// and the servers a multicast discovery server has seen on the network.

#include <array>
#include <cstdio>
#include <limits>

#include <open62541/types.h>

#include "discovery/discovery_results.hpp"
#include "discovery/discovery_road.hpp"

namespace xq::torvan {

using namespace discovery_status;

namespace {

struct NetworkOutcome {
    // The records and the reset time travel together because the record ids are counted from that
    // reset, so ids read under different reset times can't be compared.
    std::vector<DiscoveryService::NetworkServerEntry> records;
    std::string lastCounterResetTime;
};

// ISO 8601 in UTC with seven fraction digits; the empty text for a counter never reset.
std::string counterResetText(xq::DateTime const& time) {
    // Ticks are counted from the start of 1601, so without this test a zero would be printed as a
    // date in that year.
    if (time.ticks == 0) return {};
    // One tick is 100 ns, which is why seven fraction digits lose nothing: three for the
    // milliseconds, three for the microseconds and one for the hundreds of nanoseconds. With 12
    // ms, 345 us and 600 ns the fraction reads 0123456.
    UA_DateTimeStruct const parts = UA_DateTime_toStruct(time.ticks);
    // The finished text has 28 characters: 10 for the date, 1 for the T, 8 for the time, 8 for the
    // point and fraction, and 1 for the Z. With the terminating NUL that makes 29 of the 40 bytes.
    std::array<char, 40> buffer{};
    // Each field reduced to its printed width, so the text always fits the buffer.
    std::snprintf(buffer.data(), buffer.size(), "%04u-%02u-%02uT%02u:%02u:%02u.%03u%03u%01uZ",
                  static_cast<unsigned>(parts.year) % 10000u, static_cast<unsigned>(parts.month) % 100u,
                  static_cast<unsigned>(parts.day) % 100u, static_cast<unsigned>(parts.hour) % 100u,
                  static_cast<unsigned>(parts.min) % 100u, static_cast<unsigned>(parts.sec) % 100u,
                  static_cast<unsigned>(parts.milliSec) % 1000u, static_cast<unsigned>(parts.microSec) % 1000u,
                  static_cast<unsigned>(parts.nanoSec / 100) % 10u);
    return buffer.data();
}

}  // namespace

void DiscoveryService::onFindServers(std::uint64_t operationId, requests::FindServers const& request) {
    // The URL must have content, but both lists need only be present. An empty list of server URIs
    // is a normal request that asks for every server the peer knows.
    if (!request.endpointUrl.value || request.endpointUrl.value->empty() || !request.serverUris.value ||
        !request.localeIds.value) {
        fail(operationId, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    findServers(operationId, *request.endpointUrl.value, textsOf(*request.serverUris.value),
                textsOf(*request.localeIds.value));
}

void DiscoveryService::findServers(std::uint64_t operationId, std::string const& endpointUrl,
                                   std::vector<std::string> const& serverUris,
                                   std::vector<std::string> const& localeIds) {
    Road<xq::FindServersResponse, std::vector<ApplicationEntry>> road;
    road.endpointUrl = endpointUrl;
    // The URL is captured by value, because the parameter is a reference that may be gone when the
    // road runs this. Without settings of its own, a web-transport URL gets the stored trust only
    // if it equals the preferred endpoint, and otherwise the defaults.
    road.configure = [this, endpointUrl] { return clientConfiguration(endpointUrl, nullptr); };
    // The captured texts are turned into stack strings only here, when the client is connected and
    // the request is about to be sent.
    road.send = [endpointUrl, serverUris, localeIds](xq::Client& client) {
        xq::FindServersRequest request;
        request.endpointUrl = xq::String(endpointUrl);
        request.localeIds = support::discoveryStrings(localeIds);
        request.serverUris = support::discoveryStrings(serverUris);
        return client.serviceCalls.findServersAsync(request);
    };
    // The conversion copies all texts out of the response, so the later delivery works on plain
    // strings and needs neither the response nor the client's memory.
    road.convert = [](xq::FindServersResponse const& response) {
        std::vector<ApplicationEntry> applications;
        for (auto const& server : response.servers.span()) applications.push_back(applicationEntryOf(server));
        return applications;
    };
    // The client id is ignored because nothing is kept from this answer; only GetEndpoints
    // compares ids, to decide which descriptions to hold.
    road.deliver = [this, operationId](std::uint64_t, std::uint32_t status,
                                       std::vector<ApplicationEntry> const* applications) {
        sendFindServersResult(operationId, status, isGood(status) ? applications : nullptr);
    };
    start(operationId, std::move(road));
}

void DiscoveryService::sendFindServersResult(std::uint64_t operationId, std::uint32_t status,
                                             std::vector<ApplicationEntry> const* applications) {
    // An empty list is not a failure: a server that knows no matching application gives a Good
    // answer with no entries, while a null pointer goes to fail().
    if (!isGood(status) || applications == nullptr) {
        fail(operationId, status);
        return;
    }
    completeOperation(operationId, status, findServersResultJson(*applications));
}

void DiscoveryService::onFindServersOnNetwork(std::uint64_t operationId,
                                              requests::FindServersOnNetwork const& request) {
    // The decoded numbers can be wider than the 32 bits of the request. Without this limit
    // 4294967296 would be cut to 0 by the cast below and silently ask for the records from the
    // start; 4294967295 is the largest value accepted.
    constexpr std::uint64_t kMaxRecordNumber = std::numeric_limits<std::uint32_t>::max();
    // The order of the tests matters: each value is checked for presence before it is
    // dereferenced, and the chain stops at the first one missing.
    if (!request.endpointUrl.value || request.endpointUrl.value->empty() || !request.startingRecordId.value ||
        *request.startingRecordId.value > kMaxRecordNumber || !request.maxRecordsToReturn.value ||
        *request.maxRecordsToReturn.value > kMaxRecordNumber || !request.serverCapabilityFilter.value) {
        fail(operationId, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    // The casts lose nothing, since both numbers were checked against the 32-bit limit above. Zero
    // is let through for either of them and sent as it is.
    findServersOnNetwork(
        operationId, *request.endpointUrl.value, static_cast<std::uint32_t>(*request.startingRecordId.value),
        static_cast<std::uint32_t>(*request.maxRecordsToReturn.value), textsOf(*request.serverCapabilityFilter.value));
}

void DiscoveryService::findServersOnNetwork(std::uint64_t operationId, std::string const& endpointUrl,
                                            std::uint32_t startingRecordId, std::uint32_t maxRecordsToReturn,
                                            std::vector<std::string> const& capabilityFilter) {
    Road<xq::FindServersOnNetworkResponse, NetworkOutcome> road;
    road.endpointUrl = endpointUrl;
    // The URL still matters for the configuration: it decides whether the client uses a web
    // transport and which trust settings it gets.
    road.configure = [this, endpointUrl] { return clientConfiguration(endpointUrl, nullptr); };
    // The request has no endpoint URL member: the URL only chooses the server.
    road.send = [startingRecordId, maxRecordsToReturn, capabilityFilter](xq::Client& client) {
        xq::FindServersOnNetworkRequest request;
        request.startingRecordId = startingRecordId;
        request.maxRecordsToReturn = maxRecordsToReturn;
        request.serverCapabilityFilter = support::discoveryStrings(capabilityFilter);
        return client.serviceCalls.findServersOnNetworkAsync(request);
    };
    road.convert = [](xq::FindServersOnNetworkResponse const& response) {
        NetworkOutcome outcome;
        // The reset time is converted even when the server returned no records, so an empty page
        // still tells the reader which count its ids belong to.
        outcome.lastCounterResetTime = counterResetText(response.lastCounterResetTime);
        for (auto const& server : response.servers.span()) {
            // A fresh record for each server keeps the capabilities of one from running into the
            // next, and allows the finished record to be moved into the list.
            NetworkServerEntry record;
            record.recordId = server.recordId;
            record.serverName = server.serverName.toStdString();
            record.discoveryUrl = server.discoveryUrl.toStdString();
            for (auto const& capability : server.serverCapabilities.span())
                record.serverCapabilities.push_back(capability.toStdString());
            outcome.records.push_back(std::move(record));
        }
        return outcome;
    };
    road.deliver = [this, operationId](std::uint64_t, std::uint32_t status, NetworkOutcome const* outcome) {
        // Records and reset time are chosen separately, because the time is passed by reference
        // and can't be null: without an outcome an empty text takes its place. The pointer into
        // the outcome is used only during this call.
        sendFindServersOnNetworkResult(operationId, status,
                                       isGood(status) && outcome != nullptr ? &outcome->records : nullptr,
                                       outcome != nullptr ? outcome->lastCounterResetTime : std::string());
    };
    start(operationId, std::move(road));
}

void DiscoveryService::sendFindServersOnNetworkResult(std::uint64_t operationId, std::uint32_t status,
                                                      std::vector<NetworkServerEntry> const* records,
                                                      std::string const& lastCounterResetTime) {
    // On this path the reset time is dropped together with the records, since the answer to a
    // failed operation carries the status alone.
    if (!isGood(status) || records == nullptr) {
        fail(operationId, status);
        return;
    }
    completeOperation(operationId, status, findServersOnNetworkResultJson(*records, lastCounterResetTime));
}

}  // namespace xq::torvan
