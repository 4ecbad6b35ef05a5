// The client configuration: ownership of the stack record, loggers, state-callback routing,
// security policies and event loops. The plain field accessors are in
// client_config_accessors.cpp.

#include "xq/client/client_config.hpp"

#include "eventloop/install_event_loop.hpp"
#include "xq/eventloop/asio_event_loop.hpp"
#include "xq/eventloop/gtk_event_loop.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/client_config_default.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace xq {
namespace {

// Routes the stack's state reports (which name only the stack client) to the configuration
// object that currently holds the record's callbacks.
struct StateCallbackRegistry {
    std::mutex mutex;
    // Keyed by the record's address, which UA_Client_getConfig yields from a stack client. One
    // record leads to at most one configuration object, and each access to the map holds the
    // mutex.
    std::unordered_map<UA_ClientConfig*, ClientConfig*> entries;
};

StateCallbackRegistry& registry() {
    static StateCallbackRegistry instance;
    return instance;
}

void eraseRegistration(UA_ClientConfig* record) {
    std::lock_guard lock(registry().mutex);
    registry().entries.erase(record);
}

// stateCallback() returns a reference, so the empty answer needs an object that lives on after the
// call.
ClientConfig::StateCallback const& emptyStateCallback() {
    static ClientConfig::StateCallback const empty;
    return empty;
}

[[noreturn]] void throwUnavailable(char const* macro) {
    throw std::logic_error(std::string("xq-cpp was built without ") + macro);
}

}  // namespace

ClientConfig::ClientConfig() { throwOnBad(UA_ClientConfig_setDefault(&storage_), "UA_ClientConfig_setDefault failed"); }

// Works on a record that belongs to someone else: with owning_ false, clearOwnedRecord leaves it
// alone.
ClientConfig::ClientConfig(UA_ClientConfig* record) noexcept : native_(record), owning_(false) {}

// Once the delegated constructor has finished, the object counts as constructed. A throw from the
// option check or the loop creation therefore runs the destructor, which clears the default record
// again.
ClientConfig::ClientConfig(asio::io_context& context, AsioEventLoopOptions const& options) : ClientConfig() {
    detail::checkAsioEventLoopOptions(options);
    installAsioEventLoop(
        detail::requireEventLoop(detail::standalone_asio::createAsioEventLoop(context, native_->logging, options)));
}

ClientConfig::ClientConfig(boost::asio::io_context& context, AsioEventLoopOptions const& options) : ClientConfig() {
    detail::checkAsioEventLoopOptions(options);
    installAsioEventLoop(
        detail::requireEventLoop(detail::boost_asio::createAsioEventLoop(context, native_->logging, options)));
}

// useLibuvEventLoop throws in this build, so this constructor ends in std::logic_error after
// setting up and clearing the default record.
ClientConfig::ClientConfig(uv_loop_s& loop, LibuvEventLoopOptions const& options) : ClientConfig() {
    useLibuvEventLoop(loop, options);
}

// Takes over the record in one of two ways. An owned record lies inside the other object, so its
// bytes are copied and native_ is pointed at the copy; a borrowed one only passes its pointer on.
// Either way the source ends up as the owner of its own storage_.
void ClientConfig::takeRecordFrom(ClientConfig& other) noexcept {
    if (other.owning_) {
        std::memcpy(static_cast<void*>(&storage_), &other.storage_, sizeof storage_);
        native_ = &storage_;
        owning_ = true;
        // Without the zeros, both objects would hold the same pointers and the source's destructor
        // would free what now belongs to this one.
        std::memset(static_cast<void*>(&other.storage_), 0, sizeof other.storage_);
        other.native_ = &other.storage_;
    } else {
        native_ = other.native_;
        owning_ = false;
        other.native_ = &other.storage_;
        other.owning_ = true;
    }
    // Relies on logger_ having been moved already, which both move operations do before they call
    // this.
    if (logger_) native_->logging = logger_->nativeHandle();
}

