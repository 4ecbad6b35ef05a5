#include "xq/types/async_result.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using xq::AsyncResult;
using xq::Error;
using xq::Result;
using xq::StatusCode;
using xq::StatusCodeException;
using xq::detail::AsyncResultCallbackContext;
using xq::detail::AsyncResultControl;

// Returning normally is recorded as a non-fatal failure, so the caller's remaining checks still
// run. An exception of another type is not caught here and escapes to the test framework.
template <typename F>
void expectThrows(F&& body, UA_StatusCode code, std::string const& message) {
    try {
        body();
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), message);
    }
}

// The producer's start: a pending control and its handle.
template <typename T>
std::pair<std::shared_ptr<AsyncResultControl>, AsyncResult<T>> start() {
    // The slot starts out as a BadWaitingForResponse error, so it holds a well-formed Result
    // before the producer has written anything.
    auto control = AsyncResultControl::create<Result<T>>(StatusCode::Code::BadWaitingForResponse);
    auto handle = control->template result<T, Error>();
    return {control, std::move(handle)};
}

// The outcome must be written before complete(), which may run the continuation at once or release
// a waiting get(), and both read the slot. The cast checks nothing, so T has to be the type the
// control was created with.
template <typename T>
void finish(AsyncResultControl& control, Result<T> outcome) {
    *static_cast<Result<T>*>(control.value()) = std::move(outcome);
    control.complete();
}

template <typename T>
AsyncResult<T> ready(Result<T> outcome) {
    // The control is born with its final outcome, so complete() only has to publish it. The local
    // pointer goes away on return and the handle alone keeps the control alive.
    auto control = AsyncResultControl::create<Result<T>>(std::move(outcome));
    auto handle = control->template result<T, Error>();
    control->complete();
    return handle;
}

TEST(AsyncResult, GetOnOneThreadReceivesWhatAnotherThreadCompletes) {
    auto [control, handle] = start<std::unique_ptr<std::string>>();
    EXPECT_FALSE(handle.isReady());
    // The init-capture copies the shared pointer, so the thread owns a share of the control for as
    // long as it runs.
    std::thread producer([control = control] {
        // The delay makes it likely that get() is already waiting when the completion arrives; the
        // expectations hold in either order.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        finish<std::unique_ptr<std::string>>(*control, std::make_unique<std::string>("answer"));
    });
    Result<std::unique_ptr<std::string>> got = handle.get();
    producer.join();
    ASSERT_TRUE(got.hasValue());
    EXPECT_EQ(*got.value(), "answer");

    // Delivered once: the outcome left the control, the handle still reports ready.
    EXPECT_TRUE(handle.isReady());
    // get() takes the outcome but leaves the handle attached, which is why the message says
    // consumed and not "no state".
    expectThrows([&handle = handle] { (void)handle.get(); }, 0x80AF0000u, "async result was already consumed");
    EXPECT_FALSE(static_cast<Result<std::unique_ptr<std::string>>*>(control->value())->hasValue());
}

TEST(AsyncResult, ContinuationRunsOnTheCompletingThreadWithTheOutcomeMovedIn) {
    auto [control, handle] = start<int>();
    std::thread::id ranOn;
    std::optional<Result<int>> got;
    // Registering detaches the handle, so the get() below finds no state. The locals captured by
    // reference stay alive for the call because the producer is joined before the test ends.
    std::move(handle).then([&](Result<int> r) {
        ranOn = std::this_thread::get_id();
        got.emplace(std::move(r));
    });
    expectThrows([&handle = handle] { (void)handle.get(); }, 0x80AF0000u, "async result has no state");

    std::thread producer([control = control] { finish<int>(*control, Result<int>(11)); });
    // The id is read before join(), since a joined std::thread reports the default id.
    std::thread::id const producerId = producer.get_id();
    producer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value(), 11);
    EXPECT_EQ(ranOn, producerId);
}

TEST(AsyncResult, ContinuationOnACompletedOperationRunsInsideOnComplete) {
    auto [control, handle] = start<void>();
    // Dispatch failed at once: the producer wrote the failure and completed.
    finish<void>(*control, Result<void>(Error(0x80AE0000u, "Dispatch failed", "Read", "")));

    bool ran = false;
    std::move(handle).onComplete([&](Result<void> r) {
        ran = true;
        // ASSERT_TRUE returns from the lambda only, so the test body still goes on to check that
        // it ran.
        ASSERT_TRUE(r.hasError());
        EXPECT_EQ(r.error().code(), 0x80AE0000u);
        EXPECT_EQ(r.error().message(), "Dispatch failed");
    });
    EXPECT_TRUE(ran);
}

