/*
 * Checks the interrupt manager an asio loop offers as an event source, using real signals sent
 * with std::raise. The fixture looks the manager up by name among the loop's sources and registers
 * its own static callback, which appends each delivered signal to received. The callback runs when
 * the io_context is pumped, not inside std::raise, so cases pump until the expected number has
 * arrived. Stopping with a registered signal also needs pumping, because its cancelled wait has to
 * complete first.
 */
#pragma once
// The asio interrupt manager: signals reach the stack's callback through the loop's strand.

#include "asio_loop_test_support.hpp"

#include <csignal>

namespace xq::test {
namespace {

template <class Flavour>
class AsioInterruptManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = Flavour::create(io, AsioEventLoopOptions{false, false, true, 0, 0});
        ASSERT_NE(loop, nullptr);
        // UA_InterruptManager begins with its UA_EventSource, so a pointer to the source is also a
        // pointer to the manager. The type check below confirms that the source found really is
        // one.
        manager = reinterpret_cast<UA_InterruptManager*>(findSource(loop, "Asio interrupt manager"));
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->eventSource.eventSourceType, UA_EVENTSOURCETYPE_INTERRUPTMANAGER);
    }
    void TearDown() override {
        loop->stop(loop);
        runUntil(io, [&] { return loop->state != UA_EVENTLOOPSTATE_STOPPING; });
        EXPECT_EQ(loop->free(loop), UA_STATUSCODE_GOOD);
    }

    // The context is the fixture passed in by registerSignal. With deregisterInside set, the
    // handle is removed while its own callback is still running, which the manager has to survive.
    static void onInterrupt(UA_InterruptManager* im, uintptr_t handle, void* context, UA_KeyValueMap const*) {
        auto& self = *static_cast<AsioInterruptManagerTest*>(context);
        self.received.push_back(static_cast<int>(handle));
        if (self.deregisterInside) im->deregisterInterrupt(im, handle);
    }

    UA_StatusCode registerSignal(uintptr_t handle, UA_KeyValueMap const* params = nullptr) {
        return manager->registerInterrupt(manager, handle, params, onInterrupt, this);
    }

    typename Flavour::IoContext io;
    UA_EventLoop* loop = nullptr;
    UA_InterruptManager* manager = nullptr;
    std::vector<int> received;
    bool deregisterInside = false;
};

TYPED_TEST_SUITE_P(AsioInterruptManagerTest);

TYPED_TEST_P(AsioInterruptManagerTest, DeliversEverySignalRaisedWhileStarted) {
    ASSERT_EQ(this->registerSignal(SIGUSR1), UA_STATUSCODE_GOOD);  // armed by start
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    ASSERT_EQ(this->registerSignal(SIGUSR2), UA_STATUSCODE_GOOD);  // armed at once
    // The default action of this signal ends the process, so it may be raised only once its wait
    // is armed.
    std::raise(SIGUSR1);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->received.size() == 1; }));
    std::raise(SIGUSR2);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->received.size() == 2; }));
    ASSERT_EQ(this->registerSignal(SIGINT), UA_STATUSCODE_GOOD);
    std::raise(SIGINT);
    std::raise(SIGUSR1);  // renewed after the first delivery
    ASSERT_TRUE(runUntil(this->io, [&] { return this->received.size() == 4; }));
    // Only the first two positions are checked. The last two signals are raised back to back, so
    // their order of arrival is left open and just the count is tested.
    EXPECT_EQ(this->received[0], SIGUSR1);
    EXPECT_EQ(this->received[1], SIGUSR2);
}

TYPED_TEST_P(AsioInterruptManagerTest, RefusesBadRegistrations) {
    UA_UInt32 value = 1;
    UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
    // The map holds a single entry, which is enough to be refused: the same signal without
    // parameters is accepted further down.
    UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("x")), &value, &UA_TYPES[UA_TYPES_UINT32]);
    EXPECT_EQ(this->registerSignal(0), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(this->registerSignal(SIGUSR1, &params), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(this->manager->registerInterrupt(this->manager, SIGUSR1, nullptr, nullptr, this),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(this->registerSignal(SIGUSR1), UA_STATUSCODE_GOOD);
    EXPECT_EQ(this->registerSignal(SIGUSR1), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_KeyValueMap_clear(&params);

    // Not a signal number: refused at once when started, and fails the next start when stopped.
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    EXPECT_EQ(this->registerSignal(200), UA_STATUSCODE_BADINTERNALERROR);
    // Had the first attempt been kept, this one would be a duplicate and return
    // BADINVALIDARGUMENT, as the second SIGUSR1 did above.
    EXPECT_EQ(this->registerSignal(200), UA_STATUSCODE_BADINTERNALERROR);  // it was not kept
    EXPECT_EQ(this->manager->eventSource.free(&this->manager->eventSource), UA_STATUSCODE_BADINTERNALERROR);
    this->loop->stop(this->loop);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
    // A stopped manager only records the handle, so the bad number goes unnoticed until the next
    // start tries to arm it.
    EXPECT_EQ(this->registerSignal(200), UA_STATUSCODE_GOOD);
    EXPECT_EQ(this->loop->start(this->loop), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(this->manager->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
    // The bad handle is taken out again, so that it cannot make another start fail.
    this->manager->deregisterInterrupt(this->manager, 200);
    runUntil(
        this->io, [&] { return false; }, 20);  // the disarmed waits complete
}

// Registering the same signal again at the end succeeds only if the callback really removed the
// handle, since a duplicate would be refused.
TYPED_TEST_P(AsioInterruptManagerTest, DeregisteringInsideTheCallbackStopsDeliveries) {
    this->deregisterInside = true;
    ASSERT_EQ(this->registerSignal(SIGUSR1), UA_STATUSCODE_GOOD);
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    std::raise(SIGUSR1);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->received.size() == 1; }));
    // The handle is free again, and its signal no longer waited for.
    EXPECT_EQ(this->registerSignal(SIGUSR1), UA_STATUSCODE_GOOD);
}

TYPED_TEST_P(AsioInterruptManagerTest, StopWaitsForTheCancelledWaits) {
    UA_EventSource& source = this->manager->eventSource;
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    this->loop->lock(this->loop);
    // The source is stopped directly instead of through the loop, so the case takes the loop's
    // lock itself.
    source.stop(&source);  // nothing registered: stopped at once
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPED);
    this->loop->unlock(this->loop);
    ASSERT_EQ(source.start(&source), UA_STATUSCODE_GOOD);
    ASSERT_EQ(this->registerSignal(SIGUSR1), UA_STATUSCODE_GOOD);
    this->loop->stop(this->loop);
    // One armed wait makes the difference to the stop above: it is cancelled, but its completion
    // has yet to run on the context, so both source and loop remain in STOPPING until then.
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPING);
    EXPECT_EQ(this->loop->state, UA_EVENTLOOPSTATE_STOPPING);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPED);
}

REGISTER_TYPED_TEST_SUITE_P(AsioInterruptManagerTest, DeliversEverySignalRaisedWhileStarted, RefusesBadRegistrations,
                            DeregisteringInsideTheCallbackStopsDeliveries, StopWaitsForTheCancelledWaits);

}  // namespace
}  // namespace xq::test
