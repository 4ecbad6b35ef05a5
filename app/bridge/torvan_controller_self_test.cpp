// The self-tests the program runs on itself when XQ_TORVAN_SELF_TEST is set, one per mode:
// "script" runs an external UI script in the main window and polls its verdict; "simulation"
// drives the simulation window and checks that the main window's connection stays untouched;
// "windows" opens, isolates and closes window groups; any other value walks the tools, the
// Graph pane and every detached window. Waiting is always a delayed retry of the same check with
// one attempt fewer; nothing blocks the UI loop. The run finishes exactly once, for the whole
// process: the primary controller keeps the verdict.
#include "torvan_controller.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/self_test_scripts.hpp"
#include "datatype/json_document.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// With one poll every 100 ms, 600 attempts give an external script about 60 seconds, plus the time
// the evaluations take.
constexpr unsigned kScriptPollAttempts = 600;
constexpr unsigned kPollMilliseconds = 100;
// Until the script has set its result, this yields 'running', which has neither the PASS: nor the
// FAIL: prefix and so leads to another poll.
constexpr char kScriptPoll[] = "window.__xqSelfTestResult || 'running'";

// About 8 seconds at 100 ms per retry.
constexpr unsigned kToolsAttempts = 80;
constexpr unsigned kGraphPaneAttempts = 50;
// Together with the 50 ms interval below, this allows about 2.5 seconds for the window to close.
constexpr unsigned kShortcutsCloseAttempts = 50;
constexpr unsigned kShortcutsCloseMilliseconds = 50;
// One budget for the whole simulation run, about 25 seconds of 100 ms polls. The count is handed
// from the menu phase to the controls phase and through the reopening; it does not start again.
constexpr unsigned kSimulationAttempts = 250;
constexpr unsigned kCompactResizeMilliseconds = 150;
constexpr unsigned kReopenMilliseconds = 400;
constexpr unsigned kIsolationAttempts = 50;
constexpr std::size_t kTimeOutLogLines = 30;

constexpr char kToolsPassedLine[] =
    "XQ_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n";
// The configuration is itself JSON inside a JSON string, hence the escaped quotes. It must be sent
// before the connect command below, which carries no endpoint of its own.
constexpr char kUnreachablePort[] =
    R"({"kind":"command","payload":{"handle":900001,"command":"setClientConfiguration","params":{"jsonConfig":"{\"endpointUrl\":\"opc.tcp://127.0.0.1:1\"}"}}})";
constexpr char kConnectUnreachable[] =
    R"({"kind":"command","payload":{"handle":900002,"command":"connect","params":{}}})";
// Takes the last 10000 characters of the page text, while the main page report below takes the
// first 5000, which bounds the failure line.
constexpr char kSimulationPageReport[] =
    "JSON.stringify({stage:window.__xqSimulationStage,restarts:window.__xqSimulationRestarts,text:document.body."
    "innerText.slice(-10000)})";
constexpr char kMainPageReport[] = "document.body.innerText.slice(0,5000)";

// A replaceable hook, set through setSelfTestExit. The default ends the process without running
// destructors or exit handlers, so output must be flushed before it is called.
SelfTestExit selfTestExit = [](int status) { std::_Exit(status); };

// Returns false and leaves out untouched if the variable is unset or the file cannot be opened.
// Binary mode keeps the line endings as they are stored.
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
        // The size test comes before the multiplication, so value never grows past 655359 and
        // cannot overflow, however long the text is. "700001" stops at its sixth digit because
        // value is already 70000; "70000" gets through the loop and is refused by the range test
        // below.
        if (*c < '0' || *c > '9' || value > 65535) return 0;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    return value >= 1024 && value <= 65535 ? static_cast<unsigned>(value) : 0;
}

// A status that is missing or not a string comes back empty, which the caller treats like any
// state other than "running".
std::string statusOf(std::string const& stateText) {
    std::string status;
    json::Document const document(stateText);
    if (!document.root().field("status").string(status)) status.clear();
    return status;
}

