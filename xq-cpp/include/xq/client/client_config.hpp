#pragma once
// xq::ClientConfig: the configuration of one OPC UA client.
//
// It wraps the stack's client configuration record (UA_ClientConfig), which it either owns
// (made with the stack's defaults) or borrows (the record inside a running stack client), and
// adds what the record cannot hold: an owned xq::Logger installed as the stack's logger, the
// stack loggers that one replaced, and two function-object state callbacks. Build one, set it
// up, and hand it to xq::Client, which takes the record over:
//
//   xq::ClientConfig config;
//   config.useGtkEventLoop(65536);                  // run on the GLib main context
//   config.logging(xq::Logger::stdOut(xq::LogLevel::Warning));
//   config.sessionName("xq\\Torvan");
//   config.timeout(10000);
//   config.stateCallback([](xq::SecureChannelState, xq::SessionState session, xq::StatusCode) {
//       if (session == xq::SessionState::Activated) onReady();
//   });
//   xq::Client client("opc.tcp://localhost:4840", std::move(config));
//
// Threads: the setters, moves and the destructor are plain writes of the record; they run on
// the thread that drives the client's event loop, or while no client runs on the record. The
// state callbacks run on that same thread; the process-wide registry that routes the stack's
// state reports to them has its own mutex, which is never held while a callback runs.
//
// Fields of the newer stack that the installed one does not have are not offered here (the
// TCP reuse-address switch, the HTTP and WebSocket transport settings, certificate rule
// handling, trust-list limits and the notification callbacks). The namespace array known
// before connecting is kept by the SDK beside the record and seeds the client's namespace
// table (client.hpp).

#include "xq/client/asio_event_loop_options.hpp"
#include "xq/client/client_states.hpp"
#include "xq/eventloop/gtk_event_loop_options.hpp"
#include "xq/types/application_description.hpp"
#include "xq/types/array.hpp"
#include "xq/types/byte_string.hpp"
#include "xq/types/certificate_group.hpp"
#include "xq/types/endpoint_description.hpp"
#include "xq/types/extension_object.hpp"
#include "xq/types/logger.hpp"
#include "xq/types/message_security_mode.hpp"
#include "xq/types/security_policy.hpp"
#include "xq/types/status_code.hpp"
#include "xq/types/string.hpp"
#include "xq/types/string_view.hpp"
#include "xq/types/user_token_policy.hpp"

#include <open62541/client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct uv_loop_s;
namespace asio {
class io_context;
}
namespace boost::asio {
class io_context;
}

namespace xq {

// Options of event-loop integrations that this build does not contain; see the use* members.
struct WxEventLoopOptions {};
struct QtEventLoopOptions {};
struct DispatchEventLoopOptions {};
struct LibuvEventLoopOptions {};

class ClientConfig {
public:
    using StateCallback = std::function<void(SecureChannelState, SessionState, StatusCode)>;

    // Owning, with the stack's defaults. Throws StatusCodeException
    // "UA_ClientConfig_setDefault failed".
    ClientConfig();
    // Borrows `record` (not null): nothing in it is changed or registered.
    explicit ClientConfig(UA_ClientConfig* record) noexcept;
    // Runs the client on the caller's asio io_context (standalone asio or Boost.Asio), which the
    // caller keeps and runs. An enabled manager with a receive buffer of 0 throws
    // std::invalid_argument "The Asio TCP receive buffer must not be empty" (or UDP); a loop
    // that cannot be made throws std::bad_alloc.
    ClientConfig(asio::io_context& context, AsioEventLoopOptions const& options);
    ClientConfig(boost::asio::io_context& context, AsioEventLoopOptions const& options);
    // Always throws (useLibuvEventLoop).
    ClientConfig(uv_loop_s& loop, LibuvEventLoopOptions const& options);

    ClientConfig(ClientConfig const&) = delete;
    ClientConfig& operator=(ClientConfig const&) = delete;
    ClientConfig(ClientConfig&& other) noexcept;
    // Keeps this object's internal state callback (the client's own handler).
    ClientConfig& operator=(ClientConfig&& other) noexcept;
    ~ClientConfig();

