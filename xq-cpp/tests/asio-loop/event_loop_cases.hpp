/*
 * Exercises an asio-backed UA_EventLoop through its C function pointers, in one suite typed on the
 * asio flavour. The fixture makes a loop on its own io_context; cases start it, queue timers,
 * delayed callbacks or event sources, and then pump the context with runUntil or runFor, or call
 * the loop's own run. Callbacks record into test-local counters and vectors, which the cases read
 * after pumping. A stop may get no further than STOPPING while work is pending, so the context has
 * to be pumped until STOPPED before free is accepted.
 */
#pragma once
// The asio event loop on its own: lifecycle, run, timers, delayed callbacks, sources and free.

#include "asio_loop_test_support.hpp"

#include <cmath>
#include <limits>
#include <memory>

namespace xq::test {
namespace {

// Each case begins with a fresh loop that has not been started. A case that frees the loop itself
// must set loop to null, or TearDown would free it a second time.
template <class Flavour>
class AsioEventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = Flavour::create(io, kNoSources);
        ASSERT_NE(loop, nullptr);
    }
    // Free is refused while the loop is started or stopping, so a started loop is stopped and the
    // context pumped first. A loop that was never started skips the stop and is freed directly.
    void TearDown() override {
        if (!loop) return;
        if (loop->state == UA_EVENTLOOPSTATE_STARTED) loop->stop(loop);
        // Waiting for "not STOPPING" instead of "STOPPED" lets a fresh loop through at once, since
        // it never reaches the stopped state.
        runUntil(io, [&] { return loop->state != UA_EVENTLOOPSTATE_STOPPING; });
        EXPECT_EQ(loop->free(loop), UA_STATUSCODE_GOOD);
        loop = nullptr;
    }

    typename Flavour::IoContext io;
    UA_EventLoop* loop = nullptr;
};

TYPED_TEST_SUITE_P(AsioEventLoopTest);

// Serves as the application pointer of a timer. The count goes up before action runs, so an action
// can recognise its first call by calls == 1. The loop holds a raw pointer, so a Counter must stay
// alive for as long as its timer can still fire.
struct Counter {
    int calls = 0;
    std::function<void()> action;
    static void call(void* application, void*) {
        auto& self = *static_cast<Counter*>(application);
        ++self.calls;
        if (self.action) self.action();
    }
};

TYPED_TEST_P(AsioEventLoopTest, RunFollowsTheLoopState) {
    UA_EventLoop* el = this->loop;
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_BADINTERNALERROR);  // fresh
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STARTED);
    EXPECT_EQ(el->start(el), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(el->free(el), UA_STATUSCODE_BADINTERNALERROR);

    // The 250 ms limit lies between an immediate return and the 500 ms timeout, so a run that sat
    // out its timeout on an idle loop would fail here.
    auto const before = std::chrono::steady_clock::now();
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_GOOD);
    EXPECT_EQ(el->run(el, 500), UA_STATUSCODE_GOOD);  // idle: returns long before the timeout
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));

    el->stop(el);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED);  // nothing was pending
    Counter counter;
    // The timer is due immediately, so a run that still served timers in the stopped state would
    // show up as one call.
    el->addTimedCallback(el, Counter::call, &counter, nullptr, el->dateTime_nowMonotonic(el), nullptr);
    EXPECT_EQ(el->run(el, 50), UA_STATUSCODE_GOOD);  // stopped: runs nothing
    EXPECT_EQ(counter.calls, 0);
}

TYPED_TEST_P(AsioEventLoopTest, StartRestartsAnIoContextTheCallerStopped) {
    UA_EventLoop* el = this->loop;
    // A stopped asio context runs no handlers until it is restarted. Start has to do that, or the
    // cyclic timer below would never fire.
    this->io.stop();
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(this->io.stopped());
    Counter counter;
    el->addCyclicCallback(el, Counter::call, &counter, nullptr, 1, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME,
                          nullptr);
    EXPECT_TRUE(runUntil(this->io, [&] { return counter.calls >= 3; }));
}

