// The self-test modes on a fake platform: which script the primary main window is given, what
// each of the page's requests does to the windows and answers, and the one result line a run
// ends with. The pages are played by the test: it posts their requests and answers each
// evaluation as the page would.
#include "bridge/self_test_driver.hpp"
#include "bridge/torvan_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "datatype/json_document.hpp"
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
    // Posts a request as the page's helper kit does, and answers the program's reply to it:
    // "ok:<text>" or "refused:<text>", or "" when nothing answered.
    std::string request(FakeWindow& native, std::string const& fields) {
        std::size_t const before = native.evaluations.size();
        std::string const id = std::to_string(++requests);
        post(native, "xqWindow", "self-test-request:{\"id\":" + id + "," + fields + "}");
        std::string const opening =
            "window.dispatchEvent(new CustomEvent('xq-self-test-answer',{detail:{id:" + id + ",ok:";
        for (std::size_t i = before; i < native.evaluations.size(); ++i) {
            std::string const& script = native.evaluations[i].first;
            if (!script.starts_with(opening)) continue;
            std::string rest = script.substr(opening.size());
            bool const ok = rest.starts_with("true");
            std::size_t const text = rest.find(",text:") + 6;
            json::Document const quoted(rest.substr(text, rest.size() - text - 4));
            std::string answer;
            quoted.root().string(answer);
            return (ok ? "ok:" : "refused:") + answer;
        }
        return "";
    }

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
    bool called(std::string const& call) const {
        return std::find(host.calls->begin(), host.calls->end(), call) != host.calls->end();
    }
    bool quitCalled() const { return std::count(host.calls->begin(), host.calls->end(), "quit") > 0; }

    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::ScopedEnv selfTest;
    torvan::testing::ScopedEnv port;
    FakeHost host;
    std::unique_ptr<TorvanController> controller;
    std::string standardError;
    bool captured = false;
    unsigned requests = 0;
};

