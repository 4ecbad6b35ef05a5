#include "store/detached_workspace_state.hpp"

namespace xq::torvan {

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
