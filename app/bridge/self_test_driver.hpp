// SelfTestDriver: the program's self-test of its own user interface, for one window group. The
// XQ_TORVAN_SELF_TEST variable picks the run: "script" runs an external UI script in the main
// window and polls its verdict, "simulation" drives the simulation window, "windows" opens,
// isolates and closes window groups, and any other non-empty value walks the tools, the Graph
// pane and every detached window. An empty or missing variable makes an idle driver.
//
//     SelfTestDriver driver(controller, "tools");
//     driver.windowMounted(window);          // from the controller's frontendMounted
//     driver.fail("Unable to load ...");     // a load failure ends a running test
//
// Each controller owns one driver; the run is one per process, so the primary controller's
// driver holds the verdict and every driver asks it whether the run has ended. UI thread only:
// waiting is a delayed retry through the platform host, guarded by the controller's anchor.
#pragma once

#include <functional>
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
    bool active() const { return !runMode.empty(); }
    // The page's "self-test-delay:" and "self-test-wheel:" requests count in this mode only.
    bool scriptMode() const { return runMode == "script"; }

    // The next step of the run once `window` has mounted.
    void windowMounted(Window& window);
    // Ends a running test as failed (a page that did not load or mount, a frontend error);
    // nothing once it has ended.
    void fail(std::string const& detail);

private:
    // A page's answer to a self-test script; runs only while the controller lives and the run
    // has not finished. A window without its native window answers at once as a failure.
    using Answer = std::function<void(SelfTestDriver& driver, bool ok, std::string const& text)>;
    void evaluate(std::shared_ptr<Window> const& window, std::string const& script, Answer answered);
    void retry(unsigned milliseconds, std::function<void(SelfTestDriver&)> check);
    SelfTestDriver& primary() const;
    bool ended() const;
    // The result line "XQ_WEBVIEW_SELF_TEST PASS|FAIL mode=<mode> <detail>"; a pass quits
    // through the host, a failure ends the process at once with status 1.
    void finish(bool passed, std::string const& detail);

    void runScript(std::shared_ptr<Window> const& window, bool first, unsigned attempts);
    void toolsStep(Window& window);
    void verifyTools(std::shared_ptr<Window> const& window, unsigned attempts);
    void verifyGraphPane(std::shared_ptr<Window> const& window, unsigned attempts);
    void reopenNodeShortcuts(unsigned attempts);
    void verifySimulation(unsigned attempts);
    void simulationScriptAnswered(unsigned attempts, bool ok, std::string const& text);
    void reopenSimulation(unsigned attempts);
    void reportSimulationTimeOut();
    void windowsStep(Window& window);
    void verifyWindowIsolation(unsigned attempts);
    void verifySecondWindow();

    TorvanController& controller;
    std::string const runMode;
    int step = 0;           // the tools run counts node-shortcuts mounts; "windows" uses the primary's
    bool finished = false;  // read on the primary's driver only
};

// What a failed self-test ends the process with (std::_Exit by default); tests replace it.
using SelfTestExit = void (*)(int status);
void setSelfTestExit(SelfTestExit exit);

}  // namespace xq::torvan
