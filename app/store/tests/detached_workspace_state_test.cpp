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

TEST(DetachedWorkspaceState, DebugLinesNeverPushTheOthersOut) {
    auto line = [](char const* level, int n) {
        return std::string(R"({"type":"log","timestamp":"t","level":")") + level + R"(","category":"Client","message":"m)" +
               std::to_string(n) + R"("})";
    };
    DetachedWorkspaceState state;
    state.setMaximumLogHistory(3);
    state.appendLogs({line("info", 0), line("warning", 1)});
    std::vector<std::string> flood;
    for (int i = 0; i < 50; ++i) flood.push_back(line("debug", 100 + i));
    // A message that quotes the member is no Debug line.
    flood.push_back(std::string(R"({"type":"log","timestamp":"t","level":"error","category":"Client","message":"a \"level\":\"debug\" text"})"));
    state.appendLogs(flood);
    state.appendLogs({line("info", 2)});
    std::vector<std::string> const kept(state.logHistory().begin(), state.logHistory().end());
    EXPECT_EQ(kept, (std::vector<std::string>{line("warning", 1), line("debug", 147), line("debug", 148), line("debug", 149),
                                              flood.back(), line("info", 2)}));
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
