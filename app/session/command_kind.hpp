// CommandKind: the sixteen commands the web application sends to a workbench session.
//
// A bridge "command" message names its command by text ("startPerformance"); inside the
// program it is a CommandKind. Every name that is not one of the fifteen commands is the
// unknown kind, which the session answers BadNotSupported when it runs.
//
//   auto kind = xq::torvan::commandKind("startPerformance");   // CommandKind::StartPerformance
//
// Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace xq::torvan {

// The values are fixed: the web application's tests and traces show them.
enum class CommandKind : std::uint32_t {
    Unknown = 0,
    SetApplicationSettings = 1,
    SetClientConfiguration = 2,
    Connect = 3,
    Disconnect = 4,
    StartPerformance = 5,
    StopPerformance = 6,
    GetMcpState = 7,
    StartMcpServer = 8,
    StopMcpServer = 9,
    ExportInformationModel = 10,
    CancelInformationModelExport = 11,
    RevealInformationModelExport = 12,
    GetSimulationState = 13,
    StartSimulationServer = 14,
    StopSimulationServer = 15,
};

// The kind whose name equals `name` exactly (case-sensitive, whole text); Unknown otherwise.
CommandKind commandKind(std::string const& name);

}  // namespace xq::torvan
