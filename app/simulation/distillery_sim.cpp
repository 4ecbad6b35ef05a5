/*
 * Computes a batch still one time step at a time, either following the automatic sequence or
 * obeying hand-set actuators. start launches a thread whose run loop calls stepLocked about every
 * 100 ms; step does the same work on the caller's thread. stepLocked picks stepAutomatic or
 * stepManual, and the automatic branch changes phase through transition. These inner methods
 * expect mutex_ to be held already, and because it is not recursive they must not call the public
 * methods that lock it.
 */
#include "simulation/distillery_sim.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace xq::torvan::distillery {

namespace {

constexpr double kWashTemperature = 20.0;  // the wash flows in at room temperature
constexpr double kFillRate = 5.0;          // percent per simulated second
constexpr double kDrainRate = 10.0;
constexpr double kHeatRate = 2.0;  // degrees per simulated second
constexpr double kCoolRate = 0.5;
constexpr double kEvaporationRate = 0.5;  // percent per simulated second
// A batch that starts distilling at 100 percent is finished at 12 percent distillate.
constexpr double kYield = 0.12;           // distillate per unit of wash
constexpr double kEvaporativeCooling = 0.05;
constexpr double kIdleSeconds = 2.0;

}  // namespace

// Both bounds are included; NaN and infinity fail.
bool validSpeed(double speed) noexcept { return std::isfinite(speed) && speed >= 0.1 && speed <= 100.0; }

std::string_view stateName(ProcessState state) noexcept {
    switch (state) {
        case ProcessState::Filling: return "Filling";
        case ProcessState::Heating: return "Heating";
        case ProcessState::Distilling: return "Distilling";
        case ProcessState::Draining: return "Draining";
        case ProcessState::Idle: break;
    }
    return "Idle";
}

// Destroying a std::thread that is still joinable would terminate the program.
Sim::~Sim() { stop(); }

void Sim::start(double speed, bool verbose) {
    if (!validSpeed(speed)) throw std::invalid_argument(kSpeedRangeMessage);
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock, before any value is reset, so a running batch is not disturbed.
        if (running_.load()) return;
        state_ = ProcessState::Idle;
        kettleLevel_ = 0;
        temperature_ = kWashTemperature;
        fillValve_ = drainValve_ = heater_ = false;
        distillateLevel_ = 0;
        setpoint_ = 85;
        operating_ = true;
        manualControl_ = false;
        washStart_ = 0;
        cycle_ = 0;
        timeInState_ = 0;
        stopRequested_ = false;
        speed_ = speed;
        // Set here and not by the new thread, so running() is true as soon as start returns.
        running_.store(true);
    }
    // A model stopped earlier has joined its thread in stop(); worker_ is empty here.
    worker_ = std::thread([this, verbose] { run(verbose); });
}

void Sim::stop() {
    {
        std::lock_guard lock(mutex_);
        // A thread that has finished but was not joined still has to pass through the join below.
        if (!running_.load() && !worker_.joinable()) return;
        stopRequested_ = true;
    }
    wakeup_.notify_all();
    // The lock is released by now; run needs it to wake and leave its loop, so joining while
    // holding it would deadlock.
    if (worker_.joinable()) worker_.join();
    running_.store(false);
}

Snapshot Sim::snapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot values;
    values.state = state_;
    values.kettleLevel = kettleLevel_;
    values.temperature = temperature_;
    values.fillValve = fillValve_;
    values.drainValve = drainValve_;
    values.heater = heater_;
    values.distillateLevel = distillateLevel_;
    values.setpoint = setpoint_;
    values.speed = speed_;
    values.operating = operating_;
    values.manualControl = manualControl_;
    values.washStart = washStart_;
    values.cycle = cycle_;
    return values;
}

bool Sim::setSpeed(double speed) {
    if (!validSpeed(speed)) return false;
    std::lock_guard lock(mutex_);
    speed_ = speed;
    return true;
}

// Going back to automatic leaves the actuators as they are; the next automatic step sets them for
// the current phase, which manual control did not change.
void Sim::applyManualControl(bool manual, bool fill, bool drain, bool heater) {
    std::lock_guard lock(mutex_);
    manualControl_ = manual;
    if (manual) {
        fillValve_ = fill;
        drainValve_ = drain;
        heater_ = heater;
    }
}

void Sim::step(double dt, bool verbose) {
    std::lock_guard lock(mutex_);
    stepLocked(dt, verbose);
}

void Sim::run(bool verbose) {
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        // The speed is read afresh for each tick, so setSpeed acts from the next one. Speed 1
        // gives 0.1 simulated seconds, speed 100 gives 10.
        stepLocked(0.1 * speed_, verbose);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // Waiting releases the mutex, which lets other threads in between steps; the predicate
        // ignores spurious wakeups.
        wakeup_.wait_until(lock, deadline, [this] { return stopRequested_; });
    }
    running_.store(false);
}

void Sim::stepLocked(double dt, bool verbose) {
    if (manualControl_) {
        stepManual(dt);
    } else {
        stepAutomatic(dt, verbose);
    }
}

