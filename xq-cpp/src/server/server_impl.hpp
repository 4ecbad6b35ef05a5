#pragma once
// The implementation behind xq::Server: the native server, its configuration wrapper and the
// registries that the stack's native callbacks (static trampolines) use to reach the SDK's
// callbacks and the xq::Server object that currently holds the implementation.
//
// Trampolines find the implementation through the process-wide map from native server to
// implementation, never through the configuration's context slot, which stays the user's.
//
// Lock order: lifetime->mutex, then the server lock (the event loop's recursive lock), then
// asyncMutex, then a MethodCall::State's mutex. A deferred answer takes lifetime->mutex and
// asyncMutex but not the server lock (the stack's answer queue has its own), so an answer given
// inside a server callback and one given by a worker thread never wait on each other.

#include "xq/server/server.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace xq {

class Server::Impl {
public:
    struct TimedCallbackContext {
        UA_Server* server = nullptr;
        std::function<void()> callback;
        CallbackId id = 0;
        bool oneShot = true;
    };

    struct NodeTypeLifecycleContext {
        NodeTypeLifecycle::Constructor constructor;
        NodeTypeLifecycle::Destructor destructor;
        NodeTypeLifecycle::Constructor earlyConstructor;
    };

    struct LifetimeState {
        std::recursive_mutex mutex;
        Server* server = nullptr;
    };

    explicit Impl(Server* owner);
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;
    ~Impl();

    Server* owner;
    UA_Server* native = nullptr;
    ServerConfig config{static_cast<UA_ServerConfig*>(nullptr)};
    std::unordered_map<CallbackId, std::unique_ptr<TimedCallbackContext>> timedCallbacks;
    std::map<NodeId, MethodCallback> methodCallbacks;
    std::mutex asyncMutex;
    // Deferred client calls by the stack's queued-operation pointer; guarded by asyncMutex.
    std::unordered_map<void*, std::weak_ptr<MethodCall::State>> deferredCalls;
    std::shared_ptr<LifetimeState> lifetime;
    std::map<NodeId, std::unique_ptr<NodeTypeLifecycleContext>> nodeTypeLifecycles;
    // The value sources of setVariableNodeValueSource by node (server lock).
    std::map<NodeId, ValueSource> valueSources;
    // Data types registered through addDataType, linked into the configuration's list.
    std::vector<std::unique_ptr<UA_DataTypeArray>> customTypes;
    // The notification callback the configuration held before ours; we chain to it.
    UA_Server_AsyncOperationNotifyCallback previousAsyncNotify = nullptr;
    // The queued client operation being run through the local call path (serving thread,
    // under the server lock); null otherwise.
    void* runningAsyncOperation = nullptr;
    // Set by the method trampoline when the call it ran for runningAsyncOperation was deferred.
    bool runningAsyncDeferred = false;
    // The wall-clock time after which the stack gives that operation up (0: never).
    UA_DateTime runningAsyncTimeout = 0;
    bool drainScheduled = false;

    // Local monitored items by the stack's id; the table keeps every live item alive.
    // Guarded by the server lock.
    std::unordered_map<std::uint32_t, std::shared_ptr<LocalMonitoredItem>> localItems;
    // The item being created: the stack samples once inside its create call, before the id is
    // known, and that first value goes to this item (server lock held throughout).
    std::shared_ptr<LocalMonitoredItem> creatingLocalItem;
    // Browse cursor states that page through this server (weak: a cursor lives as its
    // handles do). Guarded by cursorMutex, a leaf lock: nothing is called while it is held.
    std::mutex cursorMutex;
    std::unordered_map<detail::BrowseCursorState const*, std::weak_ptr<detail::PagedBrowseState>> browseCursors;

    static Impl* findImpl(UA_Server* native) noexcept;
    // Cursors and local items follow the server object when it moves (lifetime mutex held).
    void rebindOwnedHandles(Server& server) noexcept;
    // Cursors yield no further pages once the server goes (lifetime mutex held).
    void detachBrowseCursors() noexcept;
    // Marks every local item deleted after the native server is gone.
    void detachLocalMonitoredItems() noexcept;
    void registerServerInstance();
    void unregisterServerInstance() noexcept;
    void bindConfig();
    void cleanup() noexcept;
    void unregisterServerCallbacks() noexcept;
    void freeServerCallbacks() noexcept;

