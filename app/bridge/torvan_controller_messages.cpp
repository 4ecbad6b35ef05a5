// What the pages post: the intake and its channels, the window commands, the diagnostics
// records and the graph-routing requests.
#include "torvan_controller.hpp"

#include <cstdio>
#include <utility>

#include "bridge/binary_clipboard.hpp"
#include "bridge/bridge_envelopes.hpp"
#include "bridge/diagnostics_message.hpp"
#include "bridge/script_message_intake.hpp"
#include "bridge/self_test_driver.hpp"
#include "bridge/window_command.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// The channels of one sending window, as the intake calls them.
class WindowChannels final : public ScriptChannelHandlers {
public:
    // Keeps references only, so it must not outlive the controller or the window. Both places that
    // build one do so on the stack for a single dispatch.
    WindowChannels(TorvanController& controller, TorvanController::Window& window)
        : controller(controller), window(window) {}

    // The literal channel name makes handleNativeMessage take its delivery branch. With another
    // name the message would go back into dispatchScriptChannel instead of reaching a bridge.
    void nativeMessage(std::string message) override {
        controller.handleNativeMessage(window, "xqNative", std::move(message));
    }
    void windowMessage(std::string const& message) override { controller.handleWindowMessage(window, message); }
    void diagnosticsMessage(std::string const& message) override {
        controller.handleDiagnosticsMessage(window, message);
    }
    void workspaceMessage(std::string const& message) override { controller.handleWorkspaceMessage(window, message); }
    void graphRoutingMessage(std::string const& message) override { controller.handleGraphRouting(window, message); }

private:
    TorvanController& controller;
    TorvanController::Window& window;
};

// The payload that ClearLogHistory wraps in a notification envelope, telling the pages to drop the
// lines they hold.
constexpr char kLogHistoryCleared[] = R"({"type":"logHistoryCleared"})";

}  // namespace

void TorvanController::handleScriptMessage(Window& window, std::string text) {
    XQ_CHECK_SEQUENCE(sequence);
    WindowChannels channels(*this, window);
    // The qualified name picks the free function. Unqualified, the lookup would stop at this
    // member, which has the same name.
    xq::torvan::handleScriptMessage(std::move(text), channels);
}

// Two routes share this entry. A message from another channel is sorted by dispatchScriptChannel
// and comes back through the matching handler; one from "xqNative" goes on to the bridges.
void TorvanController::handleNativeMessage(Window& window, std::string const& channel, std::string message) {
    if (channel != "xqNative") {
        WindowChannels channels(*this, window);
        dispatchScriptChannel(channel, std::move(message), channels);
        return;
    }
    // A receiver stays default-constructed while its bridge does not exist, so neither lambda is
    // ever made for a null bridge. The lambdas read the bridge pointer again when they run.
    BridgeReceiver mainReceiver;
    BridgeReceiver simulationReceiver;
    if (mainBridge) mainReceiver = [this](std::string text) { mainBridge->receive(text); };
    if (simulationBridge) simulationReceiver = [this](std::string text) { simulationBridge->receive(text); };
    deliverNativeMessage(window.view, std::move(message), mainReceiver, simulationReceiver, host);
}

