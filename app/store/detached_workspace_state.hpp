// What a detached window (Data Change, Node Shortcuts, Log) of a window group shows when it
// opens, reloads or is shown again: the last state text the main window published for its
// monitoring workspace, what it published for its node shortcuts, and a bounded history of log
// notifications in which Debug lines and all other lines each keep the newest
// `maximumLogHistory` of their own.
//
//     DetachedWorkspaceState state;            // maximum log history 10000
//     state.setMonitoringState(text);
//     state.appendLogs(batch);                 // trims once per batch, oldest first
//     for (auto const& line : state.logHistory()) deliver(line);
//
// The node shortcuts come as a whole state followed by the changes to it, each a text of its
// own; the main window publishes a checkpoint (a whole state that the open window, which
// followed the changes, does not need) every so often. A window that opens is given the last
// whole state or checkpoint and the changes since, in the order they came:
//
//     if (state.takeShortcuts(DetachedWorkspaceState::shortcutsForm(form), text)) deliver(text);
//     state.replayShortcuts([&](std::string const& text) { deliver(text); });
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

    enum class ShortcutsForm { Whole, Checkpoint, Delta, Trend };
    // The form a node-shortcuts payload names in its "form" member; none or another is Whole.
    static ShortcutsForm shortcutsForm(std::string const& form);
    // Keeps what a window that opens needs of a node-shortcuts text the main window published;
    // true when the open window needs the text too: all but a checkpoint, which it needs only
    // when it asked for the state while none was kept.
    bool takeShortcuts(ShortcutsForm form, std::string const& text);
    // Hands a window that asked for the node shortcuts their texts, oldest first; none while no
    // whole state is kept, and the next checkpoint is then for that window.
    template <typename Deliver>
    void replayShortcuts(Deliver&& deliver) {
        if (shortcutsState_.empty()) {
            shortcutsAwaited_ = true;
            return;
        }
        deliver(static_cast<std::string const&>(shortcutsState_));
        for (std::string const& delta : shortcutsDeltas_) deliver(delta);
    }
    std::size_t shortcutsDeltaCount() const { return shortcutsDeltas_.size(); }
    // The changes kept after a whole state at most: a main window that sends no checkpoint
    // must not fill the memory; past it nothing is kept until the next whole state.
    static constexpr std::size_t maximumShortcutsDeltas = 1024;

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
    std::deque<std::string> shortcutsDeltas_;
    bool shortcutsAwaited_ = false;
    std::deque<Line> debugLines_;
    std::deque<Line> otherLines_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t linesClassified_ = 0;
    std::uint64_t maximumLogHistory_ = 10000;
};

}  // namespace xq::torvan
