// OperationKind: the 47 operations a workbench session runs, and their wire names.
//
// The web application and the MCP host name an operation by text ("Browse"); inside the
// program it is an OperationKind. A kind's value is the index of its record in
// requests::Request, so a decoded request's kind is simply the variant's index(), and the
// session's route table and every service switch on it.
//
//   auto kind = xq::torvan::operationKind("Browse");   // OperationKind::Browse (14)
//   char const* name = xq::torvan::operationName(kind); // "Browse", lives for the whole run
//
// Both functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace xq::torvan {

// The values are fixed: they index the request variant and the session's route table.
enum class OperationKind : std::uint32_t {
    GetApplicationSettings = 0,
    ListConnectionProfiles = 1,
    DeleteConnectionProfile = 2,
    GetPerformanceStatistics = 3,
    GetEndpoints = 4,
    FindServers = 5,
    FindServersOnNetwork = 6,
    RegisterServer = 7,
    RegisterServer2 = 8,
    PrepareAddNodeAttributes = 9,
    AddNode = 10,
    AddReference = 11,
    DeleteNode = 12,
    DeleteReference = 13,
    Browse = 14,
    Read = 15,
    ReadTypedValue = 16,
    WriteTypedValue = 17,
    ResolveDataType = 18,
    NormalizeValueJson = 19,
    NormalizeEventOperand = 20,
    NormalizeEventWhere = 21,
    HistoryReadRaw = 22,
    ReadMethodSignature = 23,
    CallTyped = 24,
    ResolveBrowsePath = 25,
    CreateSubscription = 26,
    ModifySubscription = 27,
    SetPublishingMode = 28,
    DeleteSubscriptions = 29,
    CreateEventMonitoredItem = 30,
    ModifyEventMonitoredItem = 31,
    DeleteEventMonitoredItem = 32,
    SetEventMonitoringMode = 33,
    CreateMonitoredItems = 34,
    ModifyMonitoredItems = 35,
    SetMonitoringMode = 36,
    DeleteMonitoredItems = 37,
    InspectPkiStore = 38,
    TrustPkiCertificate = 39,
    ChoosePkiFolder = 40,
    CreatePkiCertificate = 41,
    SelectPkiCertificate = 42,
    ConvertValueEncoding = 43,
    BeginApplicationStartup = 44,
    ValidatePkiConfiguration = 45,
    GetConnectionInfo = 46,
};

inline constexpr std::uint32_t operationKindCount = 47;

// The operation's wire name. Throws std::invalid_argument("Invalid operation kind") for a
// value above 46.
char const* operationName(OperationKind kind);

// The kind whose name equals `name` byte for byte (no trimming, no case folding). Throws
// std::invalid_argument("Unsupported operation " + name) when none does.
OperationKind operationKind(std::string const& name);

}  // namespace xq::torvan
