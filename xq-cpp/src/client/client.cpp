// The client object: construction, take-over of a configuration, moves, reset, cleanup, the
// owner cell and the queue of pending lifecycle operations.

#include "client/client_impl.hpp"

#include "subscriptions/client_subscription_detail.hpp"
#include "xq/client/node_owner_registry.hpp"
#include "xq/eventloop/gtk_event_loop.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace xq {

// --- ClientOwner and the acceptance check ----------------------------------------------------

detail::ClientOwner::ClientOwner(Client* client) : owner(client != nullptr ? client->impl->owner : nullptr) {}

Client* detail::ClientOwner::client() const noexcept {
    if (detached.load() || !owner) return nullptr;
    return owner->load();
}

void detail::ensureClientAcceptsAsync(Client const& client) {
    if (!client.impl || client.impl->stopping.load()) {
        throw StatusCodeException(StatusCode::Code::BadShutdown,
                                  "client is stopping and cannot accept asynchronous operations");
    }
    client.impl->asyncSequence.check("xq::Client asynchronous call");
}

// --- Impl --------------------------------------------------------------------------------------

Client::Impl::Impl(UA_Client* client)
    : nativeClient(client),
      owner(std::make_shared<std::atomic<Client*>>(nullptr)),
      config(UA_Client_getConfig(client)) {
    namespaceTable.emplace_back("http://opcfoundation.org/UA/");
    namespaceTable.emplace_back("");
}

Client::Impl::~Impl() { cleanup(); }

void Client::Impl::bindConfig() { config = ClientConfig(UA_Client_getConfig(nativeClient)); }

void Client::Impl::destroyCallbackState(ClientCallbackState* state) noexcept {
    if (state->running) {
        // Its function is on the stack right now; the trampoline frees it when it returns.
        state->removed = true;
        return;
    }
    delete state;
}

void Client::Impl::detachDependants() {
    for (auto& entry : browseCursors) {
        if (auto cursor = entry.second.lock()) cursor->invalidateOwner();
    }
    browseCursors.clear();

    // Every timer leaves the stack's event loop before its record is freed: deleting the
    // stack client below may still run the loop while it closes the session.
    auto registered = std::move(callbacks);
    callbacks.clear();
    for (auto& [id, state] : registered) {
        UA_Client_removeCallback(nativeClient, id);
        destroyCallbackState(state);
    }
}

void detail::OutstandingRequests::endAll(StatusCode status) noexcept {
    std::vector<std::uint32_t> ids;
    try {
        std::lock_guard lock(mutex);
        ids.reserve(entries.size());
        for (auto const& entry : entries) ids.push_back(entry.first);
    } catch (...) {
        reportCaughtException("ending the outstanding requests of a client");
        return;  // they complete as the stack completes them
    }
    std::sort(ids.begin(), ids.end());
    for (std::uint32_t const requestId : ids) {
        Entry ending;
        {
            std::lock_guard lock(mutex);
            auto const found = entries.find(requestId);
            if (found == entries.end()) continue;  // answered meanwhile
            ending = found->second;
            entries.erase(found);
        }
        ending.end(ending.callbackContext, status);
    }
}

namespace {

// The client lock (the event loop's recursive lock) of a native client, for a scope.
class NativeClientLock {
public:
    explicit NativeClientLock(UA_Client* client) noexcept : loop_(UA_Client_getConfig(client)->eventLoop) {
        if (loop_ != nullptr && loop_->lock != nullptr) loop_->lock(loop_);
    }
    ~NativeClientLock() {
        if (loop_ != nullptr && loop_->unlock != nullptr) loop_->unlock(loop_);
    }
    NativeClientLock(NativeClientLock const&) = delete;
    NativeClientLock& operator=(NativeClientLock const&) = delete;

private:
    UA_EventLoop* loop_;
};

}  // namespace

void Client::Impl::endOutstandingRequests() noexcept {
    // Under the client lock, as the stack's callbacks run: an entry's context stays valid until
    // its end has run. The stack still holds each request and calls back once more, with the
    // answer or with its own end, which then only frees.
    NativeClientLock const guard(nativeClient);
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(nativeClient, &channel, &session, &status);
    outstanding->endAll(StatusCode(session != UA_SESSIONSTATE_CLOSED ? StatusCode::Code::BadSessionClosed
                                                                     : StatusCode::Code::BadShutdown));
}

void Client::Impl::endSubscriptions() noexcept {
    std::vector<std::shared_ptr<Subscription>> live;
    try {
        live.reserve(subscriptions.size());
        for (auto const& entry : subscriptions) {
            if (auto subscription = entry.second.lock()) live.push_back(std::move(subscription));
        }
    } catch (...) {
        reportCaughtException("ending the subscriptions of a client");
        // The ones left out report Deleted with the stack's own cleanup.
    }
    NativeClientLock const guard(nativeClient);
    for (auto const& subscription : live) client_subscription_detail::ItemAccess::endWithConnection(*subscription);
}

