// GetEndpoints: the endpoints of one server for the connection dialog and the discovery pane,
// and the descriptions the connection session picks its endpoint from.

#include <algorithm>

#include "connection/certificate_fingerprint.hpp"
#include "connection/client_connection_config.hpp"
#include "discovery/discovery_results.hpp"
#include "discovery/discovery_road.hpp"

namespace xq::torvan {

using namespace discovery_status;

namespace {

// The value comes from the server's answer and may lie outside the enumeration, so the default
// case gives it a readable name instead of failing the whole response.
char const* applicationTypeName(xq::ApplicationType type) {
    switch (type) {
        case xq::ApplicationType::Server: return "Server";
        case xq::ApplicationType::Client: return "Client";
        case xq::ApplicationType::ClientAndServer: return "Client and Server";
        case xq::ApplicationType::DiscoveryServer: return "Discovery Server";
        default: return "Unknown";
    }
}

// What one GetEndpoints response leaves for its delivery: the entries for the page and the
// whole descriptions for the connection session.
struct EndpointsOutcome {
    // Both lists are filled in the same loop, one element each per endpoint, so index i means the
    // same endpoint in both.
    std::vector<DiscoveryService::EndpointEntry> entries;
    DiscoveredEndpoints::EndpointList descriptions;
};

DiscoveryService::EndpointEntry endpointEntryOf(xq::EndpointDescription const& endpoint) {
    DiscoveryService::EndpointEntry entry;
    entry.endpointUrl = endpoint.endpointUrl.toStdString();
    entry.server = applicationEntryOf(endpoint.server);
    // Without this test a missing certificate would still get a fingerprint, because SHA-256 of
    // empty input is a regular 64-digit value. Both texts stay empty instead.
    if (endpoint.serverCertificate.length != 0) {
        entry.serverCertificateBase64 = endpoint.serverCertificate.toBase64().toStdString();
        // The hash is taken over the certificate's bytes, not over the Base64 text made above.
        entry.serverCertificateSha256 = support::sha256Hex(endpoint.serverCertificate);
    }
    entry.messageSecurityMode = messageSecurityModeName(endpoint.securityMode);
    entry.securityPolicyUri = endpoint.securityPolicyUri.toStdString();
    entry.transportProfileUri = endpoint.transportProfileUri.toStdString();
    entry.securityLevel = endpoint.securityLevel;
    for (auto const& token : endpoint.userIdentityTokens.span()) {
        // The braces fill UserToken by position, so this order has to follow the order of its
        // members. All but the type name are plain strings, and a swapped pair would compile
        // unnoticed.
        entry.userTokens.push_back({token.policyId.toStdString(), userIdentityTypeName(token.tokenType),
                                    token.issuedTokenType.toStdString(), token.issuerEndpointUrl.toStdString(),
                                    token.securityPolicyUri.toStdString()});
    }
    return entry;
}

}  // namespace

// FindServers uses this conversion too, so an application reads the same in both results.
// Everything is copied into strings of its own, and the entry doesn't depend on the response
// afterwards.
DiscoveryService::ApplicationEntry applicationEntryOf(xq::ApplicationDescription const& description) {
    DiscoveryService::ApplicationEntry entry;
    entry.applicationUri = description.applicationUri.toStdString();
    entry.productUri = description.productUri.toStdString();
    entry.applicationName = description.applicationName.text.toStdString();
    entry.applicationNameLocale = description.applicationName.locale.toStdString();
    entry.applicationType = applicationTypeName(description.applicationType);
    entry.gatewayServerUri = description.gatewayServerUri.toStdString();
    entry.discoveryProfileUri = description.discoveryProfileUri.toStdString();
    for (auto const& url : description.discoveryUrls.span()) entry.discoveryUrls.push_back(url.toStdString());
    return entry;
}

// An item without a value becomes an empty text instead of being skipped, so count and positions
// are kept: "en" followed by a missing item gives "en" and "".
std::vector<std::string> textsOf(requests::StringList const& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (auto const& item : list) texts.push_back(item.value.value_or(std::string()));
    return texts;
}

void DiscoveryService::onGetEndpoints(std::uint64_t operationId, requests::GetEndpoints const& request) {
    // Only presence is tested for the two lists: an empty list is accepted, a missing one is a
    // decoding error. The URL must be present and not empty.
    if (!request.endpointUrl.value || request.endpointUrl.value->empty() || !request.localeIds.value ||
        !request.profileUris.value) {
        fail(operationId, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    GetEndpointsRequest checked;
    checked.endpointUrl = *request.endpointUrl.value;
    checked.localeIds = textsOf(*request.localeIds.value);
    checked.profileUris = textsOf(*request.profileUris.value);
    // Either field alone is enough to give the request its own trust settings; the other then
    // keeps its default and isn't filled from the stored preferences.
    if (request.trustMode.value || request.pkiFolderPath.value) {
        ConnectionSecuritySettings security;
        if (request.trustMode.value) security.trustMode = *request.trustMode.value;
        if (request.pkiFolderPath.value) security.pkiFolderPath = *request.pkiFolderPath.value;
        // A folder path with an embedded NUL would be cut short wherever it is used as a C string,
        // so another folder than the requested one could be opened. The answer is
        // BadInvalidArgument here, since the fields were present but their values are not usable.
        // The check applies to every URL, though only web transports use the settings.
        if (security.pkiFolderPath.find('\0') != std::string::npos || !validSecurityModes(security)) {
            fail(operationId, UA_STATUSCODE_BADINVALIDARGUMENT);
            return;
        }
        checked.security = std::move(security);
    }
    getEndpoints(operationId, checked);
}

// Only describes the operation's steps and hands them to start(). The lambdas run later, after
// this call has returned, so they hold the request by value.
void DiscoveryService::getEndpoints(std::uint64_t operationId, GetEndpointsRequest const& request) {
    Road<xq::GetEndpointsResponse, EndpointsOutcome> road;
    road.endpointUrl = request.endpointUrl;
    road.configure = [this, request] {
        // The pointer refers to the copy inside this lambda, which lives through the call. A null
        // pointer lets clientConfiguration() fall back to the stored preferences or the defaults.
        return clientConfiguration(request.endpointUrl, request.security ? &*request.security : nullptr);
    };
    road.send = [request](xq::Client& client) {
        xq::GetEndpointsRequest stackRequest;
        stackRequest.endpointUrl = xq::String(request.endpointUrl);
        stackRequest.localeIds = support::discoveryStrings(request.localeIds);
        stackRequest.profileUris = support::discoveryStrings(request.profileUris);
        return client.serviceCalls.getEndpointsAsync(stackRequest);
    };
    road.convert = [](xq::GetEndpointsResponse const& response) {
        EndpointsOutcome outcome;
        for (auto const& endpoint : response.endpoints.span()) {
            // Each description is copied into shared ownership, so the connection session can go
            // on using it after the response has gone.
            outcome.descriptions.push_back(std::make_shared<xq::EndpointDescription>(endpoint));
            outcome.entries.push_back(endpointEntryOf(endpoint));
        }
        return outcome;
    };
    road.deliver = [this, operationId](std::uint64_t clientId, std::uint32_t status, EndpointsOutcome const* outcome) {
        // A failed call only answers its own operation; the descriptions of an earlier success
        // stay available to the connection session.
        bool const good = isGood(status) && outcome != nullptr;
        sendEndpointsResult(operationId, status, good ? &outcome->entries : nullptr);
        // A call started earlier but answered later never replaces the descriptions of a later one.
        if (good && clientId > discoveredEndpointsClientId_) {
            // Client ids grow with the order in which the calls were opened. If clients 3 and 4
            // are open and 4 answers first, 4 is stored; when 3 answers, 3 > 4 is false and the
            // list stays, though the page still receives the entries of 3.
            discoveredEndpoints_ = outcome->descriptions;
            discoveredEndpointsClientId_ = clientId;
        }
    };
    start(operationId, std::move(road));
}

void DiscoveryService::sendEndpointsResult(std::uint64_t operationId, std::uint32_t status,
                                           std::vector<EndpointEntry> const* entries) {
    // A null pointer means that there is no result, while an empty list is a valid one: a server
    // that returned no endpoints is still answered through endpointsResultJson().
    if (!isGood(status) || entries == nullptr) {
        fail(operationId, status);
        return;
    }
    completeOperation(operationId, status, endpointsResultJson(*entries));
}

}  // namespace xq::torvan
