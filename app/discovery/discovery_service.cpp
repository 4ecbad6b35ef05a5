#include "discovery/discovery_service.hpp"

#include <stdexcept>
#include <utility>
#include <variant>

#include <xq/types/logger.hpp>
#include <xq/types/status_code_exception.hpp>

#include "connection/application_logger.hpp"
#include "connection/client_connection_config.hpp"
#include "discovery/discovery_road.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

using namespace discovery_status;

namespace {

// The secure-channel state after which the client has sent its Hello: a channel that fails
// before it never reached a listening peer.
constexpr std::uint32_t kChannelHelloSent = static_cast<std::uint32_t>(xq::SecureChannelState::HelSent);

// The stack reports a refused TCP connect as a closed connection; the page reads
// BadConnectionRejected as "nothing answers at this URL".
std::uint32_t connectFailure(DiscoveryService::Request const& record, std::uint32_t status) {
    // Both conditions are needed. A closed connection whose furthest state is still the initial 0
    // becomes BadConnectionRejected, while the same status after the Hello stays
    // BadConnectionClosed, because a peer had been reached. Any other status passes through
    // unchanged.
    if (status == UA_STATUSCODE_BADCONNECTIONCLOSED && record.channel->furthest < kChannelHelloSent)
        return UA_STATUSCODE_BADCONNECTIONREJECTED;
    return status;
}

constexpr char const* kNonePolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr char const* kBinaryTransportUri = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

bool asksMessageSecurity(xq::ClientConfig const& config) {
    xq::MessageSecurityMode const mode = config.securityMode();
    return mode == xq::MessageSecurityMode::Sign || mode == xq::MessageSecurityMode::SignAndEncrypt;
}

// A client given no endpoint first asks the server for its discovery URL and endpoints on a
// channel of its own, selects one, and replaces that channel by one for it whenever the
// endpoint names another host than the one typed (servers behind a gateway or in a container
// do) or other security; a discovery request sent on the first channel is cancelled with it.
// A discovery channel without message security is the None endpoint at the typed URL, so the
// client opens just that channel and sends nothing but the request. One with security still
// needs the server's endpoints for its certificate.
void chooseUnsecuredEndpoint(xq::ClientConfig& config, std::string const& endpointUrl) {
    if (usesWebTransport(endpointUrl) || asksMessageSecurity(config) || config.endpoint().endpointUrl.length != 0)
        return;
    xq::EndpointDescription endpoint;
    endpoint.endpointUrl = xq::String(endpointUrl);
    endpoint.securityMode = xq::MessageSecurityMode::None;
    endpoint.securityPolicyUri = xq::String(kNonePolicyUri);
    endpoint.transportProfileUri = xq::String(kBinaryTransportUri);
    config.endpoint(endpoint);
    config.securityMode(xq::MessageSecurityMode::None);
    config.securityPolicyUri(xq::String(kNonePolicyUri));
}

}  // namespace

namespace support {

xq::array<xq::String> discoveryStrings(std::vector<std::string> const& texts) {
    xq::array<xq::String> strings;
    for (auto const& text : texts) strings.push_back(xq::String(text));
    return strings;
}

}  // namespace support

// The preferences are kept by reference, so a change to them shows in the next client that is
// configured; clients already open keep what they were built with.
DiscoveryService::DiscoveryService(PostFunction post, ConfigureClientFunction configureClient,
                                   std::shared_ptr<LogSink> logSink, ConnectionPreferences const& preferences,
                                   OperationRuntime& runtime)
    : ServiceBase(runtime, std::move(post), "Discovery", std::move(logSink)),
      configureClient(std::move(configureClient)),
      preferences(preferences) {}

DiscoveryService::~DiscoveryService() {
    // Clients are closed here in the destructor body, while the map, the log sink and the lifetime
    // token still exist, because the callbacks of a closing client may reach for them.
    retire();
    shutdown();
}

// --- dispatch and answers -------------------------------------------------------------------

