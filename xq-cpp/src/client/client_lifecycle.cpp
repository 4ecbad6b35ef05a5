// The connection lifecycle: plain, try and asynchronous forms of connect, disconnect,
// activation and renewal; reverse connect; channel and session snapshots.
//
// The installed stack's connect functions are inline and overwrite the configured endpoint URL
// with their argument, so the SDK sets the session switch itself and calls the exported
// connect entry point, which uses the configured URL.

#include "client/client_impl.hpp"

#include "xq/types/status_code_exception.hpp"

#include <open62541/client_highlevel.h>

#include <string>

namespace xq {
namespace {

// The two fixed texts an Error carries for a failed step. They point at string literals, so the
// table entries below own nothing and can be passed by reference freely.
struct StepTexts {
    char const* message;
    char const* operation;
};

// Each try form hands the same entry to stoppedResult and stepResult, so a refusal and a stack
// failure of one step name the same operation. The two activation entries share their message;
// only the operation tells them apart.
constexpr StepTexts kConnect{"Failed to connect to endpoint", "Connect"};
constexpr StepTexts kConnectUsername{"Username connection failed", "ConnectUsername"};
constexpr StepTexts kConnectSecureChannel{"SecureChannel connection failed", "ConnectSecureChannel"};
constexpr StepTexts kDisconnect{"Failed to disconnect", "Disconnect"};
constexpr StepTexts kDisconnectSecureChannel{"SecureChannel disconnect failed", "DisconnectSecureChannel"};
constexpr StepTexts kActivateCurrentSession{"Session activation failed", "ActivateCurrentSession"};
constexpr StepTexts kActivateSession{"Session activation failed", "ActivateSession"};
constexpr StepTexts kRenewSecureChannel{"SecureChannel renewal failed", "RenewSecureChannel"};

// `isBad` decides here, not a comparison with Good. `target` names what the step was about and is
// used only for the Error; on success it is dropped.
Result<void, Error> stepResult(UA_StatusCode status, StepTexts const& texts, std::string target = {}) {
    if (StatusCode(status).isBad()) return Error(status, texts.message, texts.operation, std::move(target));
    return Result<void, Error>();
}

// The answer of a try form that has no Impl to work on: the caller gets BadShutdown as a value
// where requireImpl would throw it, with the same message text.
Result<void, Error> stoppedResult(StepTexts const& texts) {
    return Error(StatusCode(StatusCode::Code::BadShutdown), detail::kClientStoppedMessage, texts.operation, "");
}

// Shared by all four connect forms. `async` only chooses whether the stack's entry point waits for
// the outcome; the preparation is the same for both.
UA_StatusCode connectNative(UA_Client* client, bool session, bool async) {
    UA_ClientConfig* const config = UA_Client_getConfig(client);
    // Written on every connect, in both directions: the switch stays in the configuration, so a
    // session connect after a channel-only one must turn it off again. isFullyConnected reads it
    // later to know whether a session is expected.
    config->noSession = !session;
    // Both adjustments must precede the connect call, which reads the endpoint description and the
    // discovery URL from the client.
    detail::keepConfiguredEndpointUrl(*config);
    detail::skipDiscoveryUrlLookup(client);
    return __UA_Client_connect(client, async);
}

// The head of 1.4's private client record, up to the discovery URL it connects by: the
// configuration, the housekeeping callback, the connect status and the three last reported,
// and the two handshake flags (FindServers, GetEndpoints).
struct NativeClientHead {
    // Must stay the first member: skipDiscoveryUrlLookup compares the address of the configuration
    // with that of the client before it trusts this layout. The members after it are there to put
    // `discoveryUrl` at its right offset.
    UA_ClientConfig config;
    UA_UInt64 houseKeepingCallbackId;
    UA_StatusCode connectStatus;
    UA_SecureChannelState oldChannelState;
    UA_SessionState oldSessionState;
    UA_StatusCode oldConnectStatus;
    UA_Boolean findServersHandshake;
    UA_Boolean endpointsHandshake;
    // The one member accessed through this view. The stack owns the string, so whatever is stored
    // here must be allocated by the stack's own functions.
    UA_String discoveryUrl;
};
// A private layout may change even in a patch release, so the check includes the patch number:
// another stack stops the build here instead of letting a write land at a wrong offset.
static_assert(UA_OPEN62541_VER_MAJOR == 1 && UA_OPEN62541_VER_MINOR == 4 && UA_OPEN62541_VER_PATCH == 11,
              "the private client record is laid out as in 1.4.11: check NativeClientHead against the new stack");

// An endpoint counts as preselected as soon as any field differs from a freshly initialised
// description, for example when only its security mode is set. `none` allocates nothing and needs
// no clearing.
bool endpointPreselected(UA_EndpointDescription const& endpoint) noexcept {
    UA_EndpointDescription none;
    UA_EndpointDescription_init(&none);
    return UA_order(&endpoint, &none, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]) != UA_ORDER_EQ;
}

}  // namespace