// A closed window can still be held by its pointer, so a null test alone does not tell whether it
// is open.
bool isOpen(std::shared_ptr<TorvanController::Window> const& window) { return window && !window->closed; }

}  // namespace

void setSelfTestExit(SelfTestExit exit) { selfTestExit = exit; }

// Reads the flag on the root controller, so a verdict reached in one window group also stops the
// steps and retries of the others.
bool TorvanController::selfTestEnded() const { return root->selfTestFinished; }

// Runs a script in a window and hands its outcome to the given function, together with the
// controller. The answer functions use that parameter and need not capture a controller pointer of
// their own.
void TorvanController::evaluateForSelfTest(std::shared_ptr<Window> const& window, std::string const& script,
                                           SelfTestAnswer answered) {
    // A missing window is answered at once, inside this call, with ok false and empty text.
    // Callers may therefore pass a null pointer and handle it like a failed script.
    if (!window || !window->nativeWindow) {
        answered(*this, false, std::string());
        return;
    }
    window->nativeWindow->evaluate(script, [controller = this, anchor = lifetime.ref(),
                                            answered = std::move(answered)](bool ok, std::string const& text) {
        // The controller is a raw pointer here, so the anchor must be tested first; only then may
        // selfTestEnded be called on it. Answers that arrive after the verdict are dropped.
        if (!anchor.alive() || controller->selfTestEnded()) return;
        try {
            answered(*controller, ok, text);
        } catch (...) {
            logCaught("TorvanController: a self-test answer");
        }
    });
}

// Schedules the next look at a condition under the same guards as evaluateForSelfTest. The check
// owns its captures, so callers pass windows as weak pointers and counts by value.
void TorvanController::retrySelfTest(unsigned milliseconds, std::function<void(TorvanController&)> check) {
    host.postDelayed(milliseconds,
                     [controller = this, anchor = lifetime.ref(), check = std::move(check)] {
                         if (!anchor.alive() || controller->selfTestEnded()) return;
                         try {
                             check(*controller);
                         } catch (...) {
                             logCaught("TorvanController: a self-test retry");
                         }
                     });
}

// Picks the course by mode. The script and simulation runs start from the main view only, while
// the other two modes also use the steps of further windows to move on.
void TorvanController::selfTestStep(Window& window) {
    if (selfTestEnded()) return;
    if (selfTestMode == "script") {
        if (window.view == "main") runScriptForSelfTest(window.shared_from_this(), true, kScriptPollAttempts);
    } else if (selfTestMode == "simulation") {
        if (window.view == "main") verifySimulationForSelfTest(kSimulationAttempts);
    } else if (selfTestMode == "windows") {
        windowsSelfTestStep(window);
    } else {
        toolsSelfTestStep(window);
    }
}

// The first call evaluates the external script itself and later calls evaluate only the poll
// expression. Both results are judged alike, so a script may return its verdict directly or leave
// it in the page for a later poll.
void TorvanController::runScriptForSelfTest(std::shared_ptr<Window> const& window, bool first, unsigned attempts) {
    if (selfTestEnded() || !window->nativeWindow) return;
    std::string script = kScriptPoll;
    // The file is read only on the first call, where its contents replace the poll expression.
    // Reading it on later calls would start the test again with every poll.
    if (first && !readScript(script)) {
        finishSelfTest(false, "Missing UI test script");
        return;
    }
    evaluateForSelfTest(window, script,
                        [weak = std::weak_ptr<Window>(window), attempts](TorvanController& controller, bool ok,
                                                                         std::string const& text) {
                            // A failed evaluation counts as a failed test, with whatever text came
                            // with it as the detail.
                            if (!ok || text.starts_with("FAIL:")) {
                                controller.finishSelfTest(false, text);
                            } else if (text.starts_with("PASS:")) {
                                controller.finishSelfTest(true, text);
                            } else if (attempts > 0) {
                                controller.retrySelfTest(kPollMilliseconds, [weak, attempts](TorvanController& c) {
                                    if (std::shared_ptr<Window> const polled = weak.lock())
                                        c.runScriptForSelfTest(polled, false, attempts - 1);
                                });
                            } else {
                                controller.finishSelfTest(false, "UI script timed out");
                            }
                        });
}