TEST(AsyncResult, EmptyContinuationIsRefusedAndTheHandleStaysUsable) {
    enum Way { Then, OnComplete, NullFunctionPointer };
    for (Way way : {Then, OnComplete, NullFunctionPointer}) {
        SCOPED_TRACE(way);
        auto [control, handle] = start<int>();
        expectThrows(
            [&, &handle = handle] {
                if (way == Then)
                    std::move(handle).then({});
                else if (way == OnComplete)
                    std::move(handle).onComplete({});
                else
                    std::move(handle).then(static_cast<void (*)(Result<int>)>(nullptr));
            },
            0x80AB0000u, "async result continuation is null");
        finish<int>(*control, Result<int>(3));
        ASSERT_TRUE(handle.isReady());
        EXPECT_EQ(handle.get().value(), 3);
    }
}

TEST(AsyncResult, HandleMisuseThrowsBadInvalidState) {
    // A default-constructed handle has no control: isReady() just answers false, while the calls
    // that need a control throw.
    AsyncResult<int> empty;
    EXPECT_FALSE(empty.isReady());
    expectThrows([&] { empty.cancel(); }, 0x80AF0000u, "async result has no state");
    expectThrows([&] { (void)empty.get(); }, 0x80AF0000u, "async result has no state");
    expectThrows([&] { empty.requireControl(); }, 0x80AF0000u, "async result has no state");
    expectThrows([&] { std::move(empty).onComplete([](Result<int>) {}); }, 0x80AF0000u, "async result has no state");

    auto [control, handle] = start<int>();
    AsyncResult<int> moved = std::move(handle);
    EXPECT_FALSE(handle.isReady());
    expectThrows([&, &handle = handle] { (void)handle.get(); }, 0x80AF0000u, "async result has no state");

    // Registration detaches the handle as a move does, so the second attempt fails for want of
    // state, although the control itself is still alive.
    std::move(moved).onComplete([](Result<int>) {});
    expectThrows([&] { std::move(moved).onComplete([](Result<int>) {}); }, 0x80AF0000u, "async result has no state");
}

TEST(AsyncResult, FailedRegistrationLeavesTheHandleHoldingItsControl) {
    auto [control, handle] = start<int>();
    finish<int>(*control, Result<int>(1));
    EXPECT_EQ(handle.get().value(), 1);
    // Here the handle is still attached, so the attempt reaches the control, which refuses because
    // get() already counted as its consumer. The code equals the "no state" one; only the message
    // tells them apart.
    expectThrows([&, &handle = handle] { std::move(handle).then([](Result<int>) {}); }, 0x80AF0000u,
                 "async result already has a consumer");
    EXPECT_TRUE(handle.isReady());
    EXPECT_EQ(handle.requireControl(), control.get());
}

TEST(AsyncResult, ReadyHandleAnswersWithoutBlocking) {
    auto handle = ready<std::string>(Result<std::string>(std::string("page")));
    EXPECT_TRUE(handle.isReady());
    EXPECT_FALSE(handle.cancel()) << "nothing left to cancel";
    EXPECT_EQ(handle.get().value(), "page");

    auto failed = ready<int>(Result<int>(StatusCode::Code::BadNoContinuationPoints));
    UA_StatusCode code = 0;
    // The operation is already complete, so the lambda runs before then() returns and code can be
    // checked right away.
    std::move(failed).then([&](Result<int> r) { code = r.error().code(); });
    EXPECT_EQ(code, UA_STATUSCODE_BADNOCONTINUATIONPOINTS);
}

TEST(AsyncResult, ResultRefusesAnotherOutcomeType) {
    auto control = AsyncResultControl::create<Result<int>>(StatusCode::Code::BadWaitingForResponse);
    // The control remembers the outcome type it was created for; even unsigned int in place of int
    // is refused.
    expectThrows([&] { (void)control->result<unsigned int, Error>(); }, 0x80740000u, "async result type mismatch");
    expectThrows([&] { (void)control->result<void, Error>(); }, 0x80740000u, "async result type mismatch");
    // The extra parentheses keep the comma between the template arguments from splitting the macro
    // argument.
    EXPECT_NO_THROW(((void)control->result<int, Error>()));
}

