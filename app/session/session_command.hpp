// SessionCommand: one decoded bridge command, ready for the session's command half.
//
// Commands without parameters ("connect", "stopPerformance", unknown names, ...) are their
// CommandKind alone; the others carry their decoded parameters. Texts that the command half
// parses only when the command runs (settings, the connection form, export options) are kept
// as the exact source text of the received value.
//
//   SessionCommand command = decodeCommand(CommandKind::StartPerformance, params);
//   if (auto const* start = std::get_if<StartPerformanceCommand>(&command)) run(*start);
//
// Plain values; no thread rules.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "session/command_kind.hpp"
#include "store/mcp_settings.hpp"
#include "store/simulation_settings.hpp"

namespace xq::torvan {

// "setClientConfiguration": the connection form as the page wrote it.
struct ConfigureClientCommand {
    std::string jsonConfig;
};

// "setApplicationSettings": the settings object's source text; empty when it was missing.
struct UpdateSettingsCommand {
    std::string settings;
};

// "startPerformance": the workload as sent. Lower bounds and the cross limits are checked when
// the run starts, not here.
struct StartPerformanceCommand {
    std::vector<std::string> nodeIds;
    std::uint32_t readsPerRequest = 0;
    std::uint32_t clients = 0;
    std::uint32_t outstandingPerClient = 0;
    std::uint32_t durationSeconds = 10;  // 0: until stopped
};

struct StartMcpCommand {
    McpSettings settings;
};

struct StartSimulationCommand {
    SimulationSettings settings;
};

// "exportInformationModel": the whole params value's source text.
struct ExportInformationModelCommand {
    std::string params;
};

// "revealInformationModelExport": the whole params value's source text.
struct RevealInformationModelExportCommand {
    std::string params;
};

using SessionCommand =
    std::variant<CommandKind, ConfigureClientCommand, UpdateSettingsCommand, StartPerformanceCommand, StartMcpCommand,
                 StartSimulationCommand, ExportInformationModelCommand, RevealInformationModelExportCommand>;

}  // namespace xq::torvan
