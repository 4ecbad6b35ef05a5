/*
 * Holds the shared state behind an asynchronous result: a type-erased outcome, its state, an
 * optional cancellation handler and a single consumer. The producer stores the outcome with
 * setResult and then calls complete, which makes it final, runs the continuation and wakes
 * waiters. The consumer is either a continuation or one call of consume, whichever claims the
 * result first. One mutex guards all fields, but handlers and continuations run outside it, so
 * they may call back into the control. The free functions at the end forward to the members.
 */
#include "xq/types/detail/async_result_control.hpp"

#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <system_error>

namespace xq::detail {

namespace {

// Pending becomes Cancelling while a handler runs, and goes back if the handler refuses or throws.
// An accepted cancel stays Cancelling until complete() is called. Ready can be reached from both
// and is final.
enum State : std::int32_t { Pending = 0, Cancelling = 1, Ready = 2 };

void runDiscardingExceptions(std::function<void(void*)> const& continuation, void* outcome) {
    try {
        continuation(outcome);
    } catch (...) {
        reportCaughtException("async_result_control: runDiscardingExceptions");
        // A consumer's failure is its own; the control stays Ready and waiters still wake.
    }
}

}  // namespace

// Declaration order is destruction order reversed: the continuation goes first (uncalled),
// then the outcome, the handler and the condition variable.
struct AsyncResultControl::Impl : SmallObject {
    mutable std::mutex mutex;
    mutable std::condition_variable condition;
    std::int32_t state = Pending;
    std::function<bool()> cancellationHandler;
    std::shared_ptr<void> value;
    // Null until an outcome has been stored, which requireResultType reports as a mismatch.
    std::type_info const* valueType = nullptr;
    // Set by setContinuation or consume, whichever comes first, and never reset; it keeps the
    // outcome from being handed out twice.
    bool consumed = false;
    std::function<void(void*)> continuation;
};

AsyncResultControl::AsyncResultControl() : impl_(std::make_unique<Impl>()) {}

AsyncResultControl::~AsyncResultControl() = default;

bool AsyncResultControl::isPending() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state == Pending;
}

bool AsyncResultControl::isReady() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state == Ready;
}

bool AsyncResultControl::isCancelling() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state == Cancelling;
}

bool AsyncResultControl::cancel() {
    std::function<bool()> handler;
    {
        std::lock_guard lock(impl_->mutex);
        // Cancelling also counts as not Pending, so a second cancel returns false while the first
        // one is running or after it was accepted.
        if (impl_->state != Pending || !impl_->cancellationHandler) return false;
        impl_->state = Cancelling;
        // A copy: a concurrent complete() may destroy the stored handler while this one runs.
        handler = impl_->cancellationHandler;
    }
    auto backToPending = [this] {
        std::lock_guard lock(impl_->mutex);
        // The test is needed because complete() may have run during the handler; Ready must not be
        // turned back.
        if (impl_->state == Cancelling) impl_->state = Pending;
    };
    bool accepted = false;
    try {
        accepted = handler();
    } catch (...) {
        backToPending();
        throw;
    }
    if (!accepted) backToPending();
    return accepted;
}

void AsyncResultControl::setCancellationHandler(std::function<bool()> handler) {
    std::lock_guard lock(impl_->mutex);
    // The replaced handler (or the refused one) ends with `handler`, after the unlock.
    if (impl_->state == Pending) impl_->cancellationHandler.swap(handler);
}

void AsyncResultControl::setContinuation(std::function<void(void*)> continuation) {
    if (!continuation) {
        throw StatusCodeException(StatusCode::Code::BadInvalidArgument, "async result continuation is null");
    }
    std::unique_lock lock(impl_->mutex);
    if (impl_->consumed) {
        throw StatusCodeException(StatusCode::Code::BadInvalidState, "async result already has a consumer");
    }
    impl_->consumed = true;
    // The outcome is already there, so the continuation runs at once on the calling thread and
    // isn't stored.
    if (impl_->state == Ready) {
        // The raw pointer stays valid after the unlock, since setResult refuses to replace the
        // outcome once the state is Ready.
        void* outcome = impl_->value.get();
        lock.unlock();
        impl_->condition.notify_all();
        runDiscardingExceptions(continuation, outcome);
        return;
    }
    impl_->continuation = std::move(continuation);
    lock.unlock();
    // A thread blocked in consume() must learn that the outcome has another consumer now.
    impl_->condition.notify_all();
}

void AsyncResultControl::setResult(std::shared_ptr<void> value, std::type_info const& type) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state != Ready) {
            impl_->value.swap(value);
            impl_->valueType = &type;
        }
    }
    // `value` now holds the replaced outcome, or the refused one; it is released unlocked.
}

