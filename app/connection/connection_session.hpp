// xq::torvan::ConnectionSession: the OPC UA client of one workbench session and its own
// reconnect policy. Every attempt builds a fresh client from the connection preferences,
// connects it asynchronously on the UI event loop, and watches its channel and session. The
// stack's automatic reconnection is off: a failure whose status is in the retry table (a
// lost or unreachable server) is retried after 1, 2, 4, 8, 16 and then every 30 seconds; any
// other failure (security, identity, configuration) ends the cycle in the error phase.
//
//     ConnectionSession session(post, postDelayed, bindToUiLoop, logSink, preferences,
//                               discovery, hooks, &runtime, &schemaMetadata);
//     session.connect(commandHandle);      // answered later through hooks.commandCompleted
//     ...                                  // the bridge pump calls session.iterate() every tick
//     session.disconnect(otherHandle);
//     session.shutdown();                  // the window closed
//
// The owner learns everything through the eight hooks (all must be set); the services reach
// the client only through `services`. Whenever the session ends or replaces a connection it
// replaces the generation token, so continuations of the old connection find their tokens
// dead, and it retires the old generation in the operation runtime (operations still bound
// to it answer BadNotConnected); whenever it makes a new client it clears the schema
// metadata, whose entries belong to one server.
//
// Threads: everything runs on the GTK main thread, which also drives the client (its sockets
// and timers are sources of the same GLib main context). No locks. The client's state
// reports and the completions of connect and disconnect never act in place: they are posted
// through `post` and do nothing once the session is shut down or the generation moved on
// (the one exception: a state report that shows the stack reconnecting a second time during
// the endpoint step switches the stack's reconnection off at once, so that a server closing
// every connection cannot make it reconnect without pause). The client is always destroyed
// outside its own callbacks.
//
// A connected server is watched (SilenceWatch): a read of its state every second, and the
// stack's connectivity and subscription keep-alive checks. Once nothing has answered for the
// keep-alive time the snapshot says how long it has been silent, refreshed every second, and
// clears with the next answer. A server that announces its shutdown (its state reads Shutdown)
// is treated as lost at once, as one that closed the connection: the back-off brings it back.
//
// Every attempt ends: within the connection time-out (the client configuration's time-out,
// 5000 ms when it has none) it is connected or has failed, at the latest with BadTimeout, and
// every failure goes through the back-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <xq/client/client.hpp>
#include <xq/client/client_config.hpp>
#include <xq/types/sequence_checker.hpp>

#include "connection/client_state_changed.hpp"
#include "connection/connection_phase.hpp"
#include "connection/connection_preferences.hpp"
#include "connection/connection_services.hpp"
#include "connection/connection_snapshot.hpp"
#include "connection/discovered_endpoints.hpp"
#include "connection/log_sink.hpp"
#include "connection/silence_watch.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class OperationRuntime;
namespace datatype {
struct SchemaMetadata;
}

class ConnectionSession {
public:
    using Phase = ConnectionPhase;
    using enum ConnectionPhase;

    using PostFunction = std::function<void(std::function<void()>)>;
    using PostDelayedFunction = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using ConfigureClientFunction = std::function<void(xq::ClientConfig&)>;

    struct Hooks {
        // A connect or disconnect command is answered.
        std::function<void(std::uint64_t handle, std::uint32_t status, bool retrying)> commandCompleted;
        std::function<void(ClientStateChanged)> clientStateChanged;
        // The connection the services used is gone: complete what depends on it with `status`
        // and drop subscriptions, monitored items and cached connection data.
        std::function<void(std::uint32_t status)> connectionClosed;
        // A user disconnect begins.
        std::function<void()> stopActivities;
        // A failure is being handled; `retrying` when another attempt will follow.
        std::function<void(bool retrying)> connectionLost;
        // A successful connection was recorded in the profile store.
        std::function<void()> profilesChanged;
        // Service responses of the client were dispatched.
        std::function<void()> serviceEnd;
        std::function<void(ConnectionSnapshot)> connectionInfo;
    };

    // `post` must not be empty. `postDelayed` may be empty: iterate() then starts a due
    // attempt. `configureClient` (may be empty) binds a configuration to the UI event loop.
    // The preferences, the discovery view, the runtime and the metadata (both may be null)
    // must outlive the session.
    ConnectionSession(PostFunction post, PostDelayedFunction postDelayed, ConfigureClientFunction configureClient,
                      std::shared_ptr<LogSink> logSink, ConnectionPreferences& preferences,
                      DiscoveredEndpoints const& discovery, Hooks hooks, OperationRuntime* runtime = nullptr,
                      datatype::SchemaMetadata* schemaMetadata = nullptr);
    ~ConnectionSession();
    ConnectionSession(ConnectionSession const&) = delete;
    ConnectionSession& operator=(ConnectionSession const&) = delete;