// ---- The tools ------------------------------------------------------------------------------

void TorvanController::toolsSelfTestStep(Window& window) {
    // Each window's step opens the next one: main checks the tools and the Graph pane, then data
    // change, log, event history and node shortcuts follow. The chain ends when node shortcuts has
    // been seen twice.
    if (window.view == "datachange") {
        showLogWindow();
    } else if (window.view == "log") {
        showEventHistoryWindow();
    } else if (window.view == "event-history") {
        showNodeShortcutsWindow();
    } else if (window.view == "node-shortcuts") {
        // The counter tells the two visits apart. The first sees 0, closes the window and starts
        // waiting to reopen it; the second sees 1 and reports success.
        if (selfTestStepNumber++ == 0) {
            if (nodeShortcutsWindow && nodeShortcutsWindow->nativeWindow) nodeShortcutsWindow->nativeWindow->close();
            reopenNodeShortcutsForSelfTest(kShortcutsCloseAttempts);
        } else {
            finishSelfTest(true, "all detached frontends mounted; node shortcuts closed and reopened");
        }
    } else if (window.view == "main") {
        verifyToolsForSelfTest(window.shared_from_this(), kToolsAttempts);
    }
}

// Evaluates the tools script again until it answers "passed" or an error, or the attempts run out.
// Any other text means not finished yet. Success is not the verdict but leads to the Graph pane
// check, which has its own count.
void TorvanController::verifyToolsForSelfTest(std::shared_ptr<Window> const& window, unsigned attempts) {
    if (selfTestEnded()) return;
    evaluateForSelfTest(window, std::string(toolsSelfTestScript),
                        [weak = std::weak_ptr<Window>(window), attempts](TorvanController& controller, bool ok,
                                                                         std::string const& text) {
                            std::shared_ptr<Window> const main = weak.lock();
                            if (!main) return;
                            if (!ok || text.starts_with("ERROR:")) {
                                controller.finishSelfTest(false, text);
                            } else if (text == "passed") {
                                std::fputs(kToolsPassedLine, stderr);
                                std::fflush(stderr);
                                controller.verifyGraphPaneForSelfTest(main, kGraphPaneAttempts);
                            } else if (attempts > 0) {
                                controller.retrySelfTest(kPollMilliseconds, [weak, attempts](TorvanController& c) {
                                    if (std::shared_ptr<Window> const again = weak.lock())
                                        c.verifyToolsForSelfTest(again, attempts - 1);
                                });
                            } else {
                                controller.finishSelfTest(false, "Tools navigation timed out");
                            }
                        });
}

void TorvanController::verifyGraphPaneForSelfTest(std::shared_ptr<Window> const& window, unsigned attempts) {
    if (selfTestEnded()) return;
    evaluateForSelfTest(window, std::string(graphPaneSelfTestScript),
                        [weak = std::weak_ptr<Window>(window), attempts](TorvanController& controller, bool ok,
                                                                         std::string const& text) {
                            std::shared_ptr<Window> const main = weak.lock();
                            if (!main) return;
                            if (ok && text == "graph-loaded") {
                                // A loaded graph is not enough: the window's own chrome must be
                                // ready too, and this is tested once, without a retry.
                                if (!main->nativeWindow || !main->nativeWindow->chromeReady()) {
                                    controller.finishSelfTest(false, "Window chrome is not positioned");
                                    return;
                                }
                                main->nativeWindow->resizeContent(940, 610);
                                // Hands the run over to toolsSelfTestStep, which goes on from the
                                // "datachange" view.
                                controller.showDataChangeWindow();
                            } else if (ok && attempts > 1) {
                                controller.retrySelfTest(kPollMilliseconds, [weak, attempts](TorvanController& c) {
                                    if (std::shared_ptr<Window> const again = weak.lock())
                                        c.verifyGraphPaneForSelfTest(again, attempts - 1);
                                });
                            } else {
                                controller.finishSelfTest(false,
                                                          "Graph View lazy chunk did not mount within 5 seconds");
                            }
                        });
}

