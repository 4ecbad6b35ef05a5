// xq::torvan::DiscoveryService: the discovery operations of one workbench session
// (GetEndpoints, FindServers, FindServersOnNetwork, RegisterServer, RegisterServer2). Each
// operation gets a short-lived client of its own that opens only a secure channel to the URL
// in the request, sends one discovery request and is destroyed once the answer is delivered,
// so discovery works whether or not the workbench is connected. The channel is the None
// endpoint at that URL, whatever the server's endpoints name; only a registration with the
// connection form's message security reads the server's endpoints first and waits for the
// channel that carries it. At most eight such clients are open at a time; the channel must
// open within 5000 ms (polled every 10 ms), and a server that closes the connection before
// the channel opens fails the operation with BadConnectionClosed at the next poll.
//
//     DiscoveryService discovery(post, bindToUiLoop, logSink, preferences, runtime);
//     discovery.execute(operationId, request);   // answered later through the runtime
//     ...                                        // the bridge pump: discovery.iterate()
//     ConnectionSession session(..., preferences, discovery, ...);   // reads the endpoints
//     discovery.shutdown();                      // the window group closed
//
// Every operation is answered at most once through OperationRuntime::complete, with its
// status and result JSON ({} whenever the status is not Good); operations still running at
// shutdown are never answered. The connection session sees the service only as the
// DiscoveredEndpoints view: the descriptions of the last successful GetEndpoints.
//
// Threads: everything runs on the GTK main thread, which also drives the clients (opc.tcp
// clients are bound to the GLib loop through `configureClient`; the others are turned by
// iterate()). No locks. Continuations, connection polls and posted deliveries hold a weak
// reference to the service's lifetime token and do nothing once it has gone; a delivery
// answers only when its client is still open, so a client closed by iterate() or shutdown()
// is never answered twice. Clients are closed from posted tasks, never inside their own
// callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <xq/client/client.hpp>
#include <xq/client/client_config.hpp>
#include <xq/types/sequence_checker.hpp>
#include <xq/types/status_code.hpp>

#include "connection/connection_preferences.hpp"
#include "connection/discovered_endpoints.hpp"
#include "connection/log_sink.hpp"
#include "requests/discovery_requests.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "services/service_base.hpp"
#include "store/connection_security_settings.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class DiscoveryService final : public DiscoveredEndpoints, public services::ServiceBase {
public:
    using ConfigureClientFunction = std::function<void(xq::ClientConfig&)>;
    using ConnectedContinuation = std::function<void(xq::StatusCode)>;

    // The client's request time-out and the length of the connection phase.
    static constexpr std::uint32_t kClientTimeoutMs = 5000;
    static constexpr double kConnectionPollIntervalMs = 10;
    // An operation that finds this many clients open is refused before it opens one.
    static constexpr std::size_t kOpenClientLimit = 8;

    // One open discovery client.
    struct Request {
        std::uint64_t operationId = 0;
        std::unique_ptr<xq::Client> client;
        // Pending while the channel is being opened; empty otherwise.
        ConnectedContinuation onConnected;
        // The repeated connection poll; 0 when none is registered.
        xq::Client::CallbackId connectionCheck{};
        std::chrono::steady_clock::time_point deadline{};
        // The message security the channel must carry before the request is sent; None when
        // no security was asked for.
        xq::MessageSecurityMode securityMode = xq::MessageSecurityMode::None;
        // What the client's state callback saw of the secure channel while it opened.
        struct ChannelProgress {
            // The furthest state reported: a channel that failed before sending its Hello
            // found nothing listening.
            std::uint32_t furthest = 0;
            // The channel fell back to connecting (or closed) after its Hello and before it
            // opened: the server closed the connection, and the stack, reporting nothing bad,
            // connects again.
            bool closedAfterHello = false;
            // The current attempt opened its channel.
            bool attemptOpened = false;
        };
        std::shared_ptr<ChannelProgress> channel = std::make_shared<ChannelProgress>();
    };

    // One application description, as texts.
    struct ApplicationEntry {
        std::string applicationUri;
        std::string productUri;
        std::string applicationName;
        std::string applicationNameLocale;
        std::string applicationType;  // "Server", "Client", "Client and Server", "Discovery Server", "Unknown"
        std::string gatewayServerUri;
        std::string discoveryProfileUri;
        std::vector<std::string> discoveryUrls;
    };

    // One endpoint description, as texts.
    struct EndpointEntry {
        struct UserToken {
            std::string policyId;
            std::string userIdentityType;
            std::string issuedTokenType;
            std::string issuerEndpointUrl;
            std::string securityPolicyUri;
        };
        std::string endpointUrl;
        ApplicationEntry server;
        std::string serverCertificateBase64;  // empty without certificate
        std::string serverCertificateSha256;  // 64 lower-case hex digits; empty without certificate
        std::string messageSecurityMode;
        std::string securityPolicyUri;
        std::string transportProfileUri;
        std::uint8_t securityLevel = 0;
        std::vector<UserToken> userTokens;
    };

    // A checked GetEndpoints request.
    struct GetEndpointsRequest {
        std::string endpointUrl;
        std::vector<std::string> localeIds;
        std::vector<std::string> profileUris;
        // Trust settings for web transports; absent when the request named neither trust
        // mode nor PKI folder.
        std::optional<ConnectionSecuritySettings> security;
    };

    // One record of FindServersOnNetwork.
    struct NetworkServerEntry {
        std::uint32_t recordId = 0;
        std::string serverName;
        std::string discoveryUrl;
        std::vector<std::string> serverCapabilities;
    };

    // A checked server description of RegisterServer and RegisterServer2.
    struct RegisteredServerEntry {
        struct Name {
            std::string locale;  // may be empty
            std::string text;    // never empty
        };
        std::string serverUri;
        std::string productUri;
        std::vector<Name> serverNames;
        std::uint8_t serverType = 0;  // 0 Server, 2 ClientAndServer, 3 DiscoveryServer; never 1
        std::string gatewayServerUri;
        std::vector<std::string> discoveryUrls;
        std::string semaphoreFilePath;
        bool isOnline = false;
    };

    // `post` must not be empty; `configureClient` may be. The preferences and the runtime
    // must outlive the service.
    DiscoveryService(PostFunction post, ConfigureClientFunction configureClient, std::shared_ptr<LogSink> logSink,
                     ConnectionPreferences const& preferences, OperationRuntime& runtime);
    ~DiscoveryService() override;

    // Routes a discovery operation; any other kind is answered BadServiceUnsupported.
    void execute(std::uint64_t operationId, OperationRequest const& request);
    // One non-blocking turn of every open client. A client whose turn fails is closed and
    // its operation answered with the failure.
    void iterate();
    // Closes every client without answering; later continuations do nothing. Idempotent.
    void shutdown();
    bool hasOpenClients() const { return !clients.empty(); }
    std::size_t openClientCount() const { return clients.size(); }

    // The endpoint descriptions of the last successful GetEndpoints, in the server's order.
    EndpointList const& discoveredEndpoints() const override { return discoveredEndpoints_; }
    // The client id of the GetEndpoints those descriptions came from; 0 when none.
    std::uint64_t discoveredEndpointsClientId() const { return discoveredEndpointsClientId_; }