void AsyncResultControl::complete() {
    std::function<void(void*)> continuation;
    void* outcome = nullptr;
    std::function<bool()> handler;
    {
        std::lock_guard lock(impl_->mutex);
        // A repeated completion does nothing, so the continuation can't run twice.
        if (impl_->state == Ready) return;
        impl_->state = Ready;
        // Handler and continuation are moved out under the lock and then used or destroyed without
        // it. The stored handler is also released here, along with whatever it captured.
        handler = std::move(impl_->cancellationHandler);
        impl_->cancellationHandler = nullptr;
        continuation = std::move(impl_->continuation);
        impl_->continuation = nullptr;
        outcome = impl_->value.get();
    }
    handler = nullptr;
    // Runs before the wake-up below, though a thread that checks the state in the meantime already
    // sees Ready.
    if (continuation) runDiscardingExceptions(continuation, outcome);
    impl_->condition.notify_all();
}

void AsyncResultControl::requireResultType(std::type_info const& type) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->valueType == nullptr || *impl_->valueType != type) {
        throw StatusCodeException(StatusCode::Code::BadTypeMismatch, "async result type mismatch");
    }
}

void* AsyncResultControl::value() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->value.get();
}

void AsyncResultControl::wait() const {
    std::unique_lock lock(impl_->mutex);
    // The predicate covers an outcome that is already Ready as well as wake-ups for other reasons,
    // such as the one sent by setContinuation.
    impl_->condition.wait(lock, [this] { return impl_->state == Ready; });
}

bool AsyncResultControl::waitFor(std::int64_t nanoseconds) const {
    using Clock = std::chrono::steady_clock;
    auto ready = [this] { return impl_->state == Ready; };
    std::unique_lock lock(impl_->mutex);
    if (ready()) return true;
    // Zero or a negative time makes this a plain poll: waitFor(0) on a pending result returns
    // false without blocking.
    if (nanoseconds <= 0) return false;
    auto const now = Clock::now();
    auto const wanted = std::chrono::nanoseconds(nanoseconds);
    if (wanted >= Clock::time_point::max() - now) {
        // A deadline past the clock's range would overflow its count: wait without one.
        impl_->condition.wait(lock, ready);
        return true;
    }
    return impl_->condition.wait_until(lock, now + wanted, ready);
}

void* AsyncResultControl::consume() {
    std::unique_lock lock(impl_->mutex);
    auto alreadyConsumed = [] {
        return StatusCodeException(StatusCode::Code::BadInvalidState, "async result was already consumed");
    };
    if (impl_->consumed) throw alreadyConsumed();
    // A hand-written loop instead of a predicate, because two things can end the wait: the outcome
    // becomes Ready, or another consumer claims it, in which case this thread has to throw and not
    // go on waiting.
    while (impl_->state != Ready) {
        impl_->condition.wait(lock);
        if (impl_->consumed) throw alreadyConsumed();
    }
    impl_->consumed = true;
    // The control keeps ownership of the outcome, so the pointer is good only as long as the
    // control lives.
    return impl_->value.get();
}

std::shared_ptr<AsyncResultControl> asyncResultCreateControl() {
    return std::allocate_shared<AsyncResultControl>(SmallObjectAllocator<AsyncResultControl>());
}

bool asyncResultIsPending(AsyncResultControl const& control) { return control.isPending(); }
bool asyncResultIsReady(AsyncResultControl const& control) { return control.isReady(); }
bool asyncResultIsCancelling(AsyncResultControl const& control) { return control.isCancelling(); }
bool asyncResultCancel(AsyncResultControl& control) { return control.cancel(); }

void asyncResultSetContinuation(AsyncResultControl& control, std::function<void(void*)> continuation) {
    control.setContinuation(std::move(continuation));
}

void asyncResultSetCancellationHandler(AsyncResultControl& control, std::function<bool()> handler) {
    control.setCancellationHandler(std::move(handler));
}

void asyncResultComplete(AsyncResultControl& control, std::shared_ptr<void> value, std::type_info const& type) {
    try {
        // The outcome has to be stored before complete(), because Ready closes it to changes and
        // lets the continuation read it immediately.
        control.setResult(std::move(value), type);
    } catch (std::system_error const&) {
        return;  // the outcome is dropped with `value`
    }
    control.complete();
}

void asyncResultWait(AsyncResultControl const& control) { control.wait(); }

bool asyncResultWaitFor(AsyncResultControl const& control, std::int64_t nanoseconds) {
    return control.waitFor(nanoseconds);
}

void* asyncResultConsume(AsyncResultControl& control) { return control.consume(); }

}  // namespace xq::detail
