/*
 * Wraps a native server configuration that is either owned, in storage_, or borrowed through a
 * pointer. The accessors go through native_, so they work the same in both cases, while
 * ownsNative_ decides whether the native part is cleaned at the end. Moving, binding and detaching
 * must keep these two members, the logger and the PubSub section in step. Loggers that are
 * replaced are kept until release, and the PubSub section is released before the configuration it
 * was installed in.
 */
#include "xq/server/server_config.hpp"

#include "eventloop/install_event_loop.hpp"
#include "xq/eventloop/asio_event_loop.hpp"
#include "xq/eventloop/gtk_event_loop.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/server_config_default.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace xq {

namespace {

// Being noreturn, it can be the whole body of a function. The option name completes the message,
// as in "xq-cpp was built without XQ_ENABLE_QT_EVENT_LOOP".
[[noreturn]] void throwUnavailable(char const* option) {
    throw std::logic_error(std::string("xq-cpp was built without ") + option);
}

// A missing loop counts as not running. A loop that is still stopping counts as running, since it
// may go on using its logger.
bool loopIsRunning(UA_EventLoop const* loop) noexcept {
    return loop != nullptr && loop->state != UA_EVENTLOOPSTATE_FRESH && loop->state != UA_EVENTLOOPSTATE_STOPPED;
}

}  // namespace

// 4840 is the port registered for OPC UA.
ServerConfig::ServerConfig() { makeDefault(4840, "UA_ServerConfig_setDefault failed"); }

ServerConfig::ServerConfig(std::uint16_t port) { makeDefault(port, "UA_ServerConfig_setMinimal failed"); }

// Borrows the configuration: the caller keeps it alive and cleans it, and storage_ is not used for
// it.
ServerConfig::ServerConfig(UA_ServerConfig* native) noexcept : native_(native), ownsNative_(false) {}

// Delegates to the default constructor first. The object then counts as constructed, so if
// installing the loop throws, the destructor runs and cleans storage_.
ServerConfig::ServerConfig(asio::io_context& context, AsioEventLoopOptions const& options) : ServerConfig() {
    useAsioEventLoop(context, options);
}

ServerConfig::ServerConfig(boost::asio::io_context& context, AsioEventLoopOptions const& options) : ServerConfig() {
    useAsioEventLoop(context, options);
}

void ServerConfig::makeDefault(std::uint16_t port, char const* failureText) {
    UA_StatusCode const status = UA_ServerConfig_setMinimalCustomBuffer(&storage_, port, nullptr, 0, 0);
    if (status != UA_STATUSCODE_GOOD) {
        // This runs inside a constructor, and a constructor that throws gets no destructor call,
        // so a half-filled configuration must be cleaned here.
        UA_ServerConfig_clean(&storage_);
        throw StatusCodeException(status, failureText);
    }
    // Frees the string set by the stack before it is replaced. The new one is allocated by the
    // stack as well, so cleaning the configuration can free it.
    UA_String_clear(&storage_.buildInfo.softwareVersion);
    storage_.buildInfo.softwareVersion = UA_String_fromChars("1.6.0");
}

