// RegisterServer and RegisterServer2: a server description the user entered, sent to a
// discovery server over a channel with the connection form's security.

#include <open62541/types.h>
#include <xq/types/native_view.hpp>

#include "connection/client_connection_config.hpp"
#include "discovery/discovery_results.hpp"
#include "discovery/discovery_road.hpp"

namespace xq::torvan {

using namespace discovery_status;

namespace {

// Compared with the name's size in bytes, not characters: a name of exactly 63 bytes goes on to
// the server, one of 64 is refused before any client is opened.
constexpr std::size_t kMaxMdnsServerNameBytes = 63;

// Called from the send callbacks on the copy of the entry each one holds. It checks nothing itself
// and relies on decodeRegisteredServer having accepted the entry.
xq::RegisteredServer registeredServerOf(DiscoveryService::RegisteredServerEntry const& entry) {
    xq::RegisteredServer server;
    server.serverUri = xq::String(entry.serverUri);
    server.productUri = xq::String(entry.productUri);
    for (auto const& name : entry.serverNames)
        server.serverNames.push_back(xq::LocalizedText(xq::String(name.locale), xq::String(name.text)));
    // The entry holds the enumeration's number, which decodeRegisteredServer has limited to 0, 2
    // or 3, so "ClientAndServer" arrives here as 2.
    server.serverType = static_cast<xq::ApplicationType>(entry.serverType);
    server.gatewayServerUri = xq::String(entry.gatewayServerUri);
    server.discoveryUrls = support::discoveryStrings(entry.discoveryUrls);
    server.semaphoreFilePath = xq::String(entry.semaphoreFilePath);
    server.isOnline = entry.isOnline;
    return server;
}

}  // namespace

// Fills the entry member by member and stops at the first problem, so after false the entry may be
// half filled and must not be used; both callers then fail the operation. Presence and content are
// separate questions: every member must be there, but an empty gatewayServerUri or
// semaphoreFilePath is accepted.
bool DiscoveryService::decodeRegisteredServer(requests::Field<requests::RegisteredServerInput> const& field,
                                              RegisteredServerEntry& entry) {
    if (!field.value) return false;
    auto const& input = *field.value;
    if (!input.serverUri.value) return false;
    entry.serverUri = *input.serverUri.value;
    if (!input.productUri.value) return false;
    entry.productUri = *input.productUri.value;
    if (!input.serverType.value) return false;
    std::string const& type = *input.serverType.value;
    if (!input.gatewayServerUri.value) return false;
    entry.gatewayServerUri = *input.gatewayServerUri.value;
    if (!input.discoveryUrls.value) return false;
    entry.discoveryUrls = textsOf(*input.discoveryUrls.value);
    if (!input.semaphoreFilePath.value) return false;
    entry.semaphoreFilePath = *input.semaphoreFilePath.value;
    if (!input.isOnline.value) return false;
    entry.isOnline = *input.isOnline.value;
    // A client cannot be registered: only the server kinds are accepted.
    if (type == "Server")
        entry.serverType = 0;
    else if (type == "ClientAndServer")
        entry.serverType = 2;
    else if (type == "DiscoveryServer")
        entry.serverType = 3;
    else
        return false;
    if (!input.serverNames.value) return false;
    entry.serverNames.clear();
    for (auto const& item : *input.serverNames.value) {
        // An empty locale is allowed, an empty text is not, and one bad name refuses the whole
        // registration instead of being skipped.
        if (!item.value || !item.value->locale.value || !item.value->text.value || item.value->text.value->empty())
            return false;
        entry.serverNames.push_back({*item.value->locale.value, *item.value->text.value});
    }
    // Emptiness is tested last, on the copied values, and just for the members a registration
    // cannot do without.
    return !entry.serverUri.empty() && !entry.productUri.empty() && !entry.serverNames.empty() &&
           !entry.discoveryUrls.empty();
}

// The request's endpointUrl is the discovery server to contact; the discoveryUrls inside the entry
// belong to the server being registered.
void DiscoveryService::onRegisterServer(std::uint64_t operationId, requests::RegisterServer const& request) {
    RegisteredServerEntry entry;
    if (!request.endpointUrl.value || request.endpointUrl.value->empty() ||
        !decodeRegisteredServer(request.server, entry)) {
        fail(operationId, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    // RegisterServer has no place for an mDNS configuration, so the last three arguments stay
    // unread on this path.
    registerServer(operationId, *request.endpointUrl.value, entry, false, false, {}, {});
}

void DiscoveryService::onRegisterServer2(std::uint64_t operationId, requests::RegisterServer2 const& request) {
    auto const& mdns = request.mdnsConfiguration.value;
    // Leaving the configuration out is fine. Once it is given, both of its members must be
    // present, though the capability list may be empty.
    bool const mdnsComplete = !mdns || (mdns->mdnsServerName.value && mdns->serverCapabilities.value);
    RegisteredServerEntry entry;
    if (!request.endpointUrl.value || request.endpointUrl.value->empty() ||
        !decodeRegisteredServer(request.server, entry) || !mdnsComplete) {
        fail(operationId, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    // Must follow the check above, which proves that mdnsServerName holds a value before it is
    // dereferenced. The request is well formed here, hence a different status from the decoding
    // error.
    if (mdns && mdns->mdnsServerName.value->size() > kMaxMdnsServerNameBytes) {
        fail(operationId, UA_STATUSCODE_BADINVALIDARGUMENT);
        return;
    }
    // The flag travels beside the name and the list because an absent configuration and one with
    // empty members would otherwise look the same.
    registerServer(operationId, *request.endpointUrl.value, entry, true, mdns.has_value(),
                   mdns ? *mdns->mdnsServerName.value : std::string(),
                   mdns ? textsOf(*mdns->serverCapabilities.value) : std::vector<std::string>());
}

// Packs the call into a Road of four callbacks (configure, send, convert, deliver) and hands it to
// start. The callbacks copy what they need from the reference parameters, since the answer comes
// after this call has returned. The two branches differ in the request and response types and in
// what convert extracts.
void DiscoveryService::registerServer(std::uint64_t operationId, std::string const& endpointUrl,
                                      RegisteredServerEntry const& entry, bool useRegisterServer2,
                                      bool withMdnsConfiguration, std::string const& mdnsServerName,
                                      std::vector<std::string> const& serverCapabilities) {
    using Results = std::vector<std::uint32_t>;
    // The channel carries the connection form's security (mode, policy, application
    // certificate), whatever server is being registered; no session is activated on it.
    std::function<xq::ClientConfig()> configure = [this, endpointUrl] {
        xq::ClientConfig config = clientConfiguration(endpointUrl, nullptr);
        // Preferences are read when this callback runs, so the form's values at that moment count.
        configureClientSecurity(config, preferences.effectiveSecurity(preferences.security), preferences.password,
                                nullptr, endpointUrl);
        return config;
    };
    std::function<void(std::uint64_t, std::uint32_t, Results const*)> deliver =
        [this, operationId](std::uint64_t, std::uint32_t status, Results const* results) {
            sendRegisterServerResult(operationId, status, isGood(status) ? results : nullptr);
        };

    if (!useRegisterServer2) {
        Road<xq::RegisterServerResponse, Results> road;
        road.endpointUrl = endpointUrl;
        road.configure = std::move(configure);
        road.send = [entry](xq::Client& client) {
            xq::RegisterServerRequest request;
            request.server = registeredServerOf(entry);
            return client.serviceCalls.registerServerAsync(request);
        };
        // This response carries no results per configuration, so a success is answered with an
        // empty list.
        road.convert = [](xq::RegisterServerResponse const&) { return Results(); };
        road.deliver = std::move(deliver);
        start(operationId, std::move(road));
        return;
    }

    Road<xq::RegisterServer2Response, Results> road;
    road.endpointUrl = endpointUrl;
    road.configure = std::move(configure);
    road.send = [entry, withMdnsConfiguration, mdnsServerName, serverCapabilities](xq::Client& client) {
        xq::RegisterServer2Request request;
        request.server = registeredServerOf(entry);
        // Without a configuration the request's list stays empty, and the server has nothing to
        // report a result for.
        if (withMdnsConfiguration) {
            xq::String const name(mdnsServerName);
            xq::array<xq::String> const capabilities = support::discoveryStrings(serverCapabilities);
            // Borrows `name` and `capabilities`; the extension object takes a deep copy.
            UA_MdnsDiscoveryConfiguration mdns;
            // Zeroes every member first. The structure is never cleared afterwards, because it
            // owns nothing and clearing it would free memory that belongs to the two locals.
            UA_MdnsDiscoveryConfiguration_init(&mdns);
            mdns.mdnsServerName = xq::native(name);
            mdns.serverCapabilitiesSize = capabilities.size;
            // The cast relies on xq::String having the same memory layout as UA_String.
            mdns.serverCapabilities = reinterpret_cast<UA_String*>(capabilities.data);
            request.discoveryConfiguration.push_back(
                xq::ExtensionObject(static_cast<void const*>(&mdns), &UA_TYPES[UA_TYPES_MDNSDISCOVERYCONFIGURATION]));
        }
        return client.serviceCalls.registerServer2Async(request);
    };
    // Keeps the server's order, one code per configuration. The status of the call as a whole
    // reaches deliver separately.
    road.convert = [](xq::RegisterServer2Response const& response) {
        Results results;
        for (auto const& code : response.configurationResults.span())
            results.push_back(static_cast<std::uint32_t>(code));
        return results;
    };
    road.deliver = std::move(deliver);
    start(operationId, std::move(road));
}

void DiscoveryService::sendRegisterServerResult(std::uint64_t operationId, std::uint32_t status,
                                                std::vector<std::uint32_t> const* configurationResults) {
    if (!isGood(status)) {
        fail(operationId, status);
        return;
    }
    // A bad code inside the list does not fail the operation: a good status with one refused
    // configuration is still a completed one.
    completeOperation(operationId, status, registerServerResultJson(configurationResults));
}

}  // namespace xq::torvan
