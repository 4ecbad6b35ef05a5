#pragma once
// xq::AsyncResult<T, E>: the move-only handle that every asynchronous SDK call returns. Its
// outcome is an xq::Result<T, E> (result.hpp), delivered once: either by blocking in get() or
// to one continuation registered with then() / onComplete().
//
//   client.serviceCalls.readAsync(request).then([](xq::Result<xq::ReadResponse> read) {
//       if (read.hasError()) return report(read.error());
//       show(read.value());
//   });
//
//   auto pending = client.serviceCalls.readAsync(request);
//   if (userGaveUp) pending.cancel();     // completes with BadRequestCancelledByClient
//   xq::Result<xq::ReadResponse> read = pending.get();   // blocks; not on the loop's thread
//
// (readAsync stands for any asynchronous SDK call.)
//
// Threads: a handle is used by one thread at a time. The continuation runs on the thread that
// completes the operation (for the application's clients the GLib main loop), or at once on
// the registering thread when the outcome is already there. Exceptions thrown by a
// continuation are discarded. Dropping a handle cancels nothing; the outcome is then destroyed
// with the operation's state. Waiting in get() on the very thread that must deliver the
// completion never returns (get has no time limit).
//
// Producers make handles through detail::AsyncResultControl (detail/async_result_control.hpp).
// A handle that is ready at once, for an answer that needs no request:
//
//   auto control = detail::AsyncResultControl::create<Result<T>>(std::move(finished));
//   auto handle = control->result<T, Error>();
//   control->complete();

#include "xq/types/detail/async_chain_cancellation.hpp"
#include "xq/types/detail/async_result_callback_context.hpp"
#include "xq/types/detail/async_result_control.hpp"
#include "xq/types/error.hpp"
#include "xq/types/result.hpp"
#include "xq/types/status_code_exception.hpp"

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace xq {

namespace detail {

// A callable then() holds as it is: copyable, as the control's std::function needs, and
// taking the outcome.
template <typename Function, typename Outcome>
concept ContinuationOf = std::invocable<std::add_lvalue_reference_t<std::decay_t<Function>>, Outcome> &&
    std::copy_constructible<std::decay_t<Function>>;

}  // namespace detail

template <typename T, typename E = Error>
class AsyncResult {
public:
    using ResultType = Result<T, E>;
    using Callback = std::function<void(ResultType)>;

    // A handle without state.
    AsyncResult() noexcept = default;
    AsyncResult(AsyncResult&&) noexcept = default;
    AsyncResult& operator=(AsyncResult&&) noexcept = default;
    AsyncResult(AsyncResult const&) = delete;
    AsyncResult& operator=(AsyncResult const&) = delete;

    // Blocks until the outcome is ready and moves it out. Throws BadInvalidState when the
    // handle has no state or the outcome was consumed before.
    ResultType get() {
        void* outcome = detail::asyncResultConsume(*requireControl());
        return ResultType(std::move(*static_cast<ResultType*>(outcome)));
    }

    bool isReady() const { return control_ && detail::asyncResultIsReady(*control_); }

    // Asks the producer to abort; true when it accepted. False once the outcome is there.
    bool cancel() { return detail::asyncResultCancel(*requireControl()); }

    // Registers `callback` as the one consumer and empties the handle. Throws
    // BadInvalidArgument for an empty callback and BadInvalidState for a handle without state
    // or with a consumer already; after a throw the handle is as it was.
    void onComplete(Callback&& callback) && { attach(std::move(callback)); }

    // onComplete for callers that hold the function by value.
    void then(Callback callback) && { attach(std::move(callback)); }

    // The same for any other copyable callable taking the outcome: it is held as it is, not
    // first wrapped in a Callback of its own, so a continuation costs one allocation, or none
    // when its captures are small enough to be held in place.
    template <typename Function>
    requires detail::ContinuationOf<Function, ResultType>
    void then(Function&& callback) && { attach(std::forward<Function>(callback)); }

    // The control, or BadInvalidState "async result has no state".
    detail::AsyncResultControl* requireControl() const {
        if (!control_) {
            throw StatusCodeException(StatusCode::Code::BadInvalidState, "async result has no state");
        }
        return control_.get();
    }

private:
    friend class detail::AsyncResultControl;

    template <typename Function>
    void attach(Function&& callback) {
        using Held = std::decay_t<Function>;
        if constexpr (std::is_same_v<Held, Callback> || std::is_pointer_v<Held>) {
            if (!callback) {
                throw StatusCodeException(StatusCode::Code::BadInvalidArgument, "async result continuation is null");
            }
        }
        requireControl();
        std::shared_ptr<detail::AsyncResultControl> control = std::move(control_);
        try {
            // The control runs its continuation once and never copies it, so the callable is
            // moved into place and called there.
            detail::asyncResultSetContinuation(*control,
                                               [callback = std::forward<Function>(callback)](void* outcome) mutable {
                                                   ResultType result(std::move(*static_cast<ResultType*>(outcome)));
                                                   callback(std::move(result));
                                               });
        } catch (...) {
            control_ = std::move(control);
            throw;
        }
    }

    explicit AsyncResult(std::shared_ptr<detail::AsyncResultControl> control) noexcept : control_(std::move(control)) {}

    std::shared_ptr<detail::AsyncResultControl> control_;
};

template <typename T, typename E>
AsyncResult<T, E> detail::AsyncResultControl::result() {
    requireResultType(typeid(Result<T, E>));
    return AsyncResult<T, E>(shared_from_this());
}

}  // namespace xq