ClientConfig::ClientConfig(ClientConfig&& other) noexcept
    : logger_(std::move(other.logger_)),
      retiredLoggers_(std::move(other.retiredLoggers_)),
      userCallback_(std::move(other.userCallback_)),
      internalCallback_(std::move(other.internalCallback_)),
      inactivityHandler_(std::move(other.inactivityHandler_)),
      subscriptionInactivityHandler_(std::move(other.subscriptionInactivityHandler_)),
      namespaces_(std::move(other.namespaces_)) {
    // Noted before takeRecordFrom changes it. An owned record gets a new address with the move, so
    // its registry entry must move from the old key to the new one; for a borrowed record both
    // keys are the same. The trampolines in the record are static functions and need no change.
    UA_ClientConfig* const formerRecord = other.native_;
    takeRecordFrom(other);
    if (registered()) {
        std::lock_guard lock(registry().mutex);
        registry().entries.erase(formerRecord);
        registry().entries[native_] = this;
    }
}

ClientConfig& ClientConfig::operator=(ClientConfig&& other) noexcept {
    if (this == &other) return *this;
    // Must come before the handlers and native_ change, since both decide whether there is an
    // entry and under which key.
    if (registered()) eraseRegistration(native_);
    userCallback_ = nullptr;
    // The record goes before the loggers: its event loop and security policies hold pointers to
    // them and may still log while they are cleared.
    clearOwnedRecord();
    releaseLoggers();
    logger_.reset();
    // If the other object only borrows its record, storage_ keeps these zeros. A later move out of
    // this object makes it the owner of storage_ again, which must then be an empty record.
    std::memset(static_cast<void*>(&storage_), 0, sizeof storage_);
    native_ = &storage_;
    owning_ = true;

    logger_ = std::move(other.logger_);
    retiredLoggers_ = std::move(other.retiredLoggers_);
    userCallback_ = std::move(other.userCallback_);
    inactivityHandler_ = std::move(other.inactivityHandler_);
    subscriptionInactivityHandler_ = std::move(other.subscriptionInactivityHandler_);
    namespaces_ = std::move(other.namespaces_);
    UA_ClientConfig* const formerRecord = other.native_;
    takeRecordFrom(other);
    // For a borrowed record this is the same key as native_, and the refresh below enters it again
    // for this object.
    eraseRegistration(formerRecord);
    refreshStateCallbackRegistration();
    return *this;
}

ClientConfig::~ClientConfig() {
    // Done first, so that a report from the stack while the record is being cleared no longer
    // finds this object.
    if (registered()) eraseRegistration(native_);
    clearOwnedRecord();
    releaseLoggers();
    internalCallback_ = nullptr;
    userCallback_ = nullptr;
    logger_.reset();
}

void ClientConfig::clearOwnedRecord() noexcept {
    if (!owning_) return;
    // The logger object is ours: the stack must not clear it with the record.
    if (logger_) native_->logging = nullptr;
    UA_ClientConfig_clear(native_);
}

void ClientConfig::releaseLoggers() noexcept {
    for (UA_Logger* retired : retiredLoggers_) {
        if (retired != nullptr && retired->clear != nullptr) retired->clear(retired);
    }
    retiredLoggers_.clear();
}

// Puts the new logger wherever the record keeps a copy of the pointer: the event loop, the
// certificate verification and both policy lists. One that was missed would point to a destroyed
// logger. The loop must be fresh or stopped, otherwise std::logic_error is thrown and nothing
// changes.
void ClientConfig::logging(Logger logger) {
    UA_EventLoop* const loop = native_->eventLoop;
    if (loop != nullptr && loop->state != UA_EVENTLOOPSTATE_FRESH && loop->state != UA_EVENTLOOPSTATE_STOPPED) {
        throw std::logic_error("The logger cannot be replaced while the event loop is running");
    }
    UA_Logger* const old = native_->logging;
    // Held on the heap, so that the Logger object stays in place when this configuration is moved.
    auto fresh = std::make_unique<Logger>(std::move(logger));
    UA_Logger* const record = fresh->nativeHandle();
    if (loop != nullptr) loop->logger = record;
    native_->certificateVerification.logging = record;
    for (std::size_t i = 0; i < native_->securityPoliciesSize; ++i) native_->securityPolicies[i].logger = record;
    for (std::size_t i = 0; i < native_->authSecurityPoliciesSize; ++i) {
        native_->authSecurityPolicies[i].logger = record;
    }
    native_->logging = record;
    // A logger that did not come from this function is kept until releaseLoggers clears it. On the
    // first call logger_ is empty, so the record's former logger is put aside; on the second call
    // the old one is logger_ itself, which the assignment below destroys.
    if (old != nullptr && (!logger_ || old != logger_->nativeHandle())) retiredLoggers_.push_back(old);
    logger_ = std::move(fresh);
}