void Client::Impl::cleanup() {
    if (nativeClient == nullptr) return;
    cancelBackgroundFallback();
    detachDependants();
    // The connection ends here: every request still waiting ends now, not with an answer the
    // stack might still take in while it closes the session.
    endOutstandingRequests();

    UA_ClientConfig* const record = UA_Client_getConfig(nativeClient);
    if (config.logger_ && record->logging == config.logger_->nativeHandle()) record->logging = nullptr;

    UA_Client_delete(nativeClient);
    nativeClient = nullptr;

    finishLifecycleOperations(StatusCode(StatusCode::Code::BadShutdown));

    config = ClientConfig(ClientConfig::EmptyRecord{});
    owner->exchange(nullptr);
}

// --- Closing on the GLib loop ----------------------------------------------------------------

namespace {

// Connection lifetimes still closing in the background, over all clients.
std::atomic<std::size_t> gClosingInBackground{0};

gboolean freeClosedImpl(gpointer data) noexcept {
    delete static_cast<Client::Impl*>(data);
    gClosingInBackground.fetch_sub(1);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::size_t detail::clientsClosingInBackground() noexcept { return gClosingInBackground.load(); }

void Client::Impl::retire(std::unique_ptr<Impl> impl) noexcept {
    if (!impl) return;
    impl->stopping.exchange(true);
    if (impl->iterating > 0) {
        impl->endOutstandingRequests();
        impl->endSubscriptions();
        impl->owner->exchange(nullptr);
        impl->retiredWhileIterating = true;
        (void)impl.release();  // retired again by runIterate once the stack has returned
        return;
    }
    if (impl->closeInBackground()) {
        (void)impl.release();  // freed by freeClosedImpl once the connection is closed
        return;
    }
    impl->cleanup();
}

bool Client::Impl::closeInBackground() noexcept {
    if (nativeClient == nullptr) return false;
    UA_EventLoop* const loop = UA_Client_getConfig(nativeClient)->eventLoop;
    // Only the GLib loop must never wait; the others keep the synchronous close, after which
    // every outstanding request has completed.
    if (!detail::isGtkEventLoop(loop) || !detail::isGtkEventLoopThread(*detail::asGtkEventLoop(loop))) return false;
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(nativeClient, &channel, &session, &status);
    if (channel == UA_SECURECHANNELSTATE_CLOSED) return false;  // deleting waits for nothing
    try {
        detachDependants();
        // The requests end with the connection, now: the close may wait for the server, and
        // nothing may reach their owners after this.
        endOutstandingRequests();
        endSubscriptions();
        finishLifecycleOperations(StatusCode(StatusCode::Code::BadShutdown));
        owner->exchange(nullptr);
        // The user is done with this client: no state reaches the user's callback any more.
        config.stateCallback(nullptr);
        config.onInactivity(nullptr);
        config.onSubscriptionInactivity(nullptr);
        Impl* const self = this;
        config.internalStateCallback([self](SecureChannelState closed, SessionState, StatusCode) {
            if (closed == SecureChannelState::Closed) self->scheduleFree();
        });
        gClosingInBackground.fetch_add(1);
        backgroundContext = detail::asGtkEventLoop(loop)->context;
        // A server that never lets go of the channel: free it anyway after twice the request
        // time-out (the session close waits one time-out at most, the channel close less).
        guint const fallbackMs = static_cast<guint>(
            std::min<std::uint64_t>(2ull * UA_Client_getConfig(nativeClient)->timeout + 1000ull, 600000ull));
        backgroundFallback = g_timeout_source_new(fallbackMs);
        g_source_set_callback(
            backgroundFallback,
            [](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->scheduleFree();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(backgroundFallback, backgroundContext);
        if (StatusCode(UA_Client_disconnectAsync(nativeClient)).isGood()) return true;
    } catch (...) {
        reportCaughtException("closing a client on the GLib loop");
    }
    if (freeScheduled) return true;  // closed while refusing: the queued free owns it
    // The caller deletes the stack client at once. That close reports the closed channel from
    // inside the stack's loop as well: with no background close in effect, the state callback
    // queues no second free of this lifetime for that very loop to run.
    cancelBackgroundFallback();
    if (backgroundContext != nullptr) gClosingInBackground.fetch_sub(1);
    backgroundContext = nullptr;
    return false;
}

void Client::Impl::scheduleFree() noexcept {
    if (freeScheduled || backgroundContext == nullptr) return;
    freeScheduled = true;
    // Not from inside the stack's own callback: the stack client is deleted from a fresh
    // dispatch of the context, where nothing of it is on the stack.
    GSource* const idle = g_idle_source_new();
    g_source_set_callback(idle, &freeClosedImpl, this, nullptr);
    g_source_attach(idle, backgroundContext);
    g_source_unref(idle);
}

void Client::Impl::cancelBackgroundFallback() noexcept {
    if (backgroundFallback == nullptr) return;
    g_source_destroy(backgroundFallback);
    g_source_unref(backgroundFallback);
    backgroundFallback = nullptr;
}

void Client::Impl::handleLifecycleState(SecureChannelState channel, SessionState session, StatusCode status) {
    std::vector<LifecycleOperation> staying;
    std::vector<std::pair<LifecycleOperation, StatusCode>> finished;
    for (LifecycleOperation& operation : lifecycleOperations) {
        bool reached = false;
        bool closing = false;
        switch (operation.target) {
            case AsyncLifecycleTarget::SecureChannelOpen: reached = channel == SecureChannelState::Open; break;
            case AsyncLifecycleTarget::SessionActivated: reached = session == SessionState::Activated; break;
            case AsyncLifecycleTarget::SecureChannelClosed:
                reached = channel == SecureChannelState::Closed;
                closing = true;
                break;
            case AsyncLifecycleTarget::Disconnected:
                reached = channel == SecureChannelState::Closed && session == SessionState::Closed;
                closing = true;
                break;
        }
        if (reached) {
            finished.emplace_back(std::move(operation), StatusCode(StatusCode::Code::Good));
        } else if (!closing && status.isBad()) {
            finished.emplace_back(std::move(operation), status);
        } else {
            staying.push_back(std::move(operation));
        }
    }
    lifecycleOperations = std::move(staying);

    bool const activated = session == SessionState::Activated && lastSessionState != SessionState::Activated;
    lastSessionState = session;

    for (auto& [operation, code] : finished) {
        auto* slot = static_cast<Result<void, Error>*>(operation.control->value());
        if (slot != nullptr) {
            *slot = code.isBad() ? Result<void, Error>(code) : Result<void, Error>();
        }
        operation.control->complete();
    }

    if (activated && !stopping.load()) refreshNamespaces();
}

void Client::Impl::finishLifecycleOperations(StatusCode status) {
    std::vector<LifecycleOperation> pending = std::move(lifecycleOperations);
    lifecycleOperations.clear();
    for (LifecycleOperation& operation : pending) {
        auto* slot = static_cast<Result<void, Error>*>(operation.control->value());
        if (slot != nullptr) *slot = Result<void, Error>(status);
        operation.control->complete();
    }
}

// --- Client ------------------------------------------------------------------------------------

Client::Client(char const* endpointUrl) : serviceCalls(this) {
    UA_Client* const native = UA_Client_new();
    if (native == nullptr) throw std::bad_alloc();
    try {
        impl = std::make_unique<Impl>(native);
    } catch (...) {
        UA_Client_delete(native);
        throw;
    }
    if (endpointUrl != nullptr) impl->config.endpointUrl(String(endpointUrl));
    installInternalStateCallback();
}

Client::Client(ClientConfig&& config) : Client(nullptr, std::move(config)) {}

Client::Client(char const* endpointUrl, ClientConfig&& config) : serviceCalls(this) {
    UA_Client* const native = UA_Client_newWithConfig(config.nativeHandle());
    if (native == nullptr) {
        throw StatusCodeException(StatusCode::Code::BadOutOfMemory, "UA_Client_newWithConfig failed");
    }
    ClientConfig::StateCallback userCallback = config.takeUserStateCallback();
    try {
        impl = std::make_unique<Impl>(native);
    } catch (...) {
        // The stack client shares the record's contents with `config`: give them back.
        std::memset(static_cast<void*>(UA_Client_getConfig(native)), 0, sizeof(UA_ClientConfig));
        UA_Client_delete(native);
        config.stateCallback(std::move(userCallback));
        throw;
    }
    takeOverConfig(config, std::move(userCallback));
    if (endpointUrl != nullptr) impl->config.endpointUrl(String(endpointUrl));
    installInternalStateCallback();
}

void Client::takeOverConfig(ClientConfig& source, ClientConfig::StateCallback userCallback) {
    // The stack client now owns everything the record refers to; the source lets go of it.
    std::vector<UA_Logger*> retired = std::move(source.retiredLoggers_);
    source.retiredLoggers_.clear();
    std::unique_ptr<Logger> logger = std::move(source.logger_);
    array<String> namespaces = std::move(source.namespaces_);
    ClientConfig::InactivityHandler inactivity = std::move(source.inactivityHandler_);
    ClientConfig::SubscriptionInactivityHandler subscriptionInactivity =
        std::move(source.subscriptionInactivityHandler_);
    source.inactivityHandler_ = nullptr;
    source.subscriptionInactivityHandler_ = nullptr;
    if (source.userCallback_ || source.internalCallback_ || inactivity || subscriptionInactivity) {
        // Keep the source's registration from pointing at a record it no longer uses.
        source.internalCallback_ = nullptr;
        source.refreshStateCallbackRegistration();
    }
    source.owning_ = false;
    std::memset(static_cast<void*>(&source.storage_), 0, sizeof source.storage_);
    source.native_ = &source.storage_;

    ClientConfig& config = impl->config;
    config.releaseLoggers();
    config.retiredLoggers_ = std::move(retired);
    config.logger_ = std::move(logger);
    if (config.logger_) config.native_->logging = config.logger_->nativeHandle();
    config.namespaces_ = std::move(namespaces);
    for (String const& uri : config.namespaces_) impl->namespaceTable.push_back(uri);
    if (userCallback) config.stateCallback(std::move(userCallback));
    if (inactivity) config.onInactivity(std::move(inactivity));
    if (subscriptionInactivity) config.onSubscriptionInactivity(std::move(subscriptionInactivity));
}

void Client::installInternalStateCallback() {
    impl->owner->exchange(this);
    Impl* const state = impl.get();
    impl->config.internalStateCallback([state](SecureChannelState channel, SessionState session, StatusCode status) {
        state->handleLifecycleState(channel, session, status);
    });
}

Client::Client(Client&& other) noexcept : serviceCalls(this), impl(std::move(other.impl)) {
    detail::rebindNodeOwner(other, *this);
    if (impl) {
        impl->owner->exchange(this);
        for (auto& entry : impl->browseCursors) {
            if (auto cursor = entry.second.lock()) cursor->rebindClient(*this);
        }
    }
}

Client& Client::operator=(Client&& other) noexcept {
    if (this == &other) return *this;
    Impl::retire(std::move(impl));
    detail::invalidateNodeOwner(*this);
    impl = std::move(other.impl);
    if (impl) impl->owner->exchange(this);
    detail::rebindNodeOwner(other, *this);
    if (impl) {
        for (auto& entry : impl->browseCursors) {
            if (auto cursor = entry.second.lock()) cursor->rebindClient(*this);
        }
    }
    return *this;
}

Client::~Client() {
    detail::invalidateNodeOwner(*this);
    Impl::retire(std::move(impl));
}

void Client::resetWithConfig(ClientConfig&& config) {
    String previousUrl = impl ? impl->config.endpointUrl() : String();
    UA_Client* const native = UA_Client_newWithConfig(config.nativeHandle());
    if (native == nullptr) {
        throw StatusCodeException(StatusCode::Code::BadOutOfMemory, "resetWithConfig failed");
    }
    ClientConfig::StateCallback userCallback = config.takeUserStateCallback();
    std::unique_ptr<Impl> fresh;
    try {
        fresh = std::make_unique<Impl>(native);
    } catch (...) {
        std::memset(static_cast<void*>(UA_Client_getConfig(native)), 0, sizeof(UA_ClientConfig));
        UA_Client_delete(native);
        config.stateCallback(std::move(userCallback));
        throw;
    }
    Impl::retire(std::move(impl));
    impl = std::move(fresh);
    takeOverConfig(config, std::move(userCallback));
    if (impl->config.endpointUrl().length == 0 && previousUrl.length != 0) {
        impl->config.endpointUrl(previousUrl);
    }
    installInternalStateCallback();
}

Client::Impl& Client::requireImpl() const {
    if (!impl || impl->nativeClient == nullptr) {
        throw StatusCodeException(StatusCode::Code::BadShutdown, detail::kClientStoppedMessage);
    }
    return *impl;
}

void Client::lock() const {
    UA_EventLoop* const loop = UA_Client_getConfig(requireImpl().nativeClient)->eventLoop;
    if (loop != nullptr && loop->lock != nullptr) loop->lock(loop);
}

void Client::unlock() const {
    UA_EventLoop* const loop = UA_Client_getConfig(requireImpl().nativeClient)->eventLoop;
    if (loop != nullptr && loop->unlock != nullptr) loop->unlock(loop);
}

UA_Client* Client::nativeHandle() { return requireImpl().nativeClient; }
UA_Client* Client::nativeHandle() const { return requireImpl().nativeClient; }
ClientConfig& Client::config() { return requireImpl().config; }
ClientConfig const& Client::config() const { return requireImpl().config; }

}  // namespace xq
