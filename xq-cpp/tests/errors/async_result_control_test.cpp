/*
 * Exercises the shared state behind asynchronous results: a control starts pending, may turn to
 * cancelling, and ends ready, when its outcome goes to a single consumer, either a continuation or
 * a `consume()` call. The later tests cover two helpers around it. The callback context holds a
 * reference to the control until both the dispatching call and the callback have finished, and the
 * chain cancellation passes a cancel request to whichever stage is current. Where the order of two
 * threads matters, the tests repeat the race over many rounds.
 */
#include "xq/types/detail/async_chain_cancellation.hpp"
#include "xq/types/detail/async_result_callback_context.hpp"
#include "xq/types/detail/async_result_control.hpp"

#include "xq/types/result.hpp"
#include "xq/types/status_code_exception.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace xq::detail;
using xq::StatusCodeException;
using Outcome = xq::Result<int>;

// The control already stores an error outcome with the given code, so completing it without
// storing anything else delivers that error.
std::shared_ptr<AsyncResultControl> pendingControl() {
    return AsyncResultControl::create<Outcome>(xq::StatusCode::Code::BadWaitingForResponse);
}

// Compares the code and the exact message. An exception of another type is not caught here and
// fails the test by escaping from it.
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

TEST(AsyncResultControl, ContinuationRunsOnceOnTheFirstCompletionWithTheOutcome) {
    auto control = pendingControl();
    int calls = 0;
    int seen = 0;
    control->setContinuation([&](void* outcome) {
        ++calls;
        seen = static_cast<Outcome*>(outcome)->value();
    });
    *static_cast<Outcome*>(control->value()) = Outcome(42);
    // Writing through `value()` changes the stored outcome but not the state; only completing
    // makes it visible to a consumer.
    EXPECT_TRUE(control->isPending());
    control->complete();
    // A repeated completion is harmless: it neither throws nor runs the continuation again.
    control->complete();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 42);
    EXPECT_TRUE(control->isReady());
}

TEST(AsyncResultControl, CancelCallsTheHandlerOnlyWhilePendingWithAHandler) {
    int handlerCalls = 0;
    // The handler's return value decides the next state: false puts the control back to pending,
    // true leaves it cancelling. The counter is shared by the controls below, so each total also
    // proves that the earlier ones did not ask.
    auto refusing = [&] {
        ++handlerCalls;
        return false;
    };

    auto noHandler = pendingControl();
    EXPECT_FALSE(noHandler->cancel());
    EXPECT_TRUE(noHandler->isPending());

    auto ready = pendingControl();
    ready->setCancellationHandler(refusing);
    ready->complete();
    EXPECT_FALSE(ready->cancel());

    // Refused: back to Pending, and a later cancel asks again.
    auto pending = pendingControl();
    pending->setCancellationHandler(refusing);
    EXPECT_FALSE(pending->cancel());
    EXPECT_TRUE(pending->isPending());
    EXPECT_FALSE(pending->cancel());
    // Both calls come from `pending`; the control without a handler and the completed one added
    // none.
    EXPECT_EQ(handlerCalls, 2);

    // Accepted: Cancelling until the producer completes; a second cancel does not ask.
    auto accepting = pendingControl();
    accepting->setCancellationHandler([&] {
        ++handlerCalls;
        return true;
    });
    EXPECT_TRUE(accepting->cancel());
    EXPECT_TRUE(accepting->isCancelling());
    EXPECT_FALSE(accepting->cancel());
    EXPECT_EQ(handlerCalls, 3);
    // An accepted cancellation does not finish the result by itself; the producer still has to
    // complete it.
    accepting->complete();
    EXPECT_TRUE(accepting->isReady());
}

TEST(AsyncResultControl, ThrowingHandlerReachesTheCallerAndLeavesThePendingState) {
    auto control = pendingControl();
    control->setCancellationHandler([]() -> bool { throw std::runtime_error("refused loudly"); });
    // The exception passes through `cancel()`, and the control must not stay cancelling, or later
    // cancel requests would be refused without asking.
    EXPECT_THROW(control->cancel(), std::runtime_error);
    EXPECT_TRUE(control->isPending());
}

TEST(AsyncResultControl, CompletionDuringTheHandlerStaysReady) {
    // The handler re-enters the control (no lock is held while it runs) and completes it,
    // as a producer on another thread might while the handler is still deciding.
    auto control = pendingControl();
    // A raw pointer is captured because a shared one would make the control own itself through its
    // handler. Returning false after completing tests that the refusal does not set the state from
    // ready back to pending.
    control->setCancellationHandler([raw = control.get()] {
        raw->complete();
        return false;
    });
    EXPECT_FALSE(control->cancel());
    EXPECT_TRUE(control->isReady());
}

