/*
 * Looks a command's text up in a fixed table by a linear search; a text without a row is no error
 * but yields a kind of its own.
 */
#include "session/command_kind.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace xq::torvan {

namespace {

// Unknown has no row, as it is what a failed search returns. The size is fixed at 15: a sixteenth
// row does not compile until it is raised, while a size larger than the rows leaves an empty text
// paired with value 0, which is Unknown again.
constexpr std::array<std::pair<std::string_view, CommandKind>, 15> kNames{{
    {"setApplicationSettings", CommandKind::SetApplicationSettings},
    {"setClientConfiguration", CommandKind::SetClientConfiguration},
    {"connect", CommandKind::Connect},
    {"disconnect", CommandKind::Disconnect},
    {"startPerformance", CommandKind::StartPerformance},
    {"stopPerformance", CommandKind::StopPerformance},
    {"getMcpState", CommandKind::GetMcpState},
    {"startMcpServer", CommandKind::StartMcpServer},
    {"stopMcpServer", CommandKind::StopMcpServer},
    {"exportInformationModel", CommandKind::ExportInformationModel},
    {"cancelInformationModelExport", CommandKind::CancelInformationModelExport},
    {"revealInformationModelExport", CommandKind::RevealInformationModelExport},
    {"getSimulationState", CommandKind::GetSimulationState},
    {"startSimulationServer", CommandKind::StartSimulationServer},
    {"stopSimulationServer", CommandKind::StopSimulationServer},
}};

}  // namespace

CommandKind commandKind(std::string const& name) {
    for (auto const& [text, kind] : kNames) {
        if (text == name) return kind;
    }
    return CommandKind::Unknown;
}

}  // namespace xq::torvan
