// The GLib event loop's lifecycle, timers and delayed callbacks.

#include "loop_test_support.hpp"
#include "xq/eventloop/gtk_interrupt_manager.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace xq::test {
namespace {

// UA_DateTime counts in steps of 100 ns, so 1 ms is 10000 ticks and a 50 ms interval is 500000.
constexpr UA_DateTime kTicksPerMs = 10000;

class GtkEventLoopTest : public GtkLoopTest {};

// Leaves the loop without event sources, so the tests of timers, delayed callbacks and
// registration start from an empty source list.
GtkEventLoopOptions noManagers() { return {false, false, false, 0, 0}; }

TEST_F(GtkEventLoopTest, FactoryRegistersManagersNewestFirst) {
    createLoop();
    std::vector<std::string> names;
    for (UA_EventSource* es = loop->eventSources; es; es = es->next) {
        // A UA_String is not null-terminated, so the length has to be passed along.
        names.emplace_back(reinterpret_cast<char const*>(es->name.data), es->name.length);
        EXPECT_EQ(es->state, UA_EVENTSOURCESTATE_STOPPED);
        EXPECT_EQ(es->eventLoop, loop);
    }
    // A new source goes to the head of the list, so the first one registered, TCP, comes out last.
    EXPECT_EQ(names, (std::vector<std::string>{"GTK interrupt manager", "GTK udp connection manager",
                                               "GTK tcp connection manager"}));
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_FRESH);
    EXPECT_EQ(detail::asGtkEventLoop(static_cast<UA_EventLoop*>(loop)), loop);
}

TEST_F(GtkEventLoopTest, ClockIsTheStacksMonotonicClock) {
    createLoop(noManagers());
    // The stack compares its deadlines with UA_DateTime_nowMonotonic(), which has no 1601 offset.
    UA_DateTime const before = UA_DateTime_nowMonotonic();
    // Read between two calls of the stack's clock: a reading of the same clock must lie between
    // them, while one with another starting point would fall outside.
    UA_DateTime const ours = loop->dateTime_nowMonotonic(loop);
    UA_DateTime const after = UA_DateTime_nowMonotonic();
    EXPECT_GE(ours, before);
    EXPECT_LE(ours, after);
    // The wall clock can only be compared roughly; 1000 ms of difference, or 10000000 ticks, is
    // allowed.
    EXPECT_LE(std::llabs(loop->dateTime_now(loop) - UA_DateTime_now()), 1000 * kTicksPerMs);
}

TEST_F(GtkEventLoopTest, RunAndFreeFollowTheState) {
    createLoop();
    EXPECT_EQ(loop->run(loop, 0), UA_STATUSCODE_BADINTERNALERROR);  // fresh
    startLoop();
    EXPECT_EQ(loop->start(loop), UA_STATUSCODE_BADINTERNALERROR);  // started twice
    EXPECT_EQ(loop->run(loop, 0), UA_STATUSCODE_GOOD);
    // Freeing a started loop is refused and changes nothing; it has to be stopped first.
    EXPECT_EQ(loop->free(loop), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_STARTED);
    loop->stop(loop);
    // With no connections every manager stops at once.
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_STOPPED);
    for (UA_EventSource* es = loop->eventSources; es; es = es->next) EXPECT_EQ(es->state, UA_EVENTSOURCESTATE_STOPPED);
    EXPECT_EQ(loop->run(loop, 0), UA_STATUSCODE_BADINTERNALERROR);  // stopped
    startLoop();                                                    // restartable
}