TYPED_TEST_P(AsioEventLoopTest, RefusesBadIntervalsAndUnknownTimers) {
    UA_EventLoop* el = this->loop;
    Counter counter;
    // NaN has its own place in the list because every ordered comparison with it is false: a plain
    // "interval < 0" test would let it through.
    for (double interval : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(el->addCyclicCallback(el, Counter::call, &counter, nullptr, interval, nullptr,
                                        UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME, nullptr),
                  UA_STATUSCODE_BADINVALIDARGUMENT);
    }
    UA_UInt64 id = 0;
    ASSERT_EQ(el->addCyclicCallback(el, Counter::call, &counter, nullptr, 1000, nullptr,
                                    UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME, &id),
              UA_STATUSCODE_GOOD);
    // The three refused timers above took no number, so the first accepted one gets id 1.
    EXPECT_EQ(id, 1u);
    // The id is valid here and only the interval is bad, yet modify answers BADNOTFOUND, where add
    // answers BADINVALIDARGUMENT for the same mistake.
    EXPECT_EQ(el->modifyCyclicCallback(el, id, -5, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME),
              UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(el->modifyCyclicCallback(el, 99, 10, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME),
              UA_STATUSCODE_BADNOTFOUND);
    el->removeCyclicCallback(el, 99);                                                   // ignored
    // UA_DateTime counts in steps of 100 ns, so 1000 ms are 10,000,000 steps. Asking for more than
    // 9,000,000 leaves 100 ms for the calls made since the timer was added.
    EXPECT_EQ(el->nextCyclicTime(el) - el->dateTime_nowMonotonic(el) > 9000000, true);  // about 1 s away
    el->removeCyclicCallback(el, id);
    EXPECT_EQ(el->nextCyclicTime(el), std::numeric_limits<UA_DateTime>::max());

    // An interval beyond the clock's range is due at the end of time, not at once.
    ASSERT_EQ(el->addCyclicCallback(el, Counter::call, &counter, nullptr, 1e300, nullptr,
                                    UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME, &id),
              UA_STATUSCODE_GOOD);
    // 1e300 ms does not fit a 64-bit UA_DateTime, whose maximum is about 9.2e18, so the due time
    // is held at that maximum. The same value is returned when there is no timer at all, as
    // checked above.
    EXPECT_EQ(el->nextCyclicTime(el), std::numeric_limits<UA_DateTime>::max());
    runFor(this->io, 20);
    EXPECT_EQ(counter.calls, 0);
}

TYPED_TEST_P(AsioEventLoopTest, TimerIdsGrowAcrossStopAndStartAndStopInvalidatesThem) {
    UA_EventLoop* el = this->loop;
    Counter counter;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    UA_UInt64 first = 0, second = 0;
    el->addCyclicCallback(el, Counter::call, &counter, nullptr, 5, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME,
                          &first);
    el->stop(el);
    ASSERT_TRUE(runUntil(this->io, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(el->modifyCyclicCallback(el, first, 10, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME),
              UA_STATUSCODE_BADNOTFOUND);
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    el->addCyclicCallback(el, Counter::call, &counter, nullptr, 5, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME,
                          &second);
    // The id counter survives the stop although the timers do not: first is 1 and second is 2. An
    // id kept from before the stop therefore cannot hit a newer timer by accident.
    EXPECT_EQ(second, first + 1);
}

TYPED_TEST_P(AsioEventLoopTest, OneShotTimerIsGoneWhileItsCallbackRuns) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    Counter counter;
    UA_UInt64 id = 0;
    UA_StatusCode modifyInside = UA_STATUSCODE_GOOD;
    // By the time the callback runs, the one-shot has already left the loop's timers. Modify must
    // report that it finds nothing, and remove must tolerate the missing id.
    counter.action = [&] {
        modifyInside = el->modifyCyclicCallback(el, id, 1, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME);
        el->removeCyclicCallback(el, id);
    };
    // 20000 steps of 100 ns put the timer 2 ms ahead, which leaves time for id to be set before
    // the callback uses it.
    ASSERT_EQ(el->addTimedCallback(el, Counter::call, &counter, nullptr, el->dateTime_nowMonotonic(el) + 20000, &id),
              UA_STATUSCODE_GOOD);
    EXPECT_TRUE(runUntil(this->io, [&] { return counter.calls == 1; }));
    // The extra 30 ms would expose a second firing, for instance if the modify with its 1 ms
    // interval had armed the timer again.
    runFor(this->io, 30);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(modifyInside, UA_STATUSCODE_BADNOTFOUND);
}

TYPED_TEST_P(AsioEventLoopTest, TimerRemovedOrModifiedInsideItsCallbackIsNotRescheduledByTheOldCompletion) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    Counter removed, modified;
    UA_UInt64 removedId = 0, modifiedId = 0;
    removed.action = [&] { el->removeCyclicCallback(el, removedId); };
    modified.action = [&] {
        // Only the first call changes the interval, so a reschedule by the old completion would be
        // seen as a second call and not be hidden by another modify.
        if (modified.calls == 1)
            el->modifyCyclicCallback(el, modifiedId, 60000, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME);
    };
    el->addCyclicCallback(el, Counter::call, &removed, nullptr, 2, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME,
                          &removedId);
    el->addCyclicCallback(el, Counter::call, &modified, nullptr, 2, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME,
                          &modifiedId);
    // With a 2 ms interval, 60 ms have room for about thirty firings, so a timer that was wrongly
    // rescheduled would be called far more than once.
    runFor(this->io, 60);
    EXPECT_EQ(removed.calls, 1);
    EXPECT_EQ(modified.calls, 1);  // next run a minute away
}

TYPED_TEST_P(AsioEventLoopTest, SlowBaseTimeTimerSkipsMissedPeriodsAndKeepsItsPhase) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    UA_DateTime base = el->dateTime_nowMonotonic(el);
    Counter slow;
    UA_DateTime endOfFirstCall = 0;
    slow.action = [&] {
        // Only the first call is slow. It overruns several 10 ms periods, and the time at which it
        // ended is the reference for the next due time.
        if (slow.calls == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(35));
            endOfFirstCall = el->dateTime_nowMonotonic(el);
        }
    };
    constexpr UA_DateTime kInterval = 10 * UA_DATETIME_MSEC;
    el->addCyclicCallback(el, Counter::call, &slow, nullptr, 10, &base, UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME,
                          nullptr);
    ASSERT_TRUE(runUntil(this->io, [&] { return slow.calls >= 1; }));
    UA_DateTime const next = el->nextCyclicTime(el);
    // With base at 0, the first call starts at about 10 ms and ends at about 45 ms. The periods at
    // 20, 30 and 40 ms are skipped without catching up, and the next is 50 ms: after the end, at
    // most one interval later, and still a whole multiple of 10 ms from base.
    EXPECT_GT(next, endOfFirstCall);
    EXPECT_LE(next, endOfFirstCall + kInterval);
    EXPECT_EQ((next - base) % kInterval, 0);
}