void ClientConfig::stateCallback(StateCallback callback) {
    // The old function is destroyed only once the new one is in place, because destroying its
    // captures can run code that reads this configuration. The other handler setters follow the
    // same pattern.
    StateCallback previous = std::exchange(userCallback_, std::move(callback));
    previous = nullptr;
    refreshStateCallbackRegistration();
}

ClientConfig::StateCallback const& ClientConfig::stateCallback() const {
    // If the record holds some other function, userCallback_ is not what the stack calls, and the
    // answer is the empty callback.
    if (native_->stateCallback == &ClientConfig::stateCallbackTrampoline) return userCallback_;
    return emptyStateCallback();
}

void ClientConfig::internalStateCallback(StateCallback callback) {
    StateCallback previous = std::exchange(internalCallback_, std::move(callback));
    previous = nullptr;
    refreshStateCallbackRegistration();
}

ClientConfig::StateCallback ClientConfig::takeUserStateCallback() {
    StateCallback taken = std::move(userCallback_);
    // A moved-from std::function may still hold something, and registered() tests it, so it is
    // emptied explicitly.
    userCallback_ = nullptr;
    if (taken) refreshStateCallbackRegistration();
    return taken;
}

// Brings the registry and the record in line with the handlers, and has to run after each change
// to them. The two conditions differ: with only an inactivity handler set, the entry exists so
// that its trampoline finds this object, but the record's stateCallback stays null.
void ClientConfig::refreshStateCallbackRegistration() {
    std::lock_guard lock(registry().mutex);
    if (registered())
        registry().entries[native_] = this;
    else
        registry().entries.erase(native_);
    native_->stateCallback = userCallback_ || internalCallback_ ? &ClientConfig::stateCallbackTrampoline : nullptr;
}

// Tells whether the handlers call for a registry entry, not whether the map holds one at the
// moment.
bool ClientConfig::registered() const noexcept {
    return userCallback_ || internalCallback_ || inactivityHandler_ || subscriptionInactivityHandler_;
}

void ClientConfig::onInactivity(InactivityHandler handler) {
    InactivityHandler previous = std::exchange(inactivityHandler_, std::move(handler));
    previous = nullptr;
    native_->inactivityCallback = inactivityHandler_ ? &ClientConfig::inactivityTrampoline : nullptr;
    refreshStateCallbackRegistration();
}

void ClientConfig::onSubscriptionInactivity(SubscriptionInactivityHandler handler) {
    SubscriptionInactivityHandler previous = std::exchange(subscriptionInactivityHandler_, std::move(handler));
    previous = nullptr;
    // Without a handler the stack gets a null pointer instead of a trampoline that would find
    // nothing to call.
    native_->subscriptionInactivityCallback =
        subscriptionInactivityHandler_ ? &ClientConfig::subscriptionInactivityTrampoline : nullptr;
    refreshStateCallbackRegistration();
}

namespace {

// The handler registered for the record the stack names, copied under the registry's lock so
// that it runs without it (a handler may replace itself).
template <class Handler>
Handler registeredHandler(UA_Client* client, Handler ClientConfig::*member) {
    // A null client, an unknown record or an unset handler all give an empty function, which the
    // trampolines test before calling.
    if (client == nullptr) return {};
    UA_ClientConfig* const record = UA_Client_getConfig(client);
    std::lock_guard lock(registry().mutex);
    auto const found = registry().entries.find(record);
    if (found == registry().entries.end() || found->second == nullptr) return {};
    return found->second->*member;
}

}  // namespace

