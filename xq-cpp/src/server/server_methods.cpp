// Method nodes, method calls and deferred answers.
//
// The installed stack (1.4) has no way for a method callback to answer later on its own.
// Instead, a method marked asynchronous is not run by the stack when a client calls it: the
// call is queued, and a worker takes it from the queue and hands the answer back. Every method
// the server manages is marked so; the serving thread drains the queue (after each iteration
// and when the stack announces a new entry) and runs each queued call through the local call
// path, which reaches methodCallbackTrampoline. A callback that keeps its MethodCall leaves the
// queued operation open; the answer is handed to the stack when it comes, from any thread.

#include "server/server_impl.hpp"

#include "xq/server/attribute_defaults.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace xq {

namespace {

// Takes the output array over from the raw result without copying it. The exchanges leave null and
// 0 behind, so the clear below frees what else the raw result holds but not the array, which
// `result` now owns.
CallResult takeCallResult(UA_CallMethodResult& raw) {
    CallResult result;
    result.statusCode = raw.statusCode;
    result.outputArguments.data = reinterpret_cast<Variant*>(std::exchange(raw.outputArguments, nullptr));
    result.outputArguments.size = std::exchange(raw.outputArgumentsSize, 0);
    UA_CallMethodResult_clear(&raw);
    return result;
}

// Copies outputs into the stack's slots (each cleared first). Returns the status of the first
// failing copy, else Good.
UA_StatusCode copyOutputs(array<Variant> const& outputs, UA_Variant* slots, std::size_t slotCount) noexcept {
    // Bounds the loop by the shorter side: with 3 outputs and 2 slots the third output is dropped,
    // and with 1 output and 2 slots the second slot stays as the stack prepared it.
    std::size_t const count = std::min(outputs.size, slotCount);
    for (std::size_t i = 0; i < count; ++i) {
        UA_Variant_clear(&slots[i]);
        UA_StatusCode const status = UA_Variant_copy(reinterpret_cast<UA_Variant const*>(&outputs[i]), &slots[i]);
        // Slots filled before the failure keep their copies; nothing is rolled back here.
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace

// --- Adding and managing methods -----------------------------------------------------------

NodeId Server::addMethod(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                         MethodAttributes const& attributes, MethodCallback callback, std::span<Argument const> inputs,
                         std::span<Argument const> outputs) {
    return addMethod(parent, referenceType, browseName, attributes, std::move(callback), inputs, outputs,
                     MethodOptions{});
}

NodeId Server::addMethod(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                         MethodAttributes const& attributes, MethodCallback callback, std::span<Argument const> inputs,
                         std::span<Argument const> outputs, MethodOptions options) {
    Impl& impl = requireImpl();
    // Held from the creation of the node until its callback is in the table, so no other thread
    // can run the trampoline for the new node under this lock and miss the entry.
    ServerLockGuard guard(impl);
    // Must run before the callback is moved into the table below, because the completion looks at
    // it.
    MethodAttributes const completed = server_detail::completeMethodAttributes(attributes, browseName, callback);
    NodeId out;
    throwOnBad(UA_Server_addMethodNodeEx(
                   impl.native, asNative(options.requestedNodeId), asNative(parent), asNative(referenceType),
                   asNative(browseName), *reinterpret_cast<UA_MethodAttributes const*>(&completed),
                   &Impl::methodCallbackTrampoline, inputs.size(), reinterpret_cast<UA_Argument const*>(inputs.data()),
                   asNative(options.inputArgumentsRequestedNodeId),
                   reinterpret_cast<UA_NodeId*>(options.inputArgumentsNodeId), outputs.size(),
                   reinterpret_cast<UA_Argument const*>(outputs.data()),
                   asNative(options.outputArgumentsRequestedNodeId),
                   reinterpret_cast<UA_NodeId*>(options.outputArgumentsNodeId), options.nodeContext,
                   reinterpret_cast<UA_NodeId*>(&out)),
               "addMethod failed");
    // From here on a client's call is queued for drainAsyncOperations rather than run by the
    // stack, which is what allows the callback to defer its answer.
    throwOnBad(UA_Server_setMethodNodeAsync(impl.native, asNative(out), true), "addMethod failed");
    // The stack knows just the shared trampoline; this entry, keyed by the id the stack assigned,
    // is how the trampoline finds the callback to run.
    impl.methodCallbacks[out] = std::move(callback);
    return out;
}

// Puts an existing method node under the server's management: it gets the trampoline, the
// asynchronous mark and a table entry that replaces an earlier one. An empty callback is stored as
// it is, and a call to the node is then answered with BadNotFound.
void Server::setMethodNodeCallback(NodeId const& method, MethodCallback callback) {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    throwOnBad(UA_Server_setMethodNodeCallback(impl.native, asNative(method), &Impl::methodCallbackTrampoline),
               "setMethodNodeCallback failed");
    throwOnBad(UA_Server_setMethodNodeAsync(impl.native, asNative(method), true), "setMethodNodeCallback failed");
    impl.methodCallbacks[method] = std::move(callback);
}

Server::MethodCallback Server::methodNodeCallback(NodeId const& method) {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    UA_MethodCallback native = nullptr;
    throwOnBad(UA_Server_getMethodNodeCallback(impl.native, asNative(method), &native), "methodNodeCallback failed");
    // A node whose native callback is something other than the trampoline was not set up through
    // this class, so a table entry for it, if there were one, would not describe what runs.
    if (native != &Impl::methodCallbackTrampoline) {
        throw std::runtime_error("Method callback is not managed by xq::Server");
    }
    auto found = impl.methodCallbacks.find(method);
    if (found == impl.methodCallbacks.end()) throw std::runtime_error("Method callback not found");
    // Returned by value, so the caller's copy stays usable after the lock is released and the
    // entry is replaced.
    return found->second;
}

// The lookup that does not throw: a method without an entry yields an empty callback, which the
// caller has to test before invoking. The server lock is recursive, so a thread that already holds
// it may call this.
Server::MethodCallback Server::Impl::findMethodNodeCallback(NodeId const& method) const {
    ServerLockGuard guard(*this);
    auto found = methodCallbacks.find(method);
    return found == methodCallbacks.end() ? MethodCallback() : found->second;
}

// --- The invocation ------------------------------------------------------------------------

UA_StatusCode Server::Impl::methodCallbackTrampoline(UA_Server* server, UA_NodeId const* sessionId,
                                                     void* sessionContext, UA_NodeId const* methodId,
                                                     void* methodContext, UA_NodeId const* objectId,
                                                     void* objectContext, std::size_t inputSize,
                                                     UA_Variant const* input, std::size_t outputSize,
                                                     UA_Variant* output) noexcept {
    Impl* const impl = findImpl(server);
    if (impl == nullptr || impl->owner == nullptr || methodId == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    ServerLockGuard guard(*impl);
    try {
        auto found = impl->methodCallbacks.find(asNodeId(*methodId));
        if (found == impl->methodCallbacks.end() || !found->second) return UA_STATUSCODE_BADNOTFOUND;
        // A copy, because the callback may call setMethodNodeCallback for its own node; the
        // recursive lock lets it through, and replacing the entry would otherwise destroy the
        // function while it runs.
        MethodCallback const callback = found->second;
        // A null input pointer gives an empty span whatever inputSize says.
        array<Variant> const inputs(
            std::span<Variant const>(reinterpret_cast<Variant const*>(input), input == nullptr ? 0 : inputSize));

        // Shared by the handles given to the callback and by this frame, so it outlives the call
        // when the callback keeps a handle.
        auto state = std::make_shared<MethodCall::State>();
        state->lifetime = impl->lifetime;
        state->outputs = output;
        state->outputCount = outputSize;
        // Set while drainAsyncOperations runs a queued call. This pointer later serves as the key
        // in deferredCalls and as the address of the answer.
        state->asyncOperation = impl->runningAsyncOperation;
        state->abandonAt = impl->runningAsyncTimeout;
        if (sessionId != nullptr) state->sessionId = asNodeId(*sessionId);
        state->sessionContext = sessionContext;
        state->methodId = asNodeId(*methodId);
        state->methodContext = methodContext;
        if (objectId != nullptr) state->objectId = asNodeId(*objectId);
        state->objectContext = objectContext;

        try {
            // The temporary handle is gone when this statement ends, so the handle count then
            // covers just what the callback kept. A callback that stores one copy takes it from 1
            // to 2 and back to 1; one that keeps nothing leaves 0.
            callback(*impl->owner, MethodCall(state), inputs.span());
        } catch (...) {
            reportCaughtException("server_methods: Server::Impl::methodCallbackTrampoline");
            // An exception overrides an answer the callback may already have given. Phase 2 makes
            // later attempts through kept handles return false.
            std::lock_guard stateGuard(state->mutex);
            state->result = CallResult{UA_STATUSCODE_BADINTERNALERROR, {}};
            state->phase = 2;
        }

        // Both locks, in their order, so that an answer or a release from another thread sees
        // either the running call or a deferred call that is already in the table.
        std::unique_lock asyncGuard(impl->asyncMutex);
        std::unique_lock stateGuard(state->mutex);
        // The slots belong to the stack and are valid only during this call, so the state must not
        // point to them once a handle can outlive it.
        state->outputs = nullptr;
        if (state->phase == 2) {
            // The result is moved out so that both locks can be dropped before the outputs are
            // copied. A failed copy takes precedence over the status the callback chose.
            CallResult result = std::move(state->result);
            stateGuard.unlock();
            asyncGuard.unlock();
            UA_StatusCode const copied = copyOutputs(result.outputArguments, output, outputSize);
            return copied != UA_STATUSCODE_GOOD ? copied : static_cast<UA_StatusCode>(result.statusCode);
        }
        // No answer yet, but a handle survives. The count is read under the state's mutex: a last
        // handle dropped earlier shows as 0 here, and one dropped later waits in release() for
        // this mutex and then finds phase 1.
        if (state->phase == 0 && state->handles.load() > 0) {
            if (state->asyncOperation == nullptr) {
                // A local call returns before anyone could answer it later.
                state->phase = 3;
                return UA_STATUSCODE_BADNOTSUPPORTED;
            }
            state->phase = 1;
            // The table holds a weak reference, so it does not keep an abandoned call alive; the
            // callback's handles do that.
            impl->deferredCalls[state->asyncOperation] = state;
            // Tells drainAsyncOperations, further up this call stack, to leave the operation open
            // instead of submitting the result it gets back.
            impl->runningAsyncDeferred = true;
            return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
        }
        // The callback returned without an answer and without keeping a handle, so nobody could
        // answer later; the call fails at once instead of hanging until its time-out.
        state->phase = 2;
        return UA_STATUSCODE_BADINTERNALERROR;
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("server_methods: Server::Impl::methodCallbackTrampoline");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Empties the stack's queue on the serving thread. Each call request goes through UA_Server_call
// and so into methodCallbackTrampoline, and the runningAsync fields carry the operation there and
// the deferral back.
void Server::Impl::drainAsyncOperations() noexcept {
    if (native == nullptr) return;
    ServerLockGuard guard(*this);
    // Reset before the loop, so an operation announced from now on can schedule another drain.
    drainScheduled = false;
    abandonExpiredCalls();
    UA_AsyncOperationType type = UA_ASYNCOPERATIONTYPE_INVALID;
    UA_AsyncOperationRequest const* request = nullptr;
    void* context = nullptr;
    UA_DateTime timeout = 0;
    while (UA_Server_getAsyncOperationNonBlocking(native, &type, &request, &context, &timeout)) {
        UA_AsyncOperationResponse response;
        std::memset(&response, 0, sizeof response);
        if (type != UA_ASYNCOPERATIONTYPE_CALL || request == nullptr) {
            // An operation of another kind still needs an answer, or its requester would wait for
            // the time-out.
            response.callMethodResult.statusCode = UA_STATUSCODE_BADNOTSUPPORTED;
            UA_Server_setAsyncOperationResult(native, &response, context);
            continue;
        }
        // These fields are the trampoline's only link to the queued operation, since
        // UA_Server_call has no parameter for it. The server lock held around the loop keeps other
        // threads from seeing them.
        runningAsyncOperation = context;
        runningAsyncTimeout = timeout;
        runningAsyncDeferred = false;
        response.callMethodResult = UA_Server_call(native, &request->callMethodRequest);
        // Read before the reset below. A deferred operation gets no result here; completeState
        // submits it later.
        bool const deferred = runningAsyncDeferred;
        runningAsyncOperation = nullptr;
        runningAsyncTimeout = 0;
        runningAsyncDeferred = false;
        if (!deferred) UA_Server_setAsyncOperationResult(native, &response, context);
        UA_CallMethodResult_clear(&response.callMethodResult);
    }
}

// The stack answers a queued call that outlived the configured time-out itself and tells
// nobody; a deferred call past that time is marked cancelled here, so its handles say so and a
// late answer returns false.
void Server::Impl::abandonExpiredCalls() noexcept {
    // Wall-clock time, the same clock as abandonAt.
    UA_DateTime const now = UA_DateTime_now();
    std::lock_guard asyncGuard(asyncMutex);
    for (auto entry = deferredCalls.begin(); entry != deferredCalls.end();) {
        std::shared_ptr<MethodCall::State> const state = entry->second.lock();
        // Zero means no deadline, and the deadline itself still counts as in time: with abandonAt
        // 500, a call is kept at 500 and cancelled at 501.
        if (state && (state->abandonAt == 0 || now <= state->abandonAt)) {
            ++entry;
            continue;
        }
        // A state that no longer exists has nobody to inform, so its entry is just erased.
        if (state) {
            std::lock_guard stateGuard(state->mutex);
            state->phase = 3;
        }
        entry = deferredCalls.erase(entry);
    }
}

// Registers a one-time callback that is due immediately, so the event loop runs the drain soon
// after. While one is scheduled, further notifications add nothing; if registering fails the flag
// stays false and the next notification tries again.
void Server::Impl::scheduleAsyncDrain() noexcept {
    if (native == nullptr || drainScheduled) return;
    UA_UInt64 id = 0;
    if (UA_Server_addTimedCallback(native, &Impl::asyncDrainTrampoline, nullptr, UA_DateTime_nowMonotonic(), &id) ==
        UA_STATUSCODE_GOOD) {
        drainScheduled = true;
    }
}

void Server::Impl::asyncDrainTrampoline(UA_Server* server, void*) noexcept {
    if (Impl* const impl = findImpl(server)) impl->drainAsyncOperations();
}

// Schedules the drain first, then passes the notification on to the callback that was configured
// earlier, which is known only through the implementation.
void Server::Impl::asyncNotifyTrampoline(UA_Server* server) noexcept {
    Impl* const impl = findImpl(server);
    if (impl == nullptr) return;
    impl->scheduleAsyncDrain();
    if (impl->previousAsyncNotify != nullptr) impl->previousAsyncNotify(server);
}

// --- Local calls ---------------------------------------------------------------------------

CallResult Server::call(CallMethodRequest const& request) {
    // A local call runs the method's callback before it returns. A callback that keeps its handle
    // without answering therefore yields BadNotSupported here.
    UA_CallMethodResult raw =
        UA_Server_call(requireImpl().native, reinterpret_cast<UA_CallMethodRequest const*>(&request));
    return takeCallResult(raw);
}

CallResult Server::call(NodeId const& object, NodeId const& method, std::span<Variant const> inputs) {
    CallMethodRequest request;
    request.objectId = object;
    request.methodId = method;
    request.inputArguments = array<Variant>(inputs);
    return call(request);
}

std::vector<CallResult> Server::call(std::span<CallMethodRequest const> requests) {
    Impl& impl = requireImpl();
    // Zero means no limit. With a limit of 10, a batch of 11 throws before any method has run.
    std::uint32_t const limit = impl.config.nativeHandle()->maxNodesPerMethodCall;
    if (requests.empty()) throw StatusCodeException(UA_STATUSCODE_BADNOTHINGTODO, "Method call service failed");
    if (limit != 0 && requests.size() > limit) {
        throw StatusCodeException(UA_STATUSCODE_BADTOOMANYOPERATIONS, "Method call service failed");
    }
    std::vector<CallResult> results;
    results.reserve(requests.size());
    // Held over the whole batch, so other threads that need the server lock cannot get in between
    // two calls. A method that fails reports it in its own entry and the rest still run.
    ServerLockGuard guard(impl);
    for (CallMethodRequest const& request : requests) results.push_back(call(request));
    return results;
}

AsyncResult<CallResult> Server::callAsync(CallMethodRequest const& request, unsigned int) {
    // The call runs to its end right here, and the handle returned is already completed. The
    // time-out parameter is ignored, and an exception from the call reaches the caller directly
    // rather than through the result.
    auto control = detail::AsyncResultControl::create<Result<CallResult>>(call(request));
    AsyncResult<CallResult> handle = control->result<CallResult, Error>();
    control->complete();
    return handle;
}

// --- MethodCall ----------------------------------------------------------------------------

Server::MethodCall::MethodCall(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {
    // Handles are counted apart from the shared pointer's own count, because the trampoline and
    // temporary locks also hold references that say nothing about whether someone can still
    // answer.
    if (state_) state_->handles.fetch_add(1);
}

Server::MethodCall::MethodCall(MethodCall const& other) noexcept : state_(other.state_) {
    if (state_) state_->handles.fetch_add(1);
}

// The count moves along with the pointer: the source is left empty, so its destructor releases
// nothing.
Server::MethodCall::MethodCall(MethodCall&& other) noexcept : state_(std::move(other.state_)) {}

Server::MethodCall& Server::MethodCall::operator=(MethodCall const& other) noexcept {
    // Without this test, release() could drop the last handle and fail the call that was about to
    // be kept.
    if (this == &other) return *this;
    // Works when both handles share one state: the count goes from 2 to 1 and back to 2, so it
    // never reaches 0 in between.
    release();
    state_ = other.state_;
    if (state_) state_->handles.fetch_add(1);
    return *this;
}

Server::MethodCall& Server::MethodCall::operator=(MethodCall&& other) noexcept {
    if (this == &other) return *this;
    release();
    state_ = std::move(other.state_);
    return *this;
}

Server::MethodCall::~MethodCall() { release(); }

void Server::MethodCall::retain() noexcept {
    if (state_) state_->handles.fetch_add(1);
}

// Gives up this handle and leaves it empty, so a second call does nothing. When the last handle of
// a deferred call goes, the client is answered with BadInternalError; in phase 0 the trampoline
// deals with the missing answer itself.
void Server::MethodCall::release() noexcept {
    if (!state_) return;
    if (state_->handles.fetch_sub(1) == 1) {
        bool deferred = false;
        {
            // The scope ends before completeState is called, which locks this same non-recursive
            // mutex.
            std::lock_guard guard(state_->mutex);
            deferred = state_->phase == 1;
        }
        if (deferred) {
            try {
                completeState(state_, CallResult{UA_STATUSCODE_BADINTERNALERROR, {}});
            } catch (...) {
                reportCaughtException("server_methods: Server::MethodCall::release");
            }
        }
    }
    // Dropped last: completeState compares the table's weak reference with this state, which must
    // still be alive for that.
    state_.reset();
}

namespace {

// Rejects a handle that is empty, for instance after being moved from or released.
Server::MethodCall::State& requireState(std::shared_ptr<Server::MethodCall::State> const& state) {
    if (!state) throw std::logic_error("invalid method call");
    return *state;
}

}  // namespace

// These accessors take no lock because the fields are filled in before the callback starts and not
// changed afterwards. A returned reference lasts as long as the state, so a handle has to be kept
// with it.
NodeId const& Server::MethodCall::sessionId() const { return requireState(state_).sessionId; }
NodeId const& Server::MethodCall::methodId() const { return requireState(state_).methodId; }
NodeId const& Server::MethodCall::objectId() const { return requireState(state_).objectId; }
void* Server::MethodCall::sessionContext() const { return requireState(state_).sessionContext; }
void* Server::MethodCall::methodContext() const { return requireState(state_).methodContext; }
void* Server::MethodCall::objectContext() const { return requireState(state_).objectContext; }

bool Server::MethodCall::pending() const noexcept {
    // A snapshot that another thread may outdate at once. A deferred call past its deadline still
    // counts as pending until the next drain or an attempt to answer notices it.
    if (!state_) return false;
    std::lock_guard guard(state_->mutex);
    return state_->phase == 0 || state_->phase == 1;
}

bool Server::MethodCall::cancelled() const noexcept {
    if (!state_) return false;
    std::lock_guard guard(state_->mutex);
    // Besides an expired deferred call, this covers a local call whose callback tried to defer.
    return state_->phase == 3;
}

bool Server::MethodCall::complete(array<Variant> outputs, StatusCode status) const {
    return completeResult(CallResult{status, std::move(outputs)});
}

bool Server::MethodCall::completeResult(CallResult result) const {
    if (!state_) return false;
    return completeState(state_, std::move(result));
}

bool Server::MethodCall::fail(StatusCode status) const { return complete(array<Variant>(), status); }

// Accepts at most one answer per call. False means it came too late: the call was already answered
// or cancelled, its deadline passed, or the server is gone.
bool Server::MethodCall::completeState(std::shared_ptr<State> const& state, CallResult result) {
    // Checked before anything changes, so after the exception the call is still open: two outputs
    // for a method with one slot throw, and the caller can answer again with one.
    if (result.outputArguments.size > state->outputCount) {
        throw std::invalid_argument("too many method output arguments");
    }
    {
        std::lock_guard guard(state->mutex);
        // The callback is still running, so the answer is just stored; the trampoline picks it up
        // and copies it into the stack's slots.
        if (state->phase == 0) {
            state->result = std::move(result);
            state->phase = 2;
            return true;
        }
        // The state's mutex is released after this test because the lifetime mutex comes before it
        // in the lock order. The phase has to be tested again further down.
        if (state->phase != 1) return false;
    }

    // Deferred: the answer goes to the stack's queue, which accepts answers from any thread.
    // The server lock is not taken, so an answer from inside a server callback and one from a
    // worker thread cannot wait on each other.
    std::shared_ptr<Impl::LifetimeState> const lifetime = state->lifetime.lock();
    if (!lifetime) return false;
    // Held until the answer has been submitted, so the server object cannot be moved or torn down
    // under this mutex while it is in use here.
    std::lock_guard lifetimeGuard(lifetime->mutex);
    Server* const server = lifetime->server;
    if (server == nullptr || !server->impl_ || server->impl_->native == nullptr) return false;
    Impl& impl = *server->impl_;
    {
        std::lock_guard asyncGuard(impl.asyncMutex);
        auto found = impl.deferredCalls.find(state->asyncOperation);
        // The entry must still lead to this very state: the call may have been abandoned
        // meanwhile, and its operation pointer could then stand for another call.
        if (found == impl.deferredCalls.end() || found->second.lock() != state) return false;
        std::lock_guard guard(state->mutex);
        if (state->phase != 1) return false;
        bool const expired = state->abandonAt != 0 && UA_DateTime_now() > state->abandonAt;
        // Phase and table entry change together under both locks, so of two threads answering at
        // once one wins and the other finds no entry.
        state->phase = expired ? 3 : 2;
        impl.deferredCalls.erase(found);
        if (expired) return false;
    }
    UA_AsyncOperationResponse response;
    std::memset(&response, 0, sizeof response);
    response.callMethodResult.statusCode = result.statusCode;
    UA_StatusCode copied = UA_STATUSCODE_GOOD;
    if (result.outputArguments.size > 0) {
        // A deep copy, since `result` keeps ownership of its variants and frees them itself.
        copied = UA_Array_copy(result.outputArguments.data, result.outputArguments.size,
                               reinterpret_cast<void**>(&response.callMethodResult.outputArguments),
                               &UA_TYPES[UA_TYPES_VARIANT]);
    }
    if (copied != UA_STATUSCODE_GOOD) {
        // The size stays 0 after a failed copy, so the client gets the copy's error status without
        // outputs and the clear below finds no array to walk.
        response.callMethodResult.statusCode = copied;
    } else {
        response.callMethodResult.outputArgumentsSize = result.outputArguments.size;
    }
    UA_Server_setAsyncOperationResult(impl.native, &response, state->asyncOperation);
    UA_CallMethodResult_clear(&response.callMethodResult);
    // True says that an answer was submitted, even if a failed copy turned it into an error
    // status.
    return true;
}

}  // namespace xq
