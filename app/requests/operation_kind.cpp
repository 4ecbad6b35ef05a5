#include "requests/operation_kind.hpp"

#include <array>
#include <stdexcept>

namespace xq::torvan {
namespace {

// In kind order. The operation-field table lists the same names in the same order; a test
// holds the two together.
constexpr std::array<char const*, operationKindCount> operationNames{
    "GetApplicationSettings",
    "ListConnectionProfiles",
    "DeleteConnectionProfile",
    "GetPerformanceStatistics",
    "GetEndpoints",
    "FindServers",
    "FindServersOnNetwork",
    "RegisterServer",
    "RegisterServer2",
    "PrepareAddNodeAttributes",
    "AddNode",
    "AddReference",
    "DeleteNode",
    "DeleteReference",
    "Browse",
    "Read",
    "ReadTypedValue",
    "WriteTypedValue",
    "ResolveDataType",
    "NormalizeValueJson",
    "NormalizeEventOperand",
    "NormalizeEventWhere",
    "HistoryReadRaw",
    "ReadMethodSignature",
    "CallTyped",
    "ResolveBrowsePath",
    "CreateSubscription",
    "ModifySubscription",
    "SetPublishingMode",
    "DeleteSubscriptions",
    "CreateEventMonitoredItem",
    "ModifyEventMonitoredItem",
    "DeleteEventMonitoredItem",
    "SetEventMonitoringMode",
    "CreateMonitoredItems",
    "ModifyMonitoredItems",
    "SetMonitoringMode",
    "DeleteMonitoredItems",
    "InspectPkiStore",
    "TrustPkiCertificate",
    "ChoosePkiFolder",
    "CreatePkiCertificate",
    "SelectPkiCertificate",
    "ConvertValueEncoding",
    "BeginApplicationStartup",
    "ValidatePkiConfiguration",
    "GetConnectionInfo",
};

}  // namespace

char const* operationName(OperationKind kind) {
    auto const index = static_cast<std::uint32_t>(kind);
    if (index >= operationKindCount) throw std::invalid_argument("Invalid operation kind");
    return operationNames[index];
}

OperationKind operationKind(std::string const& name) {
    // 47 short names, once per request: a linear scan beats building a map.
    for (std::uint32_t index = 0; index < operationKindCount; ++index) {
        if (name == operationNames[index]) return static_cast<OperationKind>(index);
    }
    throw std::invalid_argument("Unsupported operation " + name);
}

}  // namespace xq::torvan
