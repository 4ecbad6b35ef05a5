// Server object and lifecycle: construction, the process-wide registry, the server lock,
// start-up and the run loops, moving and the orderly teardown.

#include "server/server_impl.hpp"

#include "xq/client/node_owner_registry.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/server_config_default.h>
#include <open62541/server_config_file_based.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace xq {

// Owns a native UA_Server through Impl and guides it from construction over start-up and the run
// loops to teardown. A process-wide map leads from the raw handle back to the Impl, which is how
// callbacks that receive just a UA_Server pointer reach the C++ object. Moving a Server hands over
// the same Impl and updates its owner, so the map entry stays valid. Teardown happens in
// Impl::cleanup, whose order matters: stop, remove callbacks, delete the native server, then drop
// the C++ state its callbacks may use.
std::mutex Server::Impl::serverByHandleMutex;
// Holds non-owning pointers and is accessed under serverByHandleMutex.
std::unordered_map<UA_Server*, Server::Impl*> Server::Impl::gImplByHandle;

namespace {

constexpr char const* kSoftwareVersion = "1.6.0";

void replaceSoftwareVersion(UA_ServerConfig* config) {
    // The old string is freed first, since the assignment below would otherwise leak it.
    UA_String_clear(&config->buildInfo.softwareVersion);
    config->buildInfo.softwareVersion = UA_String_fromChars(kSoftwareVersion);
}

}  // namespace

void applyXQSoftwareVersionIfDefault(UA_ServerConfig* config) {
    // Computed once, on the first call, by letting the library fill a scratch configuration and
    // copying the version it sets.
    static std::string const libraryDefault = [] {
        std::string version;
        UA_ServerConfig scratch;
        std::memset(&scratch, 0, sizeof scratch);
        if (UA_ServerConfig_setMinimalCustomBuffer(&scratch, 4840, nullptr, 0, 0) == UA_STATUSCODE_GOOD) {
            UA_String const& found = scratch.buildInfo.softwareVersion;
            version.assign(reinterpret_cast<char const*>(found.data), found.length);
        }
        // Runs after a failed setup as well, which works because the scratch structure was zeroed
        // beforehand.
        UA_ServerConfig_clean(&scratch);
        return version;
    }();
    // Without a known default there is nothing to compare with, so the configured version is kept.
    if (libraryDefault.empty()) return;
    UA_String const& current = config->buildInfo.softwareVersion;
    // Only an exact match with the library default is replaced; a version set by the user stays.
    // Equal, non-zero lengths are established before memcmp reads the data.
    if (current.length == libraryDefault.size() &&
        std::memcmp(current.data, libraryDefault.data(), current.length) == 0) {
        replaceSoftwareVersion(config);
    }
}

// --- Impl ----------------------------------------------------------------------------------

Server::Impl::Impl(Server* owner_) : owner(owner_), lifetime(std::make_shared<LifetimeState>()) {
    lifetime->server = owner_;
}

// Does not delete the native server; cleanup() must have run before an Impl that still has one is
// destroyed.
Server::Impl::~Impl() = default;

Server::Impl* Server::Impl::findImpl(UA_Server* native) noexcept {
    if (native == nullptr) return nullptr;
    // The lock covers the lookup alone, so the returned Impl must be kept alive by its Server
    // while it is used.
    std::lock_guard guard(serverByHandleMutex);
    auto found = gImplByHandle.find(native);
    return found == gImplByHandle.end() ? nullptr : found->second;
}

void Server::Impl::registerServerInstance() {
    std::lock_guard guard(serverByHandleMutex);
    // Inserting may allocate and throw, which is why the constructors wrap this call.
    gImplByHandle[native] = this;
}

void Server::Impl::unregisterServerInstance() noexcept {
    std::lock_guard guard(serverByHandleMutex);
    auto found = gImplByHandle.find(native);
    // The entry goes only if it still points to this Impl; a missing entry is no error, as after a
    // failed registration.
    if (found != gImplByHandle.end() && found->second == this) gImplByHandle.erase(found);
}

void Server::Impl::bindConfig() {
    config.bindNative(UA_Server_getConfig(native));
    // The stack announces queued client method calls here; the SDK drains them on the
    // serving thread (see drainAsyncOperations). A callback the user set is still called.
    UA_ServerConfig* const raw = config.nativeHandle();
    // Without this check a second binding would save the trampoline as its own predecessor.
    if (raw->asyncOperationNotifyCallback != &Impl::asyncNotifyTrampoline) {
        previousAsyncNotify = raw->asyncOperationNotifyCallback;
        raw->asyncOperationNotifyCallback = &Impl::asyncNotifyTrampoline;
    }
}

