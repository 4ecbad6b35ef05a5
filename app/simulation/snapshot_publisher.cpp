/*
 * Detects client writes by comparing each writable variable with the value last published to it,
 * hands the differences to the model, then takes a fresh snapshot and writes all of it back if
 * anything visible changed. That same snapshot goes on to the event step, which writes only when
 * the state or the cycle differs from the last event. The remembered values must match what the
 * variables hold after a publication, or the next tick would take the publisher's own write for a
 * client's. Both steps reach the server through the small helpers at the top.
 */
#include "simulation/snapshot_publisher.hpp"

#include "simulation/distillery_server.hpp"

#include <xq/server/server.hpp>
#include <xq/types/data_value.hpp>
#include <xq/types/date_time.hpp>
#include <xq/types/variant.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace xq::torvan::distillery {

namespace {

NodeId node(unsigned int id) { return NodeId(1, id); }

double readDouble(Server& server, unsigned int id) {
    Variant const value = server.readValue(node(id));
    double const* number =
        value.isScalar() && value.type() == &UA_TYPES[UA_TYPES_DOUBLE] ? value.scalarData<double>() : nullptr;
    // Anything but a Double counts as a change the model refuses, so the model's value returns.
    return number != nullptr ? *number : std::numeric_limits<double>::quiet_NaN();
}

// The caller passes the last published value as fallback, so a variable that holds no scalar
// Boolean reads as "not written". A speed of the wrong type behaves differently: it becomes NaN
// and counts as a change.
bool readBool(Server& server, unsigned int id, bool fallback) {
    Variant const value = server.readValue(node(id));
    if (!value.isScalar() || value.type() != &UA_TYPES[UA_TYPES_BOOLEAN]) return fallback;
    return *value.scalarData<bool>();
}

// Every write carries the value and a source timestamp of now, nothing else.
void publishValue(Server& server, unsigned int id, Variant value) {
    DataValue data;
    data.value = std::move(value);
    data.hasValue = true;
    data.sourceTimestamp = DateTime::now();
    data.hasSourceTimestamp = true;
    server.writeDataValue(node(id), data);
}

// Without a default label a compiler can warn about a state added later. Idle shares the final
// return, which also covers a value outside the enumeration.
std::string eventMessage(ProcessState state) {
    switch (state) {
        case ProcessState::Filling: return "Batch started: filling kettle with wash";
        case ProcessState::Heating: return "Kettle full: heating wash to setpoint";
        case ProcessState::Distilling: return "At setpoint: distilling wash into spirit";
        case ProcessState::Draining: return "Yield target reached: draining spent wash";
        case ProcessState::Idle: break;
    }
    return "Kettle empty: idle, awaiting next batch";
}

}  // namespace

// The remembered speed starts at the model's own, so a variable already holding it is not taken
// for a client write on the first tick.
SnapshotPublisher::SnapshotPublisher(Server& server, Sim& model, bool quiet)
    : server_(server), model_(model), quiet_(quiet), lastSpeed_(model.snapshot().speed) {}

void SnapshotPublisher::tick() {
    // While the model is stopped nothing is read either, so a client's write stays in its variable
    // until the first tick after the model runs again.
    if (!model_.running()) return;
    Snapshot const values = publish();
    recordEvent(values);
}

SnapshotPublisher::Record SnapshotPublisher::recordOf(Snapshot const& values) {
    // Rounds to the nearest tenth: 50.02 gives 500 and 50.06 gives 501, so a move between them
    // publishes, while one from 50.02 to 50.04 does not.
    auto tenths = [](double value) { return static_cast<std::int64_t>(std::llround(value * 10)); };
    return Record{static_cast<std::int32_t>(values.state),
                  tenths(values.kettleLevel),
                  tenths(values.temperature),
                  tenths(values.distillateLevel),
                  values.fillValve,
                  values.drainValve,
                  values.heater,
                  values.operating,
                  values.manualControl,
                  values.setpoint,
                  values.speed,
                  values.cycle};
}

// A field added to Record must be compared here as well, or a change in it alone would not cause a
// publication.
bool SnapshotPublisher::sameRecord(Record const& a, Record const& b) {
    // Doubles compare exactly; NaN never equals itself and so always publishes.
    return a.state == b.state && a.kettleTenths == b.kettleTenths && a.temperatureTenths == b.temperatureTenths &&
           a.distillateTenths == b.distillateTenths && a.fillValve == b.fillValve && a.drainValve == b.drainValve &&
           a.heater == b.heater && a.operating == b.operating && a.manualControl == b.manualControl &&
           a.setpoint == b.setpoint && a.speed == b.speed && a.cycle == b.cycle;
}

