#include "store/detached_workspace_state.hpp"

#include <algorithm>

namespace xq::torvan {

void DetachedWorkspaceState::appendLogs(std::vector<std::string> const& lines) {
    logHistory_.insert(logHistory_.end(), lines.begin(), lines.end());
    trimLogHistory();
}

void DetachedWorkspaceState::setMaximumLogHistory(unsigned long maximum) {
    maximumLogHistory_ = maximum;
    trimLogHistory();
}

bool DetachedWorkspaceState::isDebugLine(std::string const& line) {
    // The bridge writes the member unescaped; a message that quotes it has its quotes escaped.
    return line.find("\"level\":\"debug\"") != std::string::npos;
}

void DetachedWorkspaceState::trimLogHistory() {
    // Debug lines and the others each keep the newest `maximum` of their own: the stack's
    // Debug lines from the publish loop come by the thousand an hour, and must not push the
    // connects, exports and warnings out of the history.
    std::uint64_t debug = 0;
    for (std::string const& line : logHistory_) debug += isDebugLine(line) ? 1 : 0;
    std::uint64_t const others = logHistory_.size() - debug;
    std::uint64_t dropDebug = debug > maximumLogHistory_ ? debug - maximumLogHistory_ : 0;
    std::uint64_t dropOthers = others > maximumLogHistory_ ? others - maximumLogHistory_ : 0;
    if (dropDebug == 0 && dropOthers == 0) return;
    auto const end = std::remove_if(logHistory_.begin(), logHistory_.end(), [&](std::string const& line) {
        std::uint64_t& drop = isDebugLine(line) ? dropDebug : dropOthers;
        if (drop == 0) return false;
        --drop;
        return true;
    });
    logHistory_.erase(end, logHistory_.end());
}

}  // namespace xq::torvan