// Works in two stages. During a self-test, messages that start with "self-test-" are used up in
// the first block; everything else is traced if wanted, parsed and carried out by the switch.
void TorvanController::handleWindowMessage(Window& sender, std::string const& message) {
    bool const selfTestRun = selfTest->active();
    if (selfTestRun && message.starts_with("self-test-")) {
        WindowCommand const command = parseWindowCommand(message, true);
        if (command.kind == WindowCommandKind::SelfTestDelay) {
            SelfTestDelay delay;
            if (!parseSelfTestDelay(command.argument, delay)) return;
            // The timer holds the window weakly, so a pending tick does not keep it alive. If the
            // window or its native part is gone when the delay ends, the tick is dropped.
            host.postDelayed(delay.milliseconds, [weak = sender.weak_from_this(), id = delay.id] {
                std::shared_ptr<Window> const window = weak.lock();
                if (!window || !window->nativeWindow) return;
                try {
                    window->nativeWindow->evaluate(selfTestTickScript(id), {});
                } catch (...) {
                    logCaught("TorvanController: a self-test tick");
                }
            });
        } else if (command.kind == WindowCommandKind::SelfTestWheel) {
            SelfTestWheel wheel;
            if (parseSelfTestWheel(command.argument, wheel) && sender.nativeWindow)
                sender.nativeWindow->scrollForSelfTest(wheel.x, wheel.y, wheel.dx, wheel.dy, wheel.phase);
        } else if (command.kind == WindowCommandKind::SelfTestRequest) {
            selfTest->request(sender, command.argument);
        } else if (command.kind == WindowCommandKind::SelfTestScreenshot) {
            // The runner watches for this line and photographs the screen while the page holds still.
            std::fprintf(stderr, "XQ_SELF_TEST_SCREENSHOT view=%s\n", sender.view.c_str());
            // The runner reacts to this line while the test is still going on, so it must not sit
            // in a buffer.
            std::fflush(stderr);
        }
        // Returns for every message with the prefix, including one whose kind or argument was not
        // understood, so none of them reaches the trace or the switch.
        return;
    }
    if (windowTraceEnabled() && isTracedWindowMessage(message))
        std::fputs(windowTraceLine(sender.view, message).c_str(), stderr);

    WindowCommand const command = parseWindowCommand(message, selfTestRun);
    // May be null, so the cases that call through it test it first. PinToTaskbar passes it to the
    // host as it is.
    NativeWindow* const native = sender.nativeWindow.get();
    switch (command.kind) {
        // Nothing is left to do for the self-test kinds here: during a run, the prefixed messages
        // have already been handled above.
        case WindowCommandKind::Ignored:
        case WindowCommandKind::SelfTestDelay:
        case WindowCommandKind::SelfTestWheel:
        case WindowCommandKind::SelfTestScreenshot:
        case WindowCommandKind::SelfTestRequest: break;
        case WindowCommandKind::FocusMain:
            if (mainWindow && mainWindow->nativeWindow) mainWindow->nativeWindow->present();
            break;
        case WindowCommandKind::ApplicationUpdate:
            // Accepted from the main view only; the same command from another window is ignored.
            if (sender.view == "main") relayAvailableUpdate(command.argument);
            break;
        case WindowCommandKind::BinaryClipboard:
            handleBinaryClipboardRequest(
                command.argument, host,
                [weak = sender.weak_from_this()](std::string reply) {
                    // The reply is dropped if the window has been destroyed, has lost its
                    // controller or has closed since the request. The controller is read from the
                    // window and not captured, so a stale one is not used.
                    std::shared_ptr<Window> const window = weak.lock();
                    if (!window || !window->controller || window->closed) return;
                    window->controller->deliverJson(*window, "window.__xqBinaryClipboardReceive", reply);
                },
                // A Copy of a whole value reads it through the connection of the sender's group.
                [this](ValueService::CopyValueRequest const& request, auto done) {
                    // Without a connection the request is still completed, with a status and an
                    // empty value, so that the caller of done is not left waiting.
                    if (!mainBridge) return done(UA_STATUSCODE_BADNOTCONNECTED, std::string());
                    mainBridge->workbenchSession().values().copyValue(request, std::move(done));
                });
            break;
        case WindowCommandKind::NewWindow: newWindow(); break;
        case WindowCommandKind::About: showAbout(); break;
        case WindowCommandKind::PinToTaskbar: host.pinToTaskbar(native); break;
        case WindowCommandKind::ExportGraph:
            if (native) native->exportGraph(command.argument);
            break;
        case WindowCommandKind::ExportLogCsv:
            if (native) native->exportLogCsv(command.argument);
            break;
        case WindowCommandKind::OpenDataChange: showDataChangeWindow(); break;
        case WindowCommandKind::OpenEventHistory: showEventHistoryWindow(); break;
        case WindowCommandKind::OpenNodeShortcuts: showNodeShortcutsWindow(); break;
        case WindowCommandKind::OpenSimulation: showSimulationWindow(); break;
        case WindowCommandKind::OpenLog: showLogWindow(); break;
        case WindowCommandKind::ApplicationError:
            if (mainBridge) mainBridge->logApplicationError(command.argument);
            break;
        case WindowCommandKind::ClearLogHistory:
            // The stored history goes first and the pages are told afterwards. Only the main and
            // log windows get the notice, and either may be null, not yet mounted or closed; those
            // are skipped.
            workspaceState.clearLogHistory();
            for (Window* window : {mainWindow.get(), logWindow.get()}) {
                if (window && window->mounted && !window->closed)
                    deliverJson(*window, "window.__xqNativeReceive", notificationEnvelope({kLogHistoryCleared}));
            }
            break;
        case WindowCommandKind::LogHistoryLimit: workspaceState.setMaximumLogHistory(command.logHistoryLimit); break;
        case WindowCommandKind::Minimize:
            if (native) native->minimize();
            break;
        case WindowCommandKind::ToggleMaximize:
            if (native) native->toggleMaximize();
            break;
        case WindowCommandKind::Close:
            if (native) native->close();
            break;
        case WindowCommandKind::Clipboard: host.setClipboardText(command.argument); break;
        case WindowCommandKind::DragStart:
            if (native) native->beginMove(command.x, command.y);
            break;
    }
}