// Shared by move construction and move assignment. It overwrites members without releasing them,
// so the target must not own anything when it is called.
void ServerConfig::takeFrom(ServerConfig& other) noexcept {
    history_ = std::move(other.history_);
    logger_ = std::move(other.logger_);
    retiredLoggers_ = std::move(other.retiredLoggers_);
    other.retiredLoggers_.clear();
    if (other.ownsNative_) {
        // The content moves byte by byte, but native_ must point to this object's storage_, never
        // to that of other. Zeroing the source afterwards keeps its destructor from freeing the
        // same content again.
        std::memcpy(static_cast<void*>(&storage_), &other.storage_, sizeof storage_);
        native_ = &storage_;
        ownsNative_ = true;
        std::memset(static_cast<void*>(&other.storage_), 0, sizeof other.storage_);
    } else {
        native_ = other.native_;
        ownsNative_ = false;
        // The source gives up the borrowed configuration and falls back to its own storage_, so
        // its native_ stays a usable pointer.
        other.native_ = &other.storage_;
        other.ownsNative_ = true;
    }
    // The native side holds only a raw pointer to the record inside the logger, so it is set again
    // to match the logger_ that has just moved in.
    if (logger_ && native_ != nullptr) native_->logging = logger_->nativeHandle();
    // Releases what our own PubSub section installed in the old configuration; the source is
    // left without one.
    pubSub_ = std::move(other.pubSub_);
    // Comes after native_ has been settled, since the section must refer to this object's
    // configuration and not to that of the source.
    pubSub_.rebind(native_);
}

ServerConfig::ServerConfig(ServerConfig&& other) noexcept { takeFrom(other); }

ServerConfig& ServerConfig::operator=(ServerConfig&& other) noexcept {
    // Without this test a self-move would release the very content it is about to take.
    if (this == &other) return *this;
    pubSub_.releaseOwnedResources();
    releaseOwned();
    // If the source is a borrowed configuration, takeFrom leaves storage_ as it is. Zeroed, it
    // stays a valid empty configuration that can later be owned again without a second free.
    std::memset(static_cast<void*>(&storage_), 0, sizeof storage_);
    native_ = &storage_;
    ownsNative_ = true;
    takeFrom(other);
    return *this;
}

ServerConfig::~ServerConfig() {
    // The PubSub section goes first: it releases only what it installed, while the
    // configuration it installed it in still exists.
    pubSub_.releaseOwnedResources();
    // The section's own destructor runs after this body, when the configuration has already been
    // cleaned, so it must no longer point to it.
    pubSub_.rebind(nullptr);
    releaseOwned();
}

void ServerConfig::releaseOwned() noexcept {
    if (ownsNative_) {
        // The logger object belongs to the wrapper: the stack must not clear it.
        if (logger_ && native_->logging == logger_->nativeHandle()) native_->logging = nullptr;
        UA_ServerConfig_clean(native_);
    }
    // Runs for a borrowed configuration too. logging() took these loggers out of the
    // configuration, so cleaning that one no longer reaches them.
    for (UA_Logger* retired : retiredLoggers_) {
        if (retired != nullptr && retired->clear != nullptr) retired->clear(retired);
    }
    retiredLoggers_.clear();
    // Last, because logging() also gave this record to the event loop and the security policies,
    // which may still log while the configuration is being cleaned.
    logger_.reset();
}

// Switches to a configuration that belongs to someone else. storage_ is neither cleaned nor
// zeroed, so its content must have been handed over before.
void ServerConfig::bindNative(UA_ServerConfig* native) noexcept {
    native_ = native;
    ownsNative_ = false;
    pubSub_.rebind(native);
}

// Back to an owned, empty configuration. The bytes are zeroed without cleaning, so whatever they
// referred to must have another owner by now.
void ServerConfig::detachNative() noexcept {
    std::memset(static_cast<void*>(&storage_), 0, sizeof storage_);
    native_ = &storage_;
    ownsNative_ = true;
    pubSub_.rebind(native_);
}

void ServerConfig::setHistoryDatabase(HistoryDatabase database) {
    UA_HistoryDatabase& installed = native_->historyDatabase;
    // The old record is cleared before history_ is replaced, as its callbacks may depend on what
    // that wrapper holds.
    if (installed.clear != nullptr) installed.clear(&installed);
    std::memset(static_cast<void*>(&installed), 0, sizeof installed);
    history_ = HistoryDatabase();
    // The native record is taken out first, then the wrapper is kept in history_ to live as long
    // as the record is installed.
    installed = database.release();
    history_ = std::move(database);
}

