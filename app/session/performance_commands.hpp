// PerformanceCommands: the performance half of a session's commands: "startPerformance",
// "stopPerformance" and the statistics object the performance pane polls.
//
// It holds at most one PerformanceRun. What it needs of the connection comes in as functions,
// so that it runs the same against the connection session and against a plain test server:
//
//   PerformanceCommands performance({
//       .connected = [&] { return connection.phase() == ConnectionPhase::Connected; },
//       .endpointUrl = [&] { return preferences.endpointUrl(); },
//       .makeClientConfig = [&] { return securedConfigFor(preferences); },   // one per client
//   });
//   std::uint32_t status = performance.start(command);   // the command's answer
//   std::string json = performance.statistics();          // {"running":false,...}
//
// Threads: every member runs on the GTK main thread; only the run's counters are shared with
// its client threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "session/performance_run.hpp"
#include "session/session_command.hpp"

namespace xq::torvan {

class PerformanceCommands {
public:
    struct Connection {
        // Whether the session's own connection is connected; a run is refused otherwise.
        std::function<bool()> connected;
        // The endpoint the session is connected to; the run's clients use the same.
        std::function<std::string()> endpointUrl;
        // A configuration secured and identified exactly as the session's own connection, on
        // the stack's own event loop. May throw xq::StatusCodeException or other exceptions
        // when the security choices cannot be met.
        std::function<std::unique_ptr<xq::ClientConfig>()> makeClientConfig;
        // Passed to the run; may be empty.
        PerformanceRun::PrepareTransport prepareTransport;
    };

    explicit PerformanceCommands(Connection connection);
    ~PerformanceCommands();
    PerformanceCommands(PerformanceCommands const&) = delete;
    PerformanceCommands& operator=(PerformanceCommands const&) = delete;

    // Starts a run and returns the status the command is answered with: BadInvalidState when
    // not connected or a run is still running, BadInvalidArgument for a workload out of
    // bounds, the SDK's status when a configuration cannot be built, BadUnexpectedError for
    // anything else (among it a node id that does not parse). On failure the previous run
    // stays as it was.
    std::uint32_t start(StartPerformanceCommand const& command);

    // Asks the run, if any, to stop; its counters stay readable. Always Good.
    std::uint32_t stop();

    // The session's connection was lost: a running run stops as failed with BadNotConnected,
    // so that it is not taken for one the user stopped; a stopped or ended run keeps its end.
    void connectionLost();

    // The statistics object, {"running":...,"elapsedSeconds":...}; zeros before any run.
    std::string statistics() const;

    // Destroys the run, waiting for its threads (the session's shutdown).
    void shutdown();

private:
    Connection connection_;
    std::unique_ptr<PerformanceRun> run_;
};

// The statistics object of a snapshot: members in fixed order, no spaces, counters as unsigned
// decimals, the two durations as printf's "%g" would write them in the C locale, whatever the
// process locale is.
std::string performanceStatisticsJson(PerformanceRun::Snapshot const& snapshot);

}  // namespace xq::torvan