    [[nodiscard]] UA_ClientConfig* nativeHandle() noexcept { return native_; }
    [[nodiscard]] UA_ClientConfig const* nativeHandle() const noexcept { return native_; }
    [[nodiscard]] bool owning() const noexcept { return owning_; }

    // --- Logging -------------------------------------------------------------------------
    // Installs `logger` as the stack's logger everywhere the old one was used. Throws
    // std::logic_error while the record's event loop runs.
    void logging(Logger logger);
    [[nodiscard]] UA_Logger const* logging() const noexcept { return native_->logging; }

    // --- State callbacks -----------------------------------------------------------------
    void stateCallback(StateCallback callback);
    [[nodiscard]] StateCallback const& stateCallback() const;
    void internalStateCallback(StateCallback callback);
    [[nodiscard]] StateCallback takeUserStateCallback();
    void refreshStateCallbackRegistration();

    // --- Security ------------------------------------------------------------------------
    void setSecurityPolicies(std::span<SecurityPolicy const> policies, ByteString const& certificate,
                             ByteString const& privateKey);
    void setSecurityPoliciesByName(std::span<StringView const> names, ByteString const& certificate,
                                   ByteString const& privateKey);
    void setAuthSecurityPolicies(std::span<SecurityPolicy const> policies, ByteString const& certificate,
                                 ByteString const& privateKey);
    void setAuthSecurityPoliciesByName(std::span<StringView const> names, ByteString const& certificate,
                                       ByteString const& privateKey);

    // Installs `group` as the verification of server certificates, logging through `logger`
    // (the record's own logger when null). Failures of the group propagate.
    void certificateVerification(CertificateGroup const& group, Logger const* logger);

    // --- Event loops ---------------------------------------------------------------------
    // Makes `loop` the record's own loop, stopping and freeing a previous owned one.
    void installAsioEventLoop(UA_EventLoop* loop);
    // The GLib main-context loop of the calling thread (xq/eventloop/gtk_event_loop.hpp).
    // Throws std::invalid_argument "The GTK TCP receive buffer must not be empty" for a TCP
    // manager without buffer, std::bad_alloc when the loop cannot be made.
    void useGtkEventLoop(GtkEventLoopOptions const& options);
    void useGtkEventLoop(unsigned long tcpReceiveBufferSize);
    // Integrations this build leaves out: each throws std::logic_error
    // "xq-cpp was built without XQ_ENABLE_<NAME>_EVENT_LOOP".
    [[noreturn]] void useWxEventLoop(WxEventLoopOptions const& options);
    [[noreturn]] void useWxEventLoop(std::uint64_t value);
    [[noreturn]] void useQtEventLoop(QtEventLoopOptions const& options);
    [[noreturn]] void useQtEventLoop(std::uint64_t first, std::uint64_t second);
    [[noreturn]] void useDispatchEventLoop(DispatchEventLoopOptions const& options);
    [[noreturn]] void useLibuvEventLoop(uv_loop_s& loop, LibuvEventLoopOptions const& options);