// Each early return leaves the client record as it was, so the stack then does its own lookup
// during the connect.
void detail::skipDiscoveryUrlLookup(UA_Client* client) noexcept {
    UA_ClientConfig const* const config = UA_Client_getConfig(client);
    // The configuration opens the record; anything else is a layout this code does not know.
    if (static_cast<void const*>(config) != static_cast<void const*>(client)) return;
    // Without a configured URL there is nothing to copy, and without a chosen endpoint the stack
    // still has to find one itself.
    if (config->endpointUrl.length == 0 || !endpointPreselected(config->endpoint)) return;
    UA_String& discoveryUrl = reinterpret_cast<NativeClientHead*>(client)->discoveryUrl;
    // Only an empty field is filled: a URL already stored there is not replaced.
    if (discoveryUrl.length != 0) return;
    UA_String url;
    // Out of memory: the stack asks the server, as it would anyway.
    if (UA_String_copy(&config->endpointUrl, &url) != UA_STATUSCODE_GOOD) return;
    UA_String_clear(&discoveryUrl);
    // The buffer changes hands with this plain assignment. `url` must not be cleared afterwards,
    // or the record would point at freed memory.
    discoveryUrl = url;
}

void detail::keepConfiguredEndpointUrl(UA_ClientConfig& config) noexcept {
    UA_String& selected = config.endpoint.endpointUrl;
    // An empty description URL means there is none to correct. After one successful correction the
    // two are equal, so later connects with an unchanged configuration return here without
    // allocating.
    if (config.endpointUrl.length == 0 || selected.length == 0 || UA_String_equal(&selected, &config.endpointUrl))
        return;
    UA_String url;
    // Out of memory: the stack's own fallback to the configured URL after a failed TCP
    // connect still applies.
    if (UA_String_copy(&config.endpointUrl, &url) != UA_STATUSCODE_GOOD) return;
    // The old URL is released only once the copy exists, so a failed allocation leaves the
    // description usable. The assignment then passes ownership of the copy to the configuration.
    UA_String_clear(&selected);
    selected = url;
}

// --- try and plain forms -----------------------------------------------------------------------

Result<void, Error> Client::tryConnect() {
    // A client has no Impl after it was moved from, or after it was assigned from such a client.
    // The check has to come before `impl` is dereferenced.
    if (!impl) return stoppedResult(kConnect);
    return stepResult(connectNative(impl->nativeClient, true, false), kConnect);
}

Result<void, Error> Client::tryConnectUsername(char const* userName, char const* password) {
    if (!impl) return stoppedResult(kConnectUsername);
    // The user name becomes the Error's target; the password does not go into it. The null test is
    // needed because a std::string must not be built from a null pointer.
    std::string target = userName != nullptr ? userName : "";
    UA_StatusCode status =
        UA_ClientConfig_setAuthenticationUsername(UA_Client_getConfig(impl->nativeClient), userName, password);
    // If the credentials cannot be stored, their status is the result and no connect is tried;
    // going on would open a session without this user's identity.
    if (status == UA_STATUSCODE_GOOD) status = connectNative(impl->nativeClient, true, false);
    return stepResult(status, kConnectUsername, std::move(target));
}

Result<void, Error> Client::tryConnectSecureChannel() {
    if (!impl) return stoppedResult(kConnectSecureChannel);
    // With `session` false the stack stops at the open channel, and isFullyConnected then accepts
    // the channel alone.
    return stepResult(connectNative(impl->nativeClient, false, false), kConnectSecureChannel);
}

Result<void, Error> Client::tryDisconnect() {
    if (!impl) return stoppedResult(kDisconnect);
    return stepResult(UA_Client_disconnect(impl->nativeClient), kDisconnect);
}

Result<void, Error> Client::tryDisconnectSecureChannel() {
    if (!impl) return stoppedResult(kDisconnectSecureChannel);
    return stepResult(UA_Client_disconnectSecureChannel(impl->nativeClient), kDisconnectSecureChannel);
}

Result<void, Error> Client::tryActivateCurrentSession() {
    if (!impl) return stoppedResult(kActivateCurrentSession);
    return stepResult(UA_Client_activateCurrentSession(impl->nativeClient), kActivateCurrentSession);
}

