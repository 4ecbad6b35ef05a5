// SelfTestDriver: the program's self-test of its own user interface, for one window group. The
// XQ_TORVAN_SELF_TEST variable picks the run, and every run is a page script in the primary
// main window whose verdict the driver polls: "script" runs the file named by
// XQ_TORVAN_SELF_TEST_SCRIPT, "simulation" and "windows" run the embedded page scripts of those
// names, and any other non-empty value the embedded tools script. An empty or missing variable
// makes an idle driver, and an idle driver honours none of the page's requests.
//
//     SelfTestDriver driver(controller, "tools");
//     driver.windowMounted(window);          // from the controller's frontendMounted
//     driver.request(sender, json);          // a page's "self-test-request:" in a self-test run
//     driver.fail("Unable to load ...");     // a load failure ends a running test
//
// A script reaches the other windows through a small set of requests (SelfTestRequest in
// window_command.hpp), each answered in the asking page by the event "xq-self-test-answer". Each controller owns one
// driver; the run is one per process, so the primary controller's driver holds the verdict and
// every driver asks it whether the run has ended. UI thread only: waiting is a delayed retry
// through the platform host, guarded by the controller's anchor.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bridge/torvan_controller.hpp"

namespace xq::torvan {

class SelfTestDriver {
public:
    using Window = TorvanController::Window;

    SelfTestDriver(TorvanController& controller, std::string mode);
    SelfTestDriver(SelfTestDriver const&) = delete;
    SelfTestDriver& operator=(SelfTestDriver const&) = delete;

    std::string const& mode() const { return runMode; }
    // The page's "self-test-…" messages count only while this holds.
    bool active() const { return !runMode.empty(); }

    // Counts the mount; the primary main window's first mount starts the run's script.
    void windowMounted(Window& window);
    // Ends a running test as failed (a page that did not load or mount, a frontend error);
    // nothing once it has ended.
    void fail(std::string const& detail);
    // A request of `sender`'s page, the JSON after "self-test-request:"; answered to that page.
    // Nothing in an idle driver.
    void request(Window& sender, std::string const& json);

private:
    // Evaluates `script`, then polls the verdict every 100 ms until it comes or `deadline` has
    // passed, which fails the run naming the wait the script was in.
    void poll(std::weak_ptr<Window> const& window, std::chrono::steady_clock::time_point deadline,
              std::string const& script);
    bool holdsVerdict(std::weak_ptr<Window> const& window) const;
    void answer(std::weak_ptr<Window> const& sender, unsigned long id, bool ok, std::string const& text);
    void evaluateFor(std::weak_ptr<Window> const& sender, unsigned long id, std::shared_ptr<Window> const& target,
                     std::string const& script);
    // The group's slot of that view (one of the names parseSelfTestRequest takes).
    static std::shared_ptr<Window>& slotOf(TorvanController& group, std::string const& view);
    SelfTestDriver& primary() const;
    bool ended() const;
    // The result line "XQ_WEBVIEW_SELF_TEST PASS|FAIL mode=<mode> <detail>"; a pass quits
    // through the host, a failure ends the process at once with status 1.
    void finish(bool passed, std::string const& detail);
    void verdict(std::string const& text);

    TorvanController& controller;
    std::string const runMode;
    std::map<std::string, unsigned> mounts;  // of this group's windows, by view
    // The window whose page holds the verdict: the primary main window until a "run" request
    // hands the script on. Read on the primary's driver only, like the two flags.
    std::weak_ptr<Window> verdictWindow;
    bool started = false;
    bool finished = false;
};

// What a failed self-test ends the process with (std::_Exit by default); tests replace it.
using SelfTestExit = void (*)(int status);
void setSelfTestExit(SelfTestExit exit);
// The clock a script's limit is measured by (the steady clock by default); tests replace it.
using SelfTestClock = std::chrono::steady_clock::time_point (*)();
void setSelfTestClock(SelfTestClock clock);

}  // namespace xq::torvan