void DiscoveryService::execute(std::uint64_t operationId, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence_);
    try {
        switch (request.kind()) {
// The cases come from operations.def, which expands this macro for its discovery entries, so the
// macro has to be defined right before the include. Every other kind falls to the default below.
#define XQ_DISCOVERY_OPERATION(kind, Name, Record, decoding, handler)                                                  \
    XQ_OPERATION_CASE(Name, handler, operationId, request)
#include "requests/operations.def"
            default: fail(operationId, UA_STATUSCODE_BADSERVICEUNSUPPORTED); return;
        }
    } catch (std::exception const& e) {
        // An operation already answered ignores this second answer.
        logSink_->append(xq::LogLevel::Error, xq::LogCategory::Application, std::string("Discovery: ") + e.what());
        fail(operationId, UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
}

void DiscoveryService::fail(std::uint64_t operationId, std::uint32_t status) {
    // An explicit empty object is needed, since a default-constructed JSON value would be written
    // as null instead of {}.
    completeOperation(operationId, status, nlohmann::ordered_json::object());
}

// --- clients --------------------------------------------------------------------------------

xq::ClientConfig DiscoveryService::clientConfiguration(std::string const& endpointUrl,
                                                       ConnectionSecuritySettings const* security) const {
    xq::ClientConfig config;
    // This value counts twice: connectDiscovery() reads it back from the client as the length of
    // the connection phase, so changing it moves that deadline too.
    config.timeout(kClientTimeoutMs);
    config.logging(xq::Logger::fromCustom(std::make_unique<ApplicationLogger>(logSink_)));
    bool const web = usesWebTransport(endpointUrl);
    // Web-transport clients keep the stack's own event loop; iterate() turns them.
    if (configureClient && !web) configureClient(config);
    configureClientApplicationDescription(config, preferences.settingsStore->clientDescription);
    if (web) {
        // Trust is chosen in three steps: the request's own settings, else the stored ones when
        // the URL is exactly the preferred endpoint, else the defaults. The comparison is by text,
        // so a URL that differs only by a trailing slash gets the defaults.
        ConnectionSecuritySettings chosen;
        if (security != nullptr)
            chosen = *security;
        else if (endpointUrl == preferences.endpointUrl)
            chosen = preferences.security;
        configureClientTrust(config, preferences.effectiveSecurity(chosen), endpointUrl);
    }
    return config;
}

std::uint64_t DiscoveryService::openClient(std::uint64_t operationId, std::string const& endpointUrl,
                                           xq::ClientConfig config) {
    Request record;
    record.operationId = operationId;
    chooseUnsecuredEndpoint(config, endpointUrl);
    if (asksMessageSecurity(config)) record.securityMode = config.securityMode();
    config.stateCallback([progress = record.channel](xq::SecureChannelState channel, xq::SessionState, xq::StatusCode) {
        bool const fellBack =
            channel == xq::SecureChannelState::Connecting || channel == xq::SecureChannelState::Closed;
        // A channel that opened and then closed is being replaced: the client connects again.
        if (fellBack && progress->furthest >= kChannelHelloSent && !progress->attemptOpened)
            progress->closedAfterHello = true;
        if (fellBack) progress->attemptOpened = false;
        if (channel == xq::SecureChannelState::Open) progress->attemptOpened = true;
        progress->furthest = static_cast<std::uint32_t>(
            xq::furthestChannelState(static_cast<xq::SecureChannelState>(progress->furthest), channel));
    });
    record.client = std::make_unique<xq::Client>(endpointUrl.c_str(), std::move(config));
    configureClientTransport(*record.client, endpointUrl);
    std::uint64_t const id = ++lastClientId;
    clients.emplace(id, std::move(record));
    return id;
}

void DiscoveryService::connectDiscovery(std::uint64_t clientId, ConnectedContinuation continuation) {
    Request& record = clients.at(clientId);
    record.onConnected = std::move(continuation);
    record.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(record.client->config().timeout());
    // Both callbacks below test this anchor before they touch the service; the captured pointer
    // alone would not tell them that it has gone.
    AnchorRef const anchor = lifetime_.ref();
    // The poll is registered before the connect starts, so an attempt that never completes still
    // meets its deadline. At 10 ms per poll and 5000 ms in all, that is about 500 checks at most.
    record.connectionCheck = record.client->addRepeatedCallback(
        [this, anchor, clientId] {
            if (!anchor.alive()) return;
            try {
                checkDiscoveryConnection(clientId);
            } catch (...) {
                // A stack timer callback: the next poll or the deadline ends the phase.
                logCaught("DiscoveryService: checking a discovery connection");
            }
        },
        kConnectionPollIntervalMs);
    record.client->connectSecureChannelAsync().then([this, anchor, clientId](xq::Result<void, xq::Error> result) {
        if (!anchor.alive()) return;
        try {
            // A successful completion still goes through the check, which asks the client itself.
            // If the client isn't fully connected yet, the phase stays open and the poll goes on.
            // A result with neither value nor error ends it as BadInvalidState.
            if (result.hasValue())
                checkDiscoveryConnection(clientId);
            else if (result.hasError())
                finishDiscoveryConnection(clientId, result.error().code());
            else
                finishDiscoveryConnection(clientId, xq::StatusCode(UA_STATUSCODE_BADINVALIDSTATE));
        } catch (...) {
            logCaught("DiscoveryService: a discovery channel's completion");
        }
    });
}

void DiscoveryService::checkDiscoveryConnection(std::uint64_t clientId) {
    auto const found = clients.find(clientId);
    if (found == clients.end() || !found->second.onConnected) return;
    xq::Client& client = *found->second.client;
    xq::StatusCode const connectStatus = client.connectionState().connectStatus;
    // A channel asked to carry security is the one kept once it does: the client opens one
    // without security first to read the server's endpoints.
    bool const kept =
        client.isFullyConnected() && (found->second.securityMode == xq::MessageSecurityMode::None ||
                                      client.secureChannelInfo().securityMode == found->second.securityMode);
    if (connectStatus != UA_STATUSCODE_GOOD || kept) {
        finishDiscoveryConnection(clientId, connectStatus);
        return;
    }
    // The stack took the close for a reason to connect again, and would until the deadline.
    if (found->second.channel->closedAfterHello) {
        finishDiscoveryConnection(clientId, xq::StatusCode(UA_STATUSCODE_BADCONNECTIONCLOSED));
        return;
    }
    if (std::chrono::steady_clock::now() >= found->second.deadline)
        finishDiscoveryConnection(clientId, xq::StatusCode(UA_STATUSCODE_BADTIMEOUT));
}

void DiscoveryService::finishDiscoveryConnection(std::uint64_t clientId, xq::StatusCode status) {
    auto const found = clients.find(clientId);
    if (found == clients.end() || !found->second.onConnected) return;
    Request& record = found->second;
    // Taking the continuation out is what makes the first caller win: the poll and the completion
    // may both arrive, and the second finds onConnected empty and returns. It is reset explicitly
    // because a moved-from std::function has an unspecified state.
    ConnectedContinuation continuation = std::move(record.onConnected);
    record.onConnected = nullptr;
    if (record.connectionCheck.value != 0) {
        record.client->removeCallback(record.connectionCheck);
        record.connectionCheck = {};
    }
    // The continuation comes last, when the poll is gone and the record is settled, so whatever it
    // starts sees a finished connection phase.
    continuation(xq::StatusCode(connectFailure(record, static_cast<std::uint32_t>(status))));
}

xq::Client& DiscoveryService::client(std::uint64_t clientId) {
    auto const found = clients.find(clientId);
    if (found == clients.end()) throw OperationError(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, std::string());
    // The reference holds only until the client is closed, so callers should fetch it again by id
    // after any step that may close it.
    return *found->second.client;
}

bool DiscoveryService::closeClient(std::uint64_t clientId) {
    auto const found = clients.find(clientId);
    if (found == clients.end()) return false;
    // The record leaves the map before its client is destroyed. Callbacks fired by the destruction
    // then look up the id and find nothing, instead of reaching a half-destroyed entry.
    Request record = std::move(found->second);
    clients.erase(found);
    if (record.connectionCheck.value != 0) {
        try {
            record.client->removeCallback(record.connectionCheck);
        } catch (...) {
            // The client goes away below, and its timers with it.
            logCaught("DiscoveryService: removing a connection check");
        }
    }
    // A continuation still pending is dropped without being called, so closing a client during its
    // connection phase reports no outcome through it.
    record.onConnected = nullptr;
    // Ends the channel; completions that still arrive find the id closed.
    record.client.reset();
    return true;
}

// --- iteration and shut-down ----------------------------------------------------------------

void DiscoveryService::iterate() {
    XQ_CHECK_SEQUENCE(sequence_);
    // The ids are copied first because a turn can open or close clients, which would invalidate an
    // iterator over the map. Clients opened during this pass get their first turn in the next one.
    std::vector<std::uint64_t> ids;
    ids.reserve(clients.size());
    for (auto const& entry : clients) ids.push_back(entry.first);
    for (std::uint64_t const id : ids) {
        auto found = clients.find(id);
        if (found == clients.end()) continue;
        std::uint32_t failure = 0;
        try {
            found->second.client->runIterate(0);
            continue;
        } catch (xq::StatusCodeException const& e) {
            failure = static_cast<std::uint32_t>(e.code());
        } catch (...) {
            failure = UA_STATUSCODE_BADUNEXPECTEDERROR;
        }
        // The entry is looked up again, since the callbacks run by the failed turn may already
        // have closed this client; in that case nothing is left to answer here.
        found = clients.find(id);
        if (found == clients.end()) continue;
        // A client that fails while its channel is still opening failed to connect.
        if (found->second.onConnected) failure = connectFailure(found->second, failure);
        // The operation id is copied out because closeClient() erases the record that holds it.
        // Closing first also means that the client no longer counts as open when the answer goes
        // out.
        std::uint64_t const operationId = found->second.operationId;
        closeClient(id);
        fail(operationId, failure);
    }
}

void DiscoveryService::shutdown() {
    // The token is retired before the first client closes, so callbacks set off by the closing
    // find their anchor dead and return. The loop below takes the first entry afresh each time,
    // because each close erases it.
    lifetime_.retire();
    while (!clients.empty()) closeClient(clients.begin()->first);
    // The connection session sees an empty list from here on. The id goes back to 0 with it, so
    // the pair stays consistent.
    discoveredEndpoints_.clear();
    discoveredEndpointsClientId_ = 0;
}

}  // namespace xq::torvan