// Looks every 50 ms whether the close has taken effect and shows the window again only then.
// Asking earlier would not test a reopening, because the window would still be open.
void TorvanController::reopenNodeShortcutsForSelfTest(unsigned attempts) {
    if (selfTestEnded()) return;
    if (!isOpen(nodeShortcutsWindow)) {
        // Reloads it; its next mount ends the run.
        showNodeShortcutsWindow();
    } else if (attempts > 0) {
        retrySelfTest(kShortcutsCloseMilliseconds,
                      [attempts](TorvanController& c) { c.reopenNodeShortcutsForSelfTest(attempts - 1); });
    } else {
        finishSelfTest(false, "Node shortcuts window did not close");
    }
}

// ---- The simulation window -----------------------------------------------------------------

void TorvanController::verifySimulationForSelfTest(unsigned attempts) {
    if (selfTestEnded() || !mainWindow) return;
    // Until the window exists, the menu script in the main window is what gets evaluated. "opened"
    // leads to a retry as well, since the next pass is what finds the new window and moves on to
    // the controls.
    if (!simulationWindow) {
        evaluateForSelfTest(mainWindow, std::string(simulationMenuSelfTestScript),
                            [attempts](TorvanController& controller, bool ok, std::string const& text) {
                                if (ok && (text == "opened" || text == "waiting-menu")) {
                                    if (attempts > 0) {
                                        controller.retrySelfTest(kPollMilliseconds, [attempts](TorvanController& c) {
                                            c.verifySimulationForSelfTest(attempts - 1);
                                        });
                                    } else {
                                        controller.finishSelfTest(false, "Simulation Server menu timed out");
                                    }
                                } else {
                                    controller.finishSelfTest(false, text);
                                }
                            });
        return;
    }
    unsigned const port = simulationTestPort();
    if (port == 0) {
        finishSelfTest(false, "Invalid simulation test port");
        return;
    }
    // The port is assigned ahead of the script in the same evaluation, so it is set whenever the
    // script body runs, also after the page has been loaded again.
    std::string const script =
        "window.__xqSimulationPort=" + std::to_string(port) + ";" + std::string(simulationSelfTestScript);
    evaluateForSelfTest(simulationWindow, script,
                        [attempts](TorvanController& controller, bool ok, std::string const& text) {
                            controller.simulationScriptAnswered(attempts, ok, text);
                        });
}

// Acts on one answer of the simulation script. Besides its verdicts, the script can ask for things
// done from outside the page, a resize or a close and reopen; any other text means it is still
// working.
void TorvanController::simulationScriptAnswered(unsigned attempts, bool ok, std::string const& text) {
    if (!ok || text.starts_with("ERROR:")) {
        finishSelfTest(false, text.empty() ? std::string("Simulation GUI failed") : text);
    } else if (text == "passed") {
        // A pass in the simulation window is only half the result. The main window must also
        // answer "independent", and the detail, which is printed for either outcome, ends with its
        // actual answer.
        evaluateForSelfTest(mainWindow, std::string(simulationMainWindowSelfTestScript),
                            [](TorvanController& controller, bool answered, std::string const& answer) {
                                controller.finishSelfTest(
                                    answered && answer == "independent",
                                    "Simulation controls work while the main client stays disconnected, including "
                                    "speed, actuators, close/reopen and two restarts: " +
                                        answer);
                            });
    } else if (text == "resize-compact") {
        if (simulationWindow && simulationWindow->nativeWindow) simulationWindow->nativeWindow->resizeContent(680, 420);
        retrySelfTest(kCompactResizeMilliseconds, [attempts](TorvanController& c) {
            // The count is unsigned, so it is held at 0 here; 0 - 1 would wrap to a huge number of
            // attempts.
            c.verifySimulationForSelfTest(attempts > 0 ? attempts - 1 : 0);
        });
    } else if (text == "reopen") {
        if (simulationWindow && simulationWindow->nativeWindow) simulationWindow->nativeWindow->close();
        // Passes the count on unchanged, because reopenSimulationForSelfTest takes the attempt off
        // itself.
        retrySelfTest(kReopenMilliseconds,
                      [attempts](TorvanController& c) { c.reopenSimulationForSelfTest(attempts); });
    } else if (attempts > 0) {
        retrySelfTest(kPollMilliseconds,
                      [attempts](TorvanController& c) { c.verifySimulationForSelfTest(attempts - 1); });
    } else {
        reportSimulationTimeOut();
    }
}

