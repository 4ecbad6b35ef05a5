// Delivery to the pages: the bridges' output split over the windows of a group, settings and
// profiles shared with the other groups, the retained log history, and the simulation
// server's state pushed to every group.
#include "torvan_controller.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_envelopes.hpp"
#include "datatype/json_writer.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

using namespace json::literals;

constexpr char kNativeReceive[] = "window.__xqNativeReceive";
// The bridge takes a long message in parts through this function, the last part through
// kNativeReceive (see the page's bootstrap).
constexpr char kNativeReceivePart[] = "window.__xqNativeReceivePart";
constexpr std::size_t kMessagePartBytes = std::size_t{1} << 20;
constexpr std::size_t kLogHistoryChunk = 256;

// pageFunction(text) as a script. The text as a string literal: JSON's string form is one of
// JavaScript's, and the engine reads it natively, where decoding Base64 called a function per
// byte of every message. The writer replaces an ill-formed UTF-8 sequence, as the decoder did,
// so the script is valid.
std::string pageCall(char const* pageFunction, std::string_view text) {
    json::Writer literal;
    literal.reserve(text.size() + text.size() / 8 + 2);
    literal.string(text);
    std::string script = pageFunction;
    script += '(';
    script += literal.take();
    script += ");";
    return script;
}

}  // namespace

void TorvanController::deliverJson(Window& window, char const* pageFunction, std::string const& json) {
    // A hidden Simulation window still follows its server.
    if (window.closed && window.view != "simulation") return;
    if (!window.nativeWindow) return;
    window.nativeWindow->evaluate(pageCall(pageFunction, json), {});
}

void TorvanController::deliverResult(Window& window, std::string const& json,
                                     std::shared_ptr<std::string const>& partedText) {
    if (json.size() <= kMessagePartBytes) {
        deliverJson(window, kNativeReceive, json);
        return;
    }
    if (window.closed || !window.nativeWindow) return;
    // A large value's answer goes in parts, each a script and so a task of the page's own,
    // instead of one script that the page reads in one long task. Each part's script is
    // written when it goes (a millisecond each), not all of them in this turn; the windows of
    // the group share one copy of the text meanwhile.
    if (!partedText) partedText = std::make_shared<std::string const>(json);
    std::vector<std::string_view> const parts = messageParts(*partedText, kMessagePartBytes);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        char const* const pageFunction = i + 1 < parts.size() ? kNativeReceivePart : kNativeReceive;
        window.nativeWindow->evaluateWritten(
            // The shared text holds the characters the part views.
            [text = partedText, part = parts[i], pageFunction] { return pageCall(pageFunction, part); },
            parts[i].size(), {});
    }
}

void TorvanController::deliverBridgeMessage(BridgeMessage const& message) {
    if (message.kind != BridgeMessageKind::Notification) {
        // Results go to every window of the group that shares the main bridge; each page
        // completes only the requests it has pending.
        std::shared_ptr<std::string const> partedText;
        for (Window* window : {mainWindow.get(), dataChangeWindow.get(), logWindow.get(), eventHistoryWindow.get(),
                               nodeShortcutsWindow.get()}) {
            if (window) deliverResult(*window, message.text, partedText);
        }
        return;
    }
    if ((message.items & ~(kMainItems | kDataChangeItems)) == 0) {
        // Nothing to share or keep: the main window shows the message as it is, and only the
        // data-change window, when it is open, needs the data changes picked out of a mix.
        if (message.items == 0) return;
        if (mainWindow) deliverJson(*mainWindow, kNativeReceive, message.text);
        if (!dataChangeWindow || dataChangeWindow->closed || (message.items & kDataChangeItems) == 0) return;
        if (message.items == kDataChangeItems) {
            deliverJson(*dataChangeWindow, kNativeReceive, message.text);
            return;
        }
        RoutedBridgeMessage const routed = routeBridgeMessage(message.text);
        if (!routed.dataChangeItems.empty())
            deliverJson(*dataChangeWindow, kNativeReceive, notificationEnvelope(routed.dataChangeItems));
        return;
    }
    RoutedBridgeMessage const routed = routeBridgeMessage(message.text);
    sharePreferences(routed);
    workspaceState.appendLogs(routed.logItems);
    if (!routed.settingsItems.empty()) {
        std::string const envelope = notificationEnvelope(routed.settingsItems);
        for (Window* window : {mainWindow.get(), dataChangeWindow.get(), logWindow.get(), eventHistoryWindow.get(),
                               nodeShortcutsWindow.get(), simulationWindow.get()}) {
            if (window) deliverJson(*window, kNativeReceive, envelope);
        }
    }
    if (mainWindow && !routed.mainItems.empty())
        deliverJson(*mainWindow, kNativeReceive, notificationEnvelope(routed.mainItems));
    if (dataChangeWindow && !dataChangeWindow->closed && !routed.dataChangeItems.empty())
        deliverJson(*dataChangeWindow, kNativeReceive, notificationEnvelope(routed.dataChangeItems));
    if (!routed.logItems.empty()) {
        // A page that has not mounted yet gets them with the history when it does.
        std::string const envelope = notificationEnvelope(routed.logItems);
        for (Window* window : {mainWindow.get(), logWindow.get()}) {
            if (window && window->mounted && !window->closed) deliverJson(*window, kNativeReceive, envelope);
        }
    }
}