TEST(AsyncResult, DroppedHandleCancelsNothingAndTheOutcomeDiesWithTheControl) {
    auto payload = std::make_shared<int>(1);
    // Weak pointers observe the lifetimes without extending them.
    std::weak_ptr<int> watch = payload;
    std::weak_ptr<AsyncResultControl> controlWatch;
    {
        auto [control, handle] = start<std::shared_ptr<int>>();
        controlWatch = control;
        bool cancelled = false;
        control->setCancellationHandler([&] { return cancelled = true; });
        { auto dropped = std::move(handle); }
        // Moving the payload in leaves the control's slot with the only strong reference, so watch
        // expires exactly when the control does, at the end of the scope.
        finish<std::shared_ptr<int>>(*control, Result<std::shared_ptr<int>>(std::move(payload)));
        EXPECT_FALSE(cancelled);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(controlWatch.expired());
    EXPECT_TRUE(watch.expired());
}

TEST(AsyncResult, ControlDestroyedWithoutCompletionDropsTheCallbackUncalled) {
    auto captured = std::make_shared<int>(0);
    bool called = false;
    {
        auto [control, handle] = start<int>();
        std::move(handle).onComplete([captured, &called](Result<int>) { called = true; });
    }
    EXPECT_FALSE(called);
    // A count of one shows that the stored callback, and the copy it captured, was destroyed along
    // with the control.
    EXPECT_EQ(captured.use_count(), 1);
}

// A producer in miniature, shaped like the client's: the request is handed to a worker
// ("the stack") with a callback context as user data; the worker answers on its own thread,
// or with BadRequestCancelledByClient once the control is Cancelling.
class FakeStack {
public:
    ~FakeStack() {
        {
            // Setting the flag under the mutex prevents a lost wake-up between the worker's test
            // of the predicate and its sleep. The join must follow, because the worker uses these
            // members.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Good for one request per object: assigning to worker_ while it is still joinable would
    // terminate the program.
    AsyncResult<std::string> request(std::string answer) {
        auto control = AsyncResultControl::create<Result<std::string>>(StatusCode::Code::BadWaitingForResponse);
        auto handle = control->result<std::string, Error>();
        // Both threads use this raw pointer. The worker ends with callbackFinished() and this
        // function with dispatchFinished(), and neither touches the context after its own call.
        auto* context = new AsyncResultCallbackContext(control, nullptr);
        worker_ = std::thread([this, context, answer = std::move(answer)] {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return release_ || cancel_ || stopping_; });
            // The lock is released before complete(), which may run the continuation on this
            // thread; a continuation that called answer() would otherwise deadlock.
            lock.unlock();
            auto& control = *context->control();
            auto* outcome = static_cast<Result<std::string>*>(control.value());
            // The control's state decides, not cancel_, so a wake-up through release_ or stopping_
            // without a cancel delivers the normal answer.
            if (control.isCancelling())
                *outcome = Result<std::string>(StatusCode::Code::BadRequestCancelledByClient);
            else
                *outcome = Result<std::string>(answer);
            control.complete();
            context->callbackFinished();
        });
        // Installed before the handle is returned, so a caller's cancel() cannot come too early.
        // It captures this, so the stack must outlive any cancel.
        control->setCancellationHandler([this] {
            {
                std::lock_guard lock(mutex_);
                cancel_ = true;
            }
            wake_.notify_all();
            return true;
        });
        context->dispatchFinished();
        return handle;
    }

    void answer() {
        {
            // release_ is never reset, so an answer given before the worker starts waiting is not
            // lost: the wait then returns at once.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool release_ = false, cancel_ = false, stopping_ = false;
    std::thread worker_;
};

TEST(AsyncResult, CancelReachesTheProducerWhichCompletesWithCancelledByClient) {
    FakeStack stack;
    auto handle = stack.request("late answer");
    EXPECT_TRUE(handle.cancel());
    auto outcome = handle.get();
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(outcome.error().code(), 0x802C0000u);
    EXPECT_FALSE(handle.cancel()) << "completed operations cannot be cancelled";
}

TEST(AsyncResult, ProducerAnswerReachesTheContinuation) {
    std::promise<std::string> delivered;
    // Declared after the promise and therefore destroyed first, which joins the worker before the
    // promise it fulfils goes away.
    FakeStack stack;
    stack.request("answer").then([&](Result<std::string> r) { delivered.set_value(r.value()); });
    stack.answer();
    auto future = delivered.get_future();
    // The time limit turns a lost completion into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), "answer");
}

}  // namespace
