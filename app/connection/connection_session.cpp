#include "connection/connection_session.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <open62541/client.h>

#include <xq/types/logger.hpp>
#include <xq/types/status_code_exception.hpp>

#include "connection/application_logger.hpp"
#include "connection/client_connection_config.hpp"
#include "datatype/display_text.hpp"
#include "datatype/schema_metadata.hpp"
#include "requests/operation_runtime.hpp"
#include "support/caught.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {
namespace {

constexpr std::uint32_t kChannelConnecting = 2;
constexpr std::uint32_t kChannelOpen = 11;
constexpr std::uint32_t kChannelHelloSent = 6;
constexpr std::uint32_t kSessionActivated = 4;
// The connection time-out when the client configuration has none (0): a connect always ends.
constexpr std::uint32_t kDefaultConnectTimeoutMs = 5000;
// A connected server is asked for its state this often; it counts as silent once nothing has
// answered for the keep-alive time (the subscriptions' default: 10 x 500 ms). The stack's own
// connectivity check runs at the keep-alive interval and reports a time-out as a backstop.
constexpr std::chrono::milliseconds kProbeInterval{1000};
constexpr std::chrono::milliseconds kKeepAlive{5000};
// ServerStatus.State reads Shutdown (ServerState 4) while a server announces its shutdown.
constexpr std::int32_t kServerStateShutdown = 4;

constexpr std::array<std::uint32_t, 14> kRetryTable{
    UA_STATUSCODE_BADCOMMUNICATIONERROR,
    UA_STATUSCODE_BADTIMEOUT,
    UA_STATUSCODE_BADSHUTDOWN,
    UA_STATUSCODE_BADSERVERNOTCONNECTED,
    UA_STATUSCODE_BADSERVERHALTED,
    UA_STATUSCODE_BADSESSIONIDINVALID,
    UA_STATUSCODE_BADSESSIONCLOSED,
    UA_STATUSCODE_BADTCPSERVERTOOBUSY,
    UA_STATUSCODE_BADREQUESTTIMEOUT,
    UA_STATUSCODE_BADSECURECHANNELCLOSED,
    UA_STATUSCODE_BADNOTCONNECTED,
    UA_STATUSCODE_BADCONNECTIONREJECTED,
    UA_STATUSCODE_BADCONNECTIONCLOSED,
    static_cast<std::uint32_t>(xq::StatusCode::Code::BadServerTooBusy),  // unnamed in this stack
};

// True when both are opc.tcp URLs with the same port and path.
bool sameEndpointApartFromHost(std::string const& first, std::string const& second) {
    struct Parts {
        bool valid = false;
        std::uint16_t port = 0;
        std::string path;
    };
    auto const parse = [](std::string const& text) {
        Parts parts;
        if (text.rfind("opc.tcp://", 0) != 0) return parts;
        UA_String const url{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
        UA_String host = UA_STRING_NULL;
        UA_String path = UA_STRING_NULL;
        // Views into `text`: nothing to free.
        if (UA_parseEndpointUrl(&url, &host, &parts.port, &path) != UA_STATUSCODE_GOOD) return parts;
        parts.valid = true;
        parts.path.assign(reinterpret_cast<char const*>(path.data), path.length);
        while (!parts.path.empty() && parts.path.back() == '/') parts.path.pop_back();
        return parts;
    };
    Parts const a = parse(first);
    Parts const b = parse(second);
    return a.valid && b.valid && a.port == b.port && a.path == b.path;
}

std::uint32_t statusOf(xq::Result<void, xq::Error> const& result) {
    if (result.hasValue()) return 0;
    if (result.hasError()) return static_cast<std::uint32_t>(result.error().code());
    return UA_STATUSCODE_BADINVALIDSTATE;
}

}  // namespace

char const* ConnectionSession::phaseName(Phase phase) {
    switch (phase) {
        case Connecting: return "connecting";
        case Reconnecting:
        case WaitingToReconnect: return "reconnecting";
        case Connected:
        case Disconnecting: return "connected";
        case Error: return "error";
        default: return "disconnected";
    }
}

bool ConnectionSession::retriesAfter(std::uint32_t status) {
    return std::find(kRetryTable.begin(), kRetryTable.end(), status) != kRetryTable.end();
}

std::chrono::seconds ConnectionSession::backOffDelay(std::uint32_t attempt) {
    return attempt <= 4 ? std::chrono::seconds(1u << attempt) : std::chrono::seconds(30);
}

ConnectionSession::ConnectionSession(PostFunction post, PostDelayedFunction postDelayed,
                                     ConfigureClientFunction configureClient, std::shared_ptr<LogSink> logSink,
                                     ConnectionPreferences& preferences, DiscoveredEndpoints const& discovery,
                                     Hooks hooks, OperationRuntime* runtime, datatype::SchemaMetadata* schemaMetadata)
    : services{&client_, &phase_, &generationToken_},
      post_(std::move(post)),
      postDelayed_(std::move(postDelayed)),
      configureClient_(std::move(configureClient)),
      logSink_(std::move(logSink)),
      preferences_(preferences),
      discovery_(discovery),
      hooks_(std::move(hooks)),
      runtime_(runtime),
      schemaMetadata_(schemaMetadata),
      generationToken_(std::make_shared<int>(0)),
      silence_(kProbeInterval, kKeepAlive) {
    if (!post_) throw std::invalid_argument("Connection session needs a post function");
}

ConnectionSession::~ConnectionSession() { closeClient(); }

// --- tokens ---------------------------------------------------------------------------------

std::weak_ptr<void> ConnectionSession::replaceGeneration() {
    std::weak_ptr<void> old = generationToken_;
    ++generation_;
    if (!lifetime_.retired())
        generationToken_ = std::make_shared<int>(0);
    else
        generationToken_.reset();
    return old;
}

void ConnectionSession::retire(std::weak_ptr<void> const& generation) {
    if (runtime_ != nullptr) runtime_->retireGeneration(generation);
}

void ConnectionSession::postGuarded(std::uint64_t generation, std::function<void()> task) {
    post_([this, anchor = lifetime_.ref(), generation, task = std::move(task)] {
        if (!anchor.alive() || generation != generation_) return;
        // Posted tasks run from the event loop's C frames: nothing may escape them.
        try {
            task();
        } catch (std::exception const& e) {
            sendLog(xq::LogLevel::Error, xq::LogCategory::Application, std::string("Connection session: ") + e.what());
        } catch (...) {
            sendLog(xq::LogLevel::Error, xq::LogCategory::Application, "Connection session: unexpected failure");
        }
    });
}

// --- reports --------------------------------------------------------------------------------

void ConnectionSession::sendConnectionInfo() { hooks_.connectionInfo(snapshot()); }

void ConnectionSession::sendClientState(bool resourcesInvalidated, std::uint32_t status, std::uint64_t commandHandle) {
    hooks_.clientStateChanged(
        ClientStateChanged{phaseName(phase_), resourcesInvalidated, status, commandHandle, false});
}

void ConnectionSession::sendLog(xq::LogLevel level, xq::LogCategory category, std::string text) {
    if (logSink_) logSink_->append(level, category, std::move(text));
}

// --- connect --------------------------------------------------------------------------------

void ConnectionSession::connect(std::uint64_t handle) {
    XQ_CHECK_SEQUENCE(sequence_);
    if (lifetime_.retired() || client_ || (phase_ != Disconnected && phase_ != Error)) {
        hooks_.commandCompleted(handle, UA_STATUSCODE_BADINVALIDSTATE, false);
        return;
    }
    if (handle != 0) {
        retryEnabled_ = true;
        reconnectAttempt_ = 0;
    }
    retire(replaceGeneration());
    pendingConnect_ = handle;
    furthestChannelState_ = 0;
    stackChannelProgress_ = 0;
    try {
        startClient(handle);
    } catch (xq::StatusCodeException const& e) {
        if (!e.message().empty()) sendLog(xq::LogLevel::Error, xq::LogCategory::Application, e.message());
        failClient(static_cast<std::uint32_t>(e.code()));
    } catch (std::exception const& e) {
        sendLog(xq::LogLevel::Error, xq::LogCategory::Application, e.what());
        failClient(UA_STATUSCODE_BADCONFIGURATIONERROR);
    } catch (...) {
        logCaught("ConnectionSession: starting a client");
        failClient(UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
}

void ConnectionSession::startClient(std::uint64_t handle) {
    std::string const url = preferences_.endpointUrl;
    xq::ClientConfig config;
    config.logging(xq::Logger::fromCustom(std::make_unique<ApplicationLogger>(logSink_)));
    config.sessionName(xq::String("xq\\Torvan"));
    config.noReconnect(true);
    // The stack of this build has no notification after a dispatched service response;
    // iterate() reports the end of each turn's dispatching instead.
    if (configureClient_ && !usesWebTransport(url)) configureClient_(config);
    configureClientApplicationDescription(config, preferences_.settingsStore->clientDescription);

    // A server may advertise its endpoints under its own host name rather than the address the
    // user reached it by: failing an exact match, an endpoint at the same port and path counts.
    // The connection itself always goes to the URL given.
    xq::EndpointDescription const* endpoint = nullptr;
    xq::EndpointDescription const* elsewhere = nullptr;
    for (auto const& candidate : discovery_.discoveredEndpoints()) {
        if (!candidate ||
            messageSecurityModeName(candidate->securityMode) != preferences_.security.messageSecurityMode ||
            candidate->securityPolicyUri.toStdString() != preferences_.security.securityPolicyUri)
            continue;
        std::string const candidateUrl = candidate->endpointUrl.toStdString();
        if (candidateUrl == url) {
            endpoint = candidate.get();
            break;
        }
        if (elsewhere == nullptr && sameEndpointApartFromHost(candidateUrl, url)) elsewhere = candidate.get();
    }
    if (endpoint == nullptr) endpoint = elsewhere;
    configureClientSecurity(config, preferences_.effectiveSecurity(preferences_.security), preferences_.password,
                            endpoint, url, preferences_.allowUnencryptedPassword);
    // Without a known endpoint this stack reads the server's endpoints over a None channel and
    // closes it whenever the chosen endpoint differs from that channel (its security, or the
    // URL the server advertises); its own reconnection then opens the chosen endpoint. It stays
    // on for that one step; once connected it is switched off (onConnectCompleted).
    if (endpoint == nullptr) config.noReconnect(false);

    std::uint64_t const generation = generation_;
    config.stateCallback([this, anchor = lifetime_.ref(), generation](xq::SecureChannelState channel,
                                                                      xq::SessionState session, xq::StatusCode status) {
        if (!anchor.alive()) return;
        auto const channelValue = static_cast<std::uint32_t>(channel);
        auto const sessionValue = static_cast<std::uint32_t>(session);
        std::uint32_t const statusValue = static_cast<std::uint32_t>(status);
        limitStackReconnect(generation, channelValue);
        try {
            postGuarded(generation, [this, generation, channelValue, sessionValue, statusValue] {
                onStateReport(generation, channelValue, sessionValue, statusValue);
            });
        } catch (...) {
            // Inside the stack's iteration: a report that cannot be posted is lost.
            logCaught("ConnectionSession: posting a state report");
        }
    });

    // The stack's connectivity check (a Read of the server's state) starts once the session is
    // active (onConnectCompleted): its first Read goes out a second into the attempt, and on a
    // connect slower than that it reached the server before ActivateSession, which a server
    // refuses (node-opcua then also refuses to activate the session) and the stack answers by
    // closing the session it had just made.
    config.connectivityCheckInterval(0);
    // Both run inside the stack's iteration: they only note the report for the next turn.
    auto const stackSilence = [this, anchor = lifetime_.ref(), generation] {
        if (!anchor.alive() || generation != generation_) return;
        silence_.stackReportedSilence(std::chrono::steady_clock::now());
    };
    config.onInactivity(stackSilence);
    config.onSubscriptionInactivity([stackSilence](std::uint32_t) { stackSilence(); });

    client_.reset();
    client_ = std::make_unique<xq::Client>(url.c_str(), std::move(config));
    if (schemaMetadata_ != nullptr) schemaMetadata_->clear();
    configureClientTransport(*client_, url);

    if (phase_ != Disconnected && phase_ != Error)
        throw OperationError(UA_STATUSCODE_BADINVALIDSTATE, "Connection cannot start in this phase");
    pendingConnect_ = handle;
    phase_ = handle != 0 ? Connecting : Reconnecting;
    sendClientState(false, 0, 0);

    armConnectDeadline();
    client_->connectAsync().then(
        [this, anchor = lifetime_.ref(), generation, handle](xq::Result<void, xq::Error> result) {
            if (!anchor.alive()) return;
            std::uint32_t const status = statusOf(result);
            try {
                postGuarded(generation, [this, generation, handle, status] {
                    onConnectCompleted(generation, handle, status == 0, status);
                });
            } catch (...) {
                logCaught("ConnectionSession: posting a connect completion");
            }
        });
}

// Runs inside the stack's state callback. With the stack's reconnection on for the endpoint
// step (no endpoint known), a channel that opens its TCP connection again after it got further
// than that is the one reconnection the step needs: the stack has already started it when it
// reports it, so switching its reconnection off now lets that connection go on and makes any
// later close fail the attempt. A server that closes every connection at once would otherwise
// be reconnected to without pause, and the attempt would never end.
void ConnectionSession::limitStackReconnect(std::uint64_t generation, std::uint32_t channel) noexcept {
    if (generation != generation_ || !client_ || (phase_ != Connecting && phase_ != Reconnecting)) return;
    try {
        if (channel == kChannelConnecting && stackChannelProgress_ > kChannelConnecting)
            client_->config().noReconnect(true);
    } catch (...) {
        // A client without its stack record reconnects nowhere.
        logCaught("ConnectionSession: limiting the stack's reconnection");
    }
    stackChannelProgress_ = channel;
}

// A connect ends within the connection time-out (the client configuration's time-out): this
// stack bounds only its synchronous connect, and an asynchronous one to a peer that takes the
// TCP connection and never answers would wait for ever. iterate(), which the owner calls on
// every tick while a client exists, watches the deadline.
void ConnectionSession::armConnectDeadline() {
    std::uint32_t timeoutMs = client_ ? client_->config().timeout() : 0;
    if (timeoutMs == 0) timeoutMs = kDefaultConnectTimeoutMs;
    connectDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

void ConnectionSession::onConnectDeadline() {
    sendLog(xq::LogLevel::Warning, xq::LogCategory::Application, "The OPC UA connection attempt timed out");
    failClient(UA_STATUSCODE_BADTIMEOUT);
}

std::uint32_t ConnectionSession::furthestChannelState(std::uint32_t furthest, std::uint32_t reported) {
    // By progress, not by value: Closing is the stack's last value but no progress.
    return static_cast<std::uint32_t>(xq::furthestChannelState(static_cast<xq::SecureChannelState>(furthest),
                                                               static_cast<xq::SecureChannelState>(reported)));
}

void ConnectionSession::onStateReport(std::uint64_t generation, std::uint32_t channel, std::uint32_t session,
                                      std::uint32_t status) {
    if (generation != generation_ || !client_) return;
    secureChannelState_ = channel;
    sessionState_ = session;
    lastStatus_ = status;
    furthestChannelState_ = furthestChannelState(furthestChannelState_, channel);
    if (phase_ != Connected) {
        sendConnectionInfo();
        return;
    }
    if (channel == kChannelOpen && session == kSessionActivated && status == 0) {
        sendConnectionInfo();
        return;
    }
    failClient(status == 0 ? UA_STATUSCODE_BADCONNECTIONCLOSED : status);
}

void ConnectionSession::onConnectCompleted(std::uint64_t generation, std::uint64_t handle, bool ok,
                                           std::uint32_t status) {
    if (generation != generation_ || (phase_ != Connecting && phase_ != Reconnecting)) return;
    if (!ok) {
        // The stack reports a refused TCP connect as a closed connection; a channel that never
        // got as far as sending its Hello found nothing listening.
        if (status == UA_STATUSCODE_BADCONNECTIONCLOSED && furthestChannelState_ < kChannelHelloSent)
            status = UA_STATUSCODE_BADCONNECTIONREJECTED;
        failClient(status);
        return;
    }
    pendingConnect_ = 0;
    reconnectAttempt_ = 0;
    if (client_) {
        client_->config().noReconnect(true);
        client_->config().connectivityCheckInterval(static_cast<std::uint32_t>(kKeepAlive.count()));
    }
    if (handle != 0) hooks_.commandCompleted(handle, status, false);
    if (phase_ != Connecting && phase_ != Reconnecting)
        throw OperationError(UA_STATUSCODE_BADINVALIDSTATE, "Connection completed outside a connection attempt");
    phase_ = Connected;
    silence_.start(std::chrono::steady_clock::now());
    silentForMs_ = 0;
    lastAnswerAt_ = xq::DateTime::now();
    // "connected" goes out once the profile is recorded, so that the page finds the profile in
    // the list it has; storing a password may wait for the user to unlock the keyring.
    auto answered = std::make_shared<bool>(false);
    auto const recorded = [this, alive = lifetime_.ref(), generation, answered](bool saved) {
        if (!alive.alive() || std::exchange(*answered, true)) return;
        if (saved) hooks_.profilesChanged();
        if (generation != generation_ || phase_ != Connected) return;  // lost or closed meanwhile
        if (!saved)
            sendLog(xq::LogLevel::Warning, xq::LogCategory::Application,
                    "Could not save the recent connection profile");
        ClientStateChanged change{"connected", false, 0, 0, !saved};
        // A profiles file that could not be loaded is why nothing is saved: say so, not only that.
        if (!saved && preferences_.profileStore) {
            change.profileSaveProblem = preferences_.profileStore->loadProblem();
            // Else why the file could not be written, when that was it.
            if (change.profileSaveProblem.empty()) change.profileSaveProblem = preferences_.profileStore->saveProblem();
        }
        hooks_.clientStateChanged(change);
        sendConnectionInfo();
    };
    try {
        preferences_.recordConnectionSuccess(recorded);
    } catch (std::exception const& e) {
        sendLog(xq::LogLevel::Warning, xq::LogCategory::Application,
                std::string("Connection session: the connection could not be recorded in its profile: ") + e.what());
        recorded(false);
    }
}

// --- failure and back-off -------------------------------------------------------------------

void ConnectionSession::failClient(std::uint32_t status) {
    bool const retry = retryEnabled_ && phase_ != Disconnecting && retriesAfter(status);
    hooks_.connectionLost(retry);
    std::weak_ptr<void> const ended = replaceGeneration();
    // Both handles are taken before they are cleared: the client state below names the
    // command the failure answered.
    std::uint64_t const connectHandle = pendingConnect_;
    std::uint64_t const disconnectHandle = pendingDisconnect_;
    if (connectHandle != 0) hooks_.commandCompleted(connectHandle, status, retry);
    if (disconnectHandle != 0) hooks_.commandCompleted(disconnectHandle, status, false);
    hooks_.connectionClosed(status);
    retire(ended);
    pendingConnect_ = 0;
    pendingDisconnect_ = 0;
    if (phase_ != ShutDown) phase_ = retry ? WaitingToReconnect : Error;
    silence_.stop();
    silentForMs_ = 0;
    client_.reset();
    retryEnabled_ = retry;
    sendClientState(true, status, connectHandle != 0 ? connectHandle : disconnectHandle);
    lastStatus_ = status;
    secureChannelState_ = 0;
    sessionState_ = 0;
    sendConnectionInfo();
    if (retry) scheduleReconnect();
}

void ConnectionSession::scheduleReconnect() {
    std::chrono::seconds const wait = backOffDelay(reconnectAttempt_);
    if (reconnectAttempt_ <= 4) ++reconnectAttempt_;
    if (phase_ != ShutDown) phase_ = WaitingToReconnect;
    reconnectDue_ = std::chrono::steady_clock::now() + wait;
    sendLog(xq::LogLevel::Warning, xq::LogCategory::Application,
            "OPC UA connection unavailable: " + support::statusText(lastStatus_) + ". Retrying in " +
                std::to_string(wait.count()) + " seconds.");
    if (!postDelayed_) return;
    std::uint64_t const generation = generation_;
    postDelayed_(std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                 [this, anchor = lifetime_.ref(), generation] {
                     if (!anchor.alive() || generation != generation_ || phase_ != WaitingToReconnect) return;
                     phase_ = Disconnected;
                     connect(0);
                 });
}

// --- iterate --------------------------------------------------------------------------------

void ConnectionSession::iterate() {
    XQ_CHECK_SEQUENCE(sequence_);
    if (phase_ == WaitingToReconnect && !postDelayed_ && std::chrono::steady_clock::now() >= reconnectDue_) {
        phase_ = Disconnected;
        connect(0);
    }
    if (client_ && (phase_ == Connecting || phase_ == Reconnecting) &&
        std::chrono::steady_clock::now() >= connectDeadline_) {
        onConnectDeadline();
        return;
    }
    if (!client_) return;
    watchSilence();
    if (!client_) return;
    try {
        client_->runIterate(0);
    } catch (xq::StatusCodeException const& e) {
        // While the user's disconnect is under way, whatever ends the channel ends it as asked:
        // an answer still in flight when the session closes (node-opcua may answer a Read after
        // the CloseSession) makes the stack end the channel with BadInvalidState instead of
        // BadConnectionClosed, and the connection is just as closed.
        if (phase_ == Disconnecting) {
            std::uint64_t const handle = pendingDisconnect_;
            phase_ = Disconnected;
            pendingDisconnect_ = 0;
            client_.reset();
            if (handle != 0) hooks_.commandCompleted(handle, 0, false);
            sendClientState(true, 0, 0);
            sendConnectionInfo();
        } else {
            failClient(static_cast<std::uint32_t>(e.code()));
        }
        return;
    } catch (...) {
        failClient(UA_STATUSCODE_BADUNEXPECTEDERROR);
        return;
    }
    if (client_ && !lifetime_.retired()) hooks_.serviceEnd();
}

// --- silence ---------------------------------------------------------------------------

void ConnectionSession::watchSilence() {
    if (phase_ != Connected) return;
    auto const now = std::chrono::steady_clock::now();
    if (silence_.probeDue(now)) sendProbe();
    if (std::optional<std::chrono::milliseconds> const silent = silence_.report(now)) {
        std::uint32_t const before = silentForMs_;
        silentForMs_ = static_cast<std::uint32_t>(std::min<std::int64_t>(silent->count(), 0xFFFFFFFF));
        if (before == 0 && silentForMs_ != 0)
            sendLog(xq::LogLevel::Warning, xq::LogCategory::Application,
                    "The server has not answered for " + std::to_string(silentForMs_ / 1000) + " s");
        else if (silentForMs_ == 0)
            sendLog(xq::LogLevel::Info, xq::LogCategory::Application, "The server answers again");
        sendConnectionInfo();
    }
}

// Reads the server's state: its answer is the sign of life, and a state of Shutdown is the
// server's announcement that it is going away. The read is bounded by the client's time-out.
void ConnectionSession::sendProbe() {
    std::uint64_t const generation = generation_;
    try {
        client_->readValueAsync(xq::NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE))
            .then([this, anchor = lifetime_.ref(), generation](xq::Result<xq::Variant, xq::Error> result) {
                if (!anchor.alive()) return;
                // A time-out is silence; any other answer, even a refusal, came from the server.
                bool answered = true;
                bool shuttingDown = false;
                if (result.hasError()) {
                    auto const code = static_cast<std::uint32_t>(result.error().code());
                    answered = code != UA_STATUSCODE_BADTIMEOUT && code != UA_STATUSCODE_BADREQUESTTIMEOUT &&
                               code != UA_STATUSCODE_BADSHUTDOWN && code != UA_STATUSCODE_BADSESSIONCLOSED &&
                               code != UA_STATUSCODE_BADCONNECTIONCLOSED;
                } else {
                    // A ServerState, or the Int32 some servers send for it.
                    xq::Variant const& value = result.value();
                    shuttingDown = value.isScalar() &&
                                   (value.type() == &UA_TYPES[UA_TYPES_SERVERSTATE] ||
                                    value.type() == &UA_TYPES[UA_TYPES_INT32]) &&
                                   *static_cast<std::int32_t const*>(value.data()) == kServerStateShutdown;
                }
                try {
                    postGuarded(generation, [this, generation, answered, shuttingDown] {
                        onProbeAnswer(generation, answered, shuttingDown);
                    });
                } catch (...) {
                    logCaught("ConnectionSession: posting a probe answer");
                }
            });
    } catch (xq::StatusCodeException const&) {
        // The client refused to send (it is closing): the next turn's state report decides.
        silence_.unanswered(std::chrono::steady_clock::now());
    }
}

void ConnectionSession::onProbeAnswer(std::uint64_t generation, bool answered, bool shuttingDown) {
    if (generation != generation_ || phase_ != Connected) return;
    auto const now = std::chrono::steady_clock::now();
    if (!answered) {
        silence_.unanswered(now);
        return;
    }
    silence_.answered(now);
    lastAnswerAt_ = xq::DateTime::now();
    if (shuttingDown) {
        sendLog(xq::LogLevel::Warning, xq::LogCategory::Application, "The server announced that it shuts down");
        failClient(UA_STATUSCODE_BADSHUTDOWN);
        return;
    }
    watchSilence();
}

// --- disconnect and shut-down ---------------------------------------------------------------

void ConnectionSession::disconnect(std::uint64_t handle) {
    XQ_CHECK_SEQUENCE(sequence_);
    retryEnabled_ = false;
    if (phase_ == WaitingToReconnect) {
        retire(replaceGeneration());
        phase_ = Disconnected;
        hooks_.stopActivities();
        hooks_.commandCompleted(handle, 0, false);
        sendClientState(true, 0, 0);
        sendConnectionInfo();
        return;
    }
    hooks_.stopActivities();
    if ((phase_ == Connecting || phase_ == Reconnecting) && client_) {
        retire(replaceGeneration());
        std::uint64_t const cancelled = pendingConnect_;
        pendingConnect_ = 0;
        if (phase_ != ShutDown) phase_ = Disconnected;
        client_.reset();
        if (cancelled != 0) hooks_.commandCompleted(cancelled, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, false);
        hooks_.commandCompleted(handle, 0, false);
        sendClientState(true, 0, 0);
        sendConnectionInfo();
        return;
    }
    if (client_ && phase_ != Disconnecting) {
        std::weak_ptr<void> const ended = replaceGeneration();
        hooks_.connectionClosed(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
        retire(ended);
        if (phase_ != Connected)
            throw OperationError(UA_STATUSCODE_BADINVALIDSTATE, "Connection cannot disconnect in this phase");
        phase_ = Disconnecting;
        silence_.stop();
        silentForMs_ = 0;
        pendingDisconnect_ = handle;
        std::uint64_t const generation = generation_;
        try {
            client_->disconnectAsync().then([this, anchor = lifetime_.ref(), generation,
                                             handle](xq::Result<void, xq::Error> result) {
                if (!anchor.alive()) return;
                std::uint32_t const status = statusOf(result);
                try {
                    postGuarded(generation, [this, generation, handle, status] {
                        onDisconnectCompleted(generation, handle, status);
                    });
                } catch (...) {
                    logCaught("ConnectionSession: posting a disconnect completion");
                }
            });
        } catch (xq::StatusCodeException const& e) {
            // The client refused to start closing: it is dropped, the disconnect ends here.
            onDisconnectCompleted(generation, handle, static_cast<std::uint32_t>(e.code()));
        }
        return;
    }
    hooks_.commandCompleted(handle, UA_STATUSCODE_BADINVALIDSTATE, false);
}

void ConnectionSession::onDisconnectCompleted(std::uint64_t generation, std::uint64_t handle, std::uint32_t status) {
    if (generation != generation_ || phase_ != Disconnecting) return;
    pendingDisconnect_ = 0;
    phase_ = Disconnected;
    hooks_.commandCompleted(handle, status, false);
    client_.reset();
    sendClientState(true, status, 0);
    sendConnectionInfo();
}

void ConnectionSession::shutdown() {
    XQ_CHECK_SEQUENCE(sequence_);
    if (lifetime_.retired()) return;
    retryEnabled_ = false;
    phase_ = ShutDown;
    lifetime_.retire();
    std::weak_ptr<void> const ended = replaceGeneration();
    pendingConnect_ = 0;
    pendingDisconnect_ = 0;
    hooks_.connectionClosed(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    retire(ended);
    client_.reset();
}

void ConnectionSession::closeClient() {
    lifetime_.retire();
    replaceGeneration();
    pendingConnect_ = 0;
    pendingDisconnect_ = 0;
    client_.reset();
}

// --- state queries --------------------------------------------------------------------------

bool ConnectionSession::ready() const {
    xq::Client* const client = services.client->get();
    if (client == nullptr || *services.phase != Connected) return false;
    xq::Client::ConnectionState const state = client->connectionState();
    return state.channel == xq::SecureChannelState::Open && state.session == xq::SessionState::Activated &&
           state.connectStatus == UA_STATUSCODE_GOOD;
}

ConnectionSnapshot ConnectionSession::snapshot() const {
    ConnectionSnapshot snapshot;
    snapshot.state = phaseName(phase_);
    snapshot.endpointUrl = preferences_.endpointUrl;
    snapshot.messageSecurityMode = preferences_.security.messageSecurityMode;
    snapshot.securityPolicyUri = preferences_.security.securityPolicyUri;
    snapshot.userIdentityType = preferences_.security.userIdentityType;
    snapshot.userTokenPolicyId = preferences_.security.userTokenPolicyId;
    snapshot.configured = true;
    snapshot.lastStatus = lastStatus_;
    snapshot.secureChannelState = secureChannelState_;
    snapshot.sessionState = sessionState_;
    snapshot.observedAt = xq::DateTime::now();
    if (phase_ == Connected) {
        snapshot.silentForMs = silentForMs_;
        snapshot.lastAnswerAt = lastAnswerAt_;
    }
    if (client_) {
        auto const& config = client_->config();
        snapshot.secureChannelLifetime = config.secureChannelLifeTime();
        snapshot.requestedSessionTimeout = config.requestedSessionTimeout();
        snapshot.sessionName = config.sessionName().toStdString();
        snapshot.secureChannel = client_->secureChannelInfo();
        snapshot.session = client_->sessionInfo();
    }
    return snapshot;
}

}  // namespace xq::torvan