// The stack calls this from C and the function is noexcept, so an exception that got past the
// catch would end the program.
void ClientConfig::inactivityTrampoline(UA_Client* client) noexcept {
    try {
        if (InactivityHandler const handler = registeredHandler(client, &ClientConfig::inactivityHandler_)) handler();
    } catch (...) {
        reportCaughtException("client_config: ClientConfig::inactivityTrampoline");
    }
}

void ClientConfig::subscriptionInactivityTrampoline(UA_Client* client, UA_UInt32 subscriptionId, void*) noexcept {
    try {
        if (SubscriptionInactivityHandler const handler =
                registeredHandler(client, &ClientConfig::subscriptionInactivityHandler_))
            handler(subscriptionId);
    } catch (...) {
        reportCaughtException("client_config: ClientConfig::subscriptionInactivityTrampoline");
    }
}

// Copies both callbacks under one lock and calls them without it, so that a callback may set a new
// one: the setters take the same mutex.
void ClientConfig::stateCallbackTrampoline(UA_Client* client, UA_SecureChannelState channel, UA_SessionState session,
                                           UA_StatusCode status) noexcept {
    if (client == nullptr) return;
    UA_ClientConfig* const record = UA_Client_getConfig(client);
    StateCallback internal;
    StateCallback user;
    // Copying a std::function can allocate and therefore throw, which is why the lookup has a try
    // block of its own.
    try {
        std::lock_guard lock(registry().mutex);
        auto const found = registry().entries.find(record);
        if (found == registry().entries.end() || found->second == nullptr) return;
        internal = found->second->internalCallback_;
        user = found->second->userCallback_;
    } catch (...) {
        reportCaughtException("client_config: ClientConfig::stateCallbackTrampoline");
        return;
    }
    auto const channelState = static_cast<SecureChannelState>(channel);
    auto const sessionState = static_cast<SessionState>(session);
    // The internal callback runs first. Each call has its own try block, so that a throwing
    // internal callback does not keep the report from the user's.
    try {
        if (internal) internal(channelState, sessionState, StatusCode(status));
    } catch (...) {
        reportCaughtException("client_config: ClientConfig::stateCallbackTrampoline");
    }
    try {
        if (user) user(channelState, sessionState, StatusCode(status));
    } catch (...) {
        reportCaughtException("client_config: ClientConfig::stateCallbackTrampoline");
    }
}

