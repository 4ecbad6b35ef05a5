/*
 * Copies discovery records into JSON objects and arrays, field by field and without changing the
 * values. The ordered JSON type keeps keys as they are inserted, so the order written here is the
 * order in the output. Endpoint and server lists share applicationJson, so a change there shows in
 * both results. Nothing is kept between calls.
 */
#include "discovery/discovery_results.hpp"

#include <utility>

namespace xq::torvan {

using Json = nlohmann::ordered_json;

Json applicationJson(DiscoveryService::ApplicationEntry const& entry) {
    // A braced list of pairs that each start with a string becomes an object; an entry of another
    // shape would turn the whole into an array.
    return Json{
        {"applicationUri", entry.applicationUri},           {"productUri", entry.productUri},
        {"applicationName", entry.applicationName},         {"applicationNameLocale", entry.applicationNameLocale},
        {"applicationType", entry.applicationType},         {"gatewayServerUri", entry.gatewayServerUri},
        {"discoveryProfileUri", entry.discoveryProfileUri}, {"discoveryUrls", entry.discoveryUrls}};
}

Json endpointsResultJson(std::vector<DiscoveryService::EndpointEntry> const& entries) {
    // Starting from an explicit array makes an empty list come out as [], where a
    // default-constructed value would be null.
    auto result = Json::array();
    for (auto const& entry : entries) {
        // Built afresh for each endpoint, so it can be moved into the object below.
        auto tokens = Json::array();
        for (auto const& token : entry.userTokens) {
            tokens.push_back(Json{{"policyId", token.policyId},
                                  {"userIdentityType", token.userIdentityType},
                                  {"issuedTokenType", token.issuedTokenType},
                                  {"issuerEndpointUrl", token.issuerEndpointUrl},
                                  {"securityPolicyUri", token.securityPolicyUri}});
        }
        result.push_back(Json{{"endpointUrl", entry.endpointUrl},
                              {"server", applicationJson(entry.server)},
                              {"serverCertificateBase64", entry.serverCertificateBase64},
                              {"messageSecurityMode", entry.messageSecurityMode},
                              {"securityPolicyUri", entry.securityPolicyUri},
                              {"securityLevel", entry.securityLevel},
                              {"serverCertificateSha256", entry.serverCertificateSha256},
                              {"transportProfileUri", entry.transportProfileUri},
                              {"userTokens", std::move(tokens)}});
    }
    return result;
}

Json findServersResultJson(std::vector<DiscoveryService::ApplicationEntry> const& applications) {
    auto result = Json::array();
    for (auto const& application : applications) result.push_back(applicationJson(application));
    return result;
}

// Wraps the list in an object because the counter reset time belongs to the whole answer, not to
// one record.
Json findServersOnNetworkResultJson(std::vector<DiscoveryService::NetworkServerEntry> const& records,
                                    std::string const& lastCounterResetTime) {
    auto servers = Json::array();
    for (auto const& record : records) {
        servers.push_back(Json{{"recordId", record.recordId},
                               {"serverName", record.serverName},
                               {"discoveryUrl", record.discoveryUrl},
                               {"serverCapabilities", record.serverCapabilities}});
    }
    return Json{{"lastCounterResetTime", lastCounterResetTime}, {"servers", std::move(servers)}};
}

// A null pointer and an empty vector give the same empty array. Codes stay plain numbers: a single
// Good gives {"configurationResults":[0]}.
Json registerServerResultJson(std::vector<std::uint32_t> const* configurationResults) {
    auto results = Json::array();
    if (configurationResults != nullptr)
        for (std::uint32_t const code : *configurationResults) results.push_back(code);
    // The inner braces make the pair an object member; without them the result would be a
    // two-element array.
    return Json{{"configurationResults", std::move(results)}};
}

}  // namespace xq::torvan