    void lockServer() const noexcept;
    void unlockServer() const noexcept;

    // Runs every queued client method call through the local call path (serving thread).
    void drainAsyncOperations() noexcept;
    void scheduleAsyncDrain() noexcept;
    // Marks deferred calls whose time-out passed as cancelled (serving thread, server lock held).
    void abandonExpiredCalls() noexcept;
    MethodCallback findMethodNodeCallback(NodeId const& method) const;

    static void timedCallbackTrampoline(UA_Server* server, void* data) noexcept;
    static void asyncDrainTrampoline(UA_Server* server, void* data) noexcept;
    static void asyncNotifyTrampoline(UA_Server* server) noexcept;
    static UA_StatusCode methodCallbackTrampoline(UA_Server* server, UA_NodeId const* sessionId, void* sessionContext,
                                                  UA_NodeId const* methodId, void* methodContext,
                                                  UA_NodeId const* objectId, void* objectContext, std::size_t inputSize,
                                                  UA_Variant const* input, std::size_t outputSize,
                                                  UA_Variant* output) noexcept;
    static UA_StatusCode nodeTypeConstructorTrampoline(UA_Server* server, UA_NodeId const* sessionId,
                                                       void* sessionContext, UA_NodeId const* typeId, void* typeContext,
                                                       UA_NodeId const* nodeId, void** nodeContext) noexcept;
    static void nodeTypeDestructorTrampoline(UA_Server* server, UA_NodeId const* sessionId, void* sessionContext,
                                             UA_NodeId const* typeId, void* typeContext, UA_NodeId const* nodeId,
                                             void** nodeContext) noexcept;

    static UA_StatusCode valueSourceTrampoline(UA_Server* server, UA_NodeId const* sessionId, void* sessionContext,
                                               UA_NodeId const* nodeId, void* nodeContext,
                                               UA_Boolean includeSourceTimestamp, UA_NumericRange const* range,
                                               UA_DataValue* value) noexcept;

    static std::mutex serverByHandleMutex;
    static std::unordered_map<UA_Server*, Impl*> gImplByHandle;
};

struct Server::MethodCall::State {
    std::weak_ptr<Server::Impl::LifetimeState> lifetime;
    // The stack's output slots while the callback runs (phase 0); null afterwards.
    UA_Variant* outputs = nullptr;
    std::size_t outputCount = 0;
    // The queued client operation this call answers; null for a local call, which cannot wait.
    void* asyncOperation = nullptr;
    // The wall-clock time after which the stack gives the operation up (0: never).
    UA_DateTime abandonAt = 0;
    NodeId sessionId;
    void* sessionContext = nullptr;
    NodeId methodId;
    void* methodContext = nullptr;
    NodeId objectId;
    void* objectContext = nullptr;
    std::mutex mutex;
    int phase = 0;  // 0 running, 1 deferred, 2 completed, 3 cancelled
    CallResult result;
    std::atomic<std::uint64_t> handles{0};
};

// Holds the server lock of an implementation for a scope.
class ServerLockGuard {
public:
    explicit ServerLockGuard(Server::Impl const& impl) noexcept : impl_(impl) { impl_.lockServer(); }
    ~ServerLockGuard() { impl_.unlockServer(); }
    ServerLockGuard(ServerLockGuard const&) = delete;
    ServerLockGuard& operator=(ServerLockGuard const&) = delete;

private:
    Server::Impl const& impl_;
};

// Replaces the software version with "1.6.0" when it still is the stack's own default.
void applyXQSoftwareVersionIfDefault(UA_ServerConfig* config);

// Views of stack values as the SDK's layout-identical wrappers.
inline NodeId const& asNodeId(UA_NodeId const& id) noexcept { return *reinterpret_cast<NodeId const*>(&id); }
inline UA_NodeId const& asNative(NodeId const& id) noexcept { return *reinterpret_cast<UA_NodeId const*>(&id); }
inline UA_QualifiedName const& asNative(QualifiedName const& name) noexcept {
    return *reinterpret_cast<UA_QualifiedName const*>(&name);
}

}  // namespace xq
