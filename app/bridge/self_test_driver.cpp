// The self-test runs. Waiting is always a delayed retry of the same check with one attempt
// fewer; nothing blocks the UI loop. The run finishes exactly once, for the whole process: the
// primary controller's driver keeps the verdict. The driver reaches into its controller's
// window slots, bridges and children (it is the controller's friend) and changes them only as a
// user's window message would.
#include "bridge/self_test_driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "bridge/self_test_scripts.hpp"
#include "datatype/json_document.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// A script bounds each of its own waits; the run's bound only catches a script that never ends,
// and it stays below the harness's, so that the verdict names the wait it ended in.
constexpr unsigned kScriptPollAttempts = 1500;
constexpr unsigned kPollMilliseconds = 100;
constexpr char kScriptPoll[] =
    "window.__xqSelfTestResult && window.__xqSelfTestResult !== 'running' ? window.__xqSelfTestResult"
    " : 'running:' + (window.__xqSelfTestWaiting || '')";

constexpr unsigned kToolsAttempts = 80;
constexpr unsigned kGraphPaneAttempts = 50;
constexpr unsigned kShortcutsCloseAttempts = 50;
constexpr unsigned kShortcutsCloseMilliseconds = 50;
constexpr unsigned kSimulationAttempts = 250;
constexpr unsigned kCompactResizeMilliseconds = 150;
constexpr unsigned kReopenMilliseconds = 400;
constexpr unsigned kIsolationAttempts = 50;
constexpr std::size_t kTimeOutLogLines = 30;

constexpr char kToolsPassedLine[] =
    "XQ_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n";
constexpr char kUnreachablePort[] =
    R"({"kind":"command","payload":{"handle":900001,"command":"setClientConfiguration","params":{"jsonConfig":"{\"endpointUrl\":\"opc.tcp://127.0.0.1:1\"}"}}})";
constexpr char kConnectUnreachable[] =
    R"({"kind":"command","payload":{"handle":900002,"command":"connect","params":{}}})";
constexpr char kSimulationPageReport[] =
    "JSON.stringify({stage:window.__xqSimulationStage,restarts:window.__xqSimulationRestarts,text:document.body."
    "innerText.slice(-10000)})";
constexpr char kMainPageReport[] = "document.body.innerText.slice(0,5000)";

SelfTestExit selfTestExit = [](int status) { std::_Exit(status); };

bool readScript(std::string& out) {
    char const* path = std::getenv("XQ_TORVAN_SELF_TEST_SCRIPT");
    std::ifstream file(path ? path : "", std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return true;
}

// The port the simulation script enters, or 0 when the variable is missing or out of range.
unsigned simulationTestPort() {
    char const* text = std::getenv("XQ_TORVAN_SIMULATION_TEST_PORT");
    if (!text || !*text) return 0;
    unsigned long value = 0;
    for (char const* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value > 65535) return 0;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    return value >= 1024 && value <= 65535 ? static_cast<unsigned>(value) : 0;
}

std::string statusOf(std::string const& stateText) {
    std::string status;
    json::Document const document(stateText);
    if (!document.root().field("status").string(status)) status.clear();
    return status;
}

bool isOpen(std::shared_ptr<TorvanController::Window> const& window) { return window && !window->closed; }

}  // namespace

void setSelfTestExit(SelfTestExit exit) { selfTestExit = exit; }

SelfTestDriver::SelfTestDriver(TorvanController& controller, std::string mode)
    : controller(controller), runMode(std::move(mode)) {}

SelfTestDriver& SelfTestDriver::primary() const { return *controller.root->selfTest; }

bool SelfTestDriver::ended() const { return primary().finished; }

void SelfTestDriver::fail(std::string const& detail) {
    if (active() && !ended()) finish(false, detail);
}

void SelfTestDriver::evaluate(std::shared_ptr<Window> const& window, std::string const& script, Answer answered) {
    if (!window || !window->nativeWindow) {
        answered(*this, false, std::string());
        return;
    }
    window->nativeWindow->evaluate(script, [driver = this, anchor = controller.lifetime.ref(),
                                            answered = std::move(answered)](bool ok, std::string const& text) {
        if (!anchor.alive() || driver->ended()) return;
        try {
            answered(*driver, ok, text);
        } catch (...) {
            logCaught("SelfTestDriver: a self-test answer");
        }
    });
}