// A file of the UI scripts' folder, as the build embeds it.
std::string uiTestFile(char const* name) {
    std::ifstream file(std::string(XQ_AREA_TEST_DIR) + "/../../../frontend/ui-tests/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (text.str().empty()) throw std::runtime_error(std::string("cannot read ") + name);
    return text.str();
}
std::string const& helperKit() {
    static std::string const kit = uiTestFile("lib.js");
    return kit;
}
std::string kitAnd(char const* page) { return helperKit() + "\n" + uiTestFile(page); }

// Every mode is a page script in the primary main window; its verdict line names the mode and
// carries the script's detail without the page's verdict word.
TEST(SelfTestModes, RunTheirEmbeddedScriptInTheMainWindowAndWriteItsVerdict) {
    struct Case {
        char const* mode;
        std::string script;
        char const* verdict;  // the poll's answer
        char const* line;
    };
    std::vector<Case> const cases = {
        {"tools", kitAnd("selftest-tools.ui.js"), "PASS: all detached frontends mounted",
         "XQ_WEBVIEW_SELF_TEST PASS mode=tools all detached frontends mounted\n"},
        {"any-name", kitAnd("selftest-tools.ui.js"), "FAIL: ERROR: incorrect Tools menu",
         "XQ_WEBVIEW_SELF_TEST FAIL mode=any-name ERROR: incorrect Tools menu\n"},
        {"simulation", "window.__xqSimulationPort=4841;\n" + kitAnd("selftest-simulation.ui.js"), "PASS: two restarts",
         "XQ_WEBVIEW_SELF_TEST PASS mode=simulation two restarts\n"},
        {"windows", kitAnd("selftest-windows.ui.js"), "FAIL: First window did not retry",
         "XQ_WEBVIEW_SELF_TEST FAIL mode=windows First window did not retry\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        SelfTestRun run(c.mode);
        FakeWindow& main = run.window("main");
        run.mount(main);
        EXPECT_EQ(run.script(main), c.script);
        run.answer(main, true, "");  // the script's own value: still running
        ASSERT_EQ(run.host.delayed.back().milliseconds, 100u);
        run.turn();
        EXPECT_EQ(run.script(main).find("window.__xqSelfTestResult"), 0u) << "a poll";
        run.answer(main, true, "running:the Tools menu walk");
        run.turn();
        run.answer(main, true, c.verdict);
        EXPECT_NE(run.finishCapture().find(c.line), std::string::npos) << run.finishCapture();
        EXPECT_EQ(run.resultLines(), 1u);
        bool const passed = std::string(c.verdict).starts_with("PASS");
        EXPECT_EQ(run.quitCalled(), passed);
        EXPECT_EQ(exits(), passed ? std::vector<int>{} : std::vector<int>{1});
        // A second mount (a reload) starts nothing again.
        std::size_t const asked = main.evaluations.size();
        run.mount(main);
        EXPECT_EQ(main.evaluations.size(), asked);
    }
}

TEST(SelfTestModes, TheSimulationRunRefusesPortsOutsideTheUserRangeBeforeItStarts) {
    for (char const* port : {static_cast<char const*>(nullptr), "80", "70000", "1023", "48a0", ""}) {
        SCOPED_TRACE(port ? port : "(unset)");
        SelfTestRun run("simulation", port);
        FakeWindow& main = run.window("main");
        main.evaluations.clear();
        run.mount(main);
        EXPECT_NE(run.finishCapture().find("XQ_WEBVIEW_SELF_TEST FAIL mode=simulation Invalid simulation test port\n"),
                  std::string::npos);
        EXPECT_EQ(exits(), std::vector<int>{1});
        for (auto const& [script, callback] : main.evaluations) EXPECT_FALSE(callback) << "nothing was run: " << script;
    }
}

// What the tools run asks: every detached window opened and counted as it mounts, the node
// shortcuts closed natively and reopened (a reload: a second mount), the main window resized.
TEST(SelfTestRequests, OpenCloseStateAndResizeTheGroupsWindows) {
    SelfTestRun run("tools");
    FakeWindow& main = run.window("main");
    run.mount(main);
    EXPECT_EQ(run.request(main, R"("request":"state","view":"log")"),
              R"(ok:{"open":false,"mounted":false,"mounts":0,"chrome":false})");
    EXPECT_EQ(run.request(main, R"("request":"state")"), R"(ok:{"open":true,"mounted":true,"mounts":1,"chrome":true})");
    for (char const* view : {"datachange", "log", "event-history", "node-shortcuts", "simulation"}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(run.request(main, std::string(R"("request":"open","view":")") + view + "\""), "ok:opened");
        ASSERT_TRUE(run.has(view));
        run.mount(run.window(view));
        EXPECT_EQ(run.request(main, std::string(R"("request":"state","view":")") + view + "\""),
                  R"(ok:{"open":true,"mounted":true,"mounts":1,"chrome":true})");
    }
    FakeWindow& shortcuts = run.window("node-shortcuts");
    EXPECT_FALSE(run.called("node-shortcuts: close"));
    EXPECT_EQ(run.request(main, R"("request":"close","view":"node-shortcuts")"), "ok:closing");
    EXPECT_TRUE(run.called("node-shortcuts: close"));
    run.listener(shortcuts).windowClosed();
    EXPECT_EQ(run.request(main, R"("request":"state","view":"node-shortcuts")"),
              R"(ok:{"open":false,"mounted":false,"mounts":1,"chrome":false})");
    EXPECT_EQ(run.request(main, R"("request":"close","view":"node-shortcuts")"),
              "refused:The node-shortcuts window is not open");
    run.host.calls->clear();
    EXPECT_EQ(run.request(main, R"("request":"open","view":"node-shortcuts")"), "ok:reused");
    EXPECT_TRUE(run.called("node-shortcuts: present"));
    EXPECT_EQ(run.request(main, R"("request":"state","view":"node-shortcuts")"),
              R"(ok:{"open":true,"mounted":false,"mounts":1,"chrome":true})")
        << "reloading";
    run.mount(shortcuts);
    EXPECT_EQ(run.request(main, R"("request":"state","view":"node-shortcuts")"),
              R"(ok:{"open":true,"mounted":true,"mounts":2,"chrome":true})");

    EXPECT_EQ(run.request(main, R"("request":"resize","view":"main","width":940,"height":610)"), "ok:resized");
    EXPECT_TRUE(run.called("main: resizeContent 940 610"));
    EXPECT_EQ(
        run.request(main, R"("request":"server-state")").find(R"(ok:{"type":"simulationState","status":"stopped")"),
        0u);
    EXPECT_EQ(run.request(main, R"("request":"tools-passed")"), "ok:written");
    EXPECT_NE(run.finishCapture().find(
                  "XQ_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n"),
              std::string::npos);
    EXPECT_EQ(run.resultLines(), 0u) << "requests decide nothing";
}

TEST(SelfTestRequests, AnUnreadableRequestOrAMissingGroupOrWindowIsRefused) {
    SelfTestRun run("tools");
    FakeWindow& main = run.window("main");
    run.mount(main);
    std::size_t const windows = run.host.windows.size();
    EXPECT_EQ(run.request(main, R"("request":"open","view":"main")"),
              "refused:The program takes no such self-test request");
    EXPECT_EQ(run.request(main, R"("request":"quit")"), "refused:The program takes no such self-test request");
    run.post(main, "xqWindow", "self-test-request:{\"request\":\"state\"}");  // no id: nobody to answer
    EXPECT_NE(run.finishCapture().find("XQ_SELF_TEST_REQUEST refused "), std::string::npos);
    SelfTestRun again("tools");
    FakeWindow& first = again.window("main");
    again.mount(first);
    EXPECT_EQ(again.request(first, R"("request":"open","view":"log","group":1)"), "refused:There is no window group 1");
    EXPECT_EQ(again.request(first, R"("request":"evaluate","view":"log","script":"return 1;")"),
              "refused:The log window is not open");
    EXPECT_EQ(again.request(first, R"("request":"resize","view":"simulation","width":5,"height":5)"),
              "refused:The simulation window is not open");
    EXPECT_EQ(run.host.windows.size(), windows);
    EXPECT_TRUE(exits().empty());
}

// The simulation run steps a page of another window: the step runs there after the helper kit,
// and that page's value (or its failure) is the answer.
TEST(SelfTestRequests, EvaluateRunsTheScriptInTheOtherWindowAndAnswersItsValue) {
    SelfTestRun run("simulation");
    FakeWindow& main = run.window("main");
    run.mount(main);
    run.post(main, "xqWindow", "open-simulation");  // what the clicked menu item posts
    FakeWindow& simulation = run.window("simulation");
    std::size_t const before = main.evaluations.size();
    run.post(main, "xqWindow",
             R"(self-test-request:{"id":9,"request":"evaluate","view":"simulation","script":"return 'waiting';"})");
    EXPECT_EQ(run.script(simulation), std::string("(() => {\n") + helperKit() + "\nreturn 'waiting';\n})()");
    EXPECT_EQ(main.evaluations.size(), before) << "no answer before the page's";
    run.answer(simulation, true, "resize-compact");
    EXPECT_EQ(
        main.evaluations.back().first,
        R"(window.dispatchEvent(new CustomEvent('xq-self-test-answer',{detail:{id:9,ok:true,text:"resize-compact"}})))");
    run.post(main, "xqWindow", R"(self-test-request:{"id":10,"request":"evaluate","view":"simulation","script":"x"})");
    run.answer(simulation, false, "ReferenceError: x");
    EXPECT_EQ(
        main.evaluations.back().first,
        R"(window.dispatchEvent(new CustomEvent('xq-self-test-answer',{detail:{id:10,ok:false,text:"The script failed in that window: ReferenceError: x"}})))");

    // Closed and reopened: the same window comes back with its page as it was.
    EXPECT_EQ(run.request(main, R"("request":"close","view":"simulation")"), "ok:closing");
    run.listener(simulation).windowClosed();
    EXPECT_EQ(run.request(main, R"("request":"open","view":"simulation")"), "ok:reused");
    EXPECT_TRUE(exits().empty());
}

// A simulation run that timed out writes what the client logged and where the server stood first,
// and its verdict ends with the workspace state the simulation window last sent.
TEST(SelfTestModes, AFailedSimulationRunReportsTheClientLogAndTheServerBeforeItsVerdict) {
    SelfTestRun run("simulation");
    FakeWindow& main = run.window("main");
    run.mount(main);
    run.answer(main, true, "FAIL: Simulation GUI timed out: {\"stage\":3} Main window: Explore");
    std::string const& err = run.finishCapture();
    EXPECT_NE(err.find("XQ_SIMULATION_FINAL_STATE "), std::string::npos);
    EXPECT_NE(err.find("XQ_WEBVIEW_SELF_TEST FAIL mode=simulation Simulation GUI timed out: {\"stage\":3} Main "
                       "window: Explore Workspace: "),
              std::string::npos)
        << err;
    EXPECT_LT(err.find("XQ_SIMULATION_FINAL_STATE"), err.find("XQ_WEBVIEW_SELF_TEST"));
}

// The windows run: a second group opens, the run is handed to its main window, which closes the
// first group's main window and opens a third group; the verdict is then the second page's.
TEST(SelfTestRequests, ANewGroupTakesOverTheRunAndTheGroupsAreReported) {
    SelfTestRun run("windows");
    FakeWindow& first = run.window("main", 0);
    run.mount(first);
    run.answer(first, true, "");
    run.turn();  // a poll of the first page is on its way
    EXPECT_EQ(run.request(first, R"("request":"new-group")"), "ok:opened");
    ASSERT_EQ(run.controller->childControllers().size(), 1u);
    FakeWindow& second = run.window("main", 1);
    EXPECT_EQ(run.request(first, R"("request":"state","group":1)"),
              R"(ok:{"open":true,"mounted":false,"mounts":0,"chrome":true})");
    run.mount(second);
    EXPECT_EQ(run.request(first, R"("request":"state","group":1)"),
              R"(ok:{"open":true,"mounted":true,"mounts":1,"chrome":true})");
    EXPECT_TRUE(second.evaluations.empty() || !run.asked(second).second) << "the second group runs no script";

    EXPECT_EQ(run.request(first, R"("request":"run","group":1,"script":"go();")"), "");
    EXPECT_EQ(second.evaluations.at(second.evaluations.size() - 2).first,
              std::string("(() => {\n") + helperKit() + "\ngo();\n})()");
    EXPECT_EQ(run.script(second).find("window.__xqSelfTestResult"), 0u) << "the second page is polled";
    // The first page's poll, still on its way, no longer decides, and none follows it.
    EXPECT_EQ(run.script(first).find("window.__xqSelfTestResult"), 0u);
    run.answer(first, true, "running");
    run.turn();
    EXPECT_THROW(run.asked(first), std::runtime_error);
    run.answer(second, true, "running");
    run.turn();

    EXPECT_EQ(run.request(second, R"("request":"close","group":0)"), "ok:closing");
    run.listener(first).windowClosed();
    run.post(second, "xqWindow", "new-window");
    ASSERT_EQ(run.controller->childControllers().size(), 2u) << "the second group asked for a third";
    EXPECT_EQ(run.request(second, R"("request":"groups")"),
              R"(ok:{"groups":[{"main":"closed"},{"main":"open"},{"main":"open"}]})");
    EXPECT_FALSE(run.quitCalled()) << "other groups are open";
    run.answer(second, true, "PASS: independent main windows, retry isolation, close-one and reopen verified");
    EXPECT_NE(run.finishCapture().find("XQ_WEBVIEW_SELF_TEST PASS mode=windows independent main windows, retry "
                                       "isolation, close-one and reopen verified\n"),
              std::string::npos);
    EXPECT_EQ(run.resultLines(), 1u);
    EXPECT_TRUE(run.quitCalled());
}

// Outside a self-test run a page's requests do nothing: no window opens, closes or runs a
// script, and nothing answers.
TEST(SelfTestRequests, AreIgnoredInANormalRun) {
    SelfTestRun run("");
    FakeWindow& main = run.window("main");
    run.mount(main);
    std::size_t const windows = run.host.windows.size();
    std::size_t const calls = run.host.calls->size();
    for (char const* fields :
         {R"("request":"open","view":"log")", R"("request":"new-group")", R"("request":"close")",
          R"("request":"evaluate","script":"return document.cookie;")", R"("request":"run","script":"x")",
          R"("request":"resize","width":5,"height":5)", R"("request":"state")", R"("request":"tools-passed")"}) {
        SCOPED_TRACE(fields);
        EXPECT_EQ(run.request(main, fields), "");
    }
    EXPECT_EQ(run.host.windows.size(), windows);
    EXPECT_EQ(run.controller->childControllers().size(), 0u);
    for (std::size_t i = calls; i < run.host.calls->size(); ++i) {
        std::string const& call = (*run.host.calls)[i];
        EXPECT_EQ(call.find("close"), std::string::npos) << call;
        EXPECT_EQ(call.find("resizeContent"), std::string::npos) << call;
        EXPECT_EQ(call.find("xq-self-test-answer"), std::string::npos) << call;
    }
    EXPECT_EQ(run.finishCapture().find("XQ_WEBVIEW_TOOLS_TEST"), std::string::npos);
}

// A failed run ends the process at once; should it not (as here), nothing else is reported,
// whichever group's window fails next.
TEST(SelfTestVerdict, TwoFailuresWriteOneResultLine) {
    SelfTestRun run("windows");
    run.mount(run.window("main", 0));
    run.request(run.window("main", 0), R"("request":"new-group")");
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
