#include "store/detached_workspace_state.hpp"

namespace xq::torvan {

DetachedWorkspaceState::ShortcutsForm DetachedWorkspaceState::shortcutsForm(std::string const& form) {
    if (form == "delta") return ShortcutsForm::Delta;
    if (form == "checkpoint") return ShortcutsForm::Checkpoint;
    if (form == "trend") return ShortcutsForm::Trend;
    return ShortcutsForm::Whole;
}

bool DetachedWorkspaceState::takeShortcuts(ShortcutsForm form, std::string const& text) {
    switch (form) {
        case ShortcutsForm::Whole:
        case ShortcutsForm::Checkpoint: {
            shortcutsState_ = text;
            shortcutsDeltas_.clear();
            bool const awaited = shortcutsAwaited_;
            shortcutsAwaited_ = false;
            return form == ShortcutsForm::Whole || awaited;
        }
        case ShortcutsForm::Delta:
            // A change is kept only with the state it changes.
            if (shortcutsState_.empty()) return true;
            if (shortcutsDeltas_.size() >= maximumShortcutsDeltas) {
                shortcutsState_.clear();
                shortcutsDeltas_.clear();
            } else {
                shortcutsDeltas_.push_back(text);
            }
            return true;
        case ShortcutsForm::Trend:
            // For the window that asked; one that opens later asks again.
            return true;
    }
    return true;
}

void DetachedWorkspaceState::appendLogs(std::vector<std::string> const& lines) {
    for (std::string const& line : lines) {
        (classify(line) ? debugLines_ : otherLines_).push_back(Line{nextSequence_++, line});
    }
    trimLogHistory();
}

void DetachedWorkspaceState::clearLogHistory() {
    debugLines_.clear();
    otherLines_.clear();
}

void DetachedWorkspaceState::setMaximumLogHistory(unsigned long maximum) {
    maximumLogHistory_ = maximum;
    trimLogHistory();
}

bool DetachedWorkspaceState::classify(std::string const& line) {
    ++linesClassified_;
    return isDebugLine(line);
}

bool DetachedWorkspaceState::isDebugLine(std::string const& line) {
    // The bridge writes the member unescaped; a message that quotes it has its quotes escaped.
    return line.find("\"level\":\"debug\"") != std::string::npos;
}

void DetachedWorkspaceState::trimLogHistory() {
    // Debug lines and the others each keep the newest `maximum` of their own: the stack's
    // Debug lines from the publish loop come by the thousand an hour, and must not push the
    // connects, exports and warnings out of the history.
    while (debugLines_.size() > maximumLogHistory_) debugLines_.pop_front();
    while (otherLines_.size() > maximumLogHistory_) otherLines_.pop_front();
}

std::vector<std::string> DetachedWorkspaceState::logHistory() const {
    std::vector<std::string> merged;
    merged.reserve(logHistorySize());
    auto debug = debugLines_.begin();
    auto other = otherLines_.begin();
    while (debug != debugLines_.end() || other != otherLines_.end()) {
        bool const takeDebug =
            other == otherLines_.end() || (debug != debugLines_.end() && debug->sequence < other->sequence);
        merged.push_back((takeDebug ? debug++ : other++)->text);
    }
    return merged;
}

}  // namespace xq::torvan