    // A handle other than 0 is a user's connect command; 0 an attempt of the reconnect policy.
    void connect(std::uint64_t handle);
    void disconnect(std::uint64_t handle);
    // One non-blocking turn: a due attempt (without postDelayed), the deadline of an attempt
    // under way (BadTimeout once the connection time-out has passed), then the client's
    // iteration.
    void iterate();
    // Ends the session for good; pending commands are never answered. Later calls do nothing.
    void shutdown();

    // A client in the connected phase whose channel is open and whose session is activated.
    bool ready() const;
    ConnectionSnapshot snapshot() const;

    Phase phase() const { return phase_; }
    bool hasClient() const { return client_ != nullptr; }
    std::uint64_t generation() const { return generation_; }
    std::uint32_t lastStatus() const { return lastStatus_; }

    // The phase's name as the snapshot and the client-state notification carry it.
    static char const* phaseName(Phase phase);
    // True for the fourteen statuses after which the session tries again.
    static bool retriesAfter(std::uint32_t status);
    // The wait before the next automatic attempt after `attempt` back-off steps.
    static std::chrono::seconds backOffDelay(std::uint32_t attempt);
    // The further of two secure-channel states along the way to an open channel. The stack's
    // values are not that order: Closing, the last value, is a channel being torn down and
    // ranks with Closed, below every state that got somewhere.
    static std::uint32_t furthestChannelState(std::uint32_t furthest, std::uint32_t reported);

    ConnectionServices const services;

private:
    void sendConnectionInfo();
    void sendClientState(bool resourcesInvalidated, std::uint32_t status, std::uint64_t commandHandle);
    void sendLog(xq::LogLevel level, xq::LogCategory category, std::string text);
    void failClient(std::uint32_t status);
    void scheduleReconnect();
    void closeClient();

    std::weak_ptr<void> replaceGeneration();
    void retire(std::weak_ptr<void> const& generation);
    void startClient(std::uint64_t handle);
    void onStateReport(std::uint64_t generation, std::uint32_t channel, std::uint32_t session, std::uint32_t status);
    void onConnectCompleted(std::uint64_t generation, std::uint64_t handle, bool ok, std::uint32_t status);
    void limitStackReconnect(std::uint64_t generation, std::uint32_t channel) noexcept;
    void armConnectDeadline();
    void onConnectDeadline();
    void onDisconnectCompleted(std::uint64_t generation, std::uint64_t handle, std::uint32_t status);
    void finishDisconnect(std::uint64_t handle, std::uint32_t status);
    void postGuarded(std::uint64_t generation, std::function<void()> task);
    void watchSilence();
    void sendProbe();
    void onProbeAnswer(std::uint64_t generation, bool answered, bool shuttingDown);

    PostFunction post_;
    PostDelayedFunction postDelayed_;
    ConfigureClientFunction configureClient_;
    std::shared_ptr<LogSink> logSink_;
    ConnectionPreferences& preferences_;
    DiscoveredEndpoints const& discovery_;
    Hooks hooks_;
    OperationRuntime* runtime_;
    datatype::SchemaMetadata* schemaMetadata_;
    Phase phase_ = Disconnected;
    WeakAnchor lifetime_;
    [[maybe_unused]] xq::SequenceChecker sequence_;  // checked only in builds with assertions
    std::chrono::steady_clock::time_point reconnectDue_{};
    std::uint32_t reconnectAttempt_ = 0;
    bool retryEnabled_ = false;
    std::unique_ptr<xq::Client> client_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<int> generationToken_;
    std::uint64_t pendingConnect_ = 0;
    std::uint64_t pendingDisconnect_ = 0;
    std::uint32_t lastStatus_ = 0;
    std::uint32_t secureChannelState_ = 0;
    std::uint32_t sessionState_ = 0;
    // The furthest secure-channel state of the current attempt: a channel that never sent
    // its Hello was refused at the TCP connect.
    std::uint32_t furthestChannelState_ = 0;
    // The channel state the stack reported last in this attempt, read inside its callback.
    std::uint32_t stackChannelProgress_ = 0;
    // When the current attempt fails with BadTimeout (watched by iterate()).
    std::chrono::steady_clock::time_point connectDeadline_{};
    SilenceWatch silence_;
    std::uint32_t silentForMs_ = 0;
    xq::DateTime lastAnswerAt_{};
};

}  // namespace xq::torvan
