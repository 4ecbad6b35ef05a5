// The self-test runs. Every mode is a page script in the primary main window; the driver only
// starts it, polls its verdict and does what the script asks of other windows. Waiting is a
// delayed retry of the same poll with one attempt fewer; nothing blocks the UI loop. The run
// finishes exactly once, for the whole process: the primary controller's driver keeps the
// verdict. The driver reaches into its controller's window slots, bridges and children (it is
// the controller's friend) and changes them only as a user's window message would.
#include "bridge/self_test_driver.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "bridge/window_command.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"
#include "self_test_pages.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// The run's bound only catches a script that never ends: a script on a loaded machine is slow,
// not stuck. It is a time, not a number of polls, which a loaded machine stretches, so that it
// stays below the harness's and the verdict names the wait the script ended in.
constexpr std::chrono::seconds kScriptLimit{420};
constexpr unsigned kPollMilliseconds = 100;
constexpr char kScriptPoll[] =
    "window.__xqSelfTestResult && window.__xqSelfTestResult !== 'running' ? window.__xqSelfTestResult"
    " : 'running:' + (window.__xqSelfTestWaiting || '')";
constexpr std::size_t kFailureLogLines = 30;

constexpr char kToolsPassedLine[] =
    "XQ_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n";

SelfTestExit selfTestExit = [](int status) { std::_Exit(status); };
SelfTestClock selfTestClock = [] { return std::chrono::steady_clock::now(); };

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

// How long a UI script gets for its verdict: the default bound, or the whole seconds (1 to
// 86400) that XQ_TORVAN_SELF_TEST_SECONDS names, for the long benchmark runs.
std::chrono::seconds scriptLimit() {
    char const* text = std::getenv("XQ_TORVAN_SELF_TEST_SECONDS");
    if (!text || !*text) return kScriptLimit;
    unsigned long value = 0;
    for (char const* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value > 86400) return kScriptLimit;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    if (value < 1 || value > 86400) return kScriptLimit;
    return std::chrono::seconds(value);
}

bool isOpen(std::shared_ptr<TorvanController::Window> const& window) { return window && !window->closed; }

char const* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void setSelfTestExit(SelfTestExit exit) { selfTestExit = exit; }

void setSelfTestClock(SelfTestClock clock) { selfTestClock = clock; }

SelfTestDriver::SelfTestDriver(TorvanController& controller, std::string mode)
    : controller(controller), runMode(std::move(mode)) {}

SelfTestDriver& SelfTestDriver::primary() const { return *controller.root->selfTest; }

bool SelfTestDriver::ended() const { return primary().finished; }

void SelfTestDriver::fail(std::string const& detail) {
    if (active() && !ended()) finish(false, detail);
}

void SelfTestDriver::windowMounted(Window& window) {
    if (!active() || ended()) return;
    ++mounts[window.view];
    if (&primary() != this || window.view != "main" || started) return;
    started = true;
    verdictWindow = window.weak_from_this();
    std::string script;
    if (runMode == "script") {
        if (!readScript(script)) {
            finish(false, "Missing UI test script");
            return;
        }
    } else if (runMode == "simulation") {
        unsigned const port = simulationTestPort();
        if (port == 0) {
            finish(false, "Invalid simulation test port");
            return;
        }
        script = "window.__xqSimulationPort=" + std::to_string(port) + ";\n" + self_test_pages::kHelperKit + "\n" +
                 self_test_pages::kSimulationPages;
    } else if (runMode == "windows") {
        script = std::string(self_test_pages::kHelperKit) + "\n" + self_test_pages::kWindowsPages;
    } else {
        script = std::string(self_test_pages::kHelperKit) + "\n" + self_test_pages::kToolsPages;
    }
    poll(verdictWindow, selfTestClock() + scriptLimit(), script);
}

bool SelfTestDriver::holdsVerdict(std::weak_ptr<Window> const& weak) const {
    std::weak_ptr<Window> const& current = primary().verdictWindow;
    return !weak.owner_before(current) && !current.owner_before(weak);
}

