// The GLib loop's interrupt manager: POSIX signals through GLib Unix-signal sources.

#include "loop_test_support.hpp"
#include "xq/eventloop/gtk_interrupt_manager.hpp"

#include <glib-unix.h>

#include <csignal>

namespace xq::test {
namespace {

struct SignalProbe {
    int calls = 0;
    uintptr_t handle = 0;
    bool emptyParams = false;
    bool throwing = false;
    static void callback(UA_InterruptManager*, uintptr_t handle, void* context, UA_KeyValueMap const* params) {
        auto& self = *static_cast<SignalProbe*>(context);
        ++self.calls;
        self.handle = handle;
        self.emptyParams = params && params->mapSize == 0;
        if (self.throwing) throw std::runtime_error("callback failure");
    }
};

class GtkInterruptManagerTest : public GtkLoopTest {
protected:
    void SetUp() override {
        GtkLoopTest::SetUp();
        // Our own watch keeps SIGUSR1 from taking the default action (terminate) while the
        // manager's watch is off.
        guard = g_unix_signal_add(
            SIGUSR1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        createLoop({false, false, true, 0, 0});
        im = reinterpret_cast<UA_InterruptManager*>(loop->eventSources);
        ASSERT_NE(im, nullptr);
    }
    void TearDown() override {
        GtkLoopTest::TearDown();
        g_source_remove(guard);
    }

    bool deliver(SignalProbe& probe, int expectedCalls) {
        raise(SIGUSR1);
        return iterateUntil(
            context, [&] { return probe.calls >= expectedCalls; }, 1000);
    }

    UA_InterruptManager* im = nullptr;
    guint guard = 0;
};

TEST_F(GtkInterruptManagerTest, SignalReachesTheCallbackOnlyWhileStarted) {
    SignalProbe probe;
    // Registered while stopped: watched from the start on.
    ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, &UA_KEYVALUEMAP_NULL, SignalProbe::callback, &probe),
              UA_STATUSCODE_GOOD);
    startLoop();
    ASSERT_TRUE(deliver(probe, 1));
    EXPECT_EQ(probe.handle, static_cast<uintptr_t>(SIGUSR1));
    EXPECT_TRUE(probe.emptyParams);

    loop->stop(loop);
    EXPECT_FALSE(deliver(probe, 2));
    EXPECT_EQ(probe.calls, 1);
    startLoop();
    ASSERT_TRUE(deliver(probe, 2));

    // A throwing callback does not end the process, and the watch stays.
    probe.throwing = true;
    ASSERT_TRUE(deliver(probe, 3));
    ASSERT_TRUE(deliver(probe, 4));

    im->deregisterInterrupt(im, SIGUSR1);
    EXPECT_FALSE(deliver(probe, 5));
    im->deregisterInterrupt(im, SIGUSR1);  // twice is harmless
}

TEST_F(GtkInterruptManagerTest, RegistrationRules) {
    SignalProbe probe;
    Params params;
    params.port(1);
    EXPECT_EQ(im->registerInterrupt(im, 0, nullptr, SignalProbe::callback, &probe), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(im->registerInterrupt(im, SIGINT, nullptr, nullptr, &probe), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(im->registerInterrupt(im, SIGINT, params.get(), SignalProbe::callback, &probe),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(im->registerInterrupt(im, SIGINT, nullptr, SignalProbe::callback, &probe), UA_STATUSCODE_GOOD);
    EXPECT_EQ(im->registerInterrupt(im, SIGINT, nullptr, SignalProbe::callback, &probe),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    startLoop();
    // GLib cannot watch SIGALRM: refused while running, nothing left registered.
    EXPECT_EQ(im->registerInterrupt(im, SIGALRM, nullptr, SignalProbe::callback, &probe),
              UA_STATUSCODE_BADNOTSUPPORTED);
    loop->stop(loop);
    // Registered while stopped, it makes the next start fail and leaves the loop stopped.
    EXPECT_EQ(im->registerInterrupt(im, SIGALRM, nullptr, SignalProbe::callback, &probe), UA_STATUSCODE_GOOD);
    EXPECT_NE(loop->start(loop), UA_STATUSCODE_GOOD);
    EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_STOPPED);
    im->deregisterInterrupt(im, SIGALRM);
    startLoop();
}

}  // namespace
}  // namespace xq::test