void SelfTestDriver::retry(unsigned milliseconds, std::function<void(SelfTestDriver&)> check) {
    controller.host.postDelayed(milliseconds,
                                [driver = this, anchor = controller.lifetime.ref(), check = std::move(check)] {
                                    if (!anchor.alive() || driver->ended()) return;
                                    try {
                                        check(*driver);
                                    } catch (...) {
                                        logCaught("SelfTestDriver: a self-test retry");
                                    }
                                });
}

void SelfTestDriver::windowMounted(Window& window) {
    if (!active() || ended()) return;
    if (runMode == "script") {
        if (window.view == "main") runScript(window.shared_from_this(), true, kScriptPollAttempts);
    } else if (runMode == "simulation") {
        if (window.view == "main") verifySimulation(kSimulationAttempts);
    } else if (runMode == "windows") {
        windowsStep(window);
    } else {
        toolsStep(window);
    }
}

void SelfTestDriver::runScript(std::shared_ptr<Window> const& window, bool first, unsigned attempts) {
    if (ended() || !window->nativeWindow) return;
    std::string script = kScriptPoll;
    if (first && !readScript(script)) {
        finish(false, "Missing UI test script");
        return;
    }
    evaluate(window, script,
             [weak = std::weak_ptr<Window>(window), attempts](SelfTestDriver& driver, bool ok, std::string const& text) {
                 if (!ok || text.starts_with("FAIL:")) {
                     driver.finish(false, text);
                 } else if (text.starts_with("PASS:")) {
                     driver.finish(true, text);
                 } else if (attempts > 0) {
                     driver.retry(kPollMilliseconds, [weak, attempts](SelfTestDriver& d) {
                         if (std::shared_ptr<Window> const polled = weak.lock()) d.runScript(polled, false, attempts - 1);
                     });
                 } else {
                     std::string const waiting = text.starts_with("running:") ? text.substr(8) : std::string();
                     driver.finish(false, waiting.empty() ? std::string("UI script timed out")
                                                          : "UI script timed out waiting for " + waiting);
                 }
             });
}

// ---- The tools ------------------------------------------------------------------------------

void SelfTestDriver::toolsStep(Window& window) {
    TorvanController& c = controller;
    if (window.view == "datachange") {
        c.showLogWindow();
    } else if (window.view == "log") {
        c.showEventHistoryWindow();
    } else if (window.view == "event-history") {
        c.showNodeShortcutsWindow();
    } else if (window.view == "node-shortcuts") {
        if (step++ == 0) {
            if (c.nodeShortcutsWindow && c.nodeShortcutsWindow->nativeWindow) c.nodeShortcutsWindow->nativeWindow->close();
            reopenNodeShortcuts(kShortcutsCloseAttempts);
        } else {
            finish(true, "all detached frontends mounted; node shortcuts closed and reopened");
        }
    } else if (window.view == "main") {
        verifyTools(window.shared_from_this(), kToolsAttempts);
    }
}

void SelfTestDriver::verifyTools(std::shared_ptr<Window> const& window, unsigned attempts) {
    if (ended()) return;
    evaluate(window, std::string(toolsSelfTestScript),
             [weak = std::weak_ptr<Window>(window), attempts](SelfTestDriver& driver, bool ok, std::string const& text) {
                 std::shared_ptr<Window> const main = weak.lock();
                 if (!main) return;
                 if (!ok || text.starts_with("ERROR:")) {
                     driver.finish(false, text);
                 } else if (text == "passed") {
                     std::fputs(kToolsPassedLine, stderr);
                     std::fflush(stderr);
                     driver.verifyGraphPane(main, kGraphPaneAttempts);
                 } else if (attempts > 0) {
                     driver.retry(kPollMilliseconds, [weak, attempts](SelfTestDriver& d) {
                         if (std::shared_ptr<Window> const again = weak.lock()) d.verifyTools(again, attempts - 1);
                     });
                 } else {
                     driver.finish(false, "Tools navigation timed out");
                 }
             });
}

void SelfTestDriver::verifyGraphPane(std::shared_ptr<Window> const& window, unsigned attempts) {
    if (ended()) return;
    evaluate(window, std::string(graphPaneSelfTestScript),
             [weak = std::weak_ptr<Window>(window), attempts](SelfTestDriver& driver, bool ok, std::string const& text) {
                 std::shared_ptr<Window> const main = weak.lock();
                 if (!main) return;
                 if (ok && text == "graph-loaded") {
                     if (!main->nativeWindow || !main->nativeWindow->chromeReady()) {
                         driver.finish(false, "Window chrome is not positioned");
                         return;
                     }
                     main->nativeWindow->resizeContent(940, 610);
                     driver.controller.showDataChangeWindow();
                 } else if (ok && attempts > 1) {
                     driver.retry(kPollMilliseconds, [weak, attempts](SelfTestDriver& d) {
                         if (std::shared_ptr<Window> const again = weak.lock()) d.verifyGraphPane(again, attempts - 1);
                     });
                 } else {
                     driver.finish(false, "Graph View lazy chunk did not mount within 5 seconds");
                 }
             });
}

