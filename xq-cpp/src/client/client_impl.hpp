#pragma once
// xq::Client::Impl: everything one connection lifetime of a client owns. Private to the SDK.

#include "xq/client/browse_cursor_state.hpp"
#include "xq/client/client.hpp"
#include "xq/types/detail/async_result_control.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace xq {

class Subscription;

namespace detail {

// Request id -> request handle of the client's outstanding asynchronous requests, so that a
// Cancel request can name the handle without the stack's private list. Shared with the
// completions, which erase their entry (they may run after the client object moved).
struct OutstandingRequests {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::uint32_t> handles;

    void add(std::uint32_t requestId, std::uint32_t requestHandle) {
        std::lock_guard lock(mutex);
        handles[requestId] = requestHandle;
    }
    void remove(std::uint32_t requestId) {
        std::lock_guard lock(mutex);
        handles.erase(requestId);
    }
    // 0 when the request is not outstanding.
    std::uint32_t handleOf(std::uint32_t requestId) {
        std::lock_guard lock(mutex);
        auto const found = handles.find(requestId);
        return found == handles.end() ? 0 : found->second;
    }
};

// True when `loop` is the SDK's GLib event loop, which never blocks in its run call.
bool isGtkEventLoop(UA_EventLoop const* loop) noexcept;

}  // namespace detail

struct Client::Impl {
    struct LifecycleOperation {
        AsyncLifecycleTarget target;
        std::shared_ptr<detail::AsyncResultControl> control;
    };

    // One registered timed or repeated callback; the stack holds its address as timer data.
    struct ClientCallbackState {
        explicit ClientCallbackState(Client* client, std::function<void()>&& function)
            : clientOwner(client), callback(std::move(function)) {}
        ~ClientCallbackState() { callback = nullptr; }

        detail::ClientOwner clientOwner;
        std::function<void()> callback;
        std::unordered_map<std::uint64_t, ClientCallbackState*>* registry = nullptr;
        std::uint64_t id = 0;
        // Set while the trampoline runs the function; a removal meanwhile only marks the state
        // `removed` and the trampoline frees it after the function returned.
        bool running = false;
        bool removed = false;
    };

    explicit Impl(UA_Client* client);
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;
    ~Impl();

    void bindConfig();
    void cleanup();
    void handleLifecycleState(SecureChannelState channel, SessionState session, StatusCode status);
    void finishLifecycleOperations(StatusCode status);
    void refreshNamespaces();
    void destroyCallbackState(ClientCallbackState* state) noexcept;

    static void timedTrampoline(UA_Client* client, void* data);
    static void repeatedTrampoline(UA_Client* client, void* data);

    UA_Client* nativeClient;
    std::shared_ptr<std::atomic<Client*>> owner;
    ClientConfig config;
    std::unordered_map<std::uint64_t, ClientCallbackState*> callbacks;
    std::unordered_map<std::uint32_t, std::weak_ptr<Subscription>> subscriptions;
    std::weak_ptr<Subscription> defaultSubscription;
    std::unordered_map<detail::BrowseCursorState*, std::weak_ptr<detail::BrowseCursorState>> browseCursors;
    std::vector<LifecycleOperation> lifecycleOperations;
    std::atomic<bool> stopping{false};
    std::vector<std::shared_ptr<UA_DataTypeArray>> dataTypeArrays;

    // The client's namespace table (guarded by the client lock) and the session state last
    // reported, to refresh the table once per activation.
    std::vector<String> namespaceTable;
    SessionState lastSessionState = SessionState::Closed;
    std::shared_ptr<detail::OutstandingRequests> outstanding = std::make_shared<detail::OutstandingRequests>();
};

namespace detail {

struct ClientAccess {
    static Client::Impl* impl(Client const& client) noexcept { return client.impl.get(); }
};

inline std::shared_ptr<OutstandingRequests> clientOutstandingRequests(Client const& client) {
    return ClientAccess::impl(client)->outstanding;
}

}  // namespace detail

// Takes the client lock for a scope.
class ClientLockGuard {
public:
    explicit ClientLockGuard(Client const& client) : client_(client) { client_.lock(); }
    ~ClientLockGuard() { client_.unlock(); }
    ClientLockGuard(ClientLockGuard const&) = delete;
    ClientLockGuard& operator=(ClientLockGuard const&) = delete;

private:
    Client const& client_;
};

}  // namespace xq