// Does nothing without a native server or an event loop lock. Keep its conditions in step with
// unlockServer, so that the calls stay paired.
void Server::Impl::lockServer() const noexcept {
    if (native == nullptr) return;
    UA_EventLoop* const loop = UA_Server_getConfig(native)->eventLoop;
    if (loop != nullptr && loop->lock != nullptr) loop->lock(loop);
}

void Server::Impl::unlockServer() const noexcept {
    if (native == nullptr) return;
    UA_EventLoop* const loop = UA_Server_getConfig(native)->eventLoop;
    if (loop != nullptr && loop->unlock != nullptr) loop->unlock(loop);
}

void Server::Impl::unregisterServerCallbacks() noexcept {
    ServerLockGuard guard(*this);
    // Needs the native server alive; the map itself is emptied later, in freeServerCallbacks.
    for (auto const& entry : timedCallbacks) UA_Server_removeCallback(native, entry.first);
}

void Server::Impl::freeServerCallbacks() noexcept {
    {
        std::lock_guard guard(asyncMutex);
        for (auto& entry : deferredCalls) {
            // The map holds weak references: expired calls are skipped, and those still held
            // elsewhere are marked under their own mutex.
            if (auto state = entry.second.lock()) {
                std::lock_guard stateGuard(state->mutex);
                state->phase = 3;
            }
        }
        deferredCalls.clear();
    }
    timedCallbacks.clear();
    methodCallbacks.clear();
    nodeTypeLifecycles.clear();
    valueSources.clear();
}

// A second call finds native null and returns early, so explicit cleanup followed by destruction
// works.
void Server::Impl::cleanup() noexcept {
    std::lock_guard guard(lifetime->mutex);
    lifetime->server = nullptr;
    if (native == nullptr) return;
    detachBrowseCursors();
    // Only a started server is shut down: the stack logs an error for one that is not.
    if (UA_Server_getLifecycleState(native) != UA_LIFECYCLESTATE_STOPPED) {
        (void)UA_Server_run_shutdown(native);
    }
    unregisterServerCallbacks();
    UA_ServerConfig* const raw = UA_Server_getConfig(native);
    // Deleting the server clears the configuration's logger; the wrapper's own logger is
    // freed by the wrapper.
    if (UA_Logger* const own = config.ownedLogger(); own != nullptr && raw->logging == own) raw->logging = nullptr;
    // The registry entry and the callback maps still exist here, so callbacks fired during
    // deletion can find their Impl.
    UA_Server_delete(native);
    config.detachNative();
    detachLocalMonitoredItems();
    // Uses native as the key, so it has to come before the pointer is reset.
    unregisterServerInstance();
    native = nullptr;
    freeServerCallbacks();
    customTypes.clear();
}

// --- Server --------------------------------------------------------------------------------

Server::Server() : impl_(std::make_unique<Impl>(this)) {
    impl_->native = UA_Server_new();
    if (impl_->native == nullptr) {
        impl_.reset();
        throw std::bad_alloc();
    }
    // A new server holds no version chosen by the user, so no comparison is needed.
    replaceSoftwareVersion(UA_Server_getConfig(impl_->native));
    try {
        impl_->registerServerInstance();
    } catch (...) {
        UA_Server_delete(impl_->native);
        impl_.reset();
        throw;
    }
    impl_->bindConfig();
}

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(this)) {
    UA_ServerConfig* const source = config.nativeHandle();
    impl_->native = UA_Server_newWithConfig(source);
    if (impl_->native == nullptr) {
        impl_.reset();
        throw std::bad_alloc();
    }
    // The stack took the content over; nothing of it may be cleared through `config` again.
    std::memset(static_cast<void*>(source), 0, sizeof *source);
    // The wrapper moves in with its emptied native structure, and bindConfig then points it at the
    // configuration inside the server.
    impl_->config = std::move(config);
    impl_->bindConfig();
    try {
        impl_->registerServerInstance();
    } catch (...) {
        // The configuration is already bound at this point, so the full teardown is needed instead
        // of a bare delete.
        impl_->cleanup();
        throw;
    }
}

// Takes ownership: the handle is deleted on teardown and also when registration throws. A null
// handle gives an object whose requireImpl throws.
Server::Server(UA_Server* native) : impl_(std::make_unique<Impl>(this)) {
    impl_->native = native;
    if (native == nullptr) return;
    try {
        impl_->registerServerInstance();
    } catch (...) {
        UA_Server_delete(native);
        impl_.reset();
        throw;
    }
    impl_->bindConfig();
}

namespace {

UA_Server* serverFromJson(String const& json) {
    // Borrows the memory of json without copying, so it must not be cleared here.
    UA_ByteString text{json.length, json.data};
    UA_Server* const native = UA_Server_newFromFile(text);
    if (native == nullptr) throw std::runtime_error("Server JSON config constructor failed");
    return native;
}

}  // namespace

