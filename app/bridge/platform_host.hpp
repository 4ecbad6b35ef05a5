// xq::torvan::PlatformHost: the process-wide platform as the window controllers see it:
// windows, running work on the UI loop, OPC UA clients bound to that loop, the clipboard,
// dialogs, quitting, and the bridge pump.
//
//     host.driveBridge([&] { return controller.iterateWindows(); });  // idle until woken
//     bridge.receive(message);
//     host.wakeBridge();  // one turn 10 ms later; more every 10 ms while the driver says so
//
// The bridge pump is a 10 ms delayed post whose driver gives every workbench session's client
// one non-blocking turn. A wake arms it once; a turn re-arms it only while the driver returns
// true, so it stops by itself one turn after the last session fell idle. Many wakes within
// one period cost one turn, and a turn never runs inside another.
//
// Threads: everything on the UI thread, except post, which an implementation must make safe
// from any thread. The host outlives every controller that uses it; a pump turn still
// scheduled when the host goes away does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/native_window.hpp"
#include "bridge/window_spec.hpp"
#include "support/weak_anchor.hpp"

namespace xq {
class ClientConfig;
}

namespace xq::torvan {

class PlatformHost {
public:
    using Task = std::function<void()>;
    using BridgeDriver = std::function<bool()>;

    static constexpr unsigned kBridgePumpDelayMilliseconds = 10;
    // Larger binary clipboard contents are not handed out: a paste sends them back as Base64,
    // and the Base64 of 24 MiB fills the 32 MiB a value conversion may take through the bridge.
    static constexpr std::size_t kMaximumClipboardBinaryBytes = 25'165'824;
    // Nor larger texts to the page, which refuses clipboard texts over 6 MiB anyway.
    static constexpr std::size_t kMaximumClipboardTextBytes = 6'291'456;
    // A paste's read keeps a larger text here and names it by a token: up to what a value
    // conversion of held text reads (32 MiB of Base64, the Base64 of a 16 MiB value and more).
    static constexpr std::size_t kMaximumHeldClipboardTextBytes = 33'554'432;

    PlatformHost() = default;
    PlatformHost(PlatformHost const&) = delete;
    PlatformHost& operator=(PlatformHost const&) = delete;
    virtual ~PlatformHost() = default;

    // Shown at once but transparent until reveal or present; `listener` outlives the window.
    virtual std::unique_ptr<NativeWindow> createWindow(WindowSpec const& windowSpec, WindowListener& listener) = 0;
    // Runs the task once on the UI thread after the current event, never inside the call.
    virtual void post(Task task) = 0;
    virtual void postDelayed(unsigned milliseconds, Task task) = 0;
    // Binds a new client of a workbench session to the UI thread's event loop.
    virtual void configureClient(xq::ClientConfig& config) = 0;

    // Replaces the driver, invalidates every scheduled turn and leaves the pump idle.
    virtual void driveBridge(BridgeDriver driver);
    // Arms the pump unless a turn is already scheduled or there is no driver.
    virtual void wakeBridge();

    virtual void setClipboardText(std::string const& text) = 0;
    // Puts the bytes on the clipboard as "application/octet-stream"; false when the platform
    // cannot.
    virtual bool setClipboardBinary(std::string const& bytes);
    // Calls `done` exactly once, now or later, with the "application/octet-stream" bytes, or
    // with false and "" when there are none or more than kMaximumClipboardBinaryBytes.
    virtual void getClipboardBinary(std::function<void(bool ok, std::string data)> done);
    // Calls `done` exactly once, now or later, with the clipboard's text as UTF-8, or with
    // false and "" when it holds no text or more than kMaximumHeldClipboardTextBytes. The page
    // cannot read it itself: WebKit refuses a page text that no page of its own put there.
    virtual void getClipboardText(std::function<void(bool ok, std::string text)> done);
    // Modal to `window` when there is one.
    virtual void showAbout(NativeWindow* window) = 0;
    virtual void pinToTaskbar(NativeWindow* window);
    // With a window: that window's showError. Without: a modal dialog run to completion.
    virtual void showError(NativeWindow* window, std::string const& title, std::string const& message) = 0;
    // Ends the UI loop from a later idle turn.
    virtual void quit() = 0;

    // True while a pump turn is scheduled and has not yet run.
    bool bridgePending() const { return bridgePending_; }

protected:
    void scheduleBridgeIteration();

private:
    void runBridgeTurn();

    // Every scheduled turn is bound to it; invalidating it orphans them all.
    WeakAnchor bridgeTurns_;
    BridgeDriver bridgeDriver_;
    bool bridgePending_ = false;
    bool bridgeTurnRunning_ = false;
};

}  // namespace xq::torvan