// Checks the state between closing and reopening: the window object must still be held and marked
// closed, and the server must still be running. Only then is the window opened again and the
// polling resumed.
void TorvanController::reopenSimulationForSelfTest(unsigned attempts) {
    if (selfTestEnded()) return;
    std::string const state = root->simulationServer ? root->simulationServer->state() : std::string();
    std::shared_ptr<Window> const closed = simulationWindow;
    if (!closed || !closed->closed || statusOf(state) != "running" || !mainWindow) {
        finishSelfTest(false, "Closing controls changed the running server");
        return;
    }
    // Opens the window through the same handler that serves messages from the pages, so the
    // command path is tested as well.
    handleWindowMessage(*mainWindow, "open-simulation");
    // Reopening must bring back the same window object and clear its closed mark; a newly made one
    // fails the test.
    if (simulationWindow != closed || simulationWindow->closed) {
        finishSelfTest(false, "Simulation window was not reused");
        return;
    }
    // Puts the script's stage into the page before the script is evaluated again, so this line has
    // to stay ahead of the verification call.
    if (simulationWindow->nativeWindow) simulationWindow->nativeWindow->evaluate("window.__xqSimulationStage=8", {});
    verifySimulationForSelfTest(attempts > 0 ? attempts - 1 : 0);
}

// Prints the end of the client log and the server state, then collects text from both pages before
// it fails the run. The outcome of each evaluation is ignored, so a page that cannot answer does
// not hold back the verdict.
void TorvanController::reportSimulationTimeOut() {
    auto const& history = workspaceState.logHistory();
    // Comparing first avoids an unsigned wrap on a short history. With 100 lines the output starts
    // at index 70; with 12 it starts at 0 and prints them all.
    std::size_t const first = history.size() > kTimeOutLogLines ? history.size() - kTimeOutLogLines : 0;
    for (std::size_t i = first; i < history.size(); ++i)
        std::fprintf(stderr, "XQ_SIMULATION_CLIENT_LOG %s\n", history[i].c_str());
    std::string const state = root->simulationServer ? root->simulationServer->state() : std::string();
    std::fprintf(stderr, "XQ_SIMULATION_FINAL_STATE %s\n", state.c_str());
    std::fflush(stderr);
    evaluateForSelfTest(simulationWindow, kSimulationPageReport,
                        [](TorvanController& controller, bool, std::string const& simulationText) {
                            controller.evaluateForSelfTest(
                                controller.mainWindow, kMainPageReport,
                                [simulationText](TorvanController& c, bool, std::string const& mainText) {
                                    c.finishSelfTest(false, "Simulation GUI timed out: " + simulationText +
                                                                " Main window: " + mainText +
                                                                " Workspace: " + c.simulationWorkspaceState);
                                });
                        });
}

// ---- Several window groups -----------------------------------------------------------------

