// TorvanController: one window group of the workbench, a main window and up to five detached
// windows (data change, event history, log, node shortcuts, simulation), with the group's
// native bridges, its detached-workspace state and its graph router. The primary controller
// also owns the simulation server, drives the bridge pump for every group and owns the child
// controllers of further groups ("new-window").
//
//     TorvanController controller(host, nullptr);      // the primary: stores, simulation server
//     host.post([&] { controller.start(); });          // main window, its bridge, the pump driver
//     runUiLoop();                                     // until a closed last main window quits
//
// Every window goes through the same start-up timeline (created transparent, loaded, revealed
// when the page is ready or after 2 s, mounted), written as "XQ_STARTUP phase=..." lines to
// standard error. Pages talk to the controller through their window's script messages; the
// controller answers by evaluating scripts in the pages (deliverJson).
//
// Closing a detached window only hides it; closing the main window ends the group for good:
// its sessions are shut down, its windows lose their controller (their reports are ignored
// from then on) and their native windows are released on a later turn. The program quits when
// no group's main window is open.
//
// Threads: the UI thread, with one exception: the simulation server's change listener
// (simulationServerChanged) may run on the server's supervisor thread; it only posts. Work the
// controller posts holds a weak reference to its liveness token and does nothing once the
// controller is gone. The platform host outlives every controller.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xq/types/sequence_checker.hpp>

#include "bridge/graph_router.hpp"
#include "bridge/native_bridge.hpp"
#include "bridge/native_window.hpp"
#include "bridge/platform_host.hpp"
#include "simulation/simulation_server.hpp"
#include "store/connection_profile_store.hpp"
#include "store/detached_workspace_state.hpp"
#include "store/settings_store.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

struct RoutedBridgeMessage;
class SelfTestDriver;

class TorvanController {
public:
    // The controller's record of one window, and the listener of its native window. Every
    // report is ignored once `controller` is clear (the group closed or the controller died).
    class Window final : public WindowListener, public std::enable_shared_from_this<Window> {
    public:
        Window(TorvanController* controller, std::string view);

        void scriptMessage(std::string text) override;
        void documentLoaded() override;
        void documentFailed(std::string const& message) override;
        void windowClosed() override;

        TorvanController* controller;
        std::string const view;
        bool const detached;  // every view but "main"
        std::unique_ptr<NativeWindow> nativeWindow;
        bool closed = false;    // the user closed it; a detached window is then hidden
        bool revealed = false;  // made visible, once in its life
        bool mounted = false;   // the page's application mounted since the last load
        unsigned loads = 0;     // page loads so far: a mount probe belongs to one of them
    };

    // A null parent makes the primary controller. A child copies the primary's stores.
    TorvanController(PlatformHost& host, TorvanController* parent);
    ~TorvanController();
    TorvanController(TorvanController const&) = delete;
    TorvanController& operator=(TorvanController const&) = delete;

    // Once, from the UI loop: the main window, its bridge and (primary) the pump's driver.
    void start();
    // A new window of `view`, created transparent; the caller stores and loads it. Exceptions
    // (an exhausted handle space) pass through.
    std::shared_ptr<Window> createWindow(std::string const& view);

    void showDataChangeWindow();
    void showEventHistoryWindow();
    void showLogWindow();
    void showNodeShortcutsWindow();
    void showSimulationWindow();
    // A new window group, owned by the primary controller.
    void newWindow();
    void windowClosed(Window& window);
    // One bridge-pump turn over every open group; true while any session still has work.
    bool iterateWindows();
    bool hasOpenWindows() const;

    // The start-up timeline of a window.
    void loadApplication(std::shared_ptr<Window> const& window);
    void navigationFinished(Window& window);
    void navigationFailed(Window& window, std::string const& message);
    void reveal(Window& window, char const* phase);
    void verifyFrontendMounted(std::shared_ptr<Window> const& window);
    void frontendMounted(Window& window);

    // What the pages post, by channel.
    void handleScriptMessage(Window& window, std::string text);
    void handleNativeMessage(Window& window, std::string const& channel, std::string message);
    void handleWindowMessage(Window& sender, std::string const& message);
    void handleDiagnosticsMessage(Window& sender, std::string const& message);
    void handleWorkspaceMessage(Window& sender, std::string text);
    void handleGraphRouting(Window& sender, std::string const& message);
    void showAbout();