TEST(AsyncResultControl, HandlerGivenWhenNotPendingIsDroppedAndReleased) {
    // The use count shows whether a handler was kept: each lambda holds a copy of the token, and
    // the count returns to 1 only when both lambdas are destroyed.
    auto token = std::make_shared<int>(0);
    auto ready = pendingControl();
    ready->complete();
    ready->setCancellationHandler([token] { return true; });

    auto cancelling = pendingControl();
    cancelling->setCancellationHandler([] { return true; });
    ASSERT_TRUE(cancelling->cancel());
    // The cancellation was already accepted, so a new handler could never be asked and is released
    // at once.
    cancelling->setCancellationHandler([token] { return true; });

    EXPECT_EQ(token.use_count(), 1) << "neither control kept the handler";
    EXPECT_FALSE(ready->cancel());
}

TEST(AsyncResultControl, ContinuationOnAReadyControlRunsAtOnceOnTheCallingThread) {
    auto control = pendingControl();
    control->complete();
    std::thread::id ranOn;
    control->setContinuation([&](void* outcome) {
        ranOn = std::this_thread::get_id();
        // This is the numeric form of BadWaitingForResponse, the code `pendingControl` stored,
        // since nothing replaced the outcome.
        EXPECT_EQ(static_cast<Outcome*>(outcome)->error().code(), 0x80B20000u);
        // The control has to swallow this exception; if it left `setContinuation`, the test would
        // fail.
        throw std::runtime_error("discarded");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(AsyncResultControl, OnlyOneConsumerEverClaimsTheOutcome) {
    auto continued = pendingControl();
    // An empty continuation is refused before it claims the outcome, which is why the next
    // registration still succeeds.
    expectThrows([&] { continued->setContinuation({}); }, 0x80AB0000u, "async result continuation is null");
    continued->setContinuation([](void*) {});
    expectThrows([&] { continued->setContinuation([](void*) {}); }, 0x80AF0000u, "async result already has a consumer");
    continued->complete();
    // The continuation took the outcome on completion, so a direct consumer comes too late. The
    // rest of the test checks the opposite order.
    expectThrows([&] { continued->consume(); }, 0x80AF0000u, "async result was already consumed");

    auto consumed = pendingControl();
    consumed->complete();
    // `consume()` hands out the stored outcome itself, not a copy.
    EXPECT_EQ(consumed->consume(), consumed->value());
    expectThrows([&] { consumed->consume(); }, 0x80AF0000u, "async result was already consumed");
    expectThrows([&] { consumed->setContinuation([](void*) {}); }, 0x80AF0000u, "async result already has a consumer");
}

TEST(AsyncResultControl, BlockedConsumerLearnsOfALaterContinuation) {
    auto control = pendingControl();
    std::atomic<bool> threw{false};
    std::thread waiter([&] {
        try {
            control->consume();
        } catch (StatusCodeException const& e) {
            threw = e.message() == "async result was already consumed";
        }
    });
    // Give the waiter time to block; the outcome holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Registering claims the outcome, so it must also wake the blocked waiter: nobody completes
    // this control, and the join would otherwise hang. If the waiter starts late, it finds the
    // claim already made and throws the same exception.
    control->setContinuation([](void*) {});
    waiter.join();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(control->isPending());
}

TEST(AsyncResultControl, WaitForReturnsReadinessAndWakesOnCompletion) {
    auto control = pendingControl();
    // The limit is in nanoseconds. Zero and negative limits only ask whether the control is ready,
    // without waiting.
    EXPECT_FALSE(control->waitFor(0));
    EXPECT_FALSE(control->waitFor(-5));
    EXPECT_FALSE(control->waitFor(1'000'000));  // 1 ms, nobody completes

    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        control->complete();
    });
    // A limit past the clock's range must not overflow into a deadline in the past.
    EXPECT_TRUE(control->waitFor(INT64_MAX));
    producer.join();
    EXPECT_TRUE(control->waitFor(0));
    // On a ready control this returns at once; no further completion is coming to wake it.
    control->wait();
}

TEST(AsyncResultControl, RequireResultTypeComparesTheExactStoredType) {
    // A control made without an outcome has no stored type, so even the type used everywhere else
    // here does not match, and its value is null.
    auto bare = asyncResultCreateControl();
    expectThrows([&] { bare->requireResultType(typeid(Outcome)); }, 0x80740000u, "async result type mismatch");
    EXPECT_EQ(bare->value(), nullptr);

    auto typed = pendingControl();
    EXPECT_NO_THROW(typed->requireResultType(typeid(Outcome)));
    // The comparison takes the type as it is: a Result of unsigned int is refused although its
    // value has the same size as an int.
    EXPECT_THROW(typed->requireResultType(typeid(xq::Result<unsigned int>)), StatusCodeException);
    EXPECT_THROW(typed->requireResultType(typeid(int)), StatusCodeException);
}

TEST(AsyncResultControl, CreateFromAGoodCodeLeavesNoControl) {
    // The initial outcome is an error, and Good is not an error code, so creation throws instead
    // of returning a control.
    EXPECT_THROW(AsyncResultControl::create<Outcome>(xq::StatusCode::Code::Good), StatusCodeException);
}

TEST(AsyncResultControl, DestroyedUncompletedControlReleasesItsContinuationUncalled) {
    auto captured = std::make_shared<int>(0);
    bool called = false;
    {
        auto control = pendingControl();
        control->setContinuation([captured, &called](void*) { called = true; });
        control->setCancellationHandler([captured] { return true; });
        // The three owners are the local pointer, the continuation and the cancellation handler.
        // Leaving the scope must release the last two.
        EXPECT_EQ(captured.use_count(), 3);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(AsyncResultControl, OutcomeStoredAfterCompletionIsRefused) {
    // A consumer may be reading the delivered outcome; replacing it would free it under them.
    auto control = pendingControl();
    control->complete();
    void* delivered = control->consume();
    // The late outcome of 7 is dropped silently. The pointer comparison shows that the storage was
    // not replaced, and the error check that it was not overwritten in place.
    asyncResultComplete(*control, std::make_shared<Outcome>(7), typeid(Outcome));
    EXPECT_EQ(control->value(), delivered);
    EXPECT_TRUE(static_cast<Outcome*>(delivered)->hasError());
}

TEST(AsyncResultControl, FreeFunctionsForwardToTheControl) {
    auto control = asyncResultCreateControl();
    EXPECT_TRUE(asyncResultIsPending(*control));
    // The control begins without any outcome; `asyncResultComplete` supplies the value and its
    // type together. It is cancelling by then, so the test also shows that a continuation can be
    // registered in that state and that a producer may still finish with a success.
    asyncResultSetCancellationHandler(*control, [] { return true; });
    EXPECT_TRUE(asyncResultCancel(*control));
    EXPECT_TRUE(asyncResultIsCancelling(*control));
    int seen = 0;
    asyncResultSetContinuation(*control, [&](void* v) { seen = static_cast<Outcome*>(v)->value(); });
    asyncResultComplete(*control, std::make_shared<Outcome>(5), typeid(Outcome));
    EXPECT_EQ(seen, 5);
    EXPECT_TRUE(asyncResultIsReady(*control));
    EXPECT_TRUE(asyncResultWaitFor(*control, 0));
    asyncResultWait(*control);
}

// Completion on one thread racing registration on another: the continuation runs exactly
// once, never twice and never not at all.
TEST(AsyncResultControl, RacingCompletionAndRegistrationRunTheContinuationOnce) {
    int registeredFirst = 0;
    std::atomic<int> headStart{0};
    for (int round = 0; round < 2000; ++round) {
        auto control = pendingControl();
        std::atomic<int> calls{0};
        std::atomic<bool> waiting{false};
        std::atomic<bool> go{false};
        std::thread producer([&] {
            waiting = true;
            while (!go) {}
            control->complete();
        });
        // Waiting until the producer runs keeps the cost of starting a thread out of the race,
        // which begins when `go` is set.
        while (!waiting) {}
        go = true;
        // Vary the head start so that both orders, and the close calls between, occur.
        for (int spin = 0; spin < (round % 50) * 40; ++spin) {
            // The atomic keeps the loop from being removed as dead code. The head start grows from
            // 0 to 1960 steps and repeats every 50 rounds; round 53, for example, takes 3 * 40 =
            // 120.
            headStart.fetch_add(1, std::memory_order_relaxed);
        }
        // Only an estimate of the order, since the completion can still fall between this check
        // and the registration.
        if (control->isPending()) ++registeredFirst;
        control->setContinuation([&](void*) { ++calls; });
        // The join comes before the count is checked, because the continuation may still be
        // running on the producer's thread.
        producer.join();
        ASSERT_EQ(calls, 1) << "round " << round;
    }
    // Both orders must have been exercised for the test to mean anything.
    EXPECT_GT(registeredFirst, 0);
    EXPECT_LT(registeredFirst, 2000);
}

TEST(AsyncResultControl, RacingCancelAndCompletionEndReady) {
    for (int round = 0; round < 1000; ++round) {
        auto control = pendingControl();
        control->setCancellationHandler([] { return false; });
        std::thread producer([&] { control->complete(); });
        // The result is ignored because it is false in either order: the handler refuses, or the
        // control is already ready. What matters is that the refusal never overwrites the ready
        // state.
        control->cancel();
        producer.join();
        ASSERT_TRUE(control->isReady()) << "round " << round;
    }
}

// ---- callback context ----

TEST(AsyncResultCallbackContext, FreedByWhicheverFinishingCallComesLast) {
    enum Order { CallbackThenDispatch, DispatchThenCallback, DispatchFailed };
    for (Order order : {CallbackThenDispatch, DispatchThenCallback, DispatchFailed}) {
        SCOPED_TRACE(order);
        auto control = pendingControl();
        int userData = 0;
        // The context deletes itself, so it is created with new and must not be touched after its
        // last finishing call. It shares ownership of the control, which makes the use count show
        // whether it still exists: 2 while alive, 1 once freed.
        auto* context = new AsyncResultCallbackContext(control, &userData);
        EXPECT_EQ(context->control(), control);
        EXPECT_EQ(context->userContext(), &userData);
        EXPECT_EQ(control.use_count(), 2);
        switch (order) {
            case CallbackThenDispatch:
                context->callbackFinished();
                EXPECT_EQ(control.use_count(), 2) << "freed before dispatching finished";
                context->dispatchFinished();
                break;
            case DispatchThenCallback:
                context->dispatchFinished();
                EXPECT_EQ(control.use_count(), 2) << "freed before the callback finished";
                context->callbackFinished();
                break;
            // When dispatching fails no callback will follow, so this single call has to free the
            // context.
            case DispatchFailed: context->dispatchFailed(); break;
        }
        EXPECT_EQ(control.use_count(), 1) << "context not freed (a leak shows under ASan)";
    }
}

TEST(AsyncResultCallbackContext, CallbackOnAnotherThreadDuringDispatch) {
    for (int round = 0; round < 500; ++round) {
        auto control = pendingControl();
        auto* context = new AsyncResultCallbackContext(control, nullptr);
        // The thread plays the stack calling back before the dispatching call has returned. Each
        // side makes exactly one finishing call and leaves the context alone afterwards, as the
        // other side may already have freed it.
        std::thread stack([context] {
            context->control()->complete();
            context->callbackFinished();
        });
        context->dispatchFinished();
        // Either thread may be the one that frees the context, so the use count is settled only
        // after the join.
        stack.join();
        ASSERT_EQ(control.use_count(), 1);
        ASSERT_TRUE(control->isReady());
    }
}

// ---- chain cancellation ----

std::shared_ptr<AsyncResultControl> stage(int& handlerCalls, bool accept) {
    auto control = pendingControl();
    // The counter is captured by reference, so several stages can share one, and it has to outlive
    // them.
    control->setCancellationHandler([&handlerCalls, accept] {
        ++handlerCalls;
        return accept;
    });
    return control;
}

TEST(AsyncChainCancellation, RequestWithoutAStageWaitsForTheNextOne) {
    auto chain = asyncChainCancellationCreate(nullptr);
    // With no stage to ask, the request is accepted and remembered. Activating a stage then
    // cancels it at once, which is why its handler has run before anyone cancels it directly.
    EXPECT_TRUE(asyncChainCancellationCancel(*chain));
    EXPECT_FALSE(asyncChainCancellationCancel(*chain)) << "a request is already in force";

    int calls = 0;
    auto next = stage(calls, true);
    asyncChainCancellationActivate(*chain, next);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(next->isCancelling());
}

TEST(AsyncChainCancellation, RefusedByTheCurrentStageClearsTheRequest) {
    int calls = 0;
    auto first = stage(calls, false);
    auto chain = asyncChainCancellationCreate(first);
    // A refusal must drop the request. If it stayed in force, the second call would return without
    // asking the stage, and the next stage would be cancelled on activation.
    EXPECT_FALSE(asyncChainCancellationCancel(*chain));
    EXPECT_FALSE(asyncChainCancellationCancel(*chain));
    EXPECT_EQ(calls, 2) << "the second request tried again";

    auto accepting = stage(calls, true);
    asyncChainCancellationActivate(*chain, accepting);
    EXPECT_EQ(calls, 2) << "no request in force, nothing cancelled on activation";
    EXPECT_TRUE(asyncChainCancellationCancel(*chain));
    EXPECT_EQ(calls, 3);
}

TEST(AsyncChainCancellation, CompletedChainCancelsNothing) {
    int calls = 0;
    auto first = stage(calls, true);
    auto chain = asyncChainCancellationCreate(first);
    // Completing ends the chain for good: it lets go of the current stage, refuses later requests
    // and leaves a stage activated afterwards untouched, even though that stage would accept a
    // cancellation.
    asyncChainCancellationComplete(*chain);
    EXPECT_EQ(first.use_count(), 1) << "the chain released its stage";
    EXPECT_FALSE(asyncChainCancellationCancel(*chain));
    EXPECT_FALSE(asyncChainCancellationCancel(*chain));

    auto late = stage(calls, true);
    asyncChainCancellationActivate(*chain, late);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(late->isPending());
}

}  // namespace