Server::Server(String const& jsonConfig) : Server(serverFromJson(jsonConfig)) {}

Server::Server(Server&& other) noexcept : impl_(std::move(other.impl_)) {
    if (impl_) {
        // The Impl keeps its address, so only the back references to the Server change. The
        // lifetime mutex guards the pointer that cleanup sets to null.
        impl_->owner = this;
        std::lock_guard guard(impl_->lifetime->mutex);
        impl_->lifetime->server = this;
        impl_->rebindOwnedHandles(*this);
    }
    detail::rebindNodeOwner(other, *this);
}

Server& Server::operator=(Server&& other) noexcept {
    if (this == &other) return *this;
    // The current native server is torn down before its Impl is replaced, as destroying the Impl
    // would not delete it.
    if (impl_) impl_->cleanup();
    detail::invalidateNodeOwner(*this);
    impl_ = std::move(other.impl_);
    if (impl_) {
        impl_->owner = this;
        std::lock_guard guard(impl_->lifetime->mutex);
        impl_->lifetime->server = this;
        impl_->rebindOwnedHandles(*this);
    }
    detail::rebindNodeOwner(other, *this);
    return *this;
}

Server::~Server() {
    detail::invalidateNodeOwner(*this);
    if (impl_) impl_->cleanup();
}

// Covers both a moved-from object, which has no Impl, and an Impl whose native pointer is null.
Server::Impl& Server::requireImpl() const {
    if (!impl_ || impl_->native == nullptr) {
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDSTATE, "The server was moved from or has no native server");
    }
    return *impl_;
}

UA_Server* Server::nativeHandle() const noexcept { return impl_ ? impl_->native : nullptr; }

ServerConfig& Server::config() { return requireImpl().config; }
ServerConfig const& Server::config() const { return requireImpl().config; }

void Server::lock() const { requireImpl().lockServer(); }
void Server::unlock() const { requireImpl().unlockServer(); }

namespace {

// Shared by the standalone Asio and Boost overloads. The loop can be exchanged only while the
// server is stopped.
template <typename Context>
void useAsioLoop(Server::Impl* impl, Context& context, AsioEventLoopOptions const& options) {
    if (impl == nullptr || impl->native == nullptr) throw std::runtime_error("Cannot configure a moved-from server");
    if (UA_Server_getLifecycleState(impl->native) != UA_LIFECYCLESTATE_STOPPED) {
        throw std::logic_error("The Asio event loop must be configured before server startup");
    }
    impl->config.useAsioEventLoop(context, options);
}

}  // namespace

void Server::useAsioEventLoop(asio::io_context& context, AsioEventLoopOptions const& options) {
    useAsioLoop(impl_.get(), context, options);
}

void Server::useAsioEventLoop(boost::asio::io_context& context, AsioEventLoopOptions const& options) {
    useAsioLoop(impl_.get(), context, options);
}

UA_LifecycleState Server::lifecycleState() const { return UA_Server_getLifecycleState(requireImpl().native); }

void Server::startup() {
    Impl& impl = requireImpl();
    // Done right before the start, so that servers built from a handle, a configuration or JSON
    // are covered too.
    applyXQSoftwareVersionIfDefault(impl.config.nativeHandle());
    throwOnBad(UA_Server_run_startup(impl.native), "Server startup failed");
}

std::uint16_t Server::runIterate(bool waitInternal) {
    Impl& impl = requireImpl();
    std::uint16_t const next = UA_Server_run_iterate(impl.native, waitInternal);
    // Runs after the iteration, on the same thread, so method calls queued during it need not wait
    // for the next one.
    impl.drainAsyncOperations();
    return next;
}

void Server::shutdown() { throwOnBad(UA_Server_run_shutdown(requireImpl().native), "Server shutdown failed"); }

// Blocks while running is true. The stack keeps reading the flag through its address, so it must
// outlive the call.
void Server::run(volatile bool& running) {
    Impl& impl = requireImpl();
    applyXQSoftwareVersionIfDefault(impl.config.nativeHandle());
    throwOnBad(UA_Server_run(impl.native, &running), "Server run failed");
}

void Server::runUntilInterrupt() {
    Impl& impl = requireImpl();
    applyXQSoftwareVersionIfDefault(impl.config.nativeHandle());
    throwOnBad(UA_Server_runUntilInterrupt(impl.native), "Server runUntilInterrupt failed");
}

// Gives the current owner, even after moves, or null for an unregistered handle.
Server* serverFromRaw(UA_Server* native) noexcept {
    Server::Impl* const impl = Server::Impl::findImpl(native);
    return impl == nullptr ? nullptr : impl->owner;
}

}  // namespace xq