// The common way in for every loop type here, including the GTK one.
void ServerConfig::installAsioEventLoop(UA_EventLoop* loop) {
    detail::installEventLoop(native_->eventLoop, native_->externalEventLoop, loop);
}

void ServerConfig::useAsioEventLoop(asio::io_context& context, AsioEventLoopOptions const& options) {
    // Options are checked before a loop is created, so rejected options leave the configuration as
    // it was.
    detail::checkAsioEventLoopOptions(options);
    installAsioEventLoop(
        detail::requireEventLoop(detail::standalone_asio::createAsioEventLoop(context, native_->logging, options)));
    // Without TCP in the loop the server must not try to listen on it. The switch goes one way:
    // options with tcp set do not turn a disabled setting back on.
    if (!options.tcp) native_->tcpEnabled = false;
}

void ServerConfig::useAsioEventLoop(boost::asio::io_context& context, AsioEventLoopOptions const& options) {
    detail::checkAsioEventLoopOptions(options);
    installAsioEventLoop(
        detail::requireEventLoop(detail::boost_asio::createAsioEventLoop(context, native_->logging, options)));
    if (!options.tcp) native_->tcpEnabled = false;
}

void ServerConfig::useGtkEventLoop(GtkEventLoopOptions const& options) {
    // A size matters only for an enabled protocol, so udp off with a UDP buffer size of 0 is
    // accepted.
    if (options.tcp && options.tcpReceiveBufferSize == 0) {
        throw std::invalid_argument("The GTK TCP receive buffer must not be empty");
    }
    if (options.udp && options.udpReceiveBufferSize == 0) {
        throw std::invalid_argument("The GTK UDP receive buffer must not be empty");
    }
    detail::GtkEventLoop* const loop = detail::createGtkEventLoop(native_->logging, options);
    // Thrown before the installation, so the previous loop stays in place.
    if (loop == nullptr) throw std::bad_alloc();
    installAsioEventLoop(loop);
}

void ServerConfig::useLibuvEventLoop() { throwUnavailable("XQ_ENABLE_LIBUV_EVENT_LOOP"); }
void ServerConfig::useQtEventLoop() { throwUnavailable("XQ_ENABLE_QT_EVENT_LOOP"); }
void ServerConfig::useQtEventLoop(void*) { throwUnavailable("XQ_ENABLE_QT_EVENT_LOOP"); }
void ServerConfig::useWxEventLoop() { throwUnavailable("XQ_ENABLE_WX_EVENT_LOOP"); }
void ServerConfig::useDispatchEventLoop() { throwUnavailable("XQ_ENABLE_DISPATCH_EVENT_LOOP"); }

// The stack's parts each keep their own pointer to the logger. All of them are redirected to the
// new record before the old Logger is destroyed.
void ServerConfig::logging(Logger logger) {
    UA_EventLoop* const loop = native_->eventLoop;
    // A loop counts as ours only if the configuration is owned and the loop is not external. Any
    // other loop may be in use elsewhere, so it must not be running; the check comes before the
    // first change.
    bool const loopIsOurs = ownsNative_ && !native_->externalEventLoop;
    if (!loopIsOurs && loopIsRunning(loop)) {
        throw std::logic_error("The logger cannot be replaced while the event loop is running");
    }
    // On the heap, so the address of the record stays the same when this configuration is moved.
    auto fresh = std::make_unique<Logger>(std::move(logger));
    UA_Logger* const record = fresh->nativeHandle();
    UA_Logger* const old = native_->logging;
    // A logger that did not come from logger_ is set aside and cleared in releaseOwned. Our own
    // previous one is left out, since the assignment to logger_ below already destroys it and
    // listing it would release it twice.
    if (old != nullptr && (!logger_ || old != logger_->nativeHandle())) retiredLoggers_.push_back(old);
    if (loop != nullptr) loop->logger = record;
    native_->secureChannelPKI.logging = record;
    native_->sessionPKI.logging = record;
    for (std::size_t i = 0; i < native_->securityPoliciesSize; ++i) native_->securityPolicies[i].logger = record;
    for (std::size_t i = 0; i < native_->pubSubConfig.securityPoliciesSize; ++i) {
        native_->pubSubConfig.securityPolicies[i].logger = record;
    }
    native_->logging = record;
    // Destroys the previous Logger, so every pointer to its record must have been replaced above.
    logger_ = std::move(fresh);
}

