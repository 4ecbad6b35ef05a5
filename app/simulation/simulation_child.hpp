// The executable's second role: `xq-torvan --simulation-server [options]` runs the distillery
// simulation server (distillery::runServer) with the companion models, as the child process
// the workbench's SimulationServer starts.
//
// Protocol with the parent: nothing is ever read from standard input except its end, which
// asks the child to stop when that input is a pipe (the parent's); the child also stops when
// the parent dies. Started by a user (a terminal, /dev/null, a service manager), it serves
// until SIGINT or SIGTERM. Standard output and
// standard error are one stream of lines: "XQ_SIMULATION_READY" once the server listens, one
// "Error: " line for the failure that ends the child, informational lines otherwise.
#pragma once

namespace xq::torvan {

// The readiness marker the parent looks for anywhere in a line.
inline constexpr char const* kSimulationReadyMarker = "XQ_SIMULATION_READY";

// argc/argv as main received them, argv[1] being "--simulation-server". Returns the exit status.
int runSimulationChild(int argc, char** argv);

}  // namespace xq::torvan