TYPED_TEST_P(AsioEventLoopTest, CurrentTimeTimerIsDueOneIntervalAfterItsCallbackFinished) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    Counter slow;
    UA_DateTime endOfCall = 0;
    slow.action = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        endOfCall = el->dateTime_nowMonotonic(el);
    };
    el->addCyclicCallback(el, Counter::call, &slow, nullptr, 10, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME,
                          nullptr);
    ASSERT_TRUE(runUntil(this->io, [&] { return slow.calls >= 1; }));
    UA_DateTime const next = el->nextCyclicTime(el);
    // The interval counts from the end of the callback. A callback that begins at 0 and sleeps 25
    // ms is next due at about 35 ms; counting from its beginning would give 10 ms, which is
    // already past. The 2 ms of slack cover the gap between the callback's clock reading and the
    // loop's own.
    EXPECT_GE(next, endOfCall + 10 * UA_DATETIME_MSEC);
    EXPECT_LT(next, endOfCall + 12 * UA_DATETIME_MSEC);
}

// One delayed callback that appends its tag to a shared vector and then runs its action. The
// record stores this as its application pointer, so the object must be neither copied nor moved
// once it is built, and must live until its callback has run or been removed.
struct Delayed {
    UA_DelayedCallback record{};
    std::vector<int>* order = nullptr;
    int tag = 0;
    std::function<void()> action;
    Delayed(std::vector<int>& o, int t) : order(&o), tag(t) {
        record.callback = [](void* application, void*) {
            auto& self = *static_cast<Delayed*>(application);
            self.order->push_back(self.tag);
            if (self.action) self.action();
        };
        record.application = this;
    }
};