void Sim::transition(ProcessState next, bool verbose) {
    state_ = next;
    timeInState_ = 0;
    // Remembers the level at the start of distilling, from which the end of the phase is worked
    // out.
    if (next == ProcessState::Distilling) washStart_ = kettleLevel_;
    if (verbose) {
        std::string_view const name = stateName(next);
        std::printf("  -> %.*s\n", static_cast<int>(name.size()), name.data());
        std::fflush(stdout);
    }
}

void Sim::stepAutomatic(double dt, bool verbose) {
    timeInState_ += dt;
    switch (state_) {
        case ProcessState::Filling: {
            fillValve_ = true;
            drainValve_ = heater_ = false;
            double const inflow = kFillRate * dt;
            double const newLevel = kettleLevel_ + inflow;
            if (newLevel < 100) {
                kettleLevel_ = newLevel;
                if (newLevel > 0) {
                    // Mixes by share of volume. With 9.5 percent at 30 degrees and 0.5 flowing in,
                    // r is 0.05 and the result 29.5 degrees. An empty kettle gives r = 1 and takes
                    // the wash temperature.
                    double const r = inflow / newLevel;
                    temperature_ = r < 1 ? (1 - r) * temperature_ + r * kWashTemperature : kWashTemperature;
                }
            } else {
                kettleLevel_ = 100;
                double const r = inflow / 100;
                temperature_ = r < 1 ? (1 - r) * temperature_ + r * kWashTemperature : kWashTemperature;
                transition(ProcessState::Heating, verbose);
            }
            break;
        }
        case ProcessState::Heating:
            heater_ = true;
            fillValve_ = drainValve_ = false;
            temperature_ += kHeatRate * dt;
            if (temperature_ >= setpoint_) transition(ProcessState::Distilling, verbose);
            break;
        case ProcessState::Distilling: {
            fillValve_ = drainValve_ = false;
            double const e = kEvaporationRate * dt;
            double t;
            if (temperature_ < setpoint_) {
                heater_ = true;
                t = temperature_ + kHeatRate * dt;
            } else {
                heater_ = false;
                // Drifts down to the setpoint but not below it, so at 85 with setpoint 85 the
                // temperature holds.
                t = std::max(temperature_ - e, setpoint_);
            }
            kettleLevel_ = kettleLevel_ - e > 0 ? kettleLevel_ - e : 0;
            distillateLevel_ = std::min(distillateLevel_ + e, 100.0);
            if (heater_) t -= (e / kYield) * kEvaporativeCooling;
            temperature_ = t;
            // From a full kettle this takes about 24 simulated seconds at 0.5 percent each,
            // leaving some 88 percent to drain.
            if (distillateLevel_ >= kYield * washStart_) transition(ProcessState::Draining, verbose);
            break;
        }
        case ProcessState::Draining: {
            drainValve_ = true;
            fillValve_ = heater_ = false;
            double const newLevel = kettleLevel_ - kDrainRate * dt;
            if (newLevel > 0) {
                kettleLevel_ = newLevel;
            } else {
                kettleLevel_ = 0;
                transition(ProcessState::Idle, verbose);
            }
            break;
        }
        case ProcessState::Idle:
        default:
            fillValve_ = drainValve_ = heater_ = false;
            distillateLevel_ = 0;
            if (temperature_ > kWashTemperature)
                temperature_ = std::max(temperature_ - kCoolRate * dt, kWashTemperature);
            // At speed 1 the pause lasts about 20 ticks; at speed 100 one tick covers it.
            if (operating_ && timeInState_ >= kIdleSeconds) {
                cycle_ += 1;
                transition(ProcessState::Filling, verbose);
            }
            break;
    }
}

// Applies filling, draining and heat in that order. The phase, its timer and the cycle count stay
// untouched.
void Sim::stepManual(double dt) {
    double working = temperature_;
    if (fillValve_) {
        // Limited to the room left, so a full kettle takes in nothing.
        double const inflow = std::min(kFillRate * dt, 100 - kettleLevel_);
        kettleLevel_ += inflow;
        if (kettleLevel_ > 0) working = temperature_ + inflow * (kWashTemperature - temperature_) / kettleLevel_;
    }
    if (drainValve_) kettleLevel_ = kettleLevel_ - kDrainRate * dt > 0 ? kettleLevel_ - kDrainRate * dt : 0;
    if (!heater_) {
        temperature_ = std::max(working - kCoolRate * dt, kWashTemperature);
        return;
    }
    double t;
    if (working < setpoint_) {
        t = working + kHeatRate * dt;
        // Still below the setpoint means no evaporation in this step. A step from 84.9 by 0.2
        // would overshoot and is cut to 85.
        if (t < setpoint_) {
            temperature_ = t;
            return;
        }
        t = setpoint_;
    } else {
        t = std::max(working - kCoolRate * dt, setpoint_);
    }
    temperature_ = t;
    if (t >= setpoint_ && !fillValve_ && !drainValve_) {
        // The smallest of the three keeps the kettle from going below 0 and the receiver from
        // passing 100.
        double const amount = std::min({kEvaporationRate * dt, kettleLevel_, 100 - distillateLevel_});
        kettleLevel_ -= amount;
        distillateLevel_ += amount;
    }
}

}  // namespace xq::torvan::distillery
