/*
 * Drives SilenceWatch with invented time points, so the tests are exact and never wait. One test
 * plays scripted connections and compares what report() gives after each event; the other follows
 * when a probe is due. The watch keeps state between calls, so the steps of a script must run in
 * ascending time on one started watch.
 */
#include "connection/silence_watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace xq::torvan {
namespace {

using namespace std::chrono_literals;
using Clock = SilenceWatch::Clock;

// One step of a scripted connection: at `at` ms something happens, then report() is read.
struct Step {
    // Counted from the start of the script, not from the step before.
    int at;
    enum Event { Nothing, Answer, Unanswered, StackSilence } event;
    // Empty when report() has nothing new to say; 0 marks the end of a silence.
    std::optional<long> reported;  // ms, as report() gives it
};

struct Script {
    std::string name;
    std::vector<Step> steps;
};

// Silence counts from the last answer: after one at 5500 ms, 10400 ms is only 4900 ms of quiet,
// below the limit of 5000. Once silent, 5600 adds nothing to the report at 5000, 6000 starts a new
// second, and 8200 reports 8200, not a rounded 8000.
TEST(SilenceWatch, ReportsTheStartEverySecondAndTheEndOfASilence) {
    std::vector<Script> const scripts{
        {"answers keep it quiet", {{1000, Step::Answer, {}}, {5500, Step::Answer, {}}, {10400, Step::Nothing, {}}}},
        {"silence starts at the keep-alive and counts whole seconds",
         {{4999, Step::Nothing, {}},
          {5000, Step::Nothing, 5000},
          {5600, Step::Nothing, {}},
          {6000, Step::Nothing, 6000},
          {8200, Step::Nothing, 8200},
          {8300, Step::Answer, 0},
          {8400, Step::Nothing, {}}}},
        {"a probe that times out is no answer",
         {{3000, Step::Unanswered, {}}, {5000, Step::Nothing, 5000}, {5100, Step::Unanswered, {}}}},
        {"the stack's report makes it silent before the keep-alive",
         {{1200, Step::StackSilence, 1200}, {1300, Step::Nothing, {}}, {1400, Step::Answer, 0}}},
    };
    for (auto const& script : scripts) {
        SCOPED_TRACE(script.name);
        Clock::time_point const start{};
        SilenceWatch watch(1000ms, 5000ms);
        watch.start(start);
        for (auto const& step : script.steps) {
            Clock::time_point const now = start + std::chrono::milliseconds(step.at);
            // The event goes in before report() is read at the same instant, so an answer at 8300
            // ms yields 0 in that very step.
            if (step.event == Step::Answer) watch.answered(now);
            if (step.event == Step::Unanswered) watch.unanswered(now);
            if (step.event == Step::StackSilence) watch.stackReportedSilence(now);
            auto const reported = watch.report(now);
            SCOPED_TRACE("at " + std::to_string(step.at) + " ms");
            // Stops at the first mismatch, as later steps build on the state, and makes sure
            // step.reported holds a value before it is read below.
            ASSERT_EQ(reported.has_value(), step.reported.has_value());
            if (reported) {
                EXPECT_EQ(reported->count(), *step.reported);
            }
        }
    }
}

TEST(SilenceWatch, SendsOneProbeAtATimeAndNothingWhileStopped) {
    Clock::time_point const start{};
    SilenceWatch watch(1000ms, 5000ms);
    EXPECT_FALSE(watch.probeDue(start + 2s));
    watch.start(start);
    EXPECT_FALSE(watch.probeDue(start + 999ms));
    // A true result also counts as sending the probe: no other call is made before the next line
    // expects false.
    EXPECT_TRUE(watch.probeDue(start + 1s));
    EXPECT_FALSE(watch.probeDue(start + 3s)) << "a second probe while one is out";
    watch.answered(start + 3s);
    EXPECT_FALSE(watch.probeDue(start + 3500ms));
    // The interval runs from the answer at 3 s, not from the probe at 1 s, which would already
    // have made 3.5 s due.
    EXPECT_TRUE(watch.probeDue(start + 4s));
    watch.stop();
    EXPECT_FALSE(watch.report(start + 20s).has_value());
    EXPECT_FALSE(watch.probeDue(start + 20s));
}

}  // namespace
}  // namespace xq::torvan