void SelfTestDriver::reopenNodeShortcuts(unsigned attempts) {
    if (ended()) return;
    if (!isOpen(controller.nodeShortcutsWindow)) {
        // Reloads it; its next mount ends the run.
        controller.showNodeShortcutsWindow();
    } else if (attempts > 0) {
        retry(kShortcutsCloseMilliseconds, [attempts](SelfTestDriver& d) { d.reopenNodeShortcuts(attempts - 1); });
    } else {
        finish(false, "Node shortcuts window did not close");
    }
}

// ---- The simulation window -----------------------------------------------------------------

void SelfTestDriver::verifySimulation(unsigned attempts) {
    if (ended() || !controller.mainWindow) return;
    if (!controller.simulationWindow) {
        evaluate(controller.mainWindow, std::string(simulationMenuSelfTestScript),
                 [attempts](SelfTestDriver& driver, bool ok, std::string const& text) {
                     if (ok && (text == "opened" || text == "waiting-menu")) {
                         if (attempts > 0) {
                             driver.retry(kPollMilliseconds,
                                          [attempts](SelfTestDriver& d) { d.verifySimulation(attempts - 1); });
                         } else {
                             driver.finish(false, "Simulation Server menu timed out");
                         }
                     } else {
                         driver.finish(false, text);
                     }
                 });
        return;
    }
    unsigned const port = simulationTestPort();
    if (port == 0) {
        finish(false, "Invalid simulation test port");
        return;
    }
    std::string const script =
        "window.__xqSimulationPort=" + std::to_string(port) + ";" + std::string(simulationSelfTestScript);
    evaluate(controller.simulationWindow, script, [attempts](SelfTestDriver& driver, bool ok, std::string const& text) {
        driver.simulationScriptAnswered(attempts, ok, text);
    });
}

void SelfTestDriver::simulationScriptAnswered(unsigned attempts, bool ok, std::string const& text) {
    std::shared_ptr<Window> const& simulation = controller.simulationWindow;
    if (!ok || text.starts_with("ERROR:")) {
        finish(false, text.empty() ? std::string("Simulation GUI failed") : text);
    } else if (text == "passed") {
        evaluate(controller.mainWindow, std::string(simulationMainWindowSelfTestScript),
                 [](SelfTestDriver& driver, bool answered, std::string const& answer) {
                     driver.finish(answered && answer == "independent",
                                   "Simulation controls work while the main client stays disconnected, including "
                                   "speed, actuators, close/reopen and two restarts: " +
                                       answer);
                 });
    } else if (text == "resize-compact") {
        if (simulation && simulation->nativeWindow) simulation->nativeWindow->resizeContent(680, 420);
        retry(kCompactResizeMilliseconds,
              [attempts](SelfTestDriver& d) { d.verifySimulation(attempts > 0 ? attempts - 1 : 0); });
    } else if (text == "reopen") {
        if (simulation && simulation->nativeWindow) simulation->nativeWindow->close();
        retry(kReopenMilliseconds, [attempts](SelfTestDriver& d) { d.reopenSimulation(attempts); });
    } else if (attempts > 0) {
        retry(kPollMilliseconds, [attempts](SelfTestDriver& d) { d.verifySimulation(attempts - 1); });
    } else {
        reportSimulationTimeOut();
    }
}

void SelfTestDriver::reopenSimulation(unsigned attempts) {
    if (ended()) return;
    TorvanController& c = controller;
    std::string const state = c.root->simulationServer ? c.root->simulationServer->state() : std::string();
    std::shared_ptr<Window> const closed = c.simulationWindow;
    if (!closed || !closed->closed || statusOf(state) != "running" || !c.mainWindow) {
        finish(false, "Closing controls changed the running server");
        return;
    }
    c.handleWindowMessage(*c.mainWindow, "open-simulation");
    if (c.simulationWindow != closed || c.simulationWindow->closed) {
        finish(false, "Simulation window was not reused");
        return;
    }
    if (c.simulationWindow->nativeWindow) c.simulationWindow->nativeWindow->evaluate("window.__xqSimulationStage=8", {});
    verifySimulation(attempts > 0 ? attempts - 1 : 0);
}