TEST_F(GtkEventLoopTest, RunWithATimeoutWaitsAtMostThatLongForAnEvent) {
    createLoop(noManagers());
    startLoop();
    auto elapsedMs = [](auto start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // Nothing happens: the whole timeout passes, then Good.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loop->run(loop, 60), UA_STATUSCODE_GOOD);
    // Leaves 5 ms of slack below the 60 ms for timer granularity and for the cut to whole
    // milliseconds.
    EXPECT_GE(elapsedMs(start), 55);
    // A timer due first ends the wait once it was dispatched.
    int fired = 0;
    UA_UInt64 id = 0;
    // Due in 10 ms, far ahead of the 5000 ms timeout below. A run that slept through its timeout
    // would miss the 1000 ms limit.
    loop->addTimedCallback(
        loop, [](void* counter, void*) { ++*static_cast<int*>(counter); }, &fired, nullptr,
        UA_DateTime_nowMonotonic() + 10 * kTicksPerMs, &id);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(loop->run(loop, 5000), UA_STATUSCODE_GOOD);
    EXPECT_EQ(fired, 1);
    EXPECT_LT(elapsedMs(start), 1000);
}

TEST_F(GtkEventLoopTest, OtherThreadsAndContextsAreRefused) {
    createLoop(noManagers());
    UA_StatusCode fromThread[3];
    // The statuses are stored by the thread and compared after the join, so the array needs no
    // lock.
    std::thread([&] {
        fromThread[0] = loop->start(loop);
        UA_UInt64 id = 0;
        fromThread[1] = loop->addCyclicCallback(loop, nullptr, nullptr, nullptr, 10, nullptr,
                                                UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id);
        fromThread[2] = loop->addTimedCallback(loop, nullptr, nullptr, nullptr, 0, &id);
    }).join();
    EXPECT_EQ(fromThread[0], UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(fromThread[1], UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(fromThread[2], UA_STATUSCODE_BADINVALIDARGUMENT);

    GMainContext* other = g_main_context_new();
    // Same thread, but another default context: the loop counts its owner by both, so it refuses
    // to start until the context is popped again.
    g_main_context_push_thread_default(other);
    EXPECT_FALSE(detail::isGtkEventLoopThread(*loop));
    EXPECT_EQ(loop->start(loop), UA_STATUSCODE_BADINTERNALERROR);
    g_main_context_pop_thread_default(other);
    g_main_context_unref(other);
    EXPECT_TRUE(detail::isGtkEventLoopThread(*loop));
    startLoop();
}

TEST_F(GtkEventLoopTest, EventSourceRegistrationChecksState) {
    createLoop(noManagers());
    EXPECT_EQ(loop->registerEventSource(loop, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_InterruptManager* im = detail::createGtkInterruptManager(*loop);
    ASSERT_NE(im, nullptr);
    // The manager is valid but not yet registered, so it is still fresh and there is nothing to
    // deregister.
    EXPECT_EQ(loop->deregisterEventSource(loop, &im->eventSource), UA_STATUSCODE_BADINTERNALERROR);  // fresh
    ASSERT_EQ(loop->registerEventSource(loop, &im->eventSource), UA_STATUSCODE_GOOD);
    EXPECT_EQ(loop->registerEventSource(loop, &im->eventSource), UA_STATUSCODE_BADINVALIDARGUMENT);
    ASSERT_EQ(loop->deregisterEventSource(loop, &im->eventSource), UA_STATUSCODE_GOOD);
    EXPECT_EQ(loop->eventSources, nullptr);
    // Back to fresh, and not merely stopped, which is what lets the same source be registered
    // again below.
    EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_FRESH);
    // Registered with a started loop, a source is started at once.
    startLoop();
    ASSERT_EQ(loop->registerEventSource(loop, &im->eventSource), UA_STATUSCODE_GOOD);
    EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_STARTED);
}

TEST_F(GtkEventLoopTest, RegistrationFromAnotherThreadWaitsForTheLoopsLock) {
    createLoop(noManagers());
    UA_InterruptManager* im = detail::createGtkInterruptManager(*loop);
    ASSERT_NE(im, nullptr);
    std::atomic<bool> registered{false};
    // Held by the owner so that the registration on the other thread has to wait.
    loop->lock(loop);
    std::thread registering([&] {
        EXPECT_EQ(loop->registerEventSource(loop, &im->eventSource), UA_STATUSCODE_GOOD);
        registered = true;
    });
    // Gives the other thread time to reach the lock. A slow start of the thread can hide a missing
    // lock but cannot make a working one fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(registered.load()) << "the source list changed under the owner's lock";
    EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_FRESH);
    // Must come before the join: the thread cannot finish while the lock is held, and both would
    // wait forever.
    loop->unlock(loop);
    registering.join();
    EXPECT_EQ(loop->eventSources, &im->eventSource);
    // With the lock free, deregistering from another thread goes through as well.
    std::thread([&] { EXPECT_EQ(loop->deregisterEventSource(loop, &im->eventSource), UA_STATUSCODE_GOOD); }).join();
    EXPECT_EQ(loop->eventSources, nullptr);
    // Once deregistered, the manager is no longer freed with the loop, so the test does it.
    im->eventSource.free(&im->eventSource);
}

#ifndef NDEBUG
TEST_F(GtkEventLoopTest, OwnerOnlySlotsAbortOnAnotherThreadInDebugBuilds) {
    // Runs the binary anew for each death test instead of going on from a plain fork, which is
    // unreliable once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    createLoop(noManagers());
    // The statement runs in a child process, so the abort leaves this process and its loop intact
    // for the second check.
    EXPECT_DEATH(std::thread([&] { loop->removeCyclicCallback(loop, 1); }).join(),
                 "GtkEventLoop removeCyclicCallback: called on another thread");
    EXPECT_DEATH(std::thread([&] { loop->stop(loop); }).join(), "GtkEventLoop stop: called on another thread");
}
#endif

TEST_F(GtkEventLoopTest, AFailedStartLeavesNoSourceRunning) {
    createLoop();
    // The event source is the first member of the manager, so the head of the list can be cast
    // back to it. The interrupt manager is the head because it was registered last.
    auto* im = reinterpret_cast<UA_InterruptManager*>(loop->eventSources);  // newest first
    // GLib cannot watch SIGALRM, so the interrupt manager's start fails after TCP and UDP started.
    ASSERT_EQ(im->registerInterrupt(
                  im, SIGALRM, nullptr, [](UA_InterruptManager*, uintptr_t, void*, UA_KeyValueMap const*) {}, nullptr),
              UA_STATUSCODE_GOOD);
    EXPECT_NE(loop->start(loop), UA_STATUSCODE_GOOD);
    // The loop returns to the state it had before the attempt, fresh and not stopped.
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_FRESH);
    // Left started, the TCP and UDP managers could neither be stopped nor freed with the loop.
    for (UA_EventSource* es = loop->eventSources; es; es = es->next) EXPECT_EQ(es->state, UA_EVENTSOURCESTATE_STOPPED);
    // Takes away the cause of the failure; the start that follows proves that the failed one left
    // nothing behind.
    im->deregisterInterrupt(im, SIGALRM);
    startLoop();
}

// --- timers ------------------------------------------------------------------------------

struct TimerProbe {
    std::vector<UA_DateTime> firedAt;
    std::function<void()> action;
    // The application pointer passed when a timer is added must be the probe itself, as it is cast
    // back here without a check.
    static void callback(void* application, void*) {
        auto& self = *static_cast<TimerProbe*>(application);
        // Recorded before the action runs, so an action sees a size of 1 during the first call,
        // and a slow action does not shift its own time stamp.
        self.firedAt.push_back(UA_DateTime_nowMonotonic());
        if (self.action) self.action();
    }
};

TEST_F(GtkEventLoopTest, CyclicCallbackFiresOnItsIntervalNotAtOnce) {
    createLoop(noManagers());
    startLoop();
    TimerProbe probe;
    UA_UInt64 id = 0;
    // Read before the call that adds the timer. The due time is therefore at least this plus 50
    // ms, and at most 50 ms after a reading taken once the call has returned.
    UA_DateTime const added = UA_DateTime_nowMonotonic();
    ASSERT_EQ(loop->addCyclicCallback(loop, TimerProbe::callback, &probe, nullptr, 50, nullptr,
                                      UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id),
              UA_STATUSCODE_GOOD);
    // Ids count from 1.
    EXPECT_EQ(id, 1u);
    UA_DateTime const next = loop->nextCyclicTime(loop);
    EXPECT_GE(next, added + 50 * kTicksPerMs);
    EXPECT_LE(next, UA_DateTime_nowMonotonic() + 50 * kTicksPerMs);
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.firedAt.size() >= 3; }));
    EXPECT_GE(probe.firedAt[0], added + 50 * kTicksPerMs);  // never early
    EXPECT_GE(probe.firedAt[1] - probe.firedAt[0], 50 * kTicksPerMs);
    EXPECT_LT(probe.firedAt[0] - added, 1000 * kTicksPerMs);  // and not stuck either
}

