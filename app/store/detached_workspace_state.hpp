// What a detached window (Data Change, Node Shortcuts, Log) of a window group shows when it
// opens, reloads or is shown again: the last state texts the main window published for its
// monitoring and node-shortcuts workspaces, and a bounded history of log notifications in which
// Debug lines and all other lines each keep the newest `maximumLogHistory` of their own.
//
//     DetachedWorkspaceState state;            // maximum log history 10000
//     state.setMonitoringState(text);
//     state.appendLogs(batch);                 // trims once per batch, oldest first
//     for (auto const& line : state.logHistory()) deliver(line);
//
// Memory only; the texts are opaque. The accessors return references to the members. Not
// synchronised: the window controller uses it on the GTK main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace xq::torvan {

class DetachedWorkspaceState {
public:
    std::string const& monitoringState() const { return monitoringState_; }
    void setMonitoringState(std::string text) { monitoringState_ = std::move(text); }
    std::string const& shortcutsState() const { return shortcutsState_; }
    void setShortcutsState(std::string text) { shortcutsState_ = std::move(text); }

    std::deque<std::string> const& logHistory() const { return logHistory_; }
    std::uint64_t maximumLogHistory() const { return maximumLogHistory_; }
    void appendLogs(std::vector<std::string> const& lines);
    void clearLogHistory() { logHistory_.clear(); }
    void setMaximumLogHistory(unsigned long maximum);
    void trimLogHistory();
    // A log notification of the Debug level, as the bridge writes them.
    static bool isDebugLine(std::string const& line);

private:
    std::string monitoringState_;
    std::string shortcutsState_;
    std::deque<std::string> logHistory_;
    std::uint64_t maximumLogHistory_ = 10000;
};

}  // namespace xq::torvan