// Builds the complete new list before touching the old one, so a failure leaves the configuration
// as it was. An empty list is allowed: the array becomes null, its size 0, and the former policies
// are removed.
void ClientConfig::replaceSecurityPolicies(std::vector<SecurityPolicy> const& policies, ByteString const& certificate,
                                           ByteString const& privateKey, bool authentication) {
    std::size_t const count = policies.size();
    UA_SecurityPolicy* fresh = nullptr;
    if (count > 0) {
        // Taken from the C allocator because the array is later released with std::free. The zeros
        // leave the clear pointer of entries not yet filled null.
        fresh = static_cast<UA_SecurityPolicy*>(std::calloc(count, sizeof(UA_SecurityPolicy)));
        if (fresh == nullptr) {
            throw StatusCodeException(StatusCode::Code::BadOutOfMemory,
                                      "ClientConfig: failed to allocate securityPolicies array");
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        try {
            applySecurityPolicy(fresh[i], policies[i], ApplicationType::Client, certificate, privateKey,
                                native_->logging);
        } catch (...) {
            // Undoes the entries that were completed. If the third of four fails, i is 2: entries
            // 0 and 1 are cleared, the array is freed and the exception goes on to the caller.
            for (std::size_t j = 0; j < i; ++j) {
                if (fresh[j].clear != nullptr) fresh[j].clear(&fresh[j]);
            }
            std::free(fresh);
            throw;
        }
    }
    // References to the record's own fields, so that the code below replaces either list, the one
    // for authentication or the other.
    UA_SecurityPolicy*& slot = authentication ? native_->authSecurityPolicies : native_->securityPolicies;
    std::size_t& slotSize = authentication ? native_->authSecurityPoliciesSize : native_->securityPoliciesSize;
    for (std::size_t i = 0; i < slotSize; ++i) {
        // Clearing frees what a policy holds, not the policy itself; the array that contains them
        // all is freed after the loop.
        if (slot[i].clear != nullptr) slot[i].clear(&slot[i]);
    }
    std::free(slot);
    slot = fresh;
    slotSize = count;
}

void ClientConfig::setSecurityPolicies(std::span<SecurityPolicy const> policies, ByteString const& certificate,
                                       ByteString const& privateKey) {
    replaceSecurityPolicies(expandSecurityPolicies(policies, native_->logging), certificate, privateKey, false);
}

void ClientConfig::setSecurityPoliciesByName(std::span<StringView const> names, ByteString const& certificate,
                                             ByteString const& privateKey) {
    replaceSecurityPolicies(expandSecurityPoliciesByName(names, native_->logging), certificate, privateKey, false);
}

void ClientConfig::setAuthSecurityPolicies(std::span<SecurityPolicy const> policies, ByteString const& certificate,
                                           ByteString const& privateKey) {
    replaceSecurityPolicies(expandSecurityPolicies(policies, native_->logging), certificate, privateKey, true);
}

void ClientConfig::setAuthSecurityPoliciesByName(std::span<StringView const> names, ByteString const& certificate,
                                                 ByteString const& privateKey) {
    replaceSecurityPolicies(expandSecurityPoliciesByName(names, native_->logging), certificate, privateKey, true);
}

void ClientConfig::certificateVerification(CertificateGroup const& group, Logger const* logger) {
    // Without a logger of its own, the verification uses the record's current one, which logging()
    // replaces there as well.
    group.applyTo(native_->certificateVerification, logger != nullptr ? logger->nativeHandle() : native_->logging);
}

// Used for the GTK loop too, in spite of its name. It hands over the record's loop pointer and its
// external-loop flag together, since the two have to agree.
void ClientConfig::installAsioEventLoop(UA_EventLoop* loop) {
    detail::installEventLoop(native_->eventLoop, native_->externalEventLoop, loop);
}

void ClientConfig::useGtkEventLoop(GtkEventLoopOptions const& options) {
    // The size matters only when TCP is enabled, so a zero passes with TCP switched off. The check
    // comes before the loop is created, so a refusal leaves the current loop installed.
    if (options.tcp && options.tcpReceiveBufferSize == 0) {
        throw std::invalid_argument("The GTK TCP receive buffer must not be empty");
    }
    detail::GtkEventLoop* const loop = detail::createGtkEventLoop(native_->logging, options);
    // Creation reports failure by a null pointer, which must not reach the installation.
    if (loop == nullptr) throw std::bad_alloc();
    installAsioEventLoop(loop);
}

void ClientConfig::useGtkEventLoop(unsigned long tcpReceiveBufferSize) {
    useGtkEventLoop(GtkEventLoopOptions{true, true, true, tcpReceiveBufferSize, 65536});
}

// The loop kinds below remain callable in this build, but calling one throws std::logic_error
// naming the missing build option and leaves the configuration unchanged.
void ClientConfig::useWxEventLoop(WxEventLoopOptions const&) { throwUnavailable("XQ_ENABLE_WX_EVENT_LOOP"); }
void ClientConfig::useWxEventLoop(std::uint64_t) { throwUnavailable("XQ_ENABLE_WX_EVENT_LOOP"); }
void ClientConfig::useQtEventLoop(QtEventLoopOptions const&) { throwUnavailable("XQ_ENABLE_QT_EVENT_LOOP"); }
void ClientConfig::useQtEventLoop(std::uint64_t, std::uint64_t) { throwUnavailable("XQ_ENABLE_QT_EVENT_LOOP"); }
void ClientConfig::useDispatchEventLoop(DispatchEventLoopOptions const&) {
    throwUnavailable("XQ_ENABLE_DISPATCH_EVENT_LOOP");
}
void ClientConfig::useLibuvEventLoop(uv_loop_s&, LibuvEventLoopOptions const&) {
    throwUnavailable("XQ_ENABLE_LIBUV_EVENT_LOOP");
}

}  // namespace xq
