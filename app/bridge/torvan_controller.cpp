// The window controller's groups and windows: construction, start, the window slots, closing,
// the pump driver and destruction.
#include "torvan_controller.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "bridge/handle_space.hpp"
#include "bridge/window_spec.hpp"
#include "store/password_store.hpp"
#include "bridge/self_test_driver.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// JSON that windowClosed hands to the main window's page. deliverJson quotes it, so the page
// function receives one string argument, not an object.
constexpr char kSuspendEventHistory[] = R"({"kind":"action","payload":{"type":"suspend"}})";

}  // namespace

// The reports arrive from the platform's signal handlers, C frames: nothing may leave them.

TorvanController::Window::Window(TorvanController* controller, std::string view)
    : controller(controller), view(std::move(view)), detached(this->view != "main") {}

// Each report below has the same shape: return when the controller link is cleared, forward, and
// log whatever is thrown instead of letting it unwind into the caller. A new report needs the same
// guard and catch-all.
void TorvanController::Window::scriptMessage(std::string text) {
    if (!controller) return;
    try {
        controller->handleScriptMessage(*this, std::move(text));
    } catch (...) {
        logCaught("Window: a script message");
    }
}

void TorvanController::Window::documentLoaded() {
    if (!controller) return;
    try {
        controller->navigationFinished(*this);
    } catch (...) {
        logCaught("Window: a finished document load");
    }
}

void TorvanController::Window::documentFailed(std::string const& message) {
    if (!controller) return;
    try {
        controller->navigationFailed(*this, message);
    } catch (...) {
        logCaught("Window: a failed document load");
    }
}

// When this is the main window, the forwarded call clears this record's own controller before it
// returns, so nothing may use that pointer after the call.
void TorvanController::Window::windowClosed() {
    if (!controller) return;
    try {
        controller->windowClosed(*this);
    } catch (...) {
        logCaught("Window: a closed window");
    }
}

TorvanController::TorvanController(PlatformHost& host, TorvanController* parent)
    : host(host), root(parent ? parent : this) {
    // Both stores are shared pointers, so a child works on the very same profile and settings
    // objects as its parent, not on a second reading of the files.
    if (parent) {
        profileStore = parent->profileStore;
        settingsStore = parent->settingsStore;
    } else {
        profileStore = std::make_shared<ConnectionProfileStore>(
            ConnectionProfileStore::defaultPath(), ConnectionProfileStore::legacyPath(), systemPasswordStore());
        settingsStore = std::make_shared<SettingsStore>(SettingsStore::defaultPath());
    }
    char const* mode = std::getenv("XQ_TORVAN_SELF_TEST");
    // Created after the stores, because the next statement marks the start-up as claimed in
    // settingsStore. An unset variable is passed on as an empty mode.
    selfTest = std::make_unique<SelfTestDriver>(*this, mode ? mode : "");
    // Every window of a self-test run answers BeginApplicationStartup as a later start-up.
    if (selfTest->active()) settingsStore->startupClaimed = true;
    if (!parent) {
        // Stopped until a window's page starts it.
        simulationServer = std::make_unique<SimulationServer>(SimulationSettings{4840, false, 1.0},
                                                              [this] { simulationServerChanged(); });
    }
}

TorvanController::~TorvanController() {
    // Must come first: posted tasks, the pump driver and the simulation services hold references
    // to this anchor, and once it is retired they return without touching the members torn down
    // below.
    lifetime.retire();
    simulationServer.reset();
    if (simulationBridge) {
        // The session is shut down before its bridge is destroyed, and both while the window
        // records still exist, because the bridge's send callback delivers through those records.
        simulationBridge->workbenchSession().shutdown();
        simulationBridge.reset();
    }
    if (mainBridge) {
        mainBridge->workbenchSession().shutdown();
        mainBridge.reset();
    }
    graphRouter.reset();
    // A Window is shared and may outlive this controller in someone else's hands. Clearing the
    // link first also makes a report that arrives while a window is being released do nothing.
    for (std::shared_ptr<Window>* slot : slots())
        if (*slot) (*slot)->controller = nullptr;
    simulationWindow.reset();
    nodeShortcutsWindow.reset();
    logWindow.reset();
    eventHistoryWindow.reset();
    dataChangeWindow.reset();
    mainWindow.reset();
    // The child controllers go last, in the order of their creation (the vector's order).
}

// Returns the addresses of the members, not copies of the pointers, so a caller can change what a
// slot holds. A slot is null until its window is first shown, so callers test it before use.
std::vector<std::shared_ptr<TorvanController::Window>*> TorvanController::slots() {
    return {&mainWindow, &dataChangeWindow, &eventHistoryWindow, &logWindow, &nodeShortcutsWindow, &simulationWindow};
}