// Sorts a record into startup timing or frontend error. A timing record that also reports the
// mount drives frontendMounted, so the order of the two steps puts the timing line in the output
// before anything the mount sets off.
void TorvanController::handleDiagnosticsMessage(Window& sender, std::string const& message) {
    DiagnosticsMessage const record = readDiagnosticsMessage(message);
    if (record.startupTiming) {
        std::fputs(startupTimingLine(message, startupElapsedMilliseconds()).c_str(), stderr);
        if (record.mounted) frontendMounted(sender);
        return;
    }
    std::fputs(frontendErrorLine(message).c_str(), stderr);
    // During a self-test an error in a page fails the run with the raw message. Otherwise the user
    // sees a dialog with the extracted error text.
    if (selfTest->active()) {
        selfTest->fail(message);
    } else {
        host.showError(sender.nativeWindow.get(), kJavaScriptErrorTitle, record.errorText);
    }
}

// The dialog belongs to the main window even if another window asked for it; without a main window
// the host gets a null parent.
void TorvanController::showAbout() { host.showAbout(mainWindow ? mainWindow->nativeWindow.get() : nullptr); }

// The router is made on the first request and then kept for later ones. Its replies go to the main
// window that was current when it was made, held weakly so that the router does not keep it alive.
void TorvanController::handleGraphRouting(Window& sender, std::string const& message) {
    // Only the main window of a group routes.
    if (sender.detached) return;
    if (!graphRouter) {
        // Runs on the router's worker: it only hands the reply to the UI loop.
        graphRouter = std::make_unique<GraphRouter>(
            [platform = &host, weak = std::weak_ptr<Window>(mainWindow)](std::string reply) {
                // The script is built before posting, so the posted task owns its text. The weak
                // pointer is locked on the UI loop only; locking it on the worker could make the
                // worker drop the last reference and destroy the window there.
                platform->post([weak, script = graphRoutingReceiveScript(reply)] {
                    std::shared_ptr<Window> const window = weak.lock();
                    if (!window || !window->nativeWindow) return;
                    try {
                        window->nativeWindow->evaluate(script, {});
                    } catch (...) {
                        logCaught("TorvanController: a graph routing reply");
                    }
                });
            });
    }
    // Only this exact text cancels; any other message is submitted as a routing request.
    if (message == "cancel") {
        graphRouter->cancel();
    } else {
        graphRouter->submit(message);
    }
}

}  // namespace xq::torvan