TEST_F(GtkEventLoopTest, TimedCallbackRunsOnceAtItsDate) {
    createLoop(noManagers());
    startLoop();
    TimerProbe probe;
    UA_UInt64 id = 0;
    // An absolute time on the monotonic clock, not a delay.
    UA_DateTime const due = UA_DateTime_nowMonotonic() + 30 * kTicksPerMs;
    ASSERT_EQ(loop->addTimedCallback(loop, TimerProbe::callback, &probe, nullptr, due, &id), UA_STATUSCODE_GOOD);
    // Inside its own callback a one-shot timer is no longer registered.
    UA_StatusCode modifyInside = UA_STATUSCODE_GOOD;
    probe.action = [&] {
        modifyInside = loop->modifyCyclicCallback(loop, id, 10, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME);
    };
    ASSERT_TRUE(iterateUntil(context, [&] { return !probe.firedAt.empty(); }));
    // Goes on for twice the original 30 ms delay, so a timer that repeated would show up as a
    // second entry.
    iterateFor(context, 60);
    ASSERT_EQ(probe.firedAt.size(), 1u);
    EXPECT_GE(probe.firedAt[0], due);
    EXPECT_EQ(modifyInside, UA_STATUSCODE_BADNOTFOUND);
    // The largest date means that nothing is scheduled.
    EXPECT_EQ(loop->nextCyclicTime(loop), std::numeric_limits<UA_DateTime>::max());
}

