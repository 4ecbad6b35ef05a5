/*
 * Decodes the registration that RegisterServer and RegisterServer2 share, its localized names and
 * the mDNS configuration, with Field's constructor choosing the overload for each nested object.
 */
#include "requests/discovery_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, RegisteredServerInput& record) {
    expectObject(json, "RegisteredServerInput");
    readRequired(json, "serverUri", record.serverUri);
    readRequired(json, "productUri", record.productUri);
    // Each array element goes through the RegisteredServerInputServerNamesItem overload below, so
    // one bad name fails the whole registration, while an empty array gives a present, empty list.
    readRequired(json, "serverNames", record.serverNames);
    readRequired(json, "serverType", record.serverType);
    readRequired(json, "gatewayServerUri", record.gatewayServerUri);
    readRequired(json, "discoveryUrls", record.discoveryUrls);
    readRequired(json, "semaphoreFilePath", record.semaphoreFilePath);
    readRequired(json, "isOnline", record.isOnline);
}

void from_json(Json const& json, RegisteredServerInputServerNamesItem& record) {
    expectObject(json, "RegisteredServerInputServerNamesItem");
    readRequired(json, "locale", record.locale);
    readRequired(json, "text", record.text);
}

void from_json(Json const& json, RegisterServer2MdnsConfiguration& record) {
    expectObject(json, "RegisterServer2MdnsConfiguration");
    readRequired(json, "mdnsServerName", record.mdnsServerName);
    // A list of strings; a single non-string element throws "Invalid string".
    readRequired(json, "serverCapabilities", record.serverCapabilities);
}

}  // namespace xq::torvan::requests
