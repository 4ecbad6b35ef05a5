/*
 * Checks the state kept on behalf of a detached window: a bounded log history, a monitoring text
 * and the shortcuts texts that a newly opened window must be given. The log tests feed batches
 * through appendLogs and compare logHistory with lists worked out by hand or by a slow reference
 * model. The shortcuts tests drive takeShortcuts, whose result says whether the open window needs
 * a text, and replayShortcuts, which hands out what a new window gets. The order of these calls
 * matters, because a replay that finds nothing changes the answer to the next checkpoint.
 */
#include "store/detached_workspace_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace xq::torvan {
namespace {

// The range is half open: numbered(0, 3) gives "0", "1", "2".
std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) lines.push_back(std::to_string(i));
    return lines;
}

// Builds the line by hand with its members in a fixed order; level and message must need no JSON
// escaping, as they are pasted in unchanged.
std::string logLine(char const* level, int n) {
    return std::string(R"({"type":"log","timestamp":"t","level":")") + level + R"(","category":"Client","message":"m)" +
           std::to_string(n) + R"("})";
}

TEST(DetachedWorkspaceState, KeepsTheNewestLogLinesWithinTheMaximum) {
    DetachedWorkspaceState state;
    EXPECT_EQ(state.maximumLogHistory(), 10000u);
    EXPECT_TRUE(state.monitoringState().empty() && state.logHistory().empty());

    state.appendLogs(numbered(0, 10000));
    state.appendLogs({"10000"});
    ASSERT_EQ(state.logHistory().size(), 10000u);
    EXPECT_EQ(state.logHistory().front(), "1");

    state.setMaximumLogHistory(100);  // keeps the newest 100
    EXPECT_EQ(state.logHistory().front(), "9901");
    EXPECT_EQ(state.logHistory().back(), "10000");

    state.setMaximumLogHistory(2);
    // Clearing drops the lines but not the limit, which the batch of three below still meets as 2.
    state.clearLogHistory();
    state.appendLogs({"a", "b", "c"});  // one batch larger than the maximum
    EXPECT_EQ(state.logHistory(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(state.maximumLogHistory(), 2u);

    state.setMaximumLogHistory(0);
    EXPECT_TRUE(state.logHistory().empty());
}

// The limit holds for debug lines and for the others separately. With a limit of 3, the 50 debug
// lines shrink to 147, 148 and 149, while the four others lose just their oldest, info 0. Six
// lines remain, in their order of arrival.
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
    // The reference model: for each kind it erases the oldest line until the kind fits. Erasing
    // one kind does not change the count of the other, so the order of the two passes has no
    // effect on the result.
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
        // Batch sizes run from 0 to 6, so empty batches occur too. The kind follows n, which runs
        // on across batches: 0 to 2 are info, 3 to 11 debug, 12 to 14 info again, so runs of one
        // kind cross the batch borders.
        for (int i = 0; i < batch % 7; ++i, ++n) lines.push_back(logLine((n / 3) % 4 == 0 ? "info" : "debug", n));
        state.appendLogs(lines);
        expected.insert(expected.end(), lines.begin(), lines.end());
        // The model carries its trimmed list forward, as the state does, so a line wrongly dropped
        // or kept shows up at the batch where it happens.
        expected = trimmed(expected, 5);
        ASSERT_EQ(state.logHistory(), expected) << "after batch " << batch;
        ASSERT_EQ(state.logHistorySize(), expected.size());
    }
    // Lowering the limit must trim both kinds at once, without waiting for another append.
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
    // 10000 is the default limit, so these cases start with neither kind, one kind or both kinds
    // full.
    for (Case const c : {Case{"empty", 0, 0}, Case{"others full", 0, 10000}, Case{"debug full", 10000, 0},
                         Case{"both full", 10000, 10000}}) {
        DetachedWorkspaceState state;
        std::vector<std::string> fill;
        // With both counts set the two kinds alternate, so the oldest line of one kind lies among
        // lines of the other.
        for (int i = 0; i < std::max(c.debug, c.others); ++i) {
            if (i < c.debug) fill.push_back(logLine("debug", i));
            if (i < c.others) fill.push_back(logLine("info", i));
        }
        state.appendLogs(fill);
        for (int round = 0; round < 3; ++round) {
            // The counter is read before and after, since the fill has already raised it. Counting
            // classified lines instead of measuring time makes the check independent of the
            // machine's speed.
            std::uint64_t const before = state.linesClassified();
            state.appendLogs({logLine("debug", -1), logLine("info", -2)});
            EXPECT_EQ(state.linesClassified() - before, 2u) << c.what;
        }
        // Three rounds add three lines of each kind, capped per kind: "empty" ends with 6 lines,
        // "others full" with 10003 and "both full" with 20000.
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
}

// Collects what a newly opened window would be sent. Replaying does not use up the kept texts, so
// the tests can call it after each step.
std::vector<std::string> replayed(DetachedWorkspaceState& state) {
    std::vector<std::string> texts;
    state.replayShortcuts([&](std::string const& text) { texts.push_back(text); });
    return texts;
}

TEST(DetachedWorkspaceState, AWindowThatOpensGetsTheLastWholeShortcutsStateAndTheChangesSinceInOrder) {
    using Form = DetachedWorkspaceState::ShortcutsForm;
    DetachedWorkspaceState state;
    // What the open window needs of each text, and what a window that opens after it gets.
    struct Step {
        Form form;
        char const* text;
        bool forOpenWindow;
        std::vector<std::string> forNewWindow;
    };
    // A whole state or a checkpoint replaces what was kept, a delta is added behind it, and a
    // trend is passed on without being kept.
    std::vector<Step> const steps = {
        {Form::Delta, "d0", true, {}},  // no state to change: not kept
        {Form::Whole, "w1", true, {"w1"}},
        {Form::Delta, "d1", true, {"w1", "d1"}},
        {Form::Trend, "t", true, {"w1", "d1"}},
        {Form::Delta, "d2", true, {"w1", "d1", "d2"}},
        {Form::Checkpoint, "c2", false, {"c2"}},  // the open window followed the changes
        {Form::Delta, "d3", true, {"c2", "d3"}},
        {Form::Whole, "w2", true, {"w2"}},  // a reloaded main window starts anew
    };
    for (Step const& step : steps) {
        EXPECT_EQ(state.takeShortcuts(step.form, step.text), step.forOpenWindow) << step.text;
        EXPECT_EQ(replayed(state), step.forNewWindow) << "after " << step.text;
    }
    EXPECT_EQ(DetachedWorkspaceState::shortcutsForm("delta"), Form::Delta);
    EXPECT_EQ(DetachedWorkspaceState::shortcutsForm("checkpoint"), Form::Checkpoint);
    EXPECT_EQ(DetachedWorkspaceState::shortcutsForm("trend"), Form::Trend);
    EXPECT_EQ(DetachedWorkspaceState::shortcutsForm(""), Form::Whole);
}

TEST(DetachedWorkspaceState, AWindowThatFoundNoShortcutsStateGetsTheNextCheckpoint) {
    using Form = DetachedWorkspaceState::ShortcutsForm;
    DetachedWorkspaceState state;
    // This replay finds nothing to give, and that is what makes the next checkpoint go to the open
    // window, which would otherwise not need it.
    EXPECT_TRUE(replayed(state).empty());
    EXPECT_TRUE(state.takeShortcuts(Form::Checkpoint, "c1"));
    EXPECT_FALSE(state.takeShortcuts(Form::Checkpoint, "c2"));  // asked once, answered once

    // Changes without a checkpoint fill the bound; then nothing is kept until the next state,
    // and the window that asks meanwhile is given that one.
    for (std::size_t i = 0; i < DetachedWorkspaceState::maximumShortcutsDeltas; ++i) state.takeShortcuts(Form::Delta, "d");
    EXPECT_EQ(state.shortcutsDeltaCount(), DetachedWorkspaceState::maximumShortcutsDeltas);
    // One delta beyond the bound discards the kept state with its changes, since a list with a gap
    // could not rebuild the state. The open window still gets the text.
    EXPECT_TRUE(state.takeShortcuts(Form::Delta, "over"));
    EXPECT_EQ(state.shortcutsDeltaCount(), 0u);
    // With no state to build on, this delta goes to the open window but is not kept, so the replay
    // below comes back empty and asks for the next state again.
    EXPECT_TRUE(state.takeShortcuts(Form::Delta, "after"));
    EXPECT_TRUE(replayed(state).empty());
    EXPECT_TRUE(state.takeShortcuts(Form::Checkpoint, "c3"));
    EXPECT_EQ(replayed(state), std::vector<std::string>{"c3"});
}

}  // namespace
}  // namespace xq::torvan