    // --- Accessors of the record ---------------------------------------------------------
    void* clientContext() const noexcept { return native_->clientContext; }
    void clientContext(void* value) noexcept { native_->clientContext = value; }
    std::uint32_t timeout() const noexcept { return native_->timeout; }
    void timeout(std::uint32_t value) noexcept { native_->timeout = value; }
    ApplicationDescription& clientDescription() noexcept;
    ApplicationDescription const& clientDescription() const noexcept;
    void clientDescription(ApplicationDescription const& value);
    String& endpointUrl() noexcept;
    String const& endpointUrl() const noexcept;
    void endpointUrl(String const& value);
    ExtensionObject& userIdentityToken() noexcept;
    ExtensionObject const& userIdentityToken() const noexcept;
    void userIdentityToken(ExtensionObject const& value);
    String& sessionName() noexcept;
    String const& sessionName() const noexcept;
    void sessionName(String const& value);
    std::span<String const> sessionLocaleIds() const noexcept;
    void sessionLocaleIds(std::span<String const> values);
    void sessionLocaleIds(array<String>&& values) noexcept;
    bool noSession() const noexcept { return native_->noSession; }
    void noSession(bool value) noexcept { native_->noSession = value; }
    bool noReconnect() const noexcept { return native_->noReconnect; }
    void noReconnect(bool value) noexcept { native_->noReconnect = value; }
    bool noNewSession() const noexcept { return native_->noNewSession; }
    void noNewSession(bool value) noexcept { native_->noNewSession = value; }
    std::uint32_t secureChannelLifeTime() const noexcept { return native_->secureChannelLifeTime; }
    void secureChannelLifeTime(std::uint32_t value) noexcept { native_->secureChannelLifeTime = value; }
    std::uint32_t requestedSessionTimeout() const noexcept { return native_->requestedSessionTimeout; }
    void requestedSessionTimeout(std::uint32_t value) noexcept { native_->requestedSessionTimeout = value; }
    UA_ConnectionConfig& localConnectionConfig() noexcept { return native_->localConnectionConfig; }
    UA_ConnectionConfig const& localConnectionConfig() const noexcept { return native_->localConnectionConfig; }
    void localConnectionConfig(UA_ConnectionConfig const& value) noexcept { native_->localConnectionConfig = value; }
    std::uint32_t connectivityCheckInterval() const noexcept { return native_->connectivityCheckInterval; }
    void connectivityCheckInterval(std::uint32_t value) noexcept { native_->connectivityCheckInterval = value; }
    // A preselected endpoint (from GetEndpoints) decides security and token policies; the
    // connection always goes to endpointUrl, whatever host the description names (connecting
    // rewrites the description's URL to it).
    EndpointDescription& endpoint() noexcept;
    EndpointDescription const& endpoint() const noexcept;
    void endpoint(EndpointDescription const& value);
    UserTokenPolicy& userTokenPolicy() noexcept;
    UserTokenPolicy const& userTokenPolicy() const noexcept;
    void userTokenPolicy(UserTokenPolicy const& value);
    String& applicationUri() noexcept;
    String const& applicationUri() const noexcept;
    void applicationUri(String const& value);
    MessageSecurityMode securityMode() const noexcept {
        return static_cast<MessageSecurityMode>(native_->securityMode);
    }
    void securityMode(MessageSecurityMode value) noexcept {
        native_->securityMode = static_cast<UA_MessageSecurityMode>(value);
    }
    String& securityPolicyUri() noexcept;
    String const& securityPolicyUri() const noexcept;
    void securityPolicyUri(String const& value);
    String& authSecurityPolicyUri() noexcept;
    String const& authSecurityPolicyUri() const noexcept;
    void authSecurityPolicyUri(String const& value);
    std::span<UA_SecurityPolicy const> securityPolicies() const noexcept {
        return {native_->securityPolicies, native_->securityPoliciesSize};
    }
    std::span<UA_SecurityPolicy const> authSecurityPolicies() const noexcept {
        return {native_->authSecurityPolicies, native_->authSecurityPoliciesSize};
    }
    UA_CertificateVerification& certificateVerification() noexcept { return native_->certificateVerification; }
    UA_CertificateVerification const& certificateVerification() const noexcept {
        return native_->certificateVerification;
    }
    using PrivateKeyPasswordCallback = UA_StatusCode (*)(UA_ClientConfig*, UA_ByteString*);
    PrivateKeyPasswordCallback privateKeyPasswordCallback() const noexcept {
        return native_->privateKeyPasswordCallback;
    }
    void privateKeyPasswordCallback(PrivateKeyPasswordCallback value) noexcept {
        native_->privateKeyPasswordCallback = value;
    }
    UA_DataTypeArray const* rawCustomDataTypes() const noexcept { return native_->customDataTypes; }
    UA_DataTypeArray* rawCustomDataTypes() noexcept { return const_cast<UA_DataTypeArray*>(native_->customDataTypes); }
    void rawCustomDataTypes(UA_DataTypeArray const* value) noexcept { native_->customDataTypes = value; }
    // SDK-side: the namespaces known before connecting, from index 2 of the client's table.
    std::span<String const> namespaces() const noexcept { return namespaces_.span(); }
    void namespaces(std::span<String const> values);
    void namespaces(array<String>&& values) noexcept;
    // --- Inactivity ----------------------------------------------------------------------
    // The stack's two reports of a server that stopped answering, as function objects on the
    // thread that drives the client. `onInactivity`: the connectivity check (a read the stack
    // sends every connectivityCheckInterval ms, 0 = never) got no answer within timeout().
    // `onSubscriptionInactivity`: a subscription sent neither a notification nor a keep-alive
    // for its keep-alive time (publishing interval times the revised keep-alive count) plus
    // timeout(); it is reported again after every further such period. An empty function
    // switches the report off. They take the two raw pointers below over, which stay for
    // callers that need the stack client itself. Set them on a client's config(): a client
    // built from this configuration takes them over, and a closing client drops them.
    using InactivityHandler = std::function<void()>;
    using SubscriptionInactivityHandler = std::function<void(std::uint32_t subscriptionId)>;
    void onInactivity(InactivityHandler handler);
    void onSubscriptionInactivity(SubscriptionInactivityHandler handler);

