#include "store/detached_workspace_state.hpp"

namespace xq::torvan {

void DetachedWorkspaceState::appendLogs(std::vector<std::string> const& lines) {
    logHistory_.insert(logHistory_.end(), lines.begin(), lines.end());
    trimLogHistory();
}

void DetachedWorkspaceState::setMaximumLogHistory(unsigned long maximum) {
    maximumLogHistory_ = maximum;
    trimLogHistory();
}

void DetachedWorkspaceState::trimLogHistory() {
    while (logHistory_.size() > maximumLogHistory_) logHistory_.pop_front();
}

}  // namespace xq::torvan
