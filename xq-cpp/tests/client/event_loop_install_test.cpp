// Replacing a configuration's event loop: what happens to the previous loop depends on its
// state and on who owns it. The loops are the stack's own POSIX loops; their stop, run and free
// slots are wrapped to count the calls and, where a case needs it, to fail.

#include "stack_server.hpp"

#include <xq/client/client_config.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/plugin/eventloop.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace xq {
namespace {

// Counts (and optionally fails) the calls a real loop receives.
struct LoopSpy {
    UA_EventLoop* loop = nullptr;
    void (*stop)(UA_EventLoop*) = nullptr;
    UA_StatusCode (*run)(UA_EventLoop*, UA_UInt32) = nullptr;
    UA_StatusCode (*free)(UA_EventLoop*) = nullptr;
    int stops = 0;
    int frees = 0;
    bool stopLater = false;  // stop leaves the loop running: only a run can finish it
    UA_StatusCode failRun = UA_STATUSCODE_GOOD;
    UA_StatusCode failFreeOnce = UA_STATUSCODE_GOOD;
    bool freed = false;
};

std::map<UA_EventLoop*, LoopSpy*>& spies() {
    static std::map<UA_EventLoop*, LoopSpy*> all;
    return all;
}

void spiedStop(UA_EventLoop* el) {
    LoopSpy& spy = *spies().at(el);
    ++spy.stops;
    if (!spy.stopLater) spy.stop(el);
}

UA_StatusCode spiedRun(UA_EventLoop* el, UA_UInt32 timeout) {
    LoopSpy& spy = *spies().at(el);
    if (spy.failRun != UA_STATUSCODE_GOOD) return spy.failRun;
    return spy.run(el, timeout);
}

UA_StatusCode spiedFree(UA_EventLoop* el) {
    LoopSpy& spy = *spies().at(el);
    ++spy.frees;
    if (spy.failFreeOnce != UA_STATUSCODE_GOOD) return std::exchange(spy.failFreeOnce, UA_STATUSCODE_GOOD);
    spies().erase(el);
    spy.freed = true;
    return spy.free(el);
}

// A fresh POSIX loop with counting slots.
std::unique_ptr<LoopSpy> spiedLoop() {
    auto spy = std::make_unique<LoopSpy>();
    spy->loop = UA_EventLoop_new_POSIX(test::quietStackLogger());
    spy->stop = spy->loop->stop;
    spy->run = spy->loop->run;
    spy->free = spy->loop->free;
    spy->loop->stop = spiedStop;
    spy->loop->run = spiedRun;
    spy->loop->free = spiedFree;
    spies()[spy->loop] = spy.get();
    return spy;
}

void runUntilStopped(UA_EventLoop* loop) {
    while (loop->state != UA_EVENTLOOPSTATE_STOPPED) loop->run(loop, 10);
}

enum class Previous { Fresh, Stopped, Started, StartedExternal };

TEST(EventLoopInstall, PreviousLoopIsStoppedOnlyWhenRunningAndFreedOnlyWhenOwned) {
    struct Case {
        char const* name;
        Previous previous;
        int stops;
        int frees;
    };
    Case const cases[] = {
        {"fresh", Previous::Fresh, 0, 1},
        {"stopped", Previous::Stopped, 0, 1},
        {"started", Previous::Started, 1, 1},
        {"external", Previous::StartedExternal, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies outlive the configuration, which frees its loop through them.
        auto previous = spiedLoop();
        auto next = spiedLoop();
        ClientConfig config;
        config.installAsioEventLoop(previous->loop);  // replaces the default loop, which is fresh
        UA_EventLoop* const el = previous->loop;
        if (c.previous != Previous::Fresh) {
            ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
        }
        if (c.previous == Previous::Stopped) {
            el->stop(el);
            runUntilStopped(el);
            previous->stops = 0;
        }
        if (c.previous == Previous::StartedExternal) config.nativeHandle()->externalEventLoop = true;

        config.installAsioEventLoop(next->loop);
        EXPECT_EQ(config.nativeHandle()->eventLoop, next->loop);
        EXPECT_FALSE(config.nativeHandle()->externalEventLoop);  // the configuration owns the new loop
        EXPECT_EQ(previous->stops, c.stops);
        EXPECT_EQ(previous->frees, c.frees);
        EXPECT_EQ(next->frees, 0);
        if (c.previous == Previous::StartedExternal) {
            EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STARTED);  // untouched: its owner stops and frees it
            el->stop(el);
            runUntilStopped(el);
            el->free(el);
        }
    }
}

TEST(EventLoopInstall, FailureToRetireThePreviousLoopFreesTheNewOneAndKeepsThePrevious) {
    struct Case {
        char const* name;
        bool failRun;  // else the free fails
        char const* message;
    };
    Case const cases[] = {
        {"stop", true, "Stopping the previous event loop failed"},
        {"free", false, "Freeing the previous event loop failed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies outlive the configuration, which frees its loop through them.
        auto previous = spiedLoop();
        auto next = spiedLoop();
        ClientConfig config;
        config.installAsioEventLoop(previous->loop);
        UA_EventLoop* const el = previous->loop;
        if (c.failRun) {
            // A started loop that does not reach stopped inside stop must be run to get there,
            // and that run fails.
            ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
            previous->stopLater = true;
            previous->failRun = UA_STATUSCODE_BADINTERNALERROR;
        } else {
            previous->failFreeOnce = UA_STATUSCODE_BADINTERNALERROR;
        }
        try {
            config.installAsioEventLoop(next->loop);
            ADD_FAILURE() << "no exception";
        } catch (StatusCodeException const& error) {
            EXPECT_EQ(static_cast<UA_StatusCode>(error.code()), UA_STATUSCODE_BADINTERNALERROR);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_TRUE(next->freed);
        EXPECT_EQ(config.nativeHandle()->eventLoop, el);
        previous->stopLater = false;  // the configuration retires it when destroyed
        previous->failRun = UA_STATUSCODE_GOOD;
    }
}

}  // namespace
}  // namespace xq