Snapshot SnapshotPublisher::publish() {
    // Taken before any command reaches the model: it supplies the speed to restore after a refusal
    // and the positions of actuators the client left alone.
    Snapshot const before = model_.snapshot();

    double const speedRead = readDouble(server_, ids::SimulationSpeed);
    if (!(speedRead == lastSpeed_)) {
        if (!model_.setSpeed(speedRead)) publishValue(server_, ids::SimulationSpeed, Variant{before.speed});
    }

    bool const manual = readBool(server_, ids::ManualControl, lastManual_);
    bool const fill = readBool(server_, ids::FillValve, lastFill_);
    bool const drain = readBool(server_, ids::DrainValve, lastDrain_);
    bool const heater = readBool(server_, ids::Heater, lastHeater_);

    bool changed = false;
    // With the actuators untouched, only a switch of the mode matters, and it keeps the positions
    // the model has now.
    if (fill == lastFill_ && drain == lastDrain_ && heater == lastHeater_) {
        if (manual != lastManual_)
            model_.applyManualControl(manual, before.fillValve, before.drainValve, before.heater);
    } else {
        // A client wrote an actuator. It counts only under manual control (or while switching
        // it); otherwise the full publication below writes the model's values back.
        changed = true;
        // The old mode counts too: a client that leaves manual control and writes an actuator
        // between two ticks would otherwise have its switch dropped and overwritten by the
        // publication below.
        if (manual || lastManual_) {
            model_.applyManualControl(manual, fill != lastFill_ ? fill : before.fillValve,
                                      drain != lastDrain_ ? drain : before.drainValve,
                                      heater != lastHeater_ ? heater : before.heater);
        }
    }

    // Read again, because the commands above may have changed the model.
    Snapshot const after = model_.snapshot();
    Record const record = recordOf(after);
    // The speed test covers a refused write: the record is then unchanged, but the variable
    // differed from the remembered speed, so everything is published again.
    if (published_ && sameRecord(record, last_) && lastSpeed_ == speedRead && !changed) return after;

    publishValue(server_, ids::State, Variant{std::string(stateName(after.state))});
    publishValue(server_, ids::Cycle, Variant{after.cycle});
    publishValue(server_, ids::Operating, Variant{after.operating});
    publishValue(server_, ids::Setpoint, Variant{after.setpoint});
    publishValue(server_, ids::SimulationSpeed, Variant{after.speed});
    publishValue(server_, ids::ManualControl, Variant{after.manualControl});
    publishValue(server_, ids::KettleLevel, Variant{after.kettleLevel});
    publishValue(server_, ids::Temperature, Variant{after.temperature});
    publishValue(server_, ids::WashStart, Variant{after.washStart});
    publishValue(server_, ids::DistillateLevel, Variant{after.distillateLevel});
    publishValue(server_, ids::FillValve, Variant{after.fillValve});
    publishValue(server_, ids::DrainValve, Variant{after.drainValve});
    publishValue(server_, ids::Heater, Variant{after.heater});
    // Remembered only once every write went through: a failed step publishes again next time.
    published_ = true;
    lastSpeed_ = after.speed;
    lastManual_ = after.manualControl;
    lastFill_ = after.fillValve;
    lastDrain_ = after.drainValve;
    lastHeater_ = after.heater;
    last_ = record;
    return after;
}

void SnapshotPublisher::recordEvent(Snapshot const& values) {
    auto const state = static_cast<std::int32_t>(values.state);
    if (eventSeen_ && state == lastEventState_ && values.cycle == lastEventCycle_) return;
    // A new cycle in an unchanged state gets the bare message; a new state, or the first event,
    // gets the prefix, as in "cycle 3: Batch started: filling kettle with wash".
    bool const prefixed = !eventSeen_ || state != lastEventState_;
    eventSeen_ = true;
    lastEventState_ = state;
    lastEventCycle_ = values.cycle;

    std::string message = eventMessage(values.state);
    if (prefixed) message = "cycle " + std::to_string(values.cycle) + ": " + message;
    eventCount_ += 1;
    publishValue(server_, ids::EventCount, Variant{eventCount_});
    publishValue(server_, ids::LastEventTime, Variant{DateTime::now()});
    publishValue(server_, ids::LastEventMessage, Variant{message});
    publishValue(server_, ids::LastEventState, Variant{std::string(stateName(values.state))});
    if (!quiet_) {
        std::printf("  [event] %s\n", message.c_str());
        std::fflush(stdout);
    }
}

}  // namespace xq::torvan::distillery