TEST_F(GtkEventLoopTest, BadIntervalsAreRefusedWithoutUsingAnId) {
    createLoop(noManagers());
    startLoop();
    UA_UInt64 id = 0;
    // None of these can be turned into a due time: the interval must be a finite number and not
    // negative.
    for (double interval : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(loop->addCyclicCallback(loop, TimerProbe::callback, nullptr, nullptr, interval, nullptr,
                                          UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id),
                  UA_STATUSCODE_BADINVALIDARGUMENT)
            << interval;
    }
    TimerProbe probe;
    ASSERT_EQ(loop->addCyclicCallback(loop, TimerProbe::callback, &probe, nullptr, 1000, nullptr,
                                      UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id),
              UA_STATUSCODE_GOOD);
    // The three refused calls before this one used up no id, otherwise it would be 4.
    EXPECT_EQ(id, 1u);
    // For an existing timer the same intervals give BadNotFound, not the BadInvalidArgument that
    // adding gives.
    for (double interval : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(loop->modifyCyclicCallback(loop, id, interval, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME),
                  UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(loop->modifyCyclicCallback(loop, 99, 10, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME),
              UA_STATUSCODE_BADNOTFOUND);
    loop->removeCyclicCallback(loop, 99);  // unknown ids are ignored
}

TEST_F(GtkEventLoopTest, RemovingItselfInsideTheCallbackStopsTheTimer) {
    createLoop(noManagers());
    startLoop();
    TimerProbe probe;
    UA_UInt64 id = 0;
    // The id is captured by reference: it is still 0 here and is filled in before the timer can
    // first fire.
    probe.action = [&] { loop->removeCyclicCallback(loop, id); };
    ASSERT_EQ(loop->addCyclicCallback(loop, TimerProbe::callback, &probe, nullptr, 5, nullptr,
                                      UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME, &id),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(iterateUntil(context, [&] { return !probe.firedAt.empty(); }));
    // Ten periods of 5 ms, enough for a timer that was still alive to fire again.
    iterateFor(context, 50);
    EXPECT_EQ(probe.firedAt.size(), 1u);
    EXPECT_EQ(loop->nextCyclicTime(loop), std::numeric_limits<UA_DateTime>::max());
}

TEST_F(GtkEventLoopTest, ModifyingItselfInsideTheCallbackKeepsTheNewSchedule) {
    createLoop(noManagers());
    startLoop();
    TimerProbe probe;
    UA_UInt64 id = 0;
    probe.action = [&] {
        // Changes the interval in the first call only, so the second call just records its time.
        if (probe.firedAt.size() == 1)
            loop->modifyCyclicCallback(loop, id, 200, nullptr, UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME);
    };
    ASSERT_EQ(loop->addCyclicCallback(loop, TimerProbe::callback, &probe, nullptr, 5, nullptr,
                                      UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.firedAt.size() >= 2; }));
    // If the loop rescheduled the timer with the old interval after the callback, the gap would be
    // about 5 ms instead of at least 200 ms.
    EXPECT_GE(probe.firedAt[1] - probe.firedAt[0], 200 * kTicksPerMs);
}

TEST_F(GtkEventLoopTest, BaseTimePolicySkipsMissedPeriodsAndKeepsThePhase) {
    createLoop(noManagers());
    startLoop();
    TimerProbe probe;
    UA_UInt64 id = 0;
    UA_DateTime base = UA_DateTime_nowMonotonic();
    // The first callback blocks for 3.5 periods.
    probe.action = [&] {
        // Stalls the first call only. It starts at about base + 40 ms and lasts 140 ms, so the due
        // times at 80, 120 and 160 ms pass unserved.
        if (probe.firedAt.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(140));
    };
    ASSERT_EQ(loop->addCyclicCallback(loop, TimerProbe::callback, &probe, nullptr, 40, &base,
                                      UA_TIMER_HANDLE_CYCLEMISS_WITH_BASETIME, &id),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.firedAt.size() >= 2; }));
    // The stall ended at about base + 180 ms. Catching up would fire at once; skipping the missed
    // periods on the base grid fires at base + 200 ms (first run at base + 40, then 4 periods).
    UA_DateTime const grid = 40 * kTicksPerMs;
    EXPECT_GE(probe.firedAt[1], base + 5 * grid);
    EXPECT_LT(probe.firedAt[1], base + 5 * grid + 500 * kTicksPerMs);  // generous for loaded machines
}

