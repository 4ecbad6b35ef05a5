#pragma once
// The type-erased core behind every xq::AsyncResult: the shared state that a producer
// completes once and a consumer reads once, by waiting or through one continuation.
//
// Producers (the code that starts an asynchronous operation) follow one road:
//
//   auto control = AsyncResultControl::create<Result<ReadResponse>>(
//       StatusCode::Code::BadWaitingForResponse);                // pending outcome
//   AsyncResult<ReadResponse> handle = control->result<ReadResponse, Error>();
//   auto* context = new AsyncResultCallbackContext(control, perRequest);
//   // hand `context` to the stack as the callback's user data, then:
//   //   refused:  write the failure through value(), complete(), context->dispatchFailed()
//   //   accepted: setCancellationHandler(...), context->dispatchFinished()
//   // in the stack callback: write the outcome in place through value(), complete(),
//   //   context->callbackFinished()
//   return handle;
//
// Consumers use the typed handle (async_result.hpp), which reaches the core through the
// asyncResult* free functions below. The request's user data is an AsyncResultCallbackContext
// (async_result_callback_context.hpp); chained operations share an AsyncChainCancellation
// (async_chain_cancellation.hpp).
//
// Threads and locks: every control has one non-recursive mutex, held only for short sections
// and never while the cancellation handler or the continuation runs, so both may call back
// into the same control. The continuation runs exactly once, on the thread that completes the
// control, or on the registering thread when the control is already Ready. A blocking wait on
// the very thread that must deliver the completion ends only at its own time limit. Controls are owned only
// through std::shared_ptr (create / asyncResultCreateControl); the outcome lives as long as
// the control, and pointers to it stay valid until then.

#include "xq/types/detail/small_object_allocator.hpp"
#include "xq/types/status_code.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

namespace xq {

template <typename T, typename E>
class AsyncResult;

namespace detail {

class AsyncResultControl;
// A new pending control without an outcome.
std::shared_ptr<AsyncResultControl> asyncResultCreateControl();

class AsyncResultControl : public std::enable_shared_from_this<AsyncResultControl> {
public:
    AsyncResultControl();
    ~AsyncResultControl();
    AsyncResultControl(AsyncResultControl const&) = delete;
    AsyncResultControl& operator=(AsyncResultControl const&) = delete;

    // A new pending control whose outcome is an R (always an xq::Result) made from `args`:
    // a status code or error object gives an error Result, a finished Result a ready one
    // once completed. Throws what R's constructor throws (a Good code is refused).
    template <typename R, typename... Args>
    static std::shared_ptr<AsyncResultControl> create(Args&&... args) {
        auto control = asyncResultCreateControl();
        auto outcome = std::allocate_shared<R>(SmallObjectAllocator<R>(), std::forward<Args>(args)...);
        control->setResult(std::shared_ptr<void>(std::move(outcome)), typeid(R));
        return control;
    }

    // The typed handle on this control; checks that the outcome is a Result<T, E>
    // (BadTypeMismatch otherwise). Defined in async_result.hpp.
    template <typename T, typename E>
    AsyncResult<T, E> result();

    bool isPending() const;
    bool isReady() const;
    bool isCancelling() const;

    // Pending with a handler: Cancelling, then the handler runs without the lock. True when
    // the handler accepted; false (and Pending again) when it refused. A throwing handler's
    // exception reaches the caller, and the control is Pending again. False at once when
    // Ready, Cancelling or without a handler.
    bool cancel();
    // Stored only while Pending; otherwise the given handler is dropped.
    void setCancellationHandler(std::function<bool()> handler);
    // Registers the one consumer; runs it at once, on this thread, when Ready. Throws
    // BadInvalidArgument for an empty function, BadInvalidState when a consumer exists.
    void setContinuation(std::function<void(void*)> continuation);
    // Stores the outcome and its exact type. Ignored once Ready: the delivered outcome may be
    // in a consumer's hands and must not be freed under it.
    void setResult(std::shared_ptr<void> value, std::type_info const& type);
    // Ready once; runs the continuation (its exceptions are discarded), then wakes waiters.
    // Later calls do nothing.
    void complete();
    void requireResultType(std::type_info const& type) const;
    // The stored outcome for the producer to write in place, or null; never blocks.
    void* value() const;
    void wait() const;
    bool waitFor(std::int64_t nanoseconds) const;
    // Claims the outcome for a blocking consumer: waits until Ready. Throws BadInvalidState
    // when a consumer claimed it before or claims it while this one waits.
    void* consume();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

bool asyncResultIsPending(AsyncResultControl const& control);
bool asyncResultIsReady(AsyncResultControl const& control);
bool asyncResultIsCancelling(AsyncResultControl const& control);
bool asyncResultCancel(AsyncResultControl& control);
void asyncResultSetContinuation(AsyncResultControl& control, std::function<void(void*)> continuation);
void asyncResultSetCancellationHandler(AsyncResultControl& control, std::function<bool()> handler);
// setResult, then complete. A failure to lock is swallowed and the outcome dropped.
void asyncResultComplete(AsyncResultControl& control, std::shared_ptr<void> value, std::type_info const& type);
void asyncResultWait(AsyncResultControl const& control);
bool asyncResultWaitFor(AsyncResultControl const& control, std::int64_t nanoseconds);
void* asyncResultConsume(AsyncResultControl& control);

}  // namespace detail
}  // namespace xq
