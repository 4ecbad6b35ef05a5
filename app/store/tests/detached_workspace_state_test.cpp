#include "store/detached_workspace_state.hpp"

#include <gtest/gtest.h>

namespace xq::torvan {
namespace {

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) lines.push_back(std::to_string(i));
    return lines;
}

TEST(DetachedWorkspaceState, KeepsTheNewestLogLinesWithinTheMaximum) {
    DetachedWorkspaceState state;
    EXPECT_EQ(state.maximumLogHistory(), 10000u);
    EXPECT_TRUE(state.monitoringState().empty() && state.shortcutsState().empty() && state.logHistory().empty());

    state.appendLogs(numbered(0, 10000));
    state.appendLogs({"10000"});
    ASSERT_EQ(state.logHistory().size(), 10000u);
    EXPECT_EQ(state.logHistory().front(), "1");

    state.setMaximumLogHistory(100);  // keeps the newest 100
    EXPECT_EQ(state.logHistory().front(), "9901");
    EXPECT_EQ(state.logHistory().back(), "10000");

    state.setMaximumLogHistory(2);
    state.clearLogHistory();
    state.appendLogs({"a", "b", "c"});  // one batch larger than the maximum
    EXPECT_EQ(state.logHistory(), (std::deque<std::string>{"b", "c"}));
    EXPECT_EQ(state.maximumLogHistory(), 2u);

    state.setMaximumLogHistory(0);
    EXPECT_TRUE(state.logHistory().empty());
}

TEST(DetachedWorkspaceState, StateTextsAreReplacedWhole) {
    DetachedWorkspaceState state;
    state.setMonitoringState(R"({"items":[1,2,3]})");
    state.setMonitoringState("{}");
    EXPECT_EQ(state.monitoringState(), "{}");
    state.setShortcutsState("x");
    state.setShortcutsState("");
    EXPECT_EQ(state.shortcutsState(), "");
}

}  // namespace
}  // namespace xq::torvan