void SelfTestDriver::reportSimulationTimeOut() {
    TorvanController& c = controller;
    auto const& history = c.workspaceState.logHistory();
    std::size_t const first = history.size() > kTimeOutLogLines ? history.size() - kTimeOutLogLines : 0;
    for (std::size_t i = first; i < history.size(); ++i)
        std::fprintf(stderr, "XQ_SIMULATION_CLIENT_LOG %s\n", history[i].c_str());
    std::string const state = c.root->simulationServer ? c.root->simulationServer->state() : std::string();
    std::fprintf(stderr, "XQ_SIMULATION_FINAL_STATE %s\n", state.c_str());
    std::fflush(stderr);
    evaluate(c.simulationWindow, kSimulationPageReport,
             [](SelfTestDriver& driver, bool, std::string const& simulationText) {
                 driver.evaluate(driver.controller.mainWindow, kMainPageReport,
                                 [simulationText](SelfTestDriver& d, bool, std::string const& mainText) {
                                     d.finish(false, "Simulation GUI timed out: " + simulationText +
                                                         " Main window: " + mainText +
                                                         " Workspace: " + d.controller.simulationWorkspaceState);
                                 });
             });
}

// ---- Several window groups -----------------------------------------------------------------

void SelfTestDriver::windowsStep(Window& window) {
    SelfTestDriver& run = primary();
    TorvanController& first = run.controller;
    switch (run.step) {
        case 0:
            run.step = 1;
            first.newWindow();
            break;
        case 1:
            run.step = 2;
            if (!first.mainBridge) {
                finish(false, "First window did not respond");
                return;
            }
            // The first window connects to a port where nothing listens, and keeps retrying.
            first.mainBridge->receive(kUnreachablePort);
            first.mainBridge->receive(kConnectUnreachable);
            run.verifyWindowIsolation(kIsolationAttempts);
            break;
        case 3: {
            bool const passed = first.mainWindow && first.mainWindow->closed && first.children.size() == 2 &&
                                isOpen(first.children[0]->mainWindow) && !window.closed;
            finish(passed, "independent main windows, retry isolation, close-one and reopen verified");
            break;
        }
        default: break;
    }
}

void SelfTestDriver::verifyWindowIsolation(unsigned attempts) {
    if (ended()) return;
    evaluate(controller.mainWindow, std::string(retryButtonSelfTestScript),
             [attempts](SelfTestDriver& driver, bool ok, std::string const& text) {
                 if (!ok) {
                     driver.finish(false, "First window did not respond");
                 } else if (text == "waiting") {
                     if (attempts > 0) {
                         driver.retry(kPollMilliseconds,
                                      [attempts](SelfTestDriver& d) { d.verifyWindowIsolation(attempts - 1); });
                     } else {
                         driver.finish(false, "First window did not retry");
                     }
                 } else if (text == "retrying") {
                     driver.verifySecondWindow();
                 } else {
                     driver.finish(false, text);
                 }
             });
}

void SelfTestDriver::verifySecondWindow() {
    TorvanController& first = controller;
    std::shared_ptr<Window> const second = first.children.empty() ? nullptr : first.children[0]->mainWindow;
    evaluate(second, std::string(secondWindowSelfTestScript), [](SelfTestDriver& run, bool ok, std::string const& text) {
        if (!ok || text != "independent") {
            run.finish(false, "Main window isolation or layout failed: " + text);
            return;
        }
        run.step = 3;
        TorvanController& primary = run.controller;
        if (primary.mainWindow && primary.mainWindow->nativeWindow) primary.mainWindow->nativeWindow->close();
        TorvanController& group = *primary.children[0];
        if (group.mainWindow) group.handleWindowMessage(*group.mainWindow, "new-window");
    });
}

// ---- The verdict ---------------------------------------------------------------------------

void SelfTestDriver::finish(bool passed, std::string const& detail) {
    if (ended()) return;
    primary().finished = true;
    std::fprintf(stderr, "XQ_WEBVIEW_SELF_TEST %s mode=%s %s\n", passed ? "PASS" : "FAIL", runMode.c_str(),
                 detail.c_str());
    std::fflush(stderr);
    if (passed) {
        controller.host.quit();
    } else {
        // At once, without an orderly shutdown: the simulation child ends by itself when its
        // input pipe closes with this process.
        selfTestExit(1);
    }
}

}  // namespace xq::torvan