TEST_F(GtkEventLoopTest, NestedRunInsideACallbackIsRefused) {
    createLoop(noManagers());
    startLoop();
    // Starts as Good, so the test also fails if the nested call never takes place.
    UA_StatusCode nested = UA_STATUSCODE_GOOD;
    TimerProbe probe;
    probe.action = [&] { nested = loop->run(loop, 0); };
    UA_UInt64 id = 0;
    // Already due when it is added, so the first dispatch runs it.
    loop->addTimedCallback(loop, TimerProbe::callback, &probe, nullptr, UA_DateTime_nowMonotonic(), &id);
    ASSERT_TRUE(iterateUntil(context, [&] {
        // Called between iterations and not from a callback, so this run must succeed. Whichever
        // of the two dispatches the timer, the run inside its callback is the nested one.
        EXPECT_EQ(loop->run(loop, 0), UA_STATUSCODE_GOOD);
        return !probe.firedAt.empty();
    }));
    EXPECT_EQ(nested, UA_STATUSCODE_BADINTERNALERROR);
}

TEST_F(GtkEventLoopTest, TimersDoNotSurviveStop) {
    createLoop(noManagers());
    startLoop();
    TimerProbe probe;
    UA_UInt64 id = 0;
    loop->addCyclicCallback(loop, TimerProbe::callback, &probe, nullptr, 5, nullptr,
                            UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id);
    // The timer is never removed by hand; stopping has to drop it, or it would fire again after
    // the restart.
    loop->stop(loop);
    startLoop();
    // Six periods of 5 ms, in which a surviving timer would have fired.
    iterateFor(context, 30);
    EXPECT_TRUE(probe.firedAt.empty());
}

// A callback that throws must not take the process down from inside a GLib dispatch.
void throwingCallback(void* application, void*) {
    // Counted before the throw, so the counter shows calls that never returned normally.
    ++*static_cast<int*>(application);
    throw std::runtime_error("callback failure");
}

TEST_F(GtkEventLoopTest, ThrowingCallbacksDoNotEscapeTheDispatch) {
    createLoop(noManagers());
    startLoop();
    int cyclicCalls = 0;
    int delayedCalls = 0;
    UA_UInt64 id = 0;
    ASSERT_EQ(loop->addCyclicCallback(loop, throwingCallback, &cyclicCalls, nullptr, 5, nullptr,
                                      UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME, &id),
              UA_STATUSCODE_GOOD);
    // The members are next, callback, application and context. The loop links the caller's own
    // struct into its queue, so both entries have to stay alive until they are called.
    UA_DelayedCallback first{nullptr, throwingCallback, &delayedCalls, nullptr};
    UA_DelayedCallback second{nullptr, throwingCallback, &delayedCalls, nullptr};
    loop->addDelayedCallback(loop, &first);
    loop->addDelayedCallback(loop, &second);
    // The timer keeps its schedule, and one throwing entry does not cost the next its call.
    ASSERT_TRUE(iterateUntil(context, [&] { return cyclicCalls >= 3 && delayedCalls == 2; }));
    // A run inside a callback is refused, so Good here also shows that the exceptions did not
    // leave the loop believing it is still dispatching.
    EXPECT_EQ(loop->run(loop, 0), UA_STATUSCODE_GOOD);
}

