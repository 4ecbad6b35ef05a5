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
// Every batch of the main window's log comes through appendLogs, so its cost follows the batch,
// never the history: a line is classified once, when it arrives, into the queue of its kind,
// and trimming drops from the queues' fronts. logHistory() merges the two queues back into the
// order the lines came in; it is built for a window that opens, not for every batch.
//
// Memory only; the texts are opaque. The state texts' accessors return references to the
// members. Not synchronised: the window controller uses it on the GTK main thread.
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

    // The kept log lines, oldest first.
    std::vector<std::string> logHistory() const;
    std::size_t logHistorySize() const { return debugLines_.size() + otherLines_.size(); }
    std::uint64_t maximumLogHistory() const { return maximumLogHistory_; }
    void appendLogs(std::vector<std::string> const& lines);
    void clearLogHistory();
    void setMaximumLogHistory(unsigned long maximum);
    // How many times the state has looked for a line's kind since it was made.
    std::uint64_t linesClassified() const { return linesClassified_; }
    // A log notification of the Debug level, as the bridge writes them.
    static bool isDebugLine(std::string const& line);

private:
    struct Line {
        std::uint64_t sequence;  // the order of arrival, across both queues
        std::string text;
    };

    // Every look for a line's kind goes through here, counted.
    bool classify(std::string const& line);
    void trimLogHistory();

    std::string monitoringState_;
    std::string shortcutsState_;
    std::deque<Line> debugLines_;
    std::deque<Line> otherLines_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t linesClassified_ = 0;
    std::uint64_t maximumLogHistory_ = 10000;
};

}  // namespace xq::torvan