Result<void, Error> Client::tryActivateSession(NodeId const& authenticationToken, ByteString const& serverNonce) {
    if (!impl) return stoppedResult(kActivateSession);
    // The wrapper types are viewed as the native structs, which needs an identical layout. Nothing
    // is copied: the buffers still belong to the caller's arguments.
    UA_NodeId const& token = *reinterpret_cast<UA_NodeId const*>(&authenticationToken);
    UA_ByteString const& nonce = *reinterpret_cast<UA_ByteString const*>(&serverNonce);
    return stepResult(UA_Client_activateSession(impl->nativeClient, token, nonce), kActivateSession);
}

Result<void, Error> Client::tryRenewSecureChannel() {
    // Unlike the other try forms this one also refuses while the client is stopping. Testing
    // `impl` first also keeps the lock guard below from throwing out of a function that reports by
    // value.
    if (!impl || impl->stopping.load()) {
        return stoppedResult(kRenewSecureChannel);
    }
    // Declared outside the block so that the lock is released before the result and its strings
    // are built.
    UA_StatusCode status;
    {
        ClientLockGuard guard(*this);
        status = UA_Client_renewSecureChannel(impl->nativeClient);
    }
    return stepResult(status, kRenewSecureChannel);
}

// The plain forms add no logic of their own: they run the try form and leave a failure to
// `requireValue`.
void Client::connect() { tryConnect().requireValue(); }
void Client::connectUsername(char const* userName, char const* password) {
    tryConnectUsername(userName, password).requireValue();
}
void Client::connectSecureChannel() { tryConnectSecureChannel().requireValue(); }
void Client::disconnect() { tryDisconnect().requireValue(); }
void Client::disconnectSecureChannel() { tryDisconnectSecureChannel().requireValue(); }
void Client::activateCurrentSession() { tryActivateCurrentSession().requireValue(); }
void Client::activateSession(NodeId const& authenticationToken, ByteString const& serverNonce) {
    tryActivateSession(authenticationToken, serverNonce).requireValue();
}
void Client::renewSecureChannel() { tryRenewSecureChannel().requireValue(); }

// --- asynchronous forms ------------------------------------------------------------------------

AsyncResult<void, Error> Client::startLifecycleOperation(AsyncLifecycleTarget target,
                                                         std::function<StatusCode()> const& start) {
    // Throws instead of returning a failed handle, so connectAsync on a stopped client throws
    // BadShutdown where tryConnect returns it. It also proves `impl` non-null for the guard and
    // for the `start` functions, and has to run before both.
    detail::ensureClientAcceptsAsync(*this);
    // Held until the function returns, so a loop running on another thread cannot report a state
    // between queueing the operation and starting it. The lock is recursive, so `start` may take
    // it again.
    ClientLockGuard guard(*this);
    auto control =
        detail::AsyncResultControl::create<Result<void, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    AsyncResult<void, Error> handle = control->result<void, Error>();
    // Queued before the start: the stack may report a state from inside `start`, and
    // handleLifecycleState can only complete operations it finds in this list.
    impl->lifecycleOperations.push_back({target, control});
    StatusCode const status = start();
    // A good status only means the step is under way. The operation then stays queued until
    // handleLifecycleState sees its target or a failure, or finishLifecycleOperations ends it.
    if (status.isBad()) {
        auto& operations = impl->lifecycleOperations;
        for (auto it = operations.begin(); it != operations.end(); ++it) {
            // Looked up by its control, not by position, because a state report during `start` may
            // have rebuilt the list. If that report already finished the operation, nothing
            // matches and its outcome stands, so no control is completed twice.
            if (it->control == control) {
                // Erased before completing, since a continuation may start another operation and
                // change this vector. The local `control` keeps the object alive, and the `break`
                // leaves the loop before the invalid iterator is used.
                operations.erase(it);
                *static_cast<Result<void, Error>*>(control->value()) = Result<void, Error>(status);
                control->complete();
                break;
            }
        }
    }
    return handle;
}

AsyncResult<void, Error> Client::connectAsync() {
    // Completes when a report shows the session Activated; an open channel is not enough. The
    // function runs before startLifecycleOperation returns, so capturing `this` is no lifetime
    // concern.
    return startLifecycleOperation(AsyncLifecycleTarget::SessionActivated,
                                   [this] { return StatusCode(connectNative(impl->nativeClient, true, true)); });
}

AsyncResult<void, Error> Client::connectSecureChannelAsync() {
    // Waits for the channel only: with `noSession` set, this connect activates no session that
    // could be waited for.
    return startLifecycleOperation(AsyncLifecycleTarget::SecureChannelOpen,
                                   [this] { return StatusCode(connectNative(impl->nativeClient, false, true)); });
}

