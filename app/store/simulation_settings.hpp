// How the built-in simulation server is started: its port, whether other machines may
// connect, and the simulation speed factor.
//
//     SimulationSettings simulation{4841, true, 2.5};
//     simulation.json();   // {"port":4841,"allowRemote":true,"speed":2.500000}
//
// Only written here; the settings store and the simulation supervisor check the ranges
// (port 1024..65535, speed finite in 0.1..100) where they read it. The speed is written with
// six decimals and a "." whatever the process locale. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace xq::torvan {

struct SimulationSettings {
    std::int32_t port = 4840;
    bool allowRemote = false;
    double speed = 1.0;

    std::string json() const;
};

}  // namespace xq::torvan