private:
    // --- the discovery core -------------------------------------------------------------
    // A discovery client's configuration. `security` (may be null) chooses the trust of a
    // web-transport URL; opc.tcp URLs get no trust here.
    xq::ClientConfig clientConfiguration(std::string const& endpointUrl,
                                         ConnectionSecuritySettings const* security) const;
    // Creates and registers a client; returns its id (1, 2, ... never reused). Nothing is
    // registered when this throws.
    std::uint64_t openClient(std::uint64_t operationId, std::string const& endpointUrl, xq::ClientConfig config);
    // Starts the connection phase; `continuation` is called exactly once with its outcome.
    // std::out_of_range for an id that is not open.
    void connectDiscovery(std::uint64_t clientId, ConnectedContinuation continuation);
    void checkDiscoveryConnection(std::uint64_t clientId);
    void finishDiscoveryConnection(std::uint64_t clientId, xq::StatusCode status);
    // The open client; OperationError BadRequestCancelledByClient when it is not.
    xq::Client& client(std::uint64_t clientId);
    // True when the client was open.
    bool closeClient(std::uint64_t clientId);

    // --- GetEndpoints -------------------------------------------------------------------
    void onGetEndpoints(std::uint64_t operationId, requests::GetEndpoints const& request);
    void getEndpoints(std::uint64_t operationId, GetEndpointsRequest const& request);
    void sendEndpointsResult(std::uint64_t operationId, std::uint32_t status,
                             std::vector<EndpointEntry> const* entries);

    // --- FindServers and FindServersOnNetwork -------------------------------------------
    void onFindServers(std::uint64_t operationId, requests::FindServers const& request);
    void findServers(std::uint64_t operationId, std::string const& endpointUrl,
                     std::vector<std::string> const& serverUris, std::vector<std::string> const& localeIds);
    void sendFindServersResult(std::uint64_t operationId, std::uint32_t status,
                               std::vector<ApplicationEntry> const* applications);
    void onFindServersOnNetwork(std::uint64_t operationId, requests::FindServersOnNetwork const& request);
    void findServersOnNetwork(std::uint64_t operationId, std::string const& endpointUrl, std::uint32_t startingRecordId,
                              std::uint32_t maxRecordsToReturn, std::vector<std::string> const& capabilityFilter);
    void sendFindServersOnNetworkResult(std::uint64_t operationId, std::uint32_t status,
                                        std::vector<NetworkServerEntry> const* records,
                                        std::string const& lastCounterResetTime);

    // --- RegisterServer and RegisterServer2 ---------------------------------------------
    void onRegisterServer(std::uint64_t operationId, requests::RegisterServer const& request);
    void onRegisterServer2(std::uint64_t operationId, requests::RegisterServer2 const& request);
    static bool decodeRegisteredServer(requests::Field<requests::RegisteredServerInput> const& field,
                                       RegisteredServerEntry& entry);
    void registerServer(std::uint64_t operationId, std::string const& endpointUrl, RegisteredServerEntry const& entry,
                        bool useRegisterServer2, bool withMdnsConfiguration, std::string const& mdnsServerName,
                        std::vector<std::string> const& serverCapabilities);
    void sendRegisterServerResult(std::uint64_t operationId, std::uint32_t status,
                                  std::vector<std::uint32_t> const* configurationResults);

    // The road every operation shares once its request is checked: limit, client, connection
    // phase, request, response, posted delivery. Defined in discovery_road.hpp.
    template <class Response, class Outcome>
    struct Road;
    template <class Response, class Outcome>
    void start(std::uint64_t operationId, Road<Response, Outcome> road);
    // Completes with the status and {}.
    void fail(std::uint64_t operationId, std::uint32_t status);

    ConfigureClientFunction configureClient;
    ConnectionPreferences const& preferences;
    std::map<std::uint64_t, Request> clients;
    std::uint64_t lastClientId = 0;
    EndpointList discoveredEndpoints_;
    std::uint64_t discoveredEndpointsClientId_ = 0;
};

namespace support {

// The texts as a stack string array, in order. std::bad_alloc when an append fails.
xq::array<xq::String> discoveryStrings(std::vector<std::string> const& texts);

}  // namespace support

}  // namespace xq::torvan
