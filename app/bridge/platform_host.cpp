#include "platform_host.hpp"

#include <utility>

#include "support/caught.hpp"

namespace xq::torvan {

void PlatformHost::driveBridge(BridgeDriver driver) {
    bridgeTurns_.invalidate();
    bridgePending_ = false;
    bridgeDriver_ = std::move(driver);
}

void PlatformHost::wakeBridge() { scheduleBridgeIteration(); }

void PlatformHost::scheduleBridgeIteration() {
    if (bridgePending_ || !bridgeDriver_) return;
    bridgePending_ = true;
    try {
        // Runs only while the host lives and no later driveBridge orphaned it. The turn runs
        // from the UI loop's dispatch, a C frame, so nothing may leave it.
        postDelayed(kBridgePumpDelayMilliseconds, bridgeTurns_.bind([this] {
            try {
                runBridgeTurn();
            } catch (...) {
                logCaught("PlatformHost: a bridge pump turn");
            }
        }));
    } catch (...) {
        // Nothing was scheduled: let the next wake try again.
        bridgePending_ = false;
        throw;
    }
}

void PlatformHost::runBridgeTurn() {
    bridgePending_ = false;
    if (!bridgeDriver_) return;
    // A client's turn dispatches the UI loop's sources, and a turn woken meanwhile may come due
    // inside it; entering the client's turn again from there fails it and drops the connection.
    // Such a turn waits for the next period instead.
    if (bridgeTurnRunning_) return scheduleBridgeIteration();
    bridgeTurnRunning_ = true;
    struct TurnEnd {
        bool& running;
        ~TurnEnd() { running = false; }
    } const turnEnd{bridgeTurnRunning_};
    // A copy, so that a driver which calls driveBridge does not destroy itself while it runs.
    BridgeDriver const driver = bridgeDriver_;
    bool moreWork = false;
    try {
        moreWork = driver();
    } catch (...) {
        // Treated as idle rather than retried every period; the next message wakes the pump.
        logCaught("PlatformHost: the bridge pump's driver");
        return;
    }
    if (moreWork) scheduleBridgeIteration();
}

bool PlatformHost::setClipboardBinary(std::string const&) { return false; }

void PlatformHost::getClipboardBinary(std::function<void(bool ok, std::string data)> done) {
    if (done) done(false, std::string());
}

void PlatformHost::getClipboardText(std::function<void(bool ok, std::string text)> done) {
    if (done) done(false, std::string());
}

void PlatformHost::pinToTaskbar(NativeWindow*) {}

}  // namespace xq::torvan
