// The detached workspaces, relayed between a group's main window (their owner) and its detached
// windows, and the release notice offered to the main window of every group.
#include "torvan_controller.hpp"

#include <utility>

#include "bridge/available_update.hpp"
#include "datatype/json_document.hpp"

namespace xq::torvan {

namespace {

constexpr char kMonitoringReceive[] = "window.__xqWorkspaceReceive";
constexpr char kEventHistoryReceive[] = "window.__xqEventWorkspaceReceive";
constexpr char kShortcutsReceive[] = "window.__xqShortcutsWorkspaceReceive";
constexpr char kSimulationReceive[] = "window.__xqSimulationWorkspaceReceive";

}  // namespace

void TorvanController::handleWorkspaceMessage(Window& sender, std::string text) {
    std::string kind;
    std::string workspace;
    std::string form;
    {
        json::Document const document(text);
        if (!document.root().field("kind").string(kind)) return;
        if (!document.root().field("workspace").string(workspace)) workspace.clear();
        if (!document.root().field("payload").field("form").string(form)) form.clear();
    }
    bool const owner = !sender.detached;

    if (workspace == "simulation") {
        if (sender.view == "simulation") {
            if (kind == "requestState" && !simulationWorkspaceState.empty())
                deliverJson(sender, kSimulationReceive, simulationWorkspaceState);
        } else if (owner && kind == "state") {
            simulationWorkspaceState = text;
            // Also while hidden: it follows its server either way.
            if (simulationWindow && simulationWindow->nativeWindow)
                deliverJson(*simulationWindow, kSimulationReceive, text);
        }
        return;
    }
    if (workspace == "nodeShortcuts") {
        // The main window publishes a whole state, then only what changed: the window follows
        // the changes in the order they came, and one that opens gets the whole state first.
        if (sender.view == "node-shortcuts") {
            if (kind == "requestState") {
                workspaceState.replayShortcuts([&](std::string const& kept) { deliverJson(sender, kShortcutsReceive, kept); });
            } else if (kind == "action" && mainWindow) {
                deliverJson(*mainWindow, kShortcutsReceive, text);
            }
        } else if (owner && kind == "state") {
            bool const needed = workspaceState.takeShortcuts(DetachedWorkspaceState::shortcutsForm(form), text);
            if (needed && nodeShortcutsWindow && !nodeShortcutsWindow->closed)
                deliverJson(*nodeShortcutsWindow, kShortcutsReceive, text);
        }
        return;
    }
    if (workspace == "eventHistory") {
        if (sender.view == "event-history") {
            if (kind == "action" && mainWindow) deliverJson(*mainWindow, kEventHistoryReceive, text);
        } else if (owner && kind == "state") {
            // Not kept: the detached window sees only what is published while it is open.
            if (eventHistoryWindow && !eventHistoryWindow->closed)
                deliverJson(*eventHistoryWindow, kEventHistoryReceive, text);
        }
        return;
    }
    // "monitoring", and any other or no workspace name.
    if (sender.detached) {
        if (kind == "requestState" && !workspaceState.monitoringState().empty()) {
            deliverJson(sender, kMonitoringReceive, workspaceState.monitoringState());
        } else if (kind == "action" && mainWindow) {
            deliverJson(*mainWindow, kMonitoringReceive, text);
        }
    } else if (kind == "state") {
        workspaceState.setMonitoringState(text);
        if (dataChangeWindow && !dataChangeWindow->closed) deliverJson(*dataChangeWindow, kMonitoringReceive, text);
    }
}

void TorvanController::deliverWorkspaceMessage(std::string const& message) {
    if (mainWindow) deliverJson(*mainWindow, kMonitoringReceive, message);
}

void TorvanController::relayAvailableUpdate(std::string const& text) {
    TorvanController& primary = *root;
    std::string canonical;
    if (!canonicalAvailableUpdate(text, canonical)) return;
    if (canonical == primary.availableUpdate) return;
    primary.availableUpdate = std::move(canonical);
    if (primary.mainWindow) primary.deliverAvailableUpdate(*primary.mainWindow);
    for (std::size_t i = 0; i < primary.children.size(); ++i) {
        TorvanController& child = *primary.children[i];
        if (child.mainWindow) child.deliverAvailableUpdate(*child.mainWindow);
    }
}

void TorvanController::deliverAvailableUpdate(Window& window) {
    std::string const& update = root->availableUpdate;
    if (update.empty() || window.closed || !window.mounted || window.view != "main") return;
    deliverJson(window, kUpdateNoticeFunction, update);
}

}  // namespace xq::torvan
