// The distillery process model driven tick by tick (no thread) and, where the thread matters,
// started for real.

#include "simulation/distillery_sim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "eventually.hpp"

namespace xq::torvan::distillery {
namespace {

using namespace std::chrono_literals;

constexpr double kTick = 0.1;  // simulated seconds of one tick at speed 1

// Ticks until `done` holds or `limit` ticks have passed; the number of ticks taken.
template <typename Done>
int tickUntil(Sim& sim, Done done, int limit = 100000) {
    int ticks = 0;
    while (!done(sim.snapshot()) && ticks < limit) {
        sim.step(kTick, false);
        ++ticks;
    }
    return ticks;
}

TEST(DistillerySim, SpeedBoundsForStartAndSetSpeed) {
    for (double const speed : {0.1, 100.0, 2.5}) {
        Sim sim;
        EXPECT_TRUE(sim.setSpeed(speed));
        EXPECT_NO_THROW(sim.start(speed, false));
        EXPECT_TRUE(sim.running());
        EXPECT_EQ(sim.snapshot().speed, speed);
    }
    for (double const speed :
         {0.099, 100.001, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -1.0}) {
        Sim sim;
        EXPECT_FALSE(sim.setSpeed(speed)) << speed;
        EXPECT_EQ(sim.snapshot().speed, 1.0);
        try {
            sim.start(speed, false);
            ADD_FAILURE() << "started at " << speed;
        } catch (std::invalid_argument const& refused) {
            EXPECT_STREQ(refused.what(), "sim speed must be between 0.1 and 100");
        }
        EXPECT_FALSE(sim.running());
    }
}

TEST(DistillerySim, AFullBatch) {
    Sim sim;
    // Two simulated seconds of idling (20 ticks), then cycle 1 begins.
    for (int i = 0; i < 19; ++i) sim.step(kTick, false);
    EXPECT_EQ(sim.snapshot().state, ProcessState::Idle);
    sim.step(kTick, false);
    Snapshot filling = sim.snapshot();
    EXPECT_EQ(filling.state, ProcessState::Filling);
    EXPECT_EQ(filling.cycle, 1);

    // Filling at 5 %/s stops at exactly 100 and heats in the same step.
    tickUntil(sim, [](Snapshot const& s) { return s.state != ProcessState::Filling; });
    Snapshot const full = sim.snapshot();
    EXPECT_EQ(full.state, ProcessState::Heating);
    EXPECT_EQ(full.kettleLevel, 100.0);
    EXPECT_DOUBLE_EQ(full.temperature, 20.0);

    // Heating may overshoot by one step; distilling records the wash level.
    int const heatingTicks = tickUntil(sim, [](Snapshot const& s) { return s.state != ProcessState::Heating; });
    EXPECT_NEAR(heatingTicks * kTick, 32.5, 0.5);
    Snapshot const distilling = sim.snapshot();
    EXPECT_EQ(distilling.state, ProcessState::Distilling);
    EXPECT_GE(distilling.temperature, 85.0);
    EXPECT_LT(distilling.temperature, 85.0 + 2 * kTick + 1e-9);
    EXPECT_EQ(distilling.washStart, 100.0);

    // 12 % of the wash becomes distillate, then the kettle drains.
    tickUntil(sim, [](Snapshot const& s) { return s.state != ProcessState::Distilling; });
    Snapshot const draining = sim.snapshot();
    EXPECT_EQ(draining.state, ProcessState::Draining);
    EXPECT_GE(draining.distillateLevel, 12.0);
    EXPECT_NEAR(draining.kettleLevel, 88.0, 0.1);
    EXPECT_EQ(draining.temperature, 85.0);

    tickUntil(sim, [](Snapshot const& s) { return s.state != ProcessState::Draining; });
    EXPECT_EQ(sim.snapshot().state, ProcessState::Idle);
    EXPECT_EQ(sim.snapshot().kettleLevel, 0.0);
    sim.step(kTick, false);
    EXPECT_EQ(sim.snapshot().distillateLevel, 0.0);  // the receiver is emptied when idle
    EXPECT_FALSE(sim.snapshot().drainValve);
}

TEST(DistillerySim, ManualHeatingEvaporatesIntoTheReceiverAtTheSetpoint) {
    Sim sim;
    sim.applyManualControl(true, true, false, false);
    tickUntil(sim, [](Snapshot const& s) { return s.kettleLevel >= 10.0; });
    EXPECT_EQ(sim.snapshot().state, ProcessState::Idle);  // the sequence is frozen
    EXPECT_EQ(sim.snapshot().cycle, 0);

    sim.applyManualControl(true, false, false, true);
    tickUntil(
        sim, [](Snapshot const& s) { return s.temperature >= 85.0; }, 1000);
    EXPECT_EQ(sim.snapshot().temperature, 85.0);  // heating stops at the setpoint
    Snapshot const hot = sim.snapshot();
    for (int i = 0; i < 10; ++i) sim.step(kTick, false);
    Snapshot const boiled = sim.snapshot();
    EXPECT_EQ(boiled.temperature, 85.0);
    EXPECT_NEAR(boiled.kettleLevel, hot.kettleLevel - 0.5, 1e-9);  // 0.5 %/s into the receiver
    EXPECT_NEAR(boiled.distillateLevel, hot.distillateLevel + 0.5, 1e-9);

    // Until the kettle is empty.
    tickUntil(
        sim, [](Snapshot const& s) { return s.kettleLevel <= 0.0; }, 10000);
    EXPECT_EQ(sim.snapshot().kettleLevel, 0.0);
    EXPECT_NEAR(sim.snapshot().distillateLevel, 10.0, 1e-6);
}

TEST(DistillerySim, LeavingManualControlKeepsActuatorsUntilTheNextStep) {
    Sim sim;
    sim.applyManualControl(true, false, true, true);
    sim.applyManualControl(false, false, false, false);
    Snapshot const kept = sim.snapshot();
    EXPECT_FALSE(kept.manualControl);
    EXPECT_TRUE(kept.drainValve);
    EXPECT_TRUE(kept.heater);
    sim.step(kTick, false);  // idle switches everything off
    EXPECT_FALSE(sim.snapshot().drainValve);
    EXPECT_FALSE(sim.snapshot().heater);
}

TEST(DistillerySim, StopEndsTheTickThreadPromptly) {
    Sim never;
    never.stop();  // never started: returns at once
    EXPECT_FALSE(never.running());

    // Stop wakes the thread out of its wait between two ticks rather than letting the wait run
    // out (100 ms). Stopped right after a tick, a stop that waited would take nearly a whole
    // step every time; the quickest of a few stops shows it did not, whatever the machine's load
    // did to the others.
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 5; ++round) {
        Sim sim;
        sim.start(100.0, false);  // at this speed every tick changes the process values
        Snapshot const seen = sim.snapshot();
        ASSERT_TRUE(xq::test::eventually(
            [&] {
                Snapshot const now = sim.snapshot();
                return now.state != seen.state || now.kettleLevel != seen.kettleLevel ||
                       now.temperature != seen.temperature || now.distillateLevel != seen.distillateLevel;
            },
            10s, 1ms))
            << "the tick thread never stepped";
        auto const before = std::chrono::steady_clock::now();
        sim.stop();
        quickest = std::min(quickest, std::chrono::steady_clock::now() - before);
        EXPECT_FALSE(sim.running());
    }
    EXPECT_LT(quickest, 90ms);

    // A new start resets the process values.
    Sim sim;
    sim.start(100.0, false);
    ASSERT_TRUE(xq::test::eventually([&] { return sim.snapshot().cycle >= 1; }, 20s));
    sim.stop();
    sim.start(1.0, false);
    EXPECT_EQ(sim.snapshot().cycle, 0);
}

}  // namespace
}  // namespace xq::torvan::distillery