std::unique_ptr<NativeBridge> TorvanController::makeBridge(NativeBridge::SendFunction send,
                                                           std::shared_ptr<ConnectionProfileStore> profiles) {
    // The callbacks capture the host pointer rather than this controller. The host outlives every
    // controller, so a bridge can still post work while its group is being torn down.
    PlatformHost* const platform = &host;
    return std::make_unique<NativeBridge>(
        std::move(send), [platform](std::function<void()> task) { platform->post(std::move(task)); },
        [platform](xq::ClientConfig& config) { platform->configureClient(config); }, std::move(profiles), settingsStore,
        [platform](std::chrono::milliseconds delay, std::function<void()> task) {
            platform->postDelayed(static_cast<unsigned>(delay.count()), std::move(task));
        });
}

SimulationServices TorvanController::simulationServices() {
    // The primary's server, looked up at every call and only while the primary lives: the other
    // window groups go with the primary, after its server, and may still call on their way out.
    TorvanController* const primary = root;
    auto server = [primary, anchor = primary->lifetime.ref()]() -> SimulationServer* {
        return anchor.alive() ? primary->simulationServer.get() : nullptr;
    };
    // With the primary or its server gone, state gives an empty string, start gives false and stop
    // does nothing, so callers need no check of their own.
    return {
        .state =
            [server] {
                SimulationServer* const found = server();
                return found ? found->state() : std::string();
            },
        .start =
            [server](SimulationSettings const& settings) {
                SimulationServer* const found = server();
                return found && found->start(settings);
            },
        .stop =
            [server] {
                if (SimulationServer* const found = server()) found->stop();
            },
    };
}

void TorvanController::start() {
    XQ_CHECK_SEQUENCE(sequence);
    try {
        writeStartupLine("event-loop-started");
        mainWindow = createWindow("main");
        loadApplication(mainWindow);
        // The main window is stored before its bridge exists, since deliverBridgeMessage skips a
        // null window and an early message would otherwise be lost.
        mainBridge = makeBridge([this](BridgeMessage const& message) { deliverBridgeMessage(message); }, profileStore);
        mainBridge->workbenchSession().sessionCommands().setDirectoryServices(
            [this](std::string const& title, std::function<void(std::string)> done) {
                // With no usable main window the request is answered with an empty path, so a
                // caller waiting for its callback still gets one.
                if (mainWindow && !mainWindow->closed && mainWindow->nativeWindow) {
                    mainWindow->nativeWindow->chooseDirectory(title, std::move(done));
                } else if (done) {
                    done(std::string());
                }
            },
            [this](std::string const& path) {
                if (mainWindow && mainWindow->nativeWindow) mainWindow->nativeWindow->revealDirectory(path);
            });
        mainBridge->setSimulationServices(simulationServices());
        // The host may still hold the driver, and a scheduled turn, after this controller is gone.
        if (root == this) {
            // Only the primary registers, as its iterateWindows also turns the children's
            // sessions. The anchor is tested first, so a late call returns false without reading
            // this object.
            host.driveBridge([this, anchor = lifetime.ref()] { return anchor.alive() && iterateWindows(); });
        }
    } catch (std::exception const& failure) {
        host.showError(nullptr, "Unable to start xq\\Torvan", failure.what());
        host.quit();
    }
}

std::shared_ptr<TorvanController::Window> TorvanController::createWindow(std::string const& view) {
    auto window = std::make_shared<Window>(this, view);
    // Each window reserves its own handle base before its specification is built. If the
    // reservation or the native creation throws, the caller's slot stays as it was, because the
    // record is assigned only on return.
    WindowSpec const windowSpec = windowSpecForView(view, reserveHandleBase());
    window->nativeWindow = host.createWindow(windowSpec, *window);
    writeStartupLine(window->detached ? "detached-window-created" : "native-window-created");
    return window;
}

void TorvanController::showDataChangeWindow() {
    if (!dataChangeWindow) {
        dataChangeWindow = createWindow("datachange");
        loadApplication(dataChangeWindow);
        return;
    }
    // Cleared before the delivery below, because deliverJson drops text for a closed window. The
    // page stays loaded while hidden, so it is sent the retained monitoring state instead of being
    // reloaded.
    dataChangeWindow->closed = false;
    if (dataChangeWindow->nativeWindow) dataChangeWindow->nativeWindow->present();
    if (!workspaceState.monitoringState().empty())
        deliverJson(*dataChangeWindow, "window.__xqWorkspaceReceive", workspaceState.monitoringState());
}

void TorvanController::showReloadingWindow(std::shared_ptr<Window>& slot, char const* view) {
    if (!slot) {
        slot = createWindow(view);
        loadApplication(slot);
        return;
    }
    // Only a hidden window is loaded again; asking for one that is already open just brings it
    // forward with its page intact. Clearing mounted makes log items wait for the fresh page,
    // which gets them with the history.
    if (slot->closed) {
        slot->closed = false;
        slot->mounted = false;
        loadApplication(slot);
    }
    if (slot->nativeWindow) slot->nativeWindow->present();
}

// Must name the same views as the three functions below. windowClosed releases the page of a view
// listed here, and only showReloadingWindow loads it again.
bool TorvanController::reloadsWhenShown(std::string const& view) {
    return view == "event-history" || view == "log" || view == "node-shortcuts";
}