AsyncResult<void, Error> Client::disconnectAsync() {
    // Needs channel and session both Closed. A bad status in a report does not fail a closing
    // operation; it stays queued until the states are reached.
    return startLifecycleOperation(AsyncLifecycleTarget::Disconnected,
                                   [this] { return StatusCode(UA_Client_disconnectAsync(impl->nativeClient)); });
}

AsyncResult<void, Error> Client::disconnectSecureChannelAsync() {
    // Looks at the channel alone, so it completes whatever state the session is reported in.
    return startLifecycleOperation(AsyncLifecycleTarget::SecureChannelClosed, [this] {
        return StatusCode(UA_Client_disconnectSecureChannelAsync(impl->nativeClient));
    });
}

AsyncResult<void, Error> Client::activateCurrentSessionAsync() {
    return startLifecycleOperation(AsyncLifecycleTarget::SessionActivated, [this] {
        return StatusCode(UA_Client_activateCurrentSessionAsync(impl->nativeClient));
    });
}

AsyncResult<void, Error> Client::activateSessionAsync(NodeId const& authenticationToken,
                                                      ByteString const& serverNonce) {
    // Capturing the arguments by reference is enough because the function is called before this
    // method returns, never later from the loop.
    return startLifecycleOperation(AsyncLifecycleTarget::SessionActivated, [&] {
        return StatusCode(UA_Client_activateSessionAsync(impl->nativeClient,
                                                         *reinterpret_cast<UA_NodeId const*>(&authenticationToken),
                                                         *reinterpret_cast<UA_ByteString const*>(&serverNonce)));
    });
}

// --- state and snapshots -----------------------------------------------------------------------

bool Client::isFullyConnected() const {
    // Answers false for a client without an Impl, where the lock guard would throw.
    if (!impl) return false;
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(core.nativeClient, &channel, &session, &status);
    if (channel != UA_SECURECHANNELSTATE_OPEN) return false;
    // Example: channel Open and session Closed gives true after a channel-only connect, but false
    // in the middle of a session connect, where `noSession` is off.
    return UA_Client_getConfig(core.nativeClient)->noSession || session == UA_SESSIONSTATE_ACTIVATED;
}

Client::ConnectionState Client::connectionState() const {
    ConnectionState state;
    if (!impl) {
        // Channel and session keep their defaults; this status is what marks the snapshot as
        // coming from a client without an Impl.
        state.connectStatus = UA_STATUSCODE_BADSHUTDOWN;
        return state;
    }
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(core.nativeClient, &channel, &session, &status);
    // The casts rely on the SDK's enumerators having the same numeric values as the stack's.
    state.channel = static_cast<SecureChannelState>(channel);
    state.session = static_cast<SessionState>(session);
    state.connectStatus = status;
    return state;
}

void Client::sessionAuthenticationToken(NodeId& authenticationToken, ByteString& serverNonce) {
    NodeId token;
    ByteString nonce;
    // Fetched into locals: when the call fails, the exception leaves before the moves and the
    // caller's two arguments keep their old values.
    throwOnBad(UA_Client_getSessionAuthenticationToken(requireImpl().nativeClient, reinterpret_cast<UA_NodeId*>(&token),
                                                       reinterpret_cast<UA_ByteString*>(&nonce)),
               "sessionAuthenticationToken failed");
    authenticationToken = std::move(token);
    serverNonce = std::move(nonce);
}

void Client::startListeningForReverseConnect(std::span<String const> listenHostnames, unsigned short port) {
    // The span's elements are read as an array of native strings, so String must match UA_String
    // in size as well as in layout.
    throwOnBad(UA_Client_startListeningForReverseConnect(requireImpl().nativeClient,
                                                         reinterpret_cast<UA_String const*>(listenHostnames.data()),
                                                         listenHostnames.size(), port),
               "startListeningForReverseConnect failed");
}

