#include "store/detached_workspace_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace xq::torvan {
namespace {

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) lines.push_back(std::to_string(i));
    return lines;
}

std::string logLine(char const* level, int n) {
    return std::string(R"({"type":"log","timestamp":"t","level":")") + level + R"(","category":"Client","message":"m)" +
           std::to_string(n) + R"("})";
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
    EXPECT_EQ(state.logHistory(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(state.maximumLogHistory(), 2u);

    state.setMaximumLogHistory(0);
    EXPECT_TRUE(state.logHistory().empty());
}

TEST(DetachedWorkspaceState, DebugLinesNeverPushTheOthersOut) {
    auto const line = logLine;
    DetachedWorkspaceState state;
    state.setMaximumLogHistory(3);
    state.appendLogs({line("info", 0), line("warning", 1)});
    std::vector<std::string> flood;
    for (int i = 0; i < 50; ++i) flood.push_back(line("debug", 100 + i));
    // A message that quotes the member is no Debug line.
    flood.push_back(std::string(R"({"type":"log","timestamp":"t","level":"error","category":"Client","message":"a \"level\":\"debug\" text"})"));
    state.appendLogs(flood);
    state.appendLogs({line("info", 2)});
    std::vector<std::string> const kept = state.logHistory();
    EXPECT_EQ(kept, (std::vector<std::string>{line("warning", 1), line("debug", 147), line("debug", 148), line("debug", 149),
                                              flood.back(), line("info", 2)}));
}

TEST(DetachedWorkspaceState, InterleavedKindsKeepTheirOrderThroughEveryTrim) {
    // Against the history written out in full: drop the oldest lines of a kind over the limit.
    DetachedWorkspaceState state;
    state.setMaximumLogHistory(5);
    std::vector<std::string> expected;
    auto trimmed = [](std::vector<std::string> lines, std::size_t maximum) {
        for (bool debug : {true, false}) {
            auto count = [&] {
                return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](std::string const& line) {
                    return DetachedWorkspaceState::isDebugLine(line) == debug;
                }));
            };
            while (count() > maximum) {
                lines.erase(std::find_if(lines.begin(), lines.end(), [&](std::string const& line) {
                    return DetachedWorkspaceState::isDebugLine(line) == debug;
                }));
            }
        }
        return lines;
    };
    int n = 0;
    // Runs of one kind and the other, of changing lengths, in batches of changing sizes.
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<std::string> lines;
        for (int i = 0; i < batch % 7; ++i, ++n) lines.push_back(logLine((n / 3) % 4 == 0 ? "info" : "debug", n));
        state.appendLogs(lines);
        expected.insert(expected.end(), lines.begin(), lines.end());
        expected = trimmed(expected, 5);
        ASSERT_EQ(state.logHistory(), expected) << "after batch " << batch;
        ASSERT_EQ(state.logHistorySize(), expected.size());
    }
    state.setMaximumLogHistory(2);
    EXPECT_EQ(state.logHistory(), trimmed(expected, 2));
}

TEST(DetachedWorkspaceState, ABatchCostsItsOwnLinesHoweverLongTheHistory) {
    // The window controller appends every batch of the main window's log; work that follows the
    // history's length makes each batch dearer until the history is full.
    struct Case {
        char const* what;
        int debug;
        int others;
    };
    for (Case const c : {Case{"empty", 0, 0}, Case{"others full", 0, 10000}, Case{"debug full", 10000, 0},
                         Case{"both full", 10000, 10000}}) {
        DetachedWorkspaceState state;
        std::vector<std::string> fill;
        for (int i = 0; i < std::max(c.debug, c.others); ++i) {
            if (i < c.debug) fill.push_back(logLine("debug", i));
            if (i < c.others) fill.push_back(logLine("info", i));
        }
        state.appendLogs(fill);
        for (int round = 0; round < 3; ++round) {
            std::uint64_t const before = state.linesClassified();
            state.appendLogs({logLine("debug", -1), logLine("info", -2)});
            EXPECT_EQ(state.linesClassified() - before, 2u) << c.what;
        }
        EXPECT_EQ(state.logHistorySize(), static_cast<std::size_t>(std::min(c.debug + 3, 10000) + std::min(c.others + 3, 10000)))
            << c.what;
        EXPECT_EQ(state.logHistory().back(), logLine("info", -2)) << c.what;
    }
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