void TorvanController::showEventHistoryWindow() { showReloadingWindow(eventHistoryWindow, "event-history"); }

void TorvanController::showLogWindow() { showReloadingWindow(logWindow, "log"); }

void TorvanController::showNodeShortcutsWindow() { showReloadingWindow(nodeShortcutsWindow, "node-shortcuts"); }

void TorvanController::showSimulationWindow() {
    if (simulationWindow) {
        // No reload or replay is needed: deliverJson keeps feeding this window while it is hidden,
        // so its page is up to date.
        simulationWindow->closed = false;
        if (simulationWindow->nativeWindow) simulationWindow->nativeWindow->present();
        return;
    }
    simulationWindow = createWindow("simulation");
    // A store of its own that starts empty and never touches a file.
    auto profiles = std::make_shared<ConnectionProfileStore>("", "", systemPasswordStore());
    simulationBridge.reset();
    simulationBridge = makeBridge([this](BridgeMessage const& message) { deliverSimulationBridgeMessage(message); },
                                  std::move(profiles));
    simulationBridge->setSimulationServices(simulationServices());
    loadApplication(simulationWindow);
}

void TorvanController::newWindow() {
    // Climbs to the controller that is its own root, so a request from a child adds a sibling and
    // groups never nest. hasOpenWindows and iterateWindows rely on that, looking just one level
    // down.
    TorvanController* primary = this;
    while (primary->root != primary) primary = primary->root;
    // Stored before it starts, so the primary already owns and counts the group. The vector may
    // move its pointers as it grows, but the controllers themselves stay in place.
    primary->children.push_back(std::make_unique<TorvanController>(host, primary));
    primary->children.back()->start();
}

void TorvanController::windowClosed(Window& window) {
    XQ_CHECK_SEQUENCE(sequence);
    window.closed = true;
    if (window.detached) {
        // The main window's event history stops following live events while nobody watches.
        if (window.view == "event-history" && mainWindow)
            deliverJson(*mainWindow, "window.__xqEventWorkspaceReceive", kSuspendEventHistory);
        // A window that reloads its page when shown again lets the page go while hidden: its
        // rows, trends and history copy would otherwise stay in its web process for nothing.
        if (reloadsWhenShown(window.view) && window.nativeWindow)
            window.nativeWindow->evaluate("window.__xqReleaseView && window.__xqReleaseView();", {});
        return;
    }

    // From here on the main window has closed. The sessions end while the windows are still linked
    // to the controller; the loop below then cuts those links.
    if (mainBridge) mainBridge->workbenchSession().shutdown();
    if (simulationBridge) simulationBridge->workbenchSession().shutdown();
    for (std::shared_ptr<Window>* slot : slots()) {
        Window* const member = slot->get();
        if (!member) continue;
        // Tests closed before the next line sets it, so a detached window that is already hidden
        // is not closed twice. The main window is left out, as its own close brought us here.
        if (member->detached && !member->closed && member->nativeWindow) member->nativeWindow->close();
        member->closed = true;
        member->controller = nullptr;
    }
    // This function runs inside a report from a native window, so destroying that window now would
    // pull it from under its own call. The release waits for a later turn and is skipped if the
    // controller has gone by then.
    host.post([this, anchor = lifetime.ref()] {
        if (!anchor.alive()) return;
        try {
            graphRouter.reset();
            for (std::shared_ptr<Window>* slot : slots())
                if (*slot) (*slot)->nativeWindow.reset();
        } catch (...) {
            logCaught("TorvanController: releasing a closed window group");
        }
    });
    // Asks the root, so closing the primary's main window while a child's is open leaves the
    // program running, with the primary still pumping the child.
    if (!root->hasOpenWindows()) host.quit();
}

// Detached windows do not count: a group is open exactly as long as its main window is.
bool TorvanController::hasOpenWindows() const {
    if (mainWindow && !mainWindow->closed) return true;
    for (auto const& child : children)
        if (child->mainWindow && !child->mainWindow->closed) return true;
    return false;
}

bool TorvanController::iterateWindows() {
    XQ_CHECK_SEQUENCE(sequence);
    auto iterateGroup = [](TorvanController& group) {
        // A closed group has had its sessions shut down, so neither its main nor its simulation
        // session gets another turn.
        if (!group.mainWindow || group.mainWindow->closed || !group.mainBridge) return false;
        WorkbenchSession& session = group.mainBridge->workbenchSession();
        session.iterate();
        bool busy = session.hasActiveClient();
        if (group.simulationBridge) {
            WorkbenchSession& simulation = group.simulationBridge->workbenchSession();
            simulation.iterate();
            busy = simulation.hasActiveClient() || busy;
        }
        return busy;
    };
    // In the loop below the call stands left of the || on purpose: if the primary is busy, "busy
    // || iterateGroup(...)" would short-circuit and no child would get its turn.
    bool busy = iterateGroup(*this);
    // By index: a turn may open a new group.
    for (std::size_t i = 0; i < children.size(); ++i) busy = iterateGroup(*children[i]) || busy;
    return busy;
}

}  // namespace xq::torvan
