// A window's start-up timeline: load, reveal (when loaded, mounted or after 2 s, whichever
// comes first, once in the window's life), the mount probe 5 s after the load, and the mount
// with what a freshly mounted page is owed.
#include "torvan_controller.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bridge/self_test_driver.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// Taken during static initialisation, before the program's entry runs.
std::chrono::steady_clock::time_point const startupReference = std::chrono::steady_clock::now();

// Counted from the call to load, not from its end, so a page that never finishes loading still
// gets a visible window.
constexpr unsigned kRevealFallbackMilliseconds = 2000;
constexpr unsigned kMountProbeDelayMilliseconds = 5000;

constexpr char kMountProbe[] =
    "JSON.stringify({mounted:Boolean(document.querySelector('[data-xq-workbench]')),bridge:typeof "
    "window.xqBridge,children:document.body.children.length,readyState:document.readyState})";

}  // namespace

long long startupElapsedMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startupReference)
        .count();
}

void writeStartupLine(char const* phase) {
    std::fprintf(stderr, "XQ_STARTUP phase=%s elapsed_ms=%lld\n", phase, startupElapsedMilliseconds());
}

// The variable is read once, at the first call, and a variable that is set but empty leaves
// tracing off.
void writeStartupTrace(char const* phase) {
    static bool const tracing = [] {
        char const* const value = std::getenv("XQ_TORVAN_STARTUP_TRACE");
        return value && *value;
    }();
    if (tracing) writeStartupLine(phase);
}

void TorvanController::loadApplication(std::shared_ptr<Window> const& window) {
    if (!window->nativeWindow) return;
    // Raised before the load starts, so a probe still pending from the previous load finds a
    // different number and gives up.
    ++window->loads;
    window->nativeWindow->load();
    writeStartupLine(window->detached ? "detached-web-submitted" : "web-application-submitted");
    // The timer holds only a weak pointer: it neither keeps a closed window alive nor touches one
    // that is gone.
    host.postDelayed(kRevealFallbackMilliseconds, [weak = std::weak_ptr<Window>(window)] {
        std::shared_ptr<Window> const shown = weak.lock();
        if (!shown || !shown->controller) return;
        try {
            shown->controller->reveal(*shown, "frame-shown-fallback");
        } catch (...) {
            logCaught("TorvanController: the reveal fallback");
        }
    });
}

// Reveals the window at once and checks the mount later. The delayed check relies on the window
// being owned by a shared_ptr; otherwise the weak pointer is empty and the probe silently does
// nothing.
void TorvanController::navigationFinished(Window& window) {
    writeStartupLine(window.detached ? "detached-webview-loaded" : "webview-loaded");
    reveal(window, "frame-shown-first-load");
    host.postDelayed(kMountProbeDelayMilliseconds, [weak = window.weak_from_this(), load = window.loads] {
        std::shared_ptr<Window> const probed = weak.lock();
        // A probe of an earlier load of a reopened window says nothing about this one.
        if (!probed || !probed->controller || probed->loads != load) return;
        try {
            probed->controller->verifyFrontendMounted(probed);
        } catch (...) {
            logCaught("TorvanController: the mount probe");
        }
    });
}

// A self-test run records the message as its failure, where a normal run shows the user an error.
void TorvanController::navigationFailed(Window& window, std::string const& message) {
    if (selfTest->active()) {
        selfTest->fail(message);
    } else {
        host.showError(window.nativeWindow.get(), "Unable to load xq\\Torvan", message);
    }
}

void TorvanController::reveal(Window& window, char const* phase) {
    // Without a native window the flag stays unset, so a later call can still reveal. After the
    // first reveal, further calls neither show the window again nor write their phase.
    if (window.revealed || !window.nativeWindow) return;
    window.revealed = true;
    window.nativeWindow->reveal();
    writeStartupLine(phase);
}

void TorvanController::verifyFrontendMounted(std::shared_ptr<Window> const& window) {
    if (window->mounted || !window->nativeWindow) return;
    // The answer comes through a callback, by which time the window may be gone or loading again,
    // hence the second check of the load number.
    window->nativeWindow->evaluate(
        kMountProbe, [weak = std::weak_ptr<Window>(window), load = window->loads](bool ok, std::string const& text) {
            std::shared_ptr<Window> const probed = weak.lock();
            if (!probed || !probed->controller || probed->loads != load) return;
            try {
                probed->controller->mountProbeAnswered(*probed, ok, text);
            } catch (...) {
                logCaught("TorvanController: the mount probe's answer");
            }
        });
}

// An answer such as {"mounted":false,"bridge":"undefined"} becomes the reason shown to the user or
// the self-test; an empty one is replaced by a fixed sentence.
void TorvanController::mountProbeAnswered(Window& window, bool ok, std::string const& text) {
    if (ok && text.find("\"mounted\":true") != std::string::npos) {
        frontendMounted(window);
        return;
    }
    // The page may have reported its mount while the probe ran.
    if (window.mounted) return;
    std::string const reason = text.empty() ? std::string("The embedded application did not mount") : text;
    if (selfTest->active()) {
        selfTest->fail(reason);
    } else {
        host.showError(window.nativeWindow.get(), "The embedded application did not start", reason);
    }
}

void TorvanController::frontendMounted(Window& window) {
    // Each load mounts once, whichever of the page's report and the probe comes first.
    if (window.mounted) return;
    // Must precede the update delivery, because deliverAvailableUpdate returns without sending
    // while the window is not marked as mounted.
    window.mounted = true;
    deliverAvailableUpdate(window);
    writeStartupLine(window.detached ? "detached-react-mounted" : "react-mounted");
    reveal(window, "frame-shown-react-mounted");
    if (window.view == "log" || window.view == "main") deliverLogHistory(window);
    // Told last, after the update notice and log history have been handed over for delivery.
    selfTest->windowMounted(window);
}

}  // namespace xq::torvan
