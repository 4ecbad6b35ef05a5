/*
 * Checks when a platform host runs its bridge driver, using a fake host that keeps delayed tasks
 * in a list until runDelayed is called. A wake schedules one turn, the turn calls the driver, and
 * a result of true schedules another turn. The pump tests vary this cycle with repeated wakes,
 * replaced drivers, nested turns, exceptions and a destroyed host. The last two tests cover the
 * defaults of optional host operations and the window settings chosen for each view.
 */
#include "bridge/platform_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "bridge/page_bootstrap.hpp"
#include "bridge/url_policy.hpp"
#include "fake_platform.hpp"

namespace xq::torvan {
namespace {

using testing::FakeHost;

// A driver that answers from a script and counts its calls.
struct ScriptedDriver {
    std::deque<bool> answers;
    int calls = 0;
    bool operator()() {
        ++calls;
        // A used-up script answers false, which the pump takes as idle, so a test cannot re-arm
        // forever by accident. The call has already been counted at this point.
        if (answers.empty()) return false;
        bool const answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

TEST(BridgePump, ManyWakesWithinOnePeriodScheduleOneTurnOfTenMilliseconds) {
    FakeHost host;
    int calls = 0;
    // The comma expression counts the call and then returns false, meaning there is no more work.
    host.driveBridge([&] { return ++calls, false; });
    EXPECT_TRUE(host.delayed.empty()) << "driveBridge alone schedules nothing";
    // The first wake schedules the turn; the other 49 find it pending and add nothing.
    for (int i = 0; i < 50; ++i) host.wakeBridge();
    ASSERT_EQ(host.delayed.size(), 1u);
    EXPECT_EQ(host.delayed[0].milliseconds, 10u);
    EXPECT_TRUE(host.bridgePending());
    host.runDelayed();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(host.bridgePending());
    EXPECT_TRUE(host.delayed.empty());
}

TEST(BridgePump, ReArmsWhileTheDriverHasWorkAndStopsAfterTheFirstIdleTurn) {
    FakeHost host;
    // The lambda holds a shared pointer, so the count stays in the one object the test reads,
    // however often the callable itself is copied.
    auto driver = std::make_shared<ScriptedDriver>();
    driver->answers = {true, true, false};
    host.driveBridge([driver] { return (*driver)(); });
    host.wakeBridge();
    // Each entry is the queue length after one turn. The two true answers leave one new turn each
    // and the false answer leaves none, giving 1, 1, 0. The next runDelayed then returns 0 and
    // ends the loop.
    std::vector<std::size_t> scheduledAfterTurn;
    while (host.runDelayed() != 0) scheduledAfterTurn.push_back(host.delayed.size());
    EXPECT_EQ(driver->calls, 3);
    EXPECT_EQ(scheduledAfterTurn, (std::vector<std::size_t>{1, 1, 0}));
    EXPECT_FALSE(host.bridgePending());

    // Idle: the next message arms it again.
    host.wakeBridge();
    EXPECT_EQ(host.delayed.size(), 1u);
}

TEST(BridgePump, AWakeWithoutADriverDoesNothing) {
    FakeHost host;
    host.wakeBridge();
    EXPECT_TRUE(host.delayed.empty());
    EXPECT_FALSE(host.bridgePending());
}

TEST(BridgePump, ANewDriverOrphansTheScheduledTurnAndLeavesThePumpIdle) {
    FakeHost host;
    int oldCalls = 0;
    int newCalls = 0;
    // This driver would ask for more work if it ran, so both its count and the queue would betray
    // a call.
    host.driveBridge([&] { return ++oldCalls, true; });
    host.wakeBridge();
    host.driveBridge([&] { return ++newCalls, false; });
    // Replacing the driver clears the pending state although the old task is still queued. The new
    // driver therefore needs a wake of its own.
    EXPECT_FALSE(host.bridgePending());
    host.runDelayed();  // the old turn
    EXPECT_EQ(oldCalls, 0);
    EXPECT_EQ(newCalls, 0);
    EXPECT_TRUE(host.delayed.empty());

    host.wakeBridge();
    host.runDelayed();
    EXPECT_EQ(newCalls, 1);
}

TEST(BridgePump, AWakeDuringTheDriverCallStillLeavesOneTurnScheduled) {
    FakeHost host;
    int calls = 0;
    host.driveBridge([&] {
        host.wakeBridge();  // a message handled while the sessions iterate
        // The result is true for calls 1 and 2 and false for call 3. In the first two turns the
        // wake and the true result both ask for a next turn, and they must merge into one.
        return ++calls < 3;
    });
    host.wakeBridge();
    host.runDelayed();
    EXPECT_EQ(host.delayed.size(), 1u);
    host.runDelayed();
    EXPECT_EQ(host.delayed.size(), 1u);
    host.runDelayed();  // returns false, but its own wake keeps one turn
    EXPECT_EQ(host.delayed.size(), 1u);
    EXPECT_EQ(calls, 3);
}

// A client's turn dispatches the UI loop, and a turn woken meanwhile can come due in there:
// it must not enter the driver (the client's turn) again, but wait for the next period.
TEST(BridgePump, ATurnComingDueInsideAnotherWaitsForTheNextPeriod) {
    FakeHost host;
    int calls = 0;
    int depth = 0;
    int deepest = 0;
    host.driveBridge([&] {
        ++calls;
        // depth counts the driver calls now on the stack, so deepest would reach 2 if the inner
        // turn entered the driver again.
        deepest = std::max(deepest, ++depth);
        if (calls == 1) {
            host.wakeBridge();   // a message handled while the client's turn dispatches
            host.runDelayed();   // ... and the woken turn's period ends in there too
            EXPECT_EQ(host.delayed.size(), 1u) << "the inner turn waits for the next period";
        }
        --depth;
        return false;
    });
    host.wakeBridge();
    host.runDelayed();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(deepest, 1);
    // The driver returned false, yet one turn remains: the postponed inner one. Losing it would
    // leave the message that woke it unhandled until some later wake.
    ASSERT_EQ(host.delayed.size(), 1u);
    host.runDelayed();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(host.delayed.empty());
}

TEST(BridgePump, ATurnThatOutlivesTheHostDoesNothing) {
    // The tasks are moved out so that they outlive the host, which is destroyed at the end of the
    // block. Running them afterwards must reach neither the host nor its driver.
    std::vector<FakeHost::Delayed> leftOver;
    int calls = 0;
    {
        FakeHost host;
        host.driveBridge([&] { return ++calls, true; });
        host.wakeBridge();
        leftOver = std::move(host.delayed);
    }
    for (auto const& entry : leftOver) entry.task();
    EXPECT_EQ(calls, 0);
}

TEST(BridgePump, ADriverThatThrowsIsContainedAndThePumpWakesAgain) {
    FakeHost host;
    bool fail = true;
    int calls = 0;
    host.driveBridge([&]() -> bool {
        ++calls;
        if (fail) throw std::runtime_error("session broke");
        return false;
    });
    host.wakeBridge();
    EXPECT_NO_THROW(host.runDelayed());
    // A throwing driver counts as idle: no new turn is scheduled. The pending state must be
    // cleared as well, because a wake that finds a turn pending adds nothing and the pump would
    // stay stuck.
    EXPECT_TRUE(host.delayed.empty());
    EXPECT_FALSE(host.bridgePending());
    fail = false;
    host.wakeBridge();
    host.runDelayed();
    EXPECT_EQ(calls, 2);
}

TEST(BridgePump, ADriverMayReplaceItselfWhileItRuns) {
    FakeHost host;
    int replacementCalls = 0;
    // Captured by value, this string lives inside the closure. Reading it after the replacement is
    // valid only if the running callable outlives its removal from the host.
    std::string capturedState = "still here";
    host.driveBridge([&host, &replacementCalls, capturedState] {
        host.driveBridge([&replacementCalls] { return ++replacementCalls, false; });
        return !capturedState.empty();  // reads its own capture after being replaced
    });
    host.wakeBridge();
    host.runDelayed();  // the old driver, destroyed in the store while running, finishes on its copy
    EXPECT_EQ(replacementCalls, 0);
    host.runDelayed();  // its "more work" armed the pump, which now runs the replacement
    EXPECT_EQ(replacementCalls, 1);
    EXPECT_TRUE(host.delayed.empty());
}

TEST(PlatformHost, OptionalOperationsHaveSafeDefaults) {
    FakeHost host;
    EXPECT_FALSE(host.setClipboardBinary("bytes"));
    // The callback has to run exactly once, and before getClipboardBinary returns, even though no
    // data is available. A caller waiting for an answer would otherwise never get one.
    int answers = 0;
    host.getClipboardBinary([&](bool ok, std::string data) {
        ++answers;
        EXPECT_FALSE(ok);
        EXPECT_EQ(data, "");
    });
    EXPECT_EQ(answers, 1);
    host.pinToTaskbar(nullptr);
    testing::FakeWindow window(windowSpecForView("log", 0), host.calls);
    EXPECT_TRUE(window.chromeReady());
    EXPECT_FALSE(window.scrollForSelfTest(1, 2, 3, 4, 0));
    // The window was given the host's call record, so an empty record covers the defaults of both.
    EXPECT_TRUE(host.calls->empty());
}

TEST(WindowSpec, FilledPerViewWithTheFourScriptsInOrder) {
    struct Case {
        char const* view;
        std::int32_t width, height, minimumWidth, minimumHeight;
        bool hideOnClose, customChrome;
    };
    // The main window alone draws custom chrome and is not hidden on close. The other five views
    // share one set of sizes and flags.
    Case const cases[] = {
        {"main", 1180, 760, 860, 560, false, true},          {"datachange", 960, 620, 680, 420, true, false},
        {"event-history", 960, 620, 680, 420, true, false},  {"log", 960, 620, 680, 420, true, false},
        {"node-shortcuts", 960, 620, 680, 420, true, false}, {"simulation", 960, 620, 680, 420, true, false},
    };
    for (Case const& c : cases) {
        // 8589934592 is 2^33, so a handle base narrowed to 32 bits would become 0 and fail the
        // script comparison below.
        WindowSpec const windowSpec = windowSpecForView(c.view, 8589934592u);
        EXPECT_EQ(windowSpec.view, c.view);
        EXPECT_EQ(windowSpec.title, windowTitleForView(c.view));
        EXPECT_EQ(windowSpec.width, c.width) << c.view;
        EXPECT_EQ(windowSpec.height, c.height) << c.view;
        EXPECT_EQ(windowSpec.minimumWidth, c.minimumWidth) << c.view;
        EXPECT_EQ(windowSpec.minimumHeight, c.minimumHeight) << c.view;
        EXPECT_EQ(windowSpec.hideOnClose, c.hideOnClose) << c.view;
        EXPECT_EQ(windowSpec.customChrome, c.customChrome) << c.view;
        // Comparing whole vectors fixes the number and the order of the scripts as well as their
        // text.
        EXPECT_EQ(windowSpec.userScripts,
                  (std::vector<std::string>{"Object.defineProperty(window,'xqGraphExportAvailable',{value:true});",
                                            nativeChannelBootstrap(), nativeArtBootstrap("{}"),
                                            bridgeBootstrap(8589934592u, c.view, "linux")}));
    }
}

}  // namespace
}  // namespace xq::torvan
