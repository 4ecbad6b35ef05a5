// Timed and repeated callbacks, iteration and request cancellation.

#include "client/client_impl.hpp"

#include "xq/eventloop/gtk_event_loop.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <atomic>
#include <cmath>
#include <csignal>

namespace xq {

// Compares the loop's run function with the one of a probe loop. The probe is made once, on the
// first call with a loop, and the result is kept. If it cannot be created, run stays null and the
// answer is false from then on.
bool detail::isGtkEventLoop(UA_EventLoop const* loop) noexcept {
    if (loop == nullptr) return false;
    // Every GLib loop shares its operation slots; one probe loop (no managers) tells them.
    static auto const run = []() noexcept -> decltype(UA_EventLoop::run) {
        GtkEventLoop* probe = createGtkEventLoop(nullptr, GtkEventLoopOptions{false, false, false, 0, 0});
        if (probe == nullptr) return nullptr;
        auto const slot = probe->run;
        probe->free(probe);
        return slot;
    }();
    return run != nullptr && loop->run == run;
}

namespace {

using State = Client::Impl::ClientCallbackState;

UA_EventLoop* loopOf(Client const& client) { return UA_Client_getConfig(client.nativeHandle())->eventLoop; }

// Both slots are optional, so a loop without locking passes through here and through unlockLoop
// unchanged.
void lockLoop(UA_EventLoop* loop) {
    if (loop != nullptr && loop->lock != nullptr) loop->lock(loop);
}

void unlockLoop(UA_EventLoop* loop) {
    if (loop != nullptr && loop->unlock != nullptr) loop->unlock(loop);
}

void ignoreCancelResponse(UA_Client*, void*, UA_UInt32, void*) {}

}  // namespace

// Runs a one-shot callback and frees its state. The registry entry goes first, so that a callback
// which removes its own id finds nothing in removeCallback and cannot free the state it is running
// from.
void Client::Impl::timedTrampoline(UA_Client*, void* data) {
    auto* state = static_cast<State*>(data);
    if (state == nullptr) return;
    Client* client = state->clientOwner.client();
    if (client == nullptr) return;
    // Read before the callback, which may destroy the client: the unlock at the end must not have
    // to ask the client for its loop.
    UA_EventLoop* const loop = loopOf(*client);
    lockLoop(loop);
    if (state->registry != nullptr) state->registry->erase(state->id);
    try {
        if (state->callback) state->callback();
    } catch (...) {
        reportCaughtException("client_callbacks: Client::Impl::timedTrampoline");
    }
    delete state;
    unlockLoop(loop);
}

void Client::Impl::repeatedTrampoline(UA_Client*, void* data) {
    auto* state = static_cast<State*>(data);
    if (state == nullptr) return;
    Client* client = state->clientOwner.client();
    if (client == nullptr) return;
    UA_EventLoop* const loop = loopOf(*client);
    lockLoop(loop);
    // Marks that the function is executing. A removal made by the callback itself must not free
    // the state now, or the function object would be destroyed while it runs.
    state->running = true;
    try {
        if (state->callback) state->callback();
    } catch (...) {
        reportCaughtException("client_callbacks: Client::Impl::repeatedTrampoline");
    }
    state->running = false;
    // Removed by its own function: freed only now that the function has returned.
    if (state->removed) delete state;
    unlockLoop(loop);
}

Client::CallbackId Client::addTimedCallback(std::function<void()> callback, DateTime date) {
    detail::ensureClientAcceptsAsync(*this);
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    if (!callback) {
        throw StatusCodeException(StatusCode::Code::BadInvalidArgument, "addTimedCallback callback is null");
    }
    // The unique_ptr keeps the state until the stack has accepted the callback, so a refused
    // registration frees it when throwOnBad throws.
    auto state = std::make_unique<State>(this, std::move(callback));
    UA_UInt64 id = 0;
    throwOnBad(UA_Client_addTimedCallback(core.nativeClient, &Impl::timedTrampoline, state.get(), date.ticks, &id),
               "addTimedCallback failed");
    // Only timed states are given the registry and their id, because timedTrampoline takes them
    // out by itself. A repeated state stays registered until it is removed.
    state->registry = &core.callbacks;
    state->id = id;
    core.callbacks[id] = state.release();
    return CallbackId{id};
}

Client::CallbackId Client::addRepeatedCallback(std::function<void()> callback, double intervalMs) {
    detail::ensureClientAcceptsAsync(*this);
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    if (!callback) {
        throw StatusCodeException(StatusCode::Code::BadInvalidArgument, "addRepeatedCallback callback is null");
    }
    auto state = std::make_unique<State>(this, std::move(callback));
    UA_UInt64 id = 0;
    throwOnBad(
        UA_Client_addRepeatedCallback(core.nativeClient, &Impl::repeatedTrampoline, state.get(), intervalMs, &id),
        "addRepeatedCallback failed");
    core.callbacks[id] = state.release();
    return CallbackId{id};
}

// Only the stack's timer changes; the stored state and the id stay as they are.
void Client::changeRepeatedCallbackInterval(CallbackId id, double intervalMs) {
    ClientLockGuard guard(*this);
    throwOnBad(UA_Client_changeRepeatedCallbackInterval(requireImpl().nativeClient, id.value, intervalMs),
               "changeRepeatedCallbackInterval failed");
}

// The stack drops the callback first, so that it cannot fire with a state that is already freed.
// An unknown id, or that of a timed callback that has already run, ends quietly at the lookup.
void Client::removeCallback(CallbackId id) {
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    UA_Client_removeCallback(core.nativeClient, id.value);
    auto const found = core.callbacks.find(id.value);
    if (found == core.callbacks.end()) return;
    State* const state = found->second;
    core.callbacks.erase(found);
    // Not a plain delete: a repeated callback may be removing itself, and repeatedTrampoline still
    // reads the state after the function returns.
    core.destroyCallbackState(state);
}

void Client::runIterate(std::uint32_t timeoutMs) {
    // `this` may be destroyed by a task the iteration dispatches; only the lifetime is used
    // after the call, and it outlives the call (see Impl::retire).
    Impl* const lifetime = &requireImpl();
    // Iterations can nest when a callback calls runIterate again. The count then goes from 1 to 2
    // and back to 1 without freeing anything; only the outer call, which brings it to 0, may
    // retire the Impl.
    ++lifetime->iterating;
    UA_StatusCode const status = UA_Client_run_iterate(lifetime->nativeClient, timeoutMs);
    if (--lifetime->iterating == 0 && lifetime->retiredWhileIterating) {
        Impl::retire(std::unique_ptr<Impl>(lifetime));
        return;  // the client that asked is gone; nobody is left to report to
    }
    throwOnBad(status, "runIterate failed");
}

// Iterates the client until SIGINT arrives or an iteration fails. It needs an event loop with an
// interrupt manager and throws BadInternalError if there is none.
void Client::runUntilInterrupt() {
    UA_EventLoop* const loop = loopOf(*this);
    UA_InterruptManager* manager = nullptr;
    for (UA_EventSource* source = loop != nullptr ? loop->eventSources : nullptr; source != nullptr;
         source = source->next) {
        if (source->eventSourceType == UA_EVENTSOURCETYPE_INTERRUPTMANAGER) {
            // The cast is valid because the event source is the first member of the manager and
            // the type tag has just been checked.
            manager = reinterpret_cast<UA_InterruptManager*>(source);
            break;
        }
    }
    if (manager == nullptr) throw StatusCodeException(StatusCode::Code::BadInternalError, "runUntilInterrupt failed");
    std::atomic<bool> interrupted{false};
    auto const onInterrupt = [](UA_InterruptManager*, uintptr_t, void* context, UA_KeyValueMap const*) {
        static_cast<std::atomic<bool>*>(context)->store(true);
    };
    UA_StatusCode status = manager->registerInterrupt(manager, SIGINT, &UA_KEYVALUEMAP_NULL, onInterrupt, &interrupted);
    if (status == UA_STATUSCODE_GOOD) {
        while (!interrupted.load()) {
            // The short timeout makes the loop look at the flag again regularly, even when the
            // network is idle.
            status = UA_Client_run_iterate(requireImpl().nativeClient, 100);
            if (status != UA_STATUSCODE_GOOD) break;
        }
        // The registered context points to the local flag, so the registration has to end before
        // this function returns. A bad iteration status therefore leaves the loop by break and is
        // thrown only afterwards.
        manager->deregisterInterrupt(manager, SIGINT);
    }
    throwOnBad(status, "runUntilInterrupt failed");
}

std::uint32_t Client::cancelByRequestHandle(std::uint32_t requestHandle) {
    UA_UInt32 count = 0;
    throwOnBad(UA_Client_cancelByRequestHandle(requireImpl().nativeClient, requestHandle, &count),
               "cancelByRequestHandle failed");
    return count;
}

// Translates the request id into the handle the server knows and sends a cancel request without
// waiting for the answer. True means that the cancel was sent, not that the server stopped
// anything. A handle of 0 means there is nothing to cancel.
bool cancelAsyncRequest(Client& client, std::uint32_t requestId) {
    ClientLockGuard guard(client);
    Client::Impl& core = client.requireImpl();
    std::uint32_t const requestHandle = core.outstanding->handleOf(requestId);
    if (requestHandle == 0) return false;
    UA_CancelRequest request;
    UA_CancelRequest_init(&request);
    request.requestHandle = requestHandle;
    UA_StatusCode const status =
        __UA_Client_AsyncService(core.nativeClient, &request, &UA_TYPES[UA_TYPES_CANCELREQUEST], &ignoreCancelResponse,
                                 &UA_TYPES[UA_TYPES_CANCELRESPONSE], nullptr, nullptr);
    // Cleared before the status is looked at, so that neither the early return nor the throw skips
    // it.
    UA_RequestHeader_clear(&request.requestHeader);
    // A lost connection is no error here: the cancel could not be sent, and the caller just gets
    // false.
    if (status == UA_STATUSCODE_BADSERVERNOTCONNECTED) return false;
    throwOnBad(status, "asynchronous cancellation failed");
    return true;
}

// Unlike clientCancellationHandler, the returned handler calls finish as soon as the cancel is
// sent, without waiting for the cancelled request to be answered. If nothing was sent, finish is
// not called.
std::function<bool()> detail::clientCancelAtOnceHandler(Client& client, std::uint32_t requestId,
                                                        std::function<void()> finish) {
    Client::Impl* const impl = ClientAccess::impl(client);
    if (impl == nullptr) return [] { return false; };
    // The handler may outlive the client, so it holds the owner cell weakly and looks the client
    // up at each call. An expired cell or a null pointer in it gives false.
    std::weak_ptr<std::atomic<Client*>> cell = impl->owner;
    return [cell, requestId, finish = std::move(finish)]() -> bool {
        auto const owner = cell.lock();
        if (!owner) return false;
        Client* const current = owner->load();
        if (current == nullptr) return false;
        // Held from the cancel through finish(), so that no other thread using this lock comes in
        // between. cancelAsyncRequest locks the same client again inside it.
        ClientLockGuard guard(*current);
        if (!cancelAsyncRequest(*current, requestId)) return false;
        finish();
        return true;
    };
}

std::function<bool()> detail::clientCancellationHandler(Client& client, std::uint32_t requestId) {
    if (!client.impl) return [] { return false; };
    std::weak_ptr<std::atomic<Client*>> cell = client.impl->owner;
    return [cell, requestId]() -> bool {
        auto const owner = cell.lock();
        if (!owner) return false;
        Client* const current = owner->load();
        if (current == nullptr) return false;
        return cancelAsyncRequest(*current, requestId);
    };
}

}  // namespace xq
