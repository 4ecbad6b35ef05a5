#include "session/performance_commands.hpp"

#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <charconv>
#include <utility>
#include <vector>

namespace xq::torvan {

namespace {

void appendGeneral(std::string& out, double value) {
    char buffer[64];
    auto const written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, written.ptr);
}

template <class Number>
void appendMember(std::string& out, char const* name, Number value) {
    out += '"';
    out += name;
    out += "\":";
    if constexpr (std::is_same_v<Number, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<Number>) {
        appendGeneral(out, value);
    } else {
        char buffer[24];
        auto const written = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, written.ptr);
    }
    out += ',';
}

}  // namespace

std::string performanceStatisticsJson(PerformanceRun::Snapshot const& snapshot) {
    std::string out = "{";
    appendMember(out, "running", snapshot.running);
    appendMember(out, "stopping", snapshot.stopping);
    appendMember(out, "activeClients", snapshot.activeClients);
    appendMember(out, "connectedClients", snapshot.connectedClients);
    appendMember(out, "completed", snapshot.completed);
    appendMember(out, "bytes", snapshot.bytes);
    appendMember(out, "errors", snapshot.errors);
    appendMember(out, "outstanding", snapshot.outstanding);
    appendMember(out, "statusCode", snapshot.statusCode);
    appendMember(out, "durationSeconds", snapshot.durationSeconds);
    appendMember(out, "elapsedSeconds", snapshot.elapsedSeconds);
    out.back() = '}';
    return out;
}

PerformanceCommands::PerformanceCommands(Connection connection) : connection_(std::move(connection)) {}

PerformanceCommands::~PerformanceCommands() = default;

std::uint32_t PerformanceCommands::start(StartPerformanceCommand const& command) {
    if (!connection_.connected || !connection_.connected()) return UA_STATUSCODE_BADINVALIDSTATE;
    if (run_ && run_->snapshot().running) return UA_STATUSCODE_BADINVALIDSTATE;
    try {
        PerformanceSettings settings{command.nodeIds, command.readsPerRequest, command.clients,
                                     command.outstandingPerClient, command.durationSeconds};
        PerformanceRun::validate(settings);
        std::string const url = connection_.endpointUrl ? connection_.endpointUrl() : std::string();
        std::vector<std::unique_ptr<xq::ClientConfig>> configs;
        configs.reserve(settings.clients);
        for (std::uint32_t i = 0; i < settings.clients; ++i) {
            configs.push_back(connection_.makeClientConfig ? connection_.makeClientConfig()
                                                           : std::make_unique<xq::ClientConfig>());
        }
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

std::string PerformanceCommands::statistics() const {
    return performanceStatisticsJson(run_ ? run_->snapshot() : PerformanceRun::Snapshot{});
}

void PerformanceCommands::shutdown() { run_.reset(); }

}  // namespace xq::torvan