TYPED_TEST_P(AsioEventLoopTest, DelayedCallbacksRunInOrderAndWaitForStart) {
    UA_EventLoop* el = this->loop;
    std::vector<int> order;
    Delayed first(order, 1), second(order, 2), nested(order, 3), removed(order, 4);
    // The first callback queues nested while the queue is being worked through. It lands behind
    // second, which is why the expected order is 1, 2, 3.
    first.action = [&] { el->addDelayedCallback(el, &nested.record); };
    el->addDelayedCallback(el, &first.record);
    el->addDelayedCallback(el, &removed.record);
    el->addDelayedCallback(el, &second.record);
    el->addDelayedCallback(el, &removed.record);
    el->removeDelayedCallback(el, &removed.record);  // every queued copy
    UA_DateTime const before = el->dateTime_nowMonotonic(el);
    // With delayed callbacks waiting, the next due time is simply the current time, so it has to
    // fall between the clock readings taken before and after the call.
    UA_DateTime const next = el->nextCyclicTime(el);
    EXPECT_GE(next, before);  // something is due now
    EXPECT_LE(next, el->dateTime_nowMonotonic(el));
    runFor(this->io, 20);
    EXPECT_TRUE(order.empty());  // fresh: waits for start
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(this->io, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST_P(AsioEventLoopTest, DelayedCallbacksQueuedAtStopStillRun) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    std::vector<int> order;
    Delayed release(order, 7);
    // The record is still queued when stop is called. The loop has to run it before it reports
    // STOPPED, because such callbacks often release memory.
    el->addDelayedCallback(el, &release.record);
    el->stop(el);
    ASSERT_TRUE(runUntil(this->io, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(order, std::vector<int>{7});
    Delayed late(order, 8);
    el->addDelayedCallback(el, &late.record);  // stopped: free runs it
    EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    // The loop is gone, so TearDown must find null here.
    this->loop = nullptr;
    EXPECT_EQ(order, (std::vector<int>{7, 8}));
}

TYPED_TEST_P(AsioEventLoopTest, RunFromInsideALoopCallbackNeitherBlocksNorNests) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    Counter inner;
    Counter outer;
    UA_StatusCode nested = UA_STATUSCODE_GOOD;
    // The 1000 ms timeout makes a nested run that waits clearly visible in the elapsed time.
    outer.action = [&] { nested = el->run(el, 1000); };
    el->addTimedCallback(el, Counter::call, &outer, nullptr, el->dateTime_nowMonotonic(el), nullptr);
    // Driven by the stack's own run: the nested call finds a run in progress.
    auto const before = std::chrono::steady_clock::now();
    while (outer.calls == 0 && std::chrono::steady_clock::now() - before < std::chrono::seconds(5)) el->run(el, 20);
    // nested started out as GOOD, so the error can only come from the inner call: a run that is
    // already in progress refuses another one.
    EXPECT_EQ(nested, UA_STATUSCODE_BADINTERNALERROR);
    // Driven by the caller's io_context: run inside a strand handler polls once, never waits.
    outer.calls = 0;
    // This value is neither of the two results expected from run, so the check below proves that
    // the nested call was made again.
    nested = UA_STATUSCODE_BADUNEXPECTEDERROR;
    el->addTimedCallback(el, Counter::call, &outer, nullptr, el->dateTime_nowMonotonic(el), nullptr);
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil(this->io, [&] { return outer.calls == 1; }));
    EXPECT_EQ(nested, UA_STATUSCODE_GOOD);
    // 900 ms is less than the nested timeout of 1000 ms, so a nested run that waited would break
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TYPED_TEST_P(AsioEventLoopTest, EventSourceRegistrationChecksStates) {
    UA_EventLoop* el = this->loop;
    UA_EventSource source{};
    source.name = UA_STRING(const_cast<char*>("test source"));
    source.start = [](UA_EventSource* es) -> UA_StatusCode {
        es->state = UA_EVENTSOURCESTATE_STARTED;
        return UA_STATUSCODE_GOOD;
    };
    // Leaving the source in STOPPING keeps the loop from finishing its own stop until the test
    // moves the source on by hand.
    source.stop = [](UA_EventSource* es) { es->state = UA_EVENTSOURCESTATE_STOPPING; };  // finishes later
    source.free = [](UA_EventSource*) -> UA_StatusCode { return UA_STATUSCODE_GOOD; };
    EXPECT_EQ(el->registerEventSource(el, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(el->deregisterEventSource(el, &source), UA_STATUSCODE_BADINTERNALERROR);  // fresh
    ASSERT_EQ(el->registerEventSource(el, &source), UA_STATUSCODE_GOOD);
    EXPECT_EQ(el->registerEventSource(el, &source), UA_STATUSCODE_BADINTERNALERROR);  // not fresh

    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STARTED);
    EXPECT_EQ(el->deregisterEventSource(el, &source), UA_STATUSCODE_BADINTERNALERROR);  // started
    el->stop(el);
    runFor(this->io, 20);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPING);  // the source has not finished
    EXPECT_EQ(el->free(el), UA_STATUSCODE_BADINTERNALERROR);
    // The loop reads the state of its sources, so the change is made under the loop's lock.
    el->lock(el);
    source.state = UA_EVENTSOURCESTATE_STOPPED;
    el->unlock(el);
    EXPECT_EQ(el->run(el, 10), UA_STATUSCODE_GOOD);  // the end of a run completes the stop
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED);

    typename TypeParam::IoContext otherIo;
    UA_EventLoop* other = TypeParam::create(otherIo, kNoSources);
    // The source is stopped, so it passes the state check that failed above for the fresh one.
    // What fails here is the lookup, because this loop never had it registered.
    EXPECT_EQ(other->deregisterEventSource(other, &source), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(other->free(other), UA_STATUSCODE_GOOD);
    // The source is a local of this case, so it has to leave the loop before TearDown frees the
    // loop.
    EXPECT_EQ(el->deregisterEventSource(el, &source), UA_STATUSCODE_GOOD);
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_FRESH);
}

// Freeing a loop whose timers still wait on the io_context used to leave those waits pointing
// at freed memory: their completions ran whenever the caller next ran the context.
TYPED_TEST_P(AsioEventLoopTest, FreeWithPendingTimerWaitsLeavesNothingThatReachesTheLoop) {
    // Free accepts a fresh loop as well as a stopped one, and timers can be pending in both
    // states, so both are tried. The context belongs to the case, so that it can be destroyed
    // right after the loop.
    for (bool started : {false, true}) {
        SCOPED_TRACE(started);
        auto io = std::make_unique<typename TypeParam::IoContext>();
        UA_EventLoop* el = TypeParam::create(*io, AsioEventLoopOptions{true, true, true, 4096, 4096});
        ASSERT_NE(el, nullptr);
        Counter soon, later;
        if (started) {
            ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
            el->stop(el);
            ASSERT_TRUE(runUntil(*io, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
        }
        // The two timers leave different waits behind: soon is already due when free is called,
        // while later has an hour to go and can only complete by being cancelled.
        el->addTimedCallback(el, Counter::call, &soon, nullptr, el->dateTime_nowMonotonic(el), nullptr);
        el->addCyclicCallback(el, Counter::call, &later, nullptr, 3600000, nullptr,
                              UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME, nullptr);
        ASSERT_EQ(el->free(el), UA_STATUSCODE_GOOD);
        runFor(*io, 20);  // the cancelled and the due wait complete now
        EXPECT_EQ(soon.calls, 0);
        EXPECT_EQ(later.calls, 0);
        io.reset();  // and whatever is left goes with the context
    }
}

TYPED_TEST_P(AsioEventLoopTest, SeveralThreadsRunningTheContextNeverRunHandlersAtOnce) {
    UA_EventLoop* el = this->loop;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    struct Probe {
        std::atomic<int>* inside;
        std::atomic<int>* overlaps;
        std::atomic<int>* calls;
    } probe{&inside, &overlaps, &calls};
    for (int i = 0; i < 8; ++i) {
        el->addCyclicCallback(
            el,
            [](void* application, void*) {
                auto& p = *static_cast<Probe*>(application);
                // fetch_add returns the count before the increment, so anything but 0 means that
                // another handler was inside at that moment. The short sleep below widens the
                // window in which an overlap could be caught.
                if (p.inside->fetch_add(1) != 0) p.overlaps->fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                p.inside->fetch_sub(1);
                p.calls->fetch_add(1);
            },
            &probe, nullptr, 1, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, nullptr);
    }
    std::vector<std::thread> threads;
    // Four threads run the same context for 150 ms with eight timers competing, so only the loop's
    // own serialisation keeps the handlers apart.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { this->io.run_for(std::chrono::milliseconds(150)); });
    for (auto& t : threads) t.join();
    // Without a minimum number of calls, zero overlaps would prove nothing.
    EXPECT_GT(calls.load(), 20);
    EXPECT_EQ(overlaps.load(), 0);
}

// A case added above has to be listed here too, or it is not instantiated for the flavours.
REGISTER_TYPED_TEST_SUITE_P(AsioEventLoopTest, RunFollowsTheLoopState, StartRestartsAnIoContextTheCallerStopped,
                            RefusesBadIntervalsAndUnknownTimers, TimerIdsGrowAcrossStopAndStartAndStopInvalidatesThem,
                            OneShotTimerIsGoneWhileItsCallbackRuns,
                            TimerRemovedOrModifiedInsideItsCallbackIsNotRescheduledByTheOldCompletion,
                            SlowBaseTimeTimerSkipsMissedPeriodsAndKeepsItsPhase,
                            CurrentTimeTimerIsDueOneIntervalAfterItsCallbackFinished,
                            DelayedCallbacksRunInOrderAndWaitForStart, DelayedCallbacksQueuedAtStopStillRun,
                            RunFromInsideALoopCallbackNeitherBlocksNorNests, EventSourceRegistrationChecksStates,
                            FreeWithPendingTimerWaitsLeavesNothingThatReachesTheLoop,
                            SeveralThreadsRunningTheContextNeverRunHandlersAtOnce);

}  // namespace
}  // namespace xq::test