// The script's own value counts as its first poll: a script may end at once.
void SelfTestDriver::poll(std::weak_ptr<Window> const& weak, std::chrono::steady_clock::time_point deadline,
                          std::string const& script) {
    // A "run" request handed the verdict to another page: that page's poll goes on instead.
    if (ended() || !holdsVerdict(weak)) return;
    std::shared_ptr<Window> const window = weak.lock();
    if (!window || !window->nativeWindow) {
        finish(false, "The self-test's window closed before its verdict");
        return;
    }
    window->nativeWindow->evaluate(
        script, [driver = this, anchor = controller.lifetime.ref(), weak, deadline](bool ok, std::string const& text) {
            if (!anchor.alive() || driver->ended() || !driver->holdsVerdict(weak)) return;
            if (ok && (text.starts_with("PASS:") || text.starts_with("FAIL:"))) {
                driver->verdict(text);
            } else if (!ok) {
                driver->finish(false, text);
            } else if (selfTestClock() < deadline) {
                driver->controller.host.postDelayed(kPollMilliseconds, [driver, anchor, weak, deadline] {
                    if (!anchor.alive()) return;
                    try {
                        driver->poll(weak, deadline, kScriptPoll);
                    } catch (...) {
                        logCaught("SelfTestDriver: a verdict poll");
                    }
                });
            } else {
                std::string const waiting = text.starts_with("running:") ? text.substr(8) : std::string();
                driver->finish(false, waiting.empty() ? std::string("UI script timed out")
                                                      : "UI script timed out waiting for " + waiting);
            }
        });
}

void SelfTestDriver::verdict(std::string const& text) {
    bool const passed = text.starts_with("PASS:");
    // An external script's line keeps the page's verdict word; an embedded mode's line is the
    // detail alone, as its tests read it.
    if (runMode == "script") {
        finish(passed, text);
    } else {
        std::string detail = text.substr(5);
        if (detail.starts_with(' ')) detail.erase(0, 1);
        finish(passed, detail);
    }
}

// ---- The page's requests ------------------------------------------------------------------

void SelfTestDriver::answer(std::weak_ptr<Window> const& sender, unsigned long id, bool ok, std::string const& text) {
    std::shared_ptr<Window> const window = sender.lock();
    if (!window || window->closed || !window->nativeWindow) return;
    window->nativeWindow->evaluate("window.dispatchEvent(new CustomEvent('xq-self-test-answer',{detail:{id:" +
                                       std::to_string(id) + ",ok:" + flag(ok) + ",text:" + json::quote(text) + "}}))",
                                   {});
}

void SelfTestDriver::evaluateFor(std::weak_ptr<Window> const& sender, unsigned long id,
                                 std::shared_ptr<Window> const& target, std::string const& script) {
    std::string const wrapped = std::string("(() => {\n") + self_test_pages::kHelperKit + "\n" + script + "\n})()";
    target->nativeWindow->evaluate(
        wrapped, [driver = this, anchor = controller.lifetime.ref(), sender, id](bool ok, std::string const& text) {
            if (!anchor.alive() || driver->ended()) return;
            driver->answer(sender, id, ok, ok ? text : "The script failed in that window: " + text);
        });
}

std::shared_ptr<SelfTestDriver::Window>& SelfTestDriver::slotOf(TorvanController& group, std::string const& view) {
    if (view == "datachange") return group.dataChangeWindow;
    if (view == "event-history") return group.eventHistoryWindow;
    if (view == "log") return group.logWindow;
    if (view == "node-shortcuts") return group.nodeShortcutsWindow;
    if (view == "simulation") return group.simulationWindow;
    return group.mainWindow;
}

