// SimulationServer: the workbench's supervisor of the built-in simulation server. It starts
// the program's own executable in its child role (`--simulation-server`), reads everything the
// child writes, recognises its readiness line, keeps the last 200 lines of its output, asks it
// to stop by closing its standard input (killing it 3 seconds later if it has not stopped),
// classifies how it ended, and renders all of that as one "simulationState" JSON message.
//
//   SimulationServer simulation(SimulationSettings{}, [&] { postStateRefresh(); });
//   simulation.start(SimulationSettings{4841, false, 2.5});
//   std::string message = simulation.state();   // {"type":"simulationState","status":...}
//   simulation.stop();
//
// Threads: start, stop and the destructor belong to the owner's thread; state may be called
// from any thread and is a consistent snapshot. Each run has one worker thread, joined by the
// next start or the destructor. The change callback runs without the lock held, on the owner's
// thread (from start and stop) or on the worker; it may call state. The owner is expected to
// do no more there than post a refresh to its own loop.
#pragma once

#include "store/simulation_settings.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ifaddrs;

namespace xq::torvan {

class SimulationServer {
public:
    // `executable` is the program to start in its child role; empty: this process's own
    // executable (/proc/self/exe). `onChange` must not be empty (std::invalid_argument).
    SimulationServer(SimulationSettings initial, std::function<void()> onChange, std::string executable = {});
    ~SimulationServer();
    SimulationServer(SimulationServer const&) = delete;
    SimulationServer& operator=(SimulationServer const&) = delete;

    // False, changing nothing, for a port outside 1024..65535, a speed outside 0.1..100 or not
    // finite, a run that is still active, or a worker thread that could not be created.
    bool start(SimulationSettings const& settings);
    // Asks a starting or running child to stop; otherwise does nothing.
    void stop();
    [[nodiscard]] std::string state() const;

private:
    void run(SimulationSettings settings);
    void line(std::string text);

    mutable std::mutex lock_;
    std::function<void()> onChange_;
    std::string executable_;
    std::thread worker_;
    std::atomic<bool> stopRequest_{false};
    SimulationSettings settings_;
    std::string status_ = "stopped";
    std::string error_;
    std::deque<std::string> logs_;
    std::uint64_t logSequence_ = 0;
    std::vector<std::string> remoteUrls_;
};

// The endpoint URLs other hosts can reach on `port`: every IPv4 address of an interface that is
// up and not loopback (leaving out 0/8, 127/8, 169.254/16 and 224/4 and above), then every
// global or unique-local IPv6 address in brackets, each group sorted and without duplicates.
std::vector<std::string> remoteEndpointUrls(std::uint32_t port);
// The same from a given interface list (as getifaddrs returns it); pure.
std::vector<std::string> remoteEndpointUrls(std::uint32_t port, ifaddrs const* interfaces);

}  // namespace xq::torvan
