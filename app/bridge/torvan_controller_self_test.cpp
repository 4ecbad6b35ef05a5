// The self-tests the program runs on itself when XQ_TORVAN_SELF_TEST is set. The "script"
// mode runs an external UI script in the main window: the file is evaluated once, then its
// result `window.__xqSelfTestResult` is polled every 100 ms until it begins with "PASS:" or
// "FAIL:".
#include "torvan_controller.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/caught.hpp"

namespace xq::torvan {

namespace {

constexpr unsigned kScriptPollAttempts = 600;
constexpr unsigned kScriptPollMilliseconds = 100;
constexpr char kScriptPoll[] = "window.__xqSelfTestResult || 'running'";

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

}  // namespace

void setSelfTestExit(SelfTestExit exit) { selfTestExit = exit; }

void TorvanController::selfTestStep(Window& window) {
    if (selfTestFinished) return;
    if (selfTestMode == "script" && window.view == "main")
        runScriptForSelfTest(window.shared_from_this(), true, kScriptPollAttempts);
}

void TorvanController::runScriptForSelfTest(std::shared_ptr<Window> const& window, bool first, unsigned attempts) {
    if (selfTestFinished || !window->nativeWindow) return;
    std::string script = kScriptPoll;
    if (first && !readScript(script)) {
        finishSelfTest(false, "Missing UI test script");
        return;
    }
    window->nativeWindow->evaluate(script, [weak = std::weak_ptr<Window>(window), attempts](bool ok,
                                                                                         std::string const& text) {
        std::shared_ptr<Window> const answered = weak.lock();
        if (!answered || !answered->controller) return;
        TorvanController& controller = *answered->controller;
        if (controller.selfTestFinished) return;
        if (!ok) {
            controller.finishSelfTest(false, text);
        } else if (text.starts_with("FAIL:")) {
            controller.finishSelfTest(false, text);
        } else if (text.starts_with("PASS:")) {
            controller.finishSelfTest(true, text);
        } else if (attempts > 0) {
            controller.host.postDelayed(kScriptPollMilliseconds, [weak, attempts] {
                std::shared_ptr<Window> const polled = weak.lock();
                if (!polled || !polled->controller) return;
                try {
                    polled->controller->runScriptForSelfTest(polled, false, attempts - 1);
                } catch (...) {
                    logCaught("TorvanController: the UI script poll");
                }
            });
        } else {
            controller.finishSelfTest(false, "UI script timed out");
        }
    });
}

void TorvanController::finishSelfTest(bool passed, std::string const& detail) {
    if (selfTestFinished) return;
    selfTestFinished = true;
    std::fprintf(stderr, "XQ_WEBVIEW_SELF_TEST %s mode=%s %s\n", passed ? "PASS" : "FAIL", selfTestMode.c_str(),
                 detail.c_str());
    std::fflush(stderr);
    if (passed) {
        host.quit();
    } else {
        selfTestExit(1);
    }
}

}  // namespace xq::torvan