void SelfTestDriver::request(Window& sender, std::string const& json) {
    if (!active() || ended()) return;
    std::weak_ptr<Window> const from = sender.weak_from_this();
    SelfTestRequest asked;
    if (!parseSelfTestRequest(json, asked)) {
        std::fprintf(stderr, "XQ_SELF_TEST_REQUEST refused %s\n", json.c_str());
        std::fflush(stderr);
        // A page that gave an id waits for its answer; without one the script's own wait ends.
        unsigned long id = 0;
        if (json::Document(json).root().field("id").unsignedInteger(id))
            answer(from, id, false, "The program takes no such self-test request");
        return;
    }
    unsigned long const id = asked.id;
    SelfTestDriver& run = primary();
    TorvanController& first = run.controller;
    TorvanController* group = asked.group == 0                       ? &first
                              : asked.group <= first.children.size() ? first.children[asked.group - 1].get()
                                                                     : nullptr;
    if (!group) {
        answer(from, id, false, "There is no window group " + std::to_string(asked.group));
        return;
    }
    std::shared_ptr<Window> const target = slotOf(*group, asked.view);
    auto const needsWindow = [&] {
        if (target && !target->closed && target->nativeWindow) return true;
        answer(from, id, false, "The " + asked.view + " window is not open");
        return false;
    };

    switch (asked.kind) {
        case SelfTestRequestKind::Open: {
            static std::map<std::string, void (TorvanController::*)()> const opens = {
                {"datachange", &TorvanController::showDataChangeWindow},
                {"event-history", &TorvanController::showEventHistoryWindow},
                {"log", &TorvanController::showLogWindow},
                {"node-shortcuts", &TorvanController::showNodeShortcutsWindow},
                {"simulation", &TorvanController::showSimulationWindow},
            };
            (group->*opens.at(asked.view))();
            std::shared_ptr<Window> const now = slotOf(*group, asked.view);
            answer(from, id, true, target && now == target ? "reused" : "opened");
            break;
        }
        case SelfTestRequestKind::Close:
            if (!needsWindow()) return;
            target->nativeWindow->close();
            answer(from, id, true, "closing");
            break;
        case SelfTestRequestKind::State: {
            bool const open = isOpen(target) && target->nativeWindow;
            auto const counted = group->selfTest->mounts.find(asked.view);
            unsigned const mounted = counted == group->selfTest->mounts.end() ? 0 : counted->second;
            answer(from, id, true,
                   std::string("{\"open\":") + flag(open) + ",\"mounted\":" + flag(open && target->mounted) +
                       ",\"mounts\":" + std::to_string(mounted) +
                       ",\"chrome\":" + flag(open && target->nativeWindow->chromeReady()) + "}");
            break;
        }
        case SelfTestRequestKind::Evaluate:
        case SelfTestRequestKind::Run:
            if (!needsWindow()) return;
            if (asked.kind == SelfTestRequestKind::Run) run.verdictWindow = target;
            evaluateFor(from, id, target, asked.script);
            if (asked.kind == SelfTestRequestKind::Run) run.poll(target, selfTestClock() + scriptLimit(), kScriptPoll);
            break;
        case SelfTestRequestKind::NewGroup:
            first.newWindow();
            answer(from, id, true, "opened");
            break;
        case SelfTestRequestKind::Groups: {
            std::string groups =
                std::string("{\"groups\":[{\"main\":\"") + (isOpen(first.mainWindow) ? "open" : "closed") + "\"}";
            for (auto const& child : first.children)
                groups += std::string(",{\"main\":\"") + (isOpen(child->mainWindow) ? "open" : "closed") + "\"}";
            answer(from, id, true, groups + "]}");
            break;
        }
        case SelfTestRequestKind::Resize:
            if (!needsWindow()) return;
            target->nativeWindow->resizeContent(static_cast<int>(asked.width), static_cast<int>(asked.height));
            answer(from, id, true, "resized");
            break;
        case SelfTestRequestKind::ServerState:
            answer(from, id, true, first.simulationServer ? first.simulationServer->state() : std::string("{}"));
            break;
        case SelfTestRequestKind::ToolsPassed:
            std::fputs(kToolsPassedLine, stderr);
            std::fflush(stderr);
            answer(from, id, true, "written");
            break;
    }
}

// ---- The verdict ---------------------------------------------------------------------------

void SelfTestDriver::finish(bool passed, std::string const& detail) {
    if (ended()) return;
    primary().finished = true;
    TorvanController& first = primary().controller;
    std::string verdict = detail;
    if (!passed && runMode == "simulation" && detail.starts_with("Simulation GUI timed out: ")) {
        // What the client logged and where the server stood, for a time-out seen only in CI.
        std::vector<std::string> const history = first.workspaceState.logHistory();
        std::size_t const from = history.size() > kFailureLogLines ? history.size() - kFailureLogLines : 0;
        for (std::size_t i = from; i < history.size(); ++i)
            std::fprintf(stderr, "XQ_SIMULATION_CLIENT_LOG %s\n", history[i].c_str());
        std::string const state = first.simulationServer ? first.simulationServer->state() : std::string();
        std::fprintf(stderr, "XQ_SIMULATION_FINAL_STATE %s\n", state.c_str());
        verdict += " Workspace: " + first.simulationWorkspaceState;
    }
    std::fprintf(stderr, "XQ_WEBVIEW_SELF_TEST %s mode=%s %s\n", passed ? "PASS" : "FAIL", runMode.c_str(),
                 verdict.c_str());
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