void TorvanController::sharePreferences(RoutedBridgeMessage const& routed) {
    if (routed.settingsItems.empty() && routed.sharedProfileItems.empty()) return;
    TorvanController* const primary = root;
    if (primary != this) shareWith(*primary, routed);
    for (std::size_t i = 0; i < primary->children.size(); ++i) {
        TorvanController* const child = primary->children[i].get();
        if (child != this) shareWith(*child, routed);
    }
}

void TorvanController::shareWith(TorvanController& target, RoutedBridgeMessage const& routed) {
    if (!target.mainWindow || target.mainWindow->closed || !target.mainBridge) return;
    if (!routed.settingsItems.empty()) {
        for (Window* window :
             {target.mainWindow.get(), target.dataChangeWindow.get(), target.logWindow.get(),
              target.eventHistoryWindow.get(), target.nodeShortcutsWindow.get(), target.simulationWindow.get()}) {
            if (!window) continue;
            // The settings as the receiving group's own session sees them now.
            json::Writer item;
            item.beginObject();
            item.key("type"_key);
            item.string("applicationSettings");
            item.key("settings"_key);
            item.raw(target.mainBridge->workbenchSession().applicationSettingsJson());
            item.endObject();
            target.deliverJson(*window, kNativeReceive, notificationEnvelope({item.take()}));
        }
    }
    if (!routed.sharedProfileItems.empty())
        target.deliverJson(*target.mainWindow, kNativeReceive, notificationEnvelope(routed.sharedProfileItems));
}

void TorvanController::deliverSimulationBridgeMessage(BridgeMessage const& message) {
    // Lost when the window was never opened, and its settings are then not shared either.
    if (!simulationWindow || !simulationWindow->nativeWindow) return;
    deliverJson(*simulationWindow, kNativeReceive, message.text);
    if (message.kind != BridgeMessageKind::Notification || (message.items & kSettingsItems) == 0) return;
    RoutedBridgeMessage const routed = routeBridgeMessage(message.text);
    if (routed.settingsItems.empty()) return;
    RoutedBridgeMessage settingsOnly;
    settingsOnly.notification = true;
    settingsOnly.settingsItems = routed.settingsItems;
    sharePreferences(settingsOnly);
    std::string const envelope = notificationEnvelope(routed.settingsItems);
    for (Window* window : {mainWindow.get(), dataChangeWindow.get(), logWindow.get(), eventHistoryWindow.get(),
                           nodeShortcutsWindow.get()}) {
        if (window) deliverJson(*window, kNativeReceive, envelope);
    }
}

void TorvanController::deliverLogHistory(Window& window) {
    std::vector<std::string> history = workspaceState.logHistory();
    for (std::size_t start = 0; start < history.size(); start += kLogHistoryChunk) {
        std::size_t const end = std::min(history.size(), start + kLogHistoryChunk);
        std::vector<std::string> const chunk(std::make_move_iterator(history.begin() + static_cast<std::ptrdiff_t>(start)),
                                             std::make_move_iterator(history.begin() + static_cast<std::ptrdiff_t>(end)));
        deliverJson(window, kNativeReceive, notificationEnvelope(chunk));
    }
}

void TorvanController::simulationServerChanged() {
    if (!simulationLiveness.alive()) return;
    // One push per burst: the push reads the state when it runs.
    if (simulationStatePending.exchange(true)) return;
    host.post([this, token = simulationLiveness] {
        if (!token.alive()) return;
        try {
            pushSimulationState();
        } catch (...) {
            logCaught("TorvanController: pushing the simulation state");
        }
    });
}

void TorvanController::pushSimulationState() {
    XQ_CHECK_SEQUENCE(sequence);
    simulationStatePending.exchange(false);
    if (!simulationServer) return;
    std::string const state = simulationServer->state();
    auto pushTo = [&state](TorvanController& group) {
        if (group.mainBridge && group.mainWindow && !group.mainWindow->closed)
            group.mainBridge->simulationStateChanged(state);
        if (group.simulationBridge) group.simulationBridge->simulationStateChanged(state);
    };
    pushTo(*this);
    for (std::size_t i = 0; i < children.size(); ++i) pushTo(*children[i]);
}

}  // namespace xq::torvan
