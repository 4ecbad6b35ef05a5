// PerformanceRun: a read-throughput measurement against the connected server.
//
// One native thread per client; each thread owns its own xq::Client on the stack's own event
// loop (never the GLib main loop, which belongs to the window), connects to the endpoint,
// and keeps up to outstandingPerClient Read requests for Value attributes in flight until the
// duration is over, stop() is called, or any read fails. The threads share only a block of
// atomic counters, which snapshot() reads for the statistics the page polls.
//
//   std::vector<std::unique_ptr<xq::ClientConfig>> configs;   // one per client, secured
//   for (int i = 0; i < 4; ++i) configs.push_back(makeConfig());
//   auto run = std::make_unique<PerformanceRun>(url, workload, std::move(configs), 10'000);
//   auto now = run->snapshot();   // poll from the GTK thread
//   run->stop();                  // returns at once; the threads notice on their next turn
//   run.reset();                  // joins every thread
//
// A run cannot be restarted: a new run is a new object. The first failure (a refused
// connection, a failed Read, a Bad service result or a Bad result status) is recorded once
// and stops every thread; failures caused by that stop are not counted. The run's clients log
// nothing.
//
// Threads: construct, snapshot, stop and destroy on one thread (the GTK thread); only the
// atomic state is shared with the client threads. Destruction blocks until they have ended.
#pragma once

#include <xq/client/client_config.hpp>

#include <open62541/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/performance_settings.hpp"

namespace xq {
class Client;
}

namespace xq::torvan {

class PerformanceRun {
public:
    // The counters of this moment. Each is read on its own, so they need not belong to one
    // instant.
    struct Snapshot {
        bool running = false;
        bool stopping = false;
        std::uint32_t activeClients = 0;
        std::uint32_t connectedClients = 0;
        std::uint64_t completed = 0;
        std::uint64_t bytes = 0;
        std::uint64_t errors = 0;
        std::uint64_t outstanding = 0;
        std::uint32_t statusCode = 0;
        double elapsedSeconds = 0;
        double durationSeconds = 0;
    };

    // Prepares a client's transport for the endpoint URL's scheme before it connects (the
    // connection layer's choice); empty leaves the stack's TCP transport as configured.
    using PrepareTransport = std::function<void(xq::Client& client, std::string const& endpointUrl)>;

    // The longest run: one day.
    static constexpr std::uint64_t kMaxDurationMs = 86'400'000;

    // Throws OperationError BadInvalidArgument "Performance workload exceeds its bounds" for a
    // count or product out of bounds (clients x outstanding <= 10000, reads x clients x
    // outstanding <= 64000), "Invalid node id" for an empty or overlong id, and
    // std::runtime_error "Failed to parse NodeId" for an id that does not parse. Bounds are
    // tested before ids.
    static void validate(PerformanceSettings const& settings);

    // Validates, prepares each configuration (2 s request timeout, a logger that discards
    // everything, the session name "xq\Torvan Performance") and starts one thread per client.
    // The configurations keep the stack's own event loop, as a fresh xq::ClientConfig has it:
    // each thread iterates its client itself, and the GLib loop belongs to the GTK thread.
    // A duration of 0 runs until stopped. Throws OperationError BadInvalidArgument "Invalid
    // benchmark duration" above kMaxDurationMs, "One configuration is required per client" and
    // "Missing configuration"; nothing runs when it throws.
    PerformanceRun(std::string endpointUrl, PerformanceSettings settings,
                   std::vector<std::unique_ptr<xq::ClientConfig>> configs, std::uint64_t durationMs,
                   PrepareTransport prepareTransport = {});
    ~PerformanceRun();
    PerformanceRun(PerformanceRun const&) = delete;
    PerformanceRun& operator=(PerformanceRun const&) = delete;

    void stop();
    // Stops the run as failed with that status, as its own first failure would: for a cause
    // outside the run, such as the session's lost connection, whose stop would otherwise end
    // the run with no error and hide the failures of its own clients. Nothing changes once the
    // run was stopped, has failed or has ended.
    void fail(std::uint32_t status);
    Snapshot snapshot() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

// The bytes of a read value's elements in their binary encoding (strings with their length
// prefix, structures with every field); 0 without a value. Status, timestamps, the type tag
// and array dimensions are not counted.
std::uint64_t performanceValueBytes(UA_DataValue const& value);

}  // namespace xq::torvan
