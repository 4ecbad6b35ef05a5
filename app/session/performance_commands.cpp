/*
 * Starts, stops and reports read-throughput runs, owning one run object at a time. A start goes
 * through the connection and running tests, validation and one configuration per client before the
 * new run replaces the old, so a refused start leaves the old counters readable. Statistics come
 * from a snapshot of the run, or a default one, written as a JSON object.
 */
#include "session/performance_commands.hpp"

#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/json_writer.hpp"

namespace xq::torvan {

namespace {

using namespace json::literals;

// The page shows the durations as "%g" writes them, not in the writer's shortest form.
void general(json::Writer& out, double value) {
    // Six significant digits with sign, point and exponent take at most 13 characters, as in
    // -1.23457e-308, so the buffer suffices and the error code is not tested. 12.3456789 becomes
    // 12.3457, and 10.0 becomes 10.
    char buffer[64];
    auto const written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.raw(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

}  // namespace

std::string performanceStatisticsJson(PerformanceRun::Snapshot const& snapshot) {
    json::Writer out;
    out.beginObject();
    out.key("running"_key);
    out.boolean(snapshot.running);
    out.key("stopping"_key);
    out.boolean(snapshot.stopping);
    out.key("activeClients"_key);
    out.number(snapshot.activeClients);
    out.key("connectedClients"_key);
    out.number(snapshot.connectedClients);
    out.key("completed"_key);
    out.number(snapshot.completed);
    out.key("bytes"_key);
    out.number(snapshot.bytes);
    out.key("errors"_key);
    out.number(snapshot.errors);
    out.key("outstanding"_key);
    out.number(snapshot.outstanding);
    out.key("statusCode"_key);
    out.number(snapshot.statusCode);
    out.key("durationSeconds"_key);
    general(out, snapshot.durationSeconds);
    out.key("elapsedSeconds"_key);
    general(out, snapshot.elapsedSeconds);
    out.endObject();
    return out.take();
}

PerformanceCommands::PerformanceCommands(Connection connection) : connection_(std::move(connection)) {}

PerformanceCommands::~PerformanceCommands() = default;

std::uint32_t PerformanceCommands::start(StartPerformanceCommand const& command) {
    if (!connection_.connected || !connection_.connected()) return UA_STATUSCODE_BADINVALIDSTATE;
    // A run that was asked to stop counts as running until its last client thread has finished, so
    // a start right after a stop can still be refused.
    if (run_ && run_->snapshot().running) return UA_STATUSCODE_BADINVALIDSTATE;
    try {
        PerformanceSettings settings{command.nodeIds, command.readsPerRequest, command.clients,
                                     command.outstandingPerClient, command.durationSeconds};
        // Comes before anything is sized by the settings: clients is known to be 1 to 16 when the
        // configurations are reserved and built.
        PerformanceRun::validate(settings);
        std::string const url = connection_.endpointUrl ? connection_.endpointUrl() : std::string();
        std::vector<std::unique_ptr<xq::ClientConfig>> configs;
        configs.reserve(settings.clients);
        for (std::uint32_t i = 0; i < settings.clients; ++i) {
            configs.push_back(connection_.makeClientConfig ? connection_.makeClientConfig()
                                                           : std::make_unique<xq::ClientConfig>());
        }
        // Widened before multiplying: 4294968 seconds would wrap as 32-bit milliseconds, but in 64
        // bits they exceed the one-day limit and the constructor refuses them. 0 stays 0 and sets
        // no deadline.
        auto run = std::make_unique<PerformanceRun>(url, std::move(settings), std::move(configs),
                                                    std::uint64_t{command.durationSeconds} * 1000,
                                                    connection_.prepareTransport);
        // The old run is destroyed after the new one took its place; its destructor joins.
        std::swap(run_, run);
    } catch (xq::StatusCodeException const& error) {
        return error.code();
    } catch (...) {
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
    return UA_STATUSCODE_GOOD;
}

std::uint32_t PerformanceCommands::stop() {
    if (run_) run_->stop();
    return UA_STATUSCODE_GOOD;
}

void PerformanceCommands::connectionLost() {
    if (run_) run_->fail(UA_STATUSCODE_BADNOTCONNECTED);
}

std::string PerformanceCommands::statistics() const {
    return performanceStatisticsJson(run_ ? run_->snapshot() : PerformanceRun::Snapshot{});
}

// A second call does nothing, and statistics() reports zeros afterwards.
void PerformanceCommands::shutdown() { run_.reset(); }

}  // namespace xq::torvan
