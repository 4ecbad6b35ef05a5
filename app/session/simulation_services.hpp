// SimulationServices: the simulation server's functions as a window hands them to its session.
//
//   commands.setSimulationServices({.state = [&] { return server.state(); },
//                                   .start = [&](SimulationSettings const& s) { return server.start(s); },
//                                   .stop = [&] { server.stop(); }});
//
// Any of them may be empty: the session then answers the simulation commands as a window
// without a simulation server. Called on the GTK main thread only.
#pragma once

#include <functional>
#include <string>

#include "store/simulation_settings.hpp"

namespace xq::torvan {

struct SimulationServices {
    // The JSON text of one "simulationState" item.
    std::function<std::string()> state;
    // False when the server refuses the start.
    std::function<bool(SimulationSettings const&)> start;
    std::function<void()> stop;
};

}  // namespace xq::torvan
