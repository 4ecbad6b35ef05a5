#pragma once
// xq::Client::Impl: everything one connection lifetime of a client owns. Private to the SDK.

#include "xq/client/browse_cursor_state.hpp"
#include "xq/client/client.hpp"
#include "xq/types/detail/async_result_control.hpp"
#include "xq/types/sequence_checker.hpp"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace xq {

class Subscription;

namespace detail {

// The client's outstanding asynchronous requests by request id: the request handle a Cancel
// request names (the stack keeps its own list private), and how to end the request when the
// connection ends before its answer. Shared with the completions, which erase their entry (they
// may run after the client object moved).
//
// An entry lives exactly as long as its callback context: it is added under the client lock
// together with the send, and the stack's callback, which runs under that lock, erases it before
// it frees the context. Ending therefore also runs under the client lock.
struct OutstandingRequests {
    // Completes the request's handle with `status` as the stack ends a request it drops (a
    // response whose header carries the status), unless it is complete already. The context
    // stays the stack's: its callback still comes, finds the handle complete and only frees.
    using End = void (*)(void* callbackContext, StatusCode status) noexcept;

    struct Entry {
        std::uint32_t requestHandle = 0;
        End end = nullptr;
        void* callbackContext = nullptr;
    };

    std::mutex mutex;
    std::unordered_map<std::uint32_t, Entry> entries;

    // False when the entry cannot be stored: that request can then neither be cancelled nor
    // ended early, and completes as the stack completes it.
    bool add(std::uint32_t requestId, Entry entry) noexcept {
        try {
            std::lock_guard lock(mutex);
            entries[requestId] = entry;
            return true;
        } catch (...) {
            return false;
        }
    }
    void remove(std::uint32_t requestId) {
        std::lock_guard lock(mutex);
        entries.erase(requestId);
    }
    // 0 when the request is not outstanding.
    std::uint32_t handleOf(std::uint32_t requestId) {
        std::lock_guard lock(mutex);
        auto const found = entries.find(requestId);
        return found == entries.end() ? 0 : found->second.requestHandle;
    }
    // Ends every outstanding request with `status`, oldest first, each once. One at a time:
    // a continuation may iterate the loop, and an answer that arrives then completes (and frees)
    // a request still listed as the stack would, which is no longer ours to end.
    void endAll(StatusCode status) noexcept;
};

// The refusal of a synchronous entry point of a moved-from (or torn-down) client, BadShutdown.
inline constexpr char const* kClientStoppedMessage = "Client cannot accept operations while stopping";

// True when `loop` is the SDK's GLib event loop, which never blocks in its run call.
bool isGtkEventLoop(UA_EventLoop const* loop) noexcept;

// Points a preselected endpoint description at the configured endpoint URL where the two
// differ. 1.4 opens its connection, and names the endpoint in CreateSession, at the
// description's URL: the one the server advertises (often the machine's host name, unknown to
// or unreachable from this client), not the one the user gave. The description still decides
// the security. (Without a preselected endpoint 1.4 selects one privately and follows its URL;
// it falls back to the configured URL only when that connect fails.)
void keepConfiguredEndpointUrl(UA_ClientConfig& config) noexcept;

// Lets a connect to a preselected endpoint go without the server's FindServers. 1.4 asks for
// the server's discovery URL before anything else on every connect, an endpoint chosen or not,
// waits up to 10 s for the answer, and then goes on with the configured URL when there is none
// (or it names another one, which a chosen endpoint does not follow anyway). A server whose
// discovery service is slow or broken then never gets connected to within the connection
// time-out. This gives the stack the URL it falls back to from the start. The server's
// certificate, application URI and host name are checked as before: FindServers checks none.
void skipDiscoveryUrlLookup(UA_Client* client) noexcept;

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

    // Ends this connection lifetime. On the GLib loop, with a channel still open, the session
    // and channel are closed asynchronously and the lifetime frees itself once they are
    // closed: the loop is the UI thread and must never wait for a server. Dependants are cut
    // off at once (timers, cursors, outstanding requests with BadSessionClosed, subscriptions
    // and their items with Deleted, lifecycle operations with BadShutdown, the owner cell, the
    // user's state callback): a late answer of the server reaches none of them. Elsewhere, or
    // when nothing is open, it closes and frees at once; there too the outstanding requests end
    // before the stack closes the session.
    static void retire(std::unique_ptr<Impl> impl) noexcept;

    void bindConfig();
    void cleanup();
    void detachDependants();
    // Completes every outstanding request under the client lock, as the stack's disconnect
    // would: BadSessionClosed with a session to clean up, BadShutdown without one.
    void endOutstandingRequests() noexcept;
    // Leaving while the stack still holds the connection: every live subscription and its items
    // report Deleted now.
    void endSubscriptions() noexcept;
    bool closeInBackground() noexcept;
    void scheduleFree() noexcept;
    void cancelBackgroundFallback() noexcept;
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
    // Asynchronous calls are single-thread by contract (the thread that drives the loop, for
    // the GLib loop the UI thread); debug builds abort on a call from a second thread.
    SequenceChecker asyncSequence;

    // Closing in the background (GLib loop only): the context that frees this lifetime (set
    // only while such a close is in effect), the last-resort timer, and whether the free is
    // already queued.
    GMainContext* backgroundContext = nullptr;
    GSource* backgroundFallback = nullptr;
    bool freeScheduled = false;

    // Nesting depth of runIterate on this lifetime, and whether it was retired meanwhile. A
    // task dispatched by the iteration may destroy the client (on the GLib loop every posted
    // task of the context runs inside it); the stack's iterate is still on the stack then, so
    // the retirement waits until the outermost iterate has returned.
    int iterating = 0;
    bool retiredWhileIterating = false;
};

namespace detail {

struct ClientAccess {
    static Client::Impl* impl(Client const& client) noexcept { return client.impl.get(); }
};

inline std::shared_ptr<OutstandingRequests> clientOutstandingRequests(Client const& client) {
    return ClientAccess::impl(client)->outstanding;
}

// The cancellation handler of a request whose answer no longer matters once it is cancelled:
// it asks the server to cancel (as clientCancellationHandler does) and, when that was sent,
// calls `finish` at once under the client lock, which completes the control with
// BadRequestCancelledByClient. A Cancel button so reacts even when the server has gone silent;
// the late answer finds the control completed and is dropped (completions run under the same
// lock and never write the outcome of a completed control).
std::function<bool()> clientCancelAtOnceHandler(Client& client, std::uint32_t requestId, std::function<void()> finish);

// Completes `control`, whose outcome is a Result<Value, Error>, with BadRequestCancelledByClient.
template <typename Value>
std::function<void()> completeCancelled(std::weak_ptr<AsyncResultControl> control) {
    return [control = std::move(control)] {
        std::shared_ptr<AsyncResultControl> const live = control.lock();
        if (!live || live->isReady()) return;
        if (auto* slot = static_cast<Result<Value, Error>*>(live->value())) {
            *slot = Result<Value, Error>(StatusCode(StatusCode::Code::BadRequestCancelledByClient));
        }
        live->complete();
    };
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