    // Delivery to the pages.
    void deliverJson(Window& window, char const* pageFunction, std::string const& json);
    // An operation's answer to the bridge's receiver; a long one in parts (messageParts).
    // `partedText` is the copy of a long text the windows' parts are written from, made by the
    // first window that needs it.
    void deliverResult(Window& window, std::string const& json, std::shared_ptr<std::string const>& partedText);
    void deliverBridgeMessage(BridgeMessage const& message);
    void deliverSimulationBridgeMessage(BridgeMessage const& message);
    void sharePreferences(RoutedBridgeMessage const& routed);
    void deliverLogHistory(Window& window);
    void deliverWorkspaceMessage(std::string const& message);
    void relayAvailableUpdate(std::string const& text);
    void deliverAvailableUpdate(Window& window);

    // The simulation server's change listener (primary only; any thread): one coalesced push
    // of the current state to every open group's main bridge and every simulation bridge.
    void simulationServerChanged();

    std::vector<std::unique_ptr<TorvanController>> const& childControllers() const { return children; }
    // The bridge shared by the main window and the detached windows but Simulation; null
    // before start.
    NativeBridge* mainNativeBridge() const { return mainBridge.get(); }

private:
    void showReloadingWindow(std::shared_ptr<Window>& slot, char const* view);
    // The detached views that showReloadingWindow opens: their page is loaded anew each time.
    static bool reloadsWhenShown(std::string const& view);
    void mountProbeAnswered(Window& window, bool ok, std::string const& text);
    void pushSimulationState();
    void shareWith(TorvanController& target, RoutedBridgeMessage const& routed);
    std::unique_ptr<NativeBridge> makeBridge(NativeBridge::SendFunction send,
                                             std::shared_ptr<ConnectionProfileStore> profiles);
    SimulationServices simulationServices();
    // The six slots in their order: main, data change, event history, log, node shortcuts,
    // simulation.
    std::vector<std::shared_ptr<Window>*> slots();

    PlatformHost& host;
    TorvanController* root;
    std::vector<std::unique_ptr<TorvanController>> children;
    std::shared_ptr<ConnectionProfileStore> profileStore;
    std::shared_ptr<SettingsStore> settingsStore;
    std::unique_ptr<SimulationServer> simulationServer;
    std::string availableUpdate;
    WeakAnchor lifetime;
    // A reference to the same anchor, read by the simulation listener on the server's thread;
    // never reassigned.
    AnchorRef const simulationLiveness{lifetime.ref()};
    [[maybe_unused]] xq::SequenceChecker sequence;  // checked only in builds with assertions
    std::atomic<bool> simulationStatePending{false};
    std::shared_ptr<Window> mainWindow;
    std::shared_ptr<Window> dataChangeWindow;
    std::shared_ptr<Window> eventHistoryWindow;
    std::shared_ptr<Window> logWindow;
    std::shared_ptr<Window> nodeShortcutsWindow;
    std::shared_ptr<Window> simulationWindow;
    std::string simulationWorkspaceState;
    std::unique_ptr<NativeBridge> mainBridge;
    std::unique_ptr<NativeBridge> simulationBridge;
    std::unique_ptr<GraphRouter> graphRouter;
    DetachedWorkspaceState workspaceState;
    // Declared last: it is destroyed first, while the windows and bridges it names still exist.
    std::unique_ptr<SelfTestDriver> selfTest;
    friend class SelfTestDriver;
};

// The milliseconds since the process's start-up reference time, a steady-clock reading taken
// during static initialisation; every start-up line counts from it.
long long startupElapsedMilliseconds();
// "XQ_STARTUP phase=<phase> elapsed_ms=<ms>" and a line break on standard error.
void writeStartupLine(char const* phase);
// The same line for a finer mark of the native start-up (GTK initialised, the web view
// created, the document asked for), written only while XQ_TORVAN_STARTUP_TRACE is set to a
// non-empty value: the start-up benchmark's timeline, not part of a normal run's output.
void writeStartupTrace(char const* phase);

}  // namespace xq::torvan