// --- delayed callbacks -------------------------------------------------------------------

struct DelayedProbe {
    std::vector<int> order;
    std::vector<bool> onOwnerThread;
    // Must be set before an entry runs, because the callback dereferences it.
    detail::GtkEventLoop* loop = nullptr;
};

// Ties a queue entry to its tag and probe. The constructor stores the entry's own address as the
// application pointer, so an entry must not be copied or moved once it is built, and must outlive
// its call.
struct DelayedEntry {
    UA_DelayedCallback dc{};
    DelayedProbe* probe = nullptr;
    int tag = 0;
    std::function<void()> action;
    static void callback(void* application, void*) {
        auto& self = *static_cast<DelayedEntry*>(application);
        // Noted before the action runs, so entries that the action queues can only come later in
        // the order.
        self.probe->order.push_back(self.tag);
        self.probe->onOwnerThread.push_back(detail::isGtkEventLoopThread(*self.probe->loop));
        if (self.action) self.action();
    }
    DelayedEntry(DelayedProbe& probe, int tag) : probe(&probe), tag(tag) {
        dc.callback = callback;
        dc.application = this;
    }
};

TEST_F(GtkEventLoopTest, DelayedCallbacksFromAnotherThreadRunInOrderOnTheOwnerThread) {
    createLoop(noManagers());
    startLoop();
    DelayedProbe probe;
    probe.loop = loop;
    DelayedEntry a(probe, 1), b(probe, 2), late(probe, 3);
    // One added while a drain runs waits for the next drain.
    a.action = [&] {
        loop->addDelayedCallback(loop, &late.dc);
        // With an entry still waiting, the loop reports a time that is already due, so whoever
        // sleeps until then does not sleep past it.
        EXPECT_EQ(loop->nextCyclicTime(loop) <= UA_DateTime_nowMonotonic(), true);
    };
    // Joined before the context is iterated: both entries are queued as 1, 2 when the drain
    // begins, and the order can be checked exactly.
    std::thread([&] {
        loop->addDelayedCallback(loop, &a.dc);
        loop->addDelayedCallback(loop, &b.dc);
    }).join();
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.order.size() == 3; }));
    EXPECT_EQ(probe.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(probe.onOwnerThread, (std::vector<bool>{true, true, true}));
}

TEST_F(GtkEventLoopTest, RemovedDelayedCallbacksAreNotCalled) {
    createLoop(noManagers());
    startLoop();
    DelayedProbe probe;
    probe.loop = loop;
    DelayedEntry kept(probe, 1), removed(probe, 2);
    loop->addDelayedCallback(loop, &kept.dc);
    loop->addDelayedCallback(loop, &removed.dc);
    // The entry is found by its address, so it must be the same struct that was added.
    loop->removeDelayedCallback(loop, &removed.dc);
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.order.size() == 1; }));
    // The wait above ends with the first call; these 10 ms give the removed entry its chance to
    // run wrongly.
    iterateFor(context, 10);
    EXPECT_EQ(probe.order, (std::vector<int>{1}));
}

TEST_F(GtkEventLoopTest, DelayedCallbacksStillRunAfterStopAndAtTheLatestOnFree) {
    // The stack frees sessions and channels through delayed callbacks while it shuts down;
    // dropping them would leak what they release.
    createLoop(noManagers());
    startLoop();
    DelayedProbe probe;
    probe.loop = loop;
    DelayedEntry beforeStop(probe, 1), beforeFree(probe, 2), queuedByCallback(probe, 3);
    beforeFree.action = [&] { loop->addDelayedCallback(loop, &queuedByCallback.dc); };
    loop->addDelayedCallback(loop, &beforeStop.dc);
    // The entry is still queued at this point, and iterating the context of the stopped loop is
    // what delivers it.
    loop->stop(loop);
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.order.size() == 1; }));
    // Queued on a loop that is already stopped, and accepted all the same.
    loop->addDelayedCallback(loop, &beforeFree.dc);
    // Freeing has to drain until the queue is empty and not just once: entry 2 queues entry 3
    // while it is being called. The entries are locals, so the loop is freed here, before they go
    // out of scope.
    freeLoop();  // no iteration in between
    EXPECT_EQ(probe.order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace xq::test