    using InactivityCallback = void (*)(UA_Client*);
    InactivityCallback inactivityCallback() const noexcept { return native_->inactivityCallback; }
    void inactivityCallback(InactivityCallback value) noexcept { native_->inactivityCallback = value; }
    using SubscriptionInactivityCallback = void (*)(UA_Client*, UA_UInt32, void*);
    SubscriptionInactivityCallback subscriptionInactivityCallback() const noexcept {
        return native_->subscriptionInactivityCallback;
    }
    void subscriptionInactivityCallback(SubscriptionInactivityCallback value) noexcept {
        native_->subscriptionInactivityCallback = value;
    }
    std::uint16_t outStandingPublishRequests() const noexcept { return native_->outStandingPublishRequests; }
    void outStandingPublishRequests(std::uint16_t value) noexcept { native_->outStandingPublishRequests = value; }
    UA_EventLoop* eventLoop() const noexcept { return native_->eventLoop; }
    // Stores the pointer only: the previous loop is neither stopped nor freed.
    void eventLoop(UA_EventLoop* value) noexcept { native_->eventLoop = value; }
    bool externalEventLoop() const noexcept { return native_->externalEventLoop; }
    void externalEventLoop(bool value) noexcept { native_->externalEventLoop = value; }

private:
    friend class Client;

    // Owning, over an all-zero record: what a client leaves in its configuration once its
    // stack client is gone.
    struct EmptyRecord {};
    explicit ClientConfig(EmptyRecord) noexcept {}

    static void stateCallbackTrampoline(UA_Client* client, UA_SecureChannelState channel, UA_SessionState session,
                                        UA_StatusCode status) noexcept;
    static void inactivityTrampoline(UA_Client* client) noexcept;
    static void subscriptionInactivityTrampoline(UA_Client* client, UA_UInt32 subscriptionId, void*) noexcept;
    bool registered() const noexcept;
    void takeRecordFrom(ClientConfig& other) noexcept;
    void clearOwnedRecord() noexcept;
    void releaseLoggers() noexcept;
    void replaceSecurityPolicies(std::vector<SecurityPolicy> const& policies, ByteString const& certificate,
                                 ByteString const& privateKey, bool authentication);

    UA_ClientConfig storage_{};
    UA_ClientConfig* native_ = &storage_;
    bool owning_ = true;
    std::unique_ptr<Logger> logger_;
    std::vector<UA_Logger*> retiredLoggers_;
    StateCallback userCallback_;
    StateCallback internalCallback_;
    InactivityHandler inactivityHandler_;
    SubscriptionInactivityHandler subscriptionInactivityHandler_;
    array<String> namespaces_;
};

}  // namespace xq
