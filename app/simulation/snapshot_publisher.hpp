// SnapshotPublisher: the link between the distillery model and its variables on the server.
// Every 100 ms (a repeated callback of the server) `tick` copies the model's values into the
// variables when something visible changed, turns client writes of SimulationSpeed,
// ManualControl and the actuators into model commands, and records state changes in the Events
// variables.
//
// Runs only on the serving thread (the server lock is held in its callback); the model is
// reached through its own locked operations. Non-owning: the server and the model outlive it.
#pragma once

#include "simulation/distillery_sim.hpp"

#include <cstdint>

namespace xq {
class Server;
}

namespace xq::torvan::distillery {

class SnapshotPublisher {
public:
    SnapshotPublisher(Server& server, Sim& model, bool quiet);

    // The publish step and then the event step, both only while the model runs.
    void tick();

private:
    // What a publication compares: levels and temperature in tenths, so that changes too
    // small to see do not cause a write.
    struct Record {
        std::int32_t state = 0;
        std::int64_t kettleTenths = 0;
        std::int64_t temperatureTenths = 0;
        std::int64_t distillateTenths = 0;
        bool fillValve = false;
        bool drainValve = false;
        bool heater = false;
        bool operating = false;
        bool manualControl = false;
        double setpoint = 0;
        double speed = 0;
        std::int32_t cycle = 0;
    };

    Snapshot publish();
    void recordEvent(Snapshot const& values);
    static Record recordOf(Snapshot const& values);
    static bool sameRecord(Record const& a, Record const& b);

    Server& server_;
    Sim& model_;
    bool quiet_;
    double lastSpeed_;
    bool lastManual_ = false;
    bool lastFill_ = false;
    bool lastDrain_ = false;
    bool lastHeater_ = false;
    bool published_ = false;
    Record last_;
    bool eventSeen_ = false;
    std::int32_t lastEventState_ = 0;
    std::int32_t lastEventCycle_ = -1;
    std::int32_t eventCount_ = 0;
};

}  // namespace xq::torvan::distillery