void TorvanController::windowsSelfTestStep(Window& window) {
    // The step number lives in the primary controller, because the steps arrive from windows of
    // different groups. This controller may be one of the children.
    TorvanController& primary = *root;
    switch (primary.selfTestStepNumber) {
        case 0:
            // The number is raised before the window is opened, so a step caused by that window
            // finds the next case and does not open another.
            primary.selfTestStepNumber = 1;
            primary.newWindow();
            break;
        case 1:
            primary.selfTestStepNumber = 2;
            if (!primary.mainBridge) {
                finishSelfTest(false, "First window did not respond");
                return;
            }
            // The first window connects to a port where nothing listens, and keeps retrying.
            primary.mainBridge->receive(kUnreachablePort);
            primary.mainBridge->receive(kConnectUnreachable);
            primary.verifyWindowIsolation(kIsolationAttempts);
            break;
        case 3: {
            // After the first main window closed and a third was opened, the primary must have two
            // child groups, with the second window still open and the window that reports this
            // step open too.
            bool const passed = primary.mainWindow && primary.mainWindow->closed && primary.children.size() == 2 &&
                                isOpen(primary.children[0]->mainWindow) && !window.closed;
            finishSelfTest(passed, "independent main windows, retry isolation, close-one and reopen verified");
            break;
        }
        // Number 2 lands here: steps that arrive while the isolation check is still polling change
        // nothing.
        default: break;
    }
}

// Polls the first window until its page shows that it is retrying, and only then looks at the
// second. Text other than "waiting" or "retrying" fails the run at once and becomes the detail.
void TorvanController::verifyWindowIsolation(unsigned attempts) {
    if (selfTestEnded()) return;
    evaluateForSelfTest(mainWindow, std::string(retryButtonSelfTestScript),
                        [attempts](TorvanController& controller, bool ok, std::string const& text) {
                            if (!ok) {
                                controller.finishSelfTest(false, "First window did not respond");
                            } else if (text == "waiting") {
                                if (attempts > 0) {
                                    controller.retrySelfTest(kPollMilliseconds, [attempts](TorvanController& c) {
                                        c.verifyWindowIsolation(attempts - 1);
                                    });
                                } else {
                                    controller.finishSelfTest(false, "First window did not retry");
                                }
                            } else if (text == "retrying") {
                                controller.verifySecondWindow();
                            } else {
                                controller.finishSelfTest(false, text);
                            }
                        });
}

// The second window is the main window of the first child group. If there is none, the null
// pointer is answered as a failure and the run ends with the isolation message.
void TorvanController::verifySecondWindow() {
    std::shared_ptr<Window> const second = children.empty() ? nullptr : children[0]->mainWindow;
    evaluateForSelfTest(second, std::string(secondWindowSelfTestScript),
                        [](TorvanController& primary, bool ok, std::string const& text) {
                            if (!ok || text != "independent") {
                                primary.finishSelfTest(false, "Main window isolation or layout failed: " + text);
                                return;
                            }
                            // Set before the close and the new window below, so that the step of
                            // the third window reaches the final check.
                            primary.selfTestStepNumber = 3;
                            if (primary.mainWindow && primary.mainWindow->nativeWindow)
                                primary.mainWindow->nativeWindow->close();
                            // The request comes from the second group while the first window is
                            // closing, which shows that opening windows does not depend on the
                            // first one.
                            TorvanController& group = *primary.children[0];
                            if (group.mainWindow) group.handleWindowMessage(*group.mainWindow, "new-window");
                        });
}

// ---- The verdict ---------------------------------------------------------------------------

void TorvanController::finishSelfTest(bool passed, std::string const& detail) {
    if (selfTestEnded()) return;
    // Set before the output and the exit, so that answers and retries still pending while the
    // program quits find the run ended and do nothing.
    root->selfTestFinished = true;
    std::fprintf(stderr, "XQ_WEBVIEW_SELF_TEST %s mode=%s %s\n", passed ? "PASS" : "FAIL", selfTestMode.c_str(),
                 detail.c_str());
    // Needed for the failing path, whose default exit need not write out buffered output.
    std::fflush(stderr);
    if (passed) {
        host.quit();
    } else {
        // At once, without an orderly shutdown: the simulation child ends by itself when its
        // input pipe closes with this process.
        selfTestExit(1);
    }
}

}  // namespace xq::torvan