Client::SecureChannelInfo Client::secureChannelInfo() {
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    SecureChannelInfo info;
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(core.nativeClient, &channel, &session, &status);
    info.state = static_cast<SecureChannelState>(channel);
    ClientConfig const& config = core.config;
    // The installed stack keeps the channel's token (ids, creation, lifetime, planned renewal)
    // in its private client record: those fields stay 0. The selected endpoint is copied into
    // the configuration when the channel is opened.
    info.endpointUrl = config.endpoint().endpointUrl.length != 0 ? config.endpoint().endpointUrl : config.endpointUrl();
    // True for the states between Closed and Open too. With a closed channel the certificate, mode
    // and policy keep their defaults, even if the configuration still holds an endpoint.
    if (channel != UA_SECURECHANNELSTATE_CLOSED) {
        info.serverCertificate = config.endpoint().serverCertificate;
        UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_INVALID;
        // A failed lookup is not an error here: the field just keeps its default. The `const_cast`
        // is needed because the stack's helper takes a non-const name.
        if (UA_Client_getConnectionAttribute_scalar(
                core.nativeClient, UA_QUALIFIEDNAME(0, const_cast<char*>("securityMode")),
                &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE], &mode) == UA_STATUSCODE_GOOD) {
            info.securityMode = static_cast<MessageSecurityMode>(mode);
        }
        // Receives a view into memory the client owns: it must not be cleared, and it has to be
        // copied while the client lock is still held.
        UA_String policy = UA_STRING_NULL;
        if (UA_Client_getConnectionAttribute_scalar(core.nativeClient,
                                                    UA_QUALIFIEDNAME(0, const_cast<char*>("securityPolicyUri")),
                                                    &UA_TYPES[UA_TYPES_STRING], &policy) == UA_STATUSCODE_GOOD) {
            info.securityPolicyUri = *reinterpret_cast<String const*>(&policy);  // deep copy of the shallow view
        }
    }
    return info;
}

Client::SessionInfo Client::sessionInfo() {
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    SessionInfo info;
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(core.nativeClient, &channel, &session, &status);
    info.state = static_cast<SessionState>(session);
    // The session id is private to the installed stack; it stays the null id. The stack hands
    // out the token only in these two states and logs an Error for any other, which the
    // ActivateSession step between them, a normal part of every connect, would be.
    if (session == UA_SESSIONSTATE_CREATED || session == UA_SESSIONSTATE_ACTIVATED) {
        // The status is ignored on purpose of a snapshot: on failure the two fields simply stay as
        // they were. On success they are filled in place and `info` owns them.
        UA_Client_getSessionAuthenticationToken(core.nativeClient,
                                                reinterpret_cast<UA_NodeId*>(&info.authenticationToken),
                                                reinterpret_cast<UA_ByteString*>(&info.serverNonce));
    }
    ClientConfig const& config = core.config;
    info.sessionName = config.sessionName();
    // This is the time-out the configuration asks for, not the one a server may have granted.
    info.requestedSessionTimeout = static_cast<double>(config.requestedSessionTimeout());
    info.userTokenPolicyId = config.userTokenPolicy().policyId;
    info.authenticationSecurityPolicyUri = config.authSecurityPolicyUri();
    // Stays in place when no decoded token is configured or its type is none of the three below.
    info.identityType = "Anonymous";
    UA_ExtensionObject const& token = *reinterpret_cast<UA_ExtensionObject const*>(&config.userIdentityToken());
    // The token's content is a union: `decoded.type` may be read only in these two encodings,
    // which differ in who frees the content.
    if (token.encoding == UA_EXTENSIONOBJECT_DECODED || token.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) {
        UA_DataType const* type = token.content.decoded.type;
        // Comparing addresses is enough, as type descriptions are entries of the stack's static
        // table.
        if (type == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN])
            info.identityType = "Username/password";
        else if (type == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN])
            info.identityType = "Certificate";
        else if (type == &UA_TYPES[UA_TYPES_ISSUEDIDENTITYTOKEN])
            info.identityType = "Issued token";
    }
    return info;
}

// `value` must point at an object laid out as `type` describes; nothing here can check that the
// two belong together.
void Client::writeValueScalarRaw(NodeId const& nodeId, void const* value, UA_DataType const* type) {
    UA_StatusCode const status = UA_Client_writeValueAttribute_scalar(
        requireImpl().nativeClient, *reinterpret_cast<UA_NodeId const*>(&nodeId), value, type);
    // Stricter than stepResult: whatever is not exactly Good throws, not just a bad status.
    if (status != UA_STATUSCODE_GOOD) throw StatusCodeException(status, "writeValue scalar failed");
}

// `out` must have room for one value of `type`. For a type with pointers, such as a string, it
// receives a shallow view as in secureChannelInfo, so a caller that keeps the value must copy it.
void Client::getConnectionAttributeScalarRaw(QualifiedName const& key, UA_DataType const* type, void* out) {
    UA_StatusCode const status = UA_Client_getConnectionAttribute_scalar(
        requireImpl().nativeClient, *reinterpret_cast<UA_QualifiedName const*>(&key), type, out);
    if (status != UA_STATUSCODE_GOOD) throw StatusCodeException(status, "connectionAttributeScalar failed");
}

}  // namespace xq