UA_Logger* ServerConfig::logging() const noexcept { return native_->logging; }

// A live view into the native struct, not a copy: changes through it take effect at once. It
// relies on BuildInfo having the native layout.
BuildInfo& ServerConfig::buildInfo() noexcept { return *reinterpret_cast<BuildInfo*>(&native_->buildInfo); }
BuildInfo const& ServerConfig::buildInfo() const noexcept {
    return *reinterpret_cast<BuildInfo const*>(&native_->buildInfo);
}
void ServerConfig::buildInfo(BuildInfo const& value) {
    BuildInfo& target = buildInfo();
    // The caller may pass the reference obtained from buildInfo(); there is nothing to do then.
    if (&target == &value) return;
    BuildInfo copy(value);
    target = std::move(copy);
}

ApplicationDescription& ServerConfig::applicationDescription() noexcept {
    return *reinterpret_cast<ApplicationDescription*>(&native_->applicationDescription);
}
ApplicationDescription const& ServerConfig::applicationDescription() const noexcept {
    return *reinterpret_cast<ApplicationDescription const*>(&native_->applicationDescription);
}
void ServerConfig::applicationDescription(ApplicationDescription const& value) {
    ApplicationDescription& target = applicationDescription();
    if (&target == &value) return;
    // Built completely before anything is replaced, so a failed copy changes nothing.
    ApplicationDescription copy(value);
    target = std::move(copy);
}

UA_DataTypeArray const* ServerConfig::rawCustomDataTypes() const noexcept { return native_->customDataTypes; }
// Stores the pointer only. The previous chain is not freed, and the new one must outlive its use
// by the configuration.
void ServerConfig::rawCustomDataTypes(UA_DataTypeArray const* value) noexcept { native_->customDataTypes = value; }
UA_Nodestore* ServerConfig::rawNodestore() noexcept { return &native_->nodestore; }
UA_GlobalNodeLifecycle* ServerConfig::rawNodeLifecycle() noexcept { return &native_->nodeLifecycle; }

std::span<String const> ServerConfig::serverUrls() const noexcept {
    // With no URLs the native pointer is not looked at. Otherwise the span borrows the native
    // array and is invalid once the URLs are replaced.
    if (native_->serverUrlsSize == 0) return {};
    return {reinterpret_cast<String const*>(native_->serverUrls), native_->serverUrlsSize};
}

