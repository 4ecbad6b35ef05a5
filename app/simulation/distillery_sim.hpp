// distillery::Sim: the process model behind the simulation server, a batch still (kettle,
// distillate receiver, fill valve, drain valve, heater) that runs an endless sequence of
// batches (fill, heat, distil, drain, idle) or is driven by hand under manual control.
//
//   distillery::Sim sim;
//   sim.start(1.0, false);                       // ticks every 100 ms on its own thread
//   distillery::Snapshot values = sim.snapshot();
//   sim.applyManualControl(true, true, false, false);   // manual: open the fill valve
//   sim.stop();
//
// Units: levels in percent of vessel capacity, temperatures in degrees Celsius, times in
// simulated seconds; one tick is 100 ms of real time and 0.1 x speed simulated seconds.
//
// Threads: the tick thread holds the mutex for each step; snapshot, setSpeed and
// applyManualControl take the same mutex, so callers always see the state between two steps.
// running() reads an atomic and never blocks. Knows nothing of OPC UA.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

namespace xq::torvan::distillery {

enum class ProcessState : std::int32_t {
    Idle = 0,
    Filling = 1,
    Heating = 2,
    Distilling = 3,
    Draining = 4,
};

// "Idle", "Filling", ...; any value outside the enumeration reads "Idle".
std::string_view stateName(ProcessState state) noexcept;

// A consistent copy of the process values between two ticks.
struct Snapshot {
    ProcessState state = ProcessState::Idle;
    double kettleLevel = 0;
    double temperature = 20;
    bool fillValve = false;
    bool drainValve = false;
    bool heater = false;
    double distillateLevel = 0;
    double setpoint = 85;
    double speed = 1.0;
    bool operating = true;
    bool manualControl = false;
    double washStart = 0;
    std::int32_t cycle = 0;
};

class Sim {
public:
    Sim() = default;
    ~Sim();
    Sim(Sim const&) = delete;
    Sim& operator=(Sim const&) = delete;

    // Starts the tick thread with every process value reset. std::invalid_argument "sim speed
    // must be between 0.1 and 100" for a speed outside 0.1..100 or not finite. A running model
    // ignores the call. `verbose` prints one line per transition on standard output.
    void start(double speed, bool verbose);
    // Ends the tick thread within one step; returns at once when it never started.
    void stop();
    [[nodiscard]] bool running() const noexcept { return running_.load(); }
    [[nodiscard]] Snapshot snapshot() const;
    // False, changing nothing, for a speed outside 0.1..100 or not finite.
    bool setSpeed(double speed);
    // Sets manual control; only with manual true are the three actuators taken over.
    void applyManualControl(bool manual, bool fill, bool drain, bool heater);

    // Advances the model by `dt` simulated seconds, as one tick does; for driving a model that
    // was not started tick by tick. Takes the lock itself.
    void step(double dt, bool verbose);

private:
    void stepLocked(double dt, bool verbose);
    void stepAutomatic(double dt, bool verbose);
    void stepManual(double dt);
    void transition(ProcessState next, bool verbose);
    void run(bool verbose);

    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    ProcessState state_ = ProcessState::Idle;
    double kettleLevel_ = 0;
    double temperature_ = 20;
    bool fillValve_ = false;
    bool drainValve_ = false;
    bool heater_ = false;
    double distillateLevel_ = 0;
    double setpoint_ = 85;
    double speed_ = 1.0;
    bool operating_ = true;
    bool manualControl_ = false;
    double washStart_ = 0;
    std::int32_t cycle_ = 0;
    double timeInState_ = 0;
    bool stopRequested_ = false;
    std::atomic<bool> running_{false};
    std::thread worker_;
};

// True for a finite speed in 0.1..100, the range the model runs at.
bool validSpeed(double speed) noexcept;
// What start() throws for a speed outside that range.
inline constexpr char kSpeedRangeMessage[] = "sim speed must be between 0.1 and 100";

}  // namespace xq::torvan::distillery
