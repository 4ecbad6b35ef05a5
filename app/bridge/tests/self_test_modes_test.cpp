// The self-test modes on a fake platform: which script each window is given, how the answers
// move the run on (retries, windows opened, resized, closed) and the one result line it ends
// with. The pages are played by the test: it answers each evaluation as the page would.
#include "bridge/self_test_scripts.hpp"
#include "bridge/self_test_driver.hpp"
#include "bridge/torvan_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "datatype/json_quote.hpp"
#include "fake_platform.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan {
namespace {

using testing::FakeHost;
using testing::FakeWindow;

constexpr char kMounted[] = R"({"kind":"startupTiming","payload":{"phase":"mounted","elapsedMilliseconds":5}})";

std::vector<int>& exits() {
    static std::vector<int> statuses;
    return statuses;
}

std::size_t occurrences(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One run of the program in a self-test mode, with the page side played by the test.
class SelfTestRun {
public:
    explicit SelfTestRun(char const* mode, char const* simulationPort = "4841")
        : selfTest("XQ_TORVAN_SELF_TEST", mode), port("XQ_TORVAN_SIMULATION_TEST_PORT", simulationPort) {
        exits().clear();
        setSelfTestExit([](int status) { exits().push_back(status); });
        ::testing::internal::CaptureStderr();
        controller = std::make_unique<TorvanController>(host, nullptr);
        controller->start();
    }
    ~SelfTestRun() {
        finishCapture();
        controller.reset();
        setSelfTestExit([](int status) { std::_Exit(status); });
    }

    FakeWindow& window(std::string const& view, std::size_t nth = 0) {
        for (FakeWindow* created : host.windows)
            if (created->windowSpec.view == view && nth-- == 0) return *created;
        throw std::runtime_error("no window " + view);
    }
    bool has(std::string const& view, std::size_t nth = 0) {
        return std::count_if(host.windows.begin(), host.windows.end(),
                             [&](FakeWindow* w) { return w->windowSpec.view == view; }) > static_cast<long>(nth);
    }
    WindowListener& listener(FakeWindow const& native) {
        for (std::size_t i = 0; i < host.windows.size(); ++i)
            if (host.windows[i] == &native) return *host.listeners[i];
        throw std::runtime_error("no listener");
    }
    void post(FakeWindow const& native, std::string const& channel, std::string const& message) {
        listener(native).scriptMessage("{\"channel\":" + json::quote(channel) + ",\"message\":" + json::quote(message) +
                                       "}");
    }
    void mount(FakeWindow const& native) { post(native, "xqDiagnostics", kMounted); }

    // The window's latest evaluation that waits for an answer (deliveries to the page do not).
    std::pair<std::string, NativeWindow::EvaluateCallback>& asked(FakeWindow& native) {
        for (auto it = native.evaluations.rbegin(); it != native.evaluations.rend(); ++it)
            if (it->second) return *it;
        throw std::runtime_error("nothing asked of " + native.windowSpec.view);
    }
    std::string const& script(FakeWindow& native) { return asked(native).first; }
    // Answers it as the page would.
    void answer(FakeWindow& native, bool ok, std::string const& text) {
        NativeWindow::EvaluateCallback const answered = std::exchange(asked(native).second, {});
        answered(ok, text);
    }
    void turn() {
        host.runDelayed();
        host.runPosted();
    }
    std::string const& finishCapture() {
        if (!captured) {
            standardError = ::testing::internal::GetCapturedStderr();
            captured = true;
        }
        return standardError;
    }
    std::size_t resultLines() { return occurrences(finishCapture(), "XQ_WEBVIEW_SELF_TEST "); }
    bool quitCalled() const { return std::count(host.calls->begin(), host.calls->end(), "quit") > 0; }

    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::ScopedEnv selfTest;
    torvan::testing::ScopedEnv port;
    FakeHost host;
    std::unique_ptr<TorvanController> controller;
    std::string standardError;
    bool captured = false;
};

TEST(ToolsSelfTest, WalksTheToolsTheGraphPaneAndEveryDetachedWindowToAPass) {
    SelfTestRun run("tools");
    FakeWindow& main = run.window("main");
    run.mount(main);
    EXPECT_EQ(run.script(main), std::string(toolsSelfTestScript));
    run.answer(main, true, "waiting");
    ASSERT_EQ(run.host.delayed.back().milliseconds, 100u);
    run.turn();
    run.answer(main, true, "passed");
    EXPECT_EQ(run.script(main), std::string(graphPaneSelfTestScript));
    run.answer(main, true, "missing-graph-pane");
    run.turn();
    run.answer(main, true, "graph-loaded");
    EXPECT_NE(std::find(run.host.calls->begin(), run.host.calls->end(), "main: resizeContent 940 610"),
              run.host.calls->end());

    // Each detached window's mount opens the next one.
    for (char const* view : {"datachange", "log", "event-history", "node-shortcuts"}) {
        SCOPED_TRACE(view);
        ASSERT_TRUE(run.has(view));
        run.mount(run.window(view));
    }
    FakeWindow& shortcuts = run.window("node-shortcuts");
    EXPECT_EQ(run.host.calls->back(), "node-shortcuts: close");
    run.turn();  // not closed yet: the check waits
    run.listener(shortcuts).windowClosed();
    run.turn();
    EXPECT_EQ(run.host.calls->back(), "node-shortcuts: present") << "reopened and reloaded";
    EXPECT_FALSE(run.quitCalled());
    run.mount(shortcuts);

    std::string const& err = run.finishCapture();
    EXPECT_NE(err.find("XQ_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n"),
              std::string::npos);
    EXPECT_NE(err.find("XQ_WEBVIEW_SELF_TEST PASS mode=tools all detached frontends mounted; node shortcuts closed "
                       "and reopened\n"),
              std::string::npos);
    EXPECT_EQ(run.resultLines(), 1u);
    EXPECT_TRUE(run.quitCalled());
    EXPECT_TRUE(exits().empty());
}

TEST(ToolsSelfTest, FailsWithThePagesTextOrAfterItsAttempts) {
    struct Case {
        char const* name;
        bool ok;
        char const* answer;  // given to every evaluation of the tools script
        char const* detail;
    };
    for (Case const& c : std::vector<Case>{
             {"an error from the page", true, "ERROR: incorrect Tools menu", "ERROR: incorrect Tools menu"},
             {"a failed evaluation", false, "", ""},
             {"a page that keeps waiting", true, "waiting", "Tools navigation timed out"},
         }) {
        SCOPED_TRACE(c.name);
        SelfTestRun run("any-name");
        FakeWindow& main = run.window("main");
        run.mount(main);
        for (int i = 0; i <= 80 && exits().empty(); ++i) {
            run.answer(main, c.ok, c.answer);
            run.turn();
        }
        EXPECT_NE(run.finishCapture().find(std::string("XQ_WEBVIEW_SELF_TEST FAIL mode=any-name ") + c.detail + "\n"),
                  std::string::npos)
            << run.finishCapture();
        EXPECT_EQ(exits(), std::vector<int>{1});
        EXPECT_EQ(run.resultLines(), 1u);
    }
}

TEST(SimulationSelfTest, OpensTheWindowFromTheMenuAndHandsTheScriptItsPort) {
    SelfTestRun run("simulation", "4841");
    FakeWindow& main = run.window("main");
    run.mount(main);
    EXPECT_EQ(run.script(main), std::string(simulationMenuSelfTestScript));
    run.answer(main, true, "waiting-menu");
    run.turn();
    run.answer(main, true, "opened");
    run.post(main, "xqWindow", "open-simulation");  // what the clicked menu item posts
    run.turn();
    FakeWindow& simulation = run.window("simulation");
    EXPECT_EQ(run.script(simulation), "window.__xqSimulationPort=4841;" + std::string(simulationSelfTestScript));

    run.answer(simulation, true, "resize-compact");
    EXPECT_EQ(run.host.calls->back(), "simulation: resizeContent 680 420");
    EXPECT_EQ(run.host.delayed.back().milliseconds, 150u);
    run.turn();
    run.answer(simulation, true, "passed");
    EXPECT_EQ(run.script(main), std::string(simulationMainWindowSelfTestScript));
    run.answer(main, true, "independent");
    EXPECT_NE(run.finishCapture().find(
                  "XQ_WEBVIEW_SELF_TEST PASS mode=simulation Simulation controls work while the main client stays "
                  "disconnected, including speed, actuators, close/reopen and two restarts: independent\n"),
              std::string::npos);
    EXPECT_TRUE(run.quitCalled());
}

TEST(SimulationSelfTest, RefusesPortsOutsideTheUserRangeOnceTheWindowExists) {
    for (char const* port : {static_cast<char const*>(nullptr), "80", "70000", "1023", "48a0", ""}) {
        SCOPED_TRACE(port ? port : "(unset)");
        SelfTestRun run("simulation", port);
        FakeWindow& main = run.window("main");
        run.mount(main);
        run.answer(main, true, "opened");
        EXPECT_TRUE(exits().empty()) << "no window yet, no port needed";
        run.post(main, "xqWindow", "open-simulation");
        run.turn();
        EXPECT_NE(run.finishCapture().find("XQ_WEBVIEW_SELF_TEST FAIL mode=simulation Invalid simulation test port\n"),
                  std::string::npos);
        EXPECT_EQ(exits(), std::vector<int>{1});
    }
}

TEST(SimulationSelfTest, AReopenOfAStoppedServerAndATimeOutFailWithTheirReports) {
    {
        SelfTestRun run("simulation");
        FakeWindow& main = run.window("main");
        run.mount(main);
        run.post(main, "xqWindow", "open-simulation");
        run.answer(main, true, "opened");
        run.turn();
        FakeWindow& simulation = run.window("simulation");
        run.answer(simulation, true, "reopen");
        EXPECT_EQ(run.host.calls->back(), "simulation: close");
        run.listener(simulation).windowClosed();
        ASSERT_EQ(run.host.delayed.back().milliseconds, 400u);
        run.turn();
        // The server in this test never ran, so the close seems to have changed it.
        EXPECT_NE(run.finishCapture().find(
                      "XQ_WEBVIEW_SELF_TEST FAIL mode=simulation Closing controls changed the running server\n"),
                  std::string::npos);
    }
    SelfTestRun run("simulation");
    FakeWindow& main = run.window("main");
    run.mount(main);
    run.post(main, "xqWindow", "open-simulation");
    run.answer(main, true, "opened");
    run.turn();
    FakeWindow& simulation = run.window("simulation");
    // The menu round took one of the 250 attempts.
    for (int round = 0; round < 249; ++round) {
        run.answer(simulation, true, "waiting");
        run.turn();
    }
    run.answer(simulation, true, "waiting");  // the last attempt: the report follows
    EXPECT_EQ(run.script(simulation).find("JSON.stringify({stage:window.__xqSimulationStage"), 0u);
    run.answer(simulation, true, R"({"stage":3})");
    EXPECT_EQ(run.script(main), "document.body.innerText.slice(0,5000)");
    run.answer(main, true, "Explore");
    std::string const& err = run.finishCapture();
    EXPECT_NE(err.find("XQ_SIMULATION_FINAL_STATE {"), std::string::npos);
    EXPECT_NE(
        err.find(
            R"(XQ_WEBVIEW_SELF_TEST FAIL mode=simulation Simulation GUI timed out: {"stage":3} Main window: Explore Workspace: )"),
        std::string::npos)
        << err;
    EXPECT_LT(err.find("XQ_SIMULATION_FINAL_STATE"), err.find("XQ_WEBVIEW_SELF_TEST"));
}

TEST(WindowsSelfTest, OpensIsolatesClosesAndReopensWindowGroups) {
    SelfTestRun run("windows");
    run.mount(run.window("main", 0));
    ASSERT_EQ(run.controller->childControllers().size(), 1u);
    run.mount(run.window("main", 1));
    FakeWindow& first = run.window("main", 0);
    EXPECT_EQ(run.script(first), std::string(retryButtonSelfTestScript));
    run.answer(first, true, "waiting");
    run.turn();
    run.answer(first, true, "retrying");
    FakeWindow& second = run.window("main", 1);
    EXPECT_EQ(run.script(second), std::string(secondWindowSelfTestScript));
    run.answer(second, true, "independent");
    EXPECT_NE(std::find(run.host.calls->begin(), run.host.calls->end(), "main: close"), run.host.calls->end());
    ASSERT_EQ(run.controller->childControllers().size(), 2u) << "the second group asked for a third";
    run.listener(first).windowClosed();
    EXPECT_FALSE(run.quitCalled()) << "other groups are open";
    run.mount(run.window("main", 2));
    EXPECT_NE(run.finishCapture().find("XQ_WEBVIEW_SELF_TEST PASS mode=windows independent main windows, retry "
                                       "isolation, close-one and reopen verified\n"),
              std::string::npos);
    EXPECT_TRUE(run.quitCalled());
}

TEST(WindowsSelfTest, ALayoutFaultInTheSecondWindowFailsWithItsAnswer) {
    SelfTestRun run("windows");
    run.mount(run.window("main", 0));
    run.mount(run.window("main", 1));
    run.answer(run.window("main", 0), true, "retrying");
    run.answer(run.window("main", 1), true, "table-density-does-not-match-tree");
    EXPECT_NE(run.finishCapture().find("XQ_WEBVIEW_SELF_TEST FAIL mode=windows Main window isolation or layout "
                                       "failed: table-density-does-not-match-tree\n"),
              std::string::npos);
}

// A failed run ends the process at once; should it not (as here), nothing else is reported,
// whichever group's window fails next.
TEST(SelfTestVerdict, TwoFailuresWriteOneResultLine) {
    SelfTestRun run("windows");
    run.mount(run.window("main", 0));
    run.post(run.window("main", 0), "xqDiagnostics", "not json");
    run.listener(run.window("main", 1)).documentFailed("Not found");
    run.mount(run.window("main", 1));
    EXPECT_EQ(run.resultLines(), 1u) << run.finishCapture();
    EXPECT_NE(run.finishCapture().find("XQ_WEBVIEW_SELF_TEST FAIL mode=windows not json\n"), std::string::npos);
    EXPECT_EQ(exits(), std::vector<int>{1});
}

TEST(SelfTestVerdict, AnEmptyModeRunsNoSelfTest) {
    SelfTestRun run("");
    FakeWindow& main = run.window("main");
    main.evaluations.clear();
    run.mount(main);
    for (auto const& [script, callback] : main.evaluations)
        EXPECT_EQ(script.find("__xq"), script.find("__xqNativeReceive")) << "only deliveries: " << script;
    run.post(main, "xqDiagnostics", "not json");
    EXPECT_EQ(run.resultLines(), 0u);
    EXPECT_NE(std::find(run.host.calls->begin(), run.host.calls->end(),
                        "main: showError xq\\Torvan JavaScript error|not json"),
              run.host.calls->end());
}

}  // namespace
}  // namespace xq::torvan