void ServerConfig::serverUrls(array<String>&& urls) noexcept {
    UA_Array_delete(native_->serverUrls, native_->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    // Takes over the buffer without copying, so it must come from the stack's allocator, which
    // frees it later. Emptying urls keeps its destructor from freeing the same buffer.
    native_->serverUrls = reinterpret_cast<UA_String*>(std::exchange(urls.data, nullptr));
    native_->serverUrlsSize = std::exchange(urls.size, 0);
}

ServerConfig::ConnectionLimits ServerConfig::connectionLimits() const noexcept {
    // Filled by position, so the order must match the members of ConnectionLimits; two swapped
    // limits of the same type would still compile.
    return {native_->maxSecureChannels, native_->maxSecurityTokenLifetime, native_->maxSessions,
            native_->maxSessionTimeout, native_->reverseReconnectInterval};
}
void ServerConfig::connectionLimits(ConnectionLimits const& value) noexcept {
    native_->maxSecureChannels = value.maxSecureChannels;
    native_->maxSecurityTokenLifetime = value.maxSecurityTokenLifetime;
    native_->maxSessions = value.maxSessions;
    native_->maxSessionTimeout = value.maxSessionTimeout;
    native_->reverseReconnectInterval = value.reverseReconnectInterval;
}

ServerConfig::OperationLimits ServerConfig::operationLimits() const noexcept {
    // Filled by position as well. The batch calls of Server read the limits for reads, writes and
    // browse-path translation from the configuration each time, so a change there applies to the
    // next batch.
    return {native_->maxNodesPerRead,           native_->maxNodesPerWrite,
            native_->maxNodesPerMethodCall,     native_->maxNodesPerBrowse,
            native_->maxNodesPerRegisterNodes,  native_->maxNodesPerTranslateBrowsePathsToNodeIds,
            native_->maxNodesPerNodeManagement, native_->maxMonitoredItemsPerCall,
            native_->maxReferencesPerNode};
}
void ServerConfig::operationLimits(OperationLimits const& value) noexcept {
    native_->maxNodesPerRead = value.maxNodesPerRead;
    native_->maxNodesPerWrite = value.maxNodesPerWrite;
    native_->maxNodesPerMethodCall = value.maxNodesPerMethodCall;
    native_->maxNodesPerBrowse = value.maxNodesPerBrowse;
    native_->maxNodesPerRegisterNodes = value.maxNodesPerRegisterNodes;
    native_->maxNodesPerTranslateBrowsePathsToNodeIds = value.maxNodesPerTranslateBrowsePathsToNodeIds;
    native_->maxNodesPerNodeManagement = value.maxNodesPerNodeManagement;
    native_->maxMonitoredItemsPerCall = value.maxMonitoredItemsPerCall;
    native_->maxReferencesPerNode = value.maxReferencesPerNode;
}

ServerConfig::AsyncOperationLimits ServerConfig::asyncOperationLimits() const noexcept {
    return {native_->asyncOperationTimeout, native_->maxAsyncOperationQueueSize};
}
void ServerConfig::asyncOperationLimits(AsyncOperationLimits const& value) noexcept {
    native_->asyncOperationTimeout = value.asyncOperationTimeout;
    native_->maxAsyncOperationQueueSize = static_cast<std::size_t>(value.maxAsyncOperationQueueSize);
}

// Expands to one getter and one setter for a field. Only the getter casts, so the setter needs a
// type that converts to the native field without help.
#define XQ_DEFINE_PLAIN(type, name, field)                                                                             \
    type ServerConfig::name() const noexcept { return static_cast<type>(native_->field); }                             \
    void ServerConfig::name(type value) noexcept { native_->field = value; }
// The list applies the macro to each of its entries, so a new plain field needs only a new entry
// there.
XQ_SERVER_CONFIG_PLAIN_FIELDS(XQ_DEFINE_PLAIN)
#undef XQ_DEFINE_PLAIN

#define XQ_DEFINE_RULE(name, field)                                                                                    \
    RuleHandling ServerConfig::name() const noexcept { return static_cast<RuleHandling>(native_->field); }             \
    void ServerConfig::name(RuleHandling value) noexcept { native_->field = static_cast<UA_RuleHandling>(value); }
XQ_SERVER_CONFIG_RULE_FIELDS(XQ_DEFINE_RULE)
#undef XQ_DEFINE_RULE

#define XQ_DEFINE_RANGE(type, name, field)                                                                             \
    type& ServerConfig::name() noexcept { return native_->field; }                                                     \
    type const& ServerConfig::name() const noexcept { return native_->field; }                                         \
    void ServerConfig::name(type const& value) noexcept {                                                              \
        native_->field.min = value.min;                                                                                \
        native_->field.max = value.max;                                                                                \
    }
XQ_SERVER_CONFIG_RANGE_FIELDS(XQ_DEFINE_RANGE)
#undef XQ_DEFINE_RANGE

}  // namespace xq
