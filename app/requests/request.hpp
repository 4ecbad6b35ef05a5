// requests::Request: the variant of the 47 request records, and requests::decode, which
// builds the record of one kind from its validated arguments.
//
// The alternative index is the OperationKind, so a request's kind is request.index() and no
// table maps one to the other. Kinds 30 (CreateEventMonitoredItem) and 31
// (ModifyEventMonitoredItem) hold the same record type: read them with std::get<30> /
// std::get<31> and build them with std::in_place_index, never by type.
//
//   auto request = requests::decode(OperationKind::DeleteNode, arguments);
//   auto const& del = std::get<static_cast<std::size_t>(OperationKind::DeleteNode)>(request);
//
// Most callers want OperationRequest::decode (operation_request.hpp), which also finds the
// kind and validates the arguments first. Decoding has no shared state; any thread may call.
#pragma once

#include <variant>

#include "requests/address_space_requests.hpp"
#include "requests/discovery_requests.hpp"
#include "requests/field.hpp"
#include "requests/monitoring_requests.hpp"
#include "requests/operation_kind.hpp"
#include "requests/session_requests.hpp"
#include "requests/value_requests.hpp"

namespace xq::torvan::requests {

// In kind order; see OperationKind.
using Request = std::variant<GetApplicationSettings,    // 0
                             ListConnectionProfiles,    // 1
                             DeleteConnectionProfile,   // 2
                             GetPerformanceStatistics,  // 3
                             GetEndpoints,              // 4
                             FindServers,               // 5
                             FindServersOnNetwork,      // 6
                             RegisterServer,            // 7
                             RegisterServer2,           // 8
                             PrepareAddNodeAttributes,  // 9
                             AddNode,                   // 10
                             AddReference,              // 11
                             DeleteNode,                // 12
                             DeleteReference,           // 13
                             Browse,                    // 14
                             Read,                      // 15
                             ReadTypedValue,            // 16
                             WriteTypedValue,           // 17
                             ResolveDataType,           // 18
                             NormalizeValueJson,        // 19
                             NormalizeEventOperand,     // 20
                             NormalizeEventWhere,       // 21
                             HistoryReadRaw,            // 22
                             ReadMethodSignature,       // 23
                             CallTyped,                 // 24
                             ResolveBrowsePath,         // 25
                             CreateSubscription,        // 26
                             ModifySubscription,        // 27
                             SetPublishingMode,         // 28
                             DeleteSubscriptions,       // 29
                             CreateEventMonitoredItem,  // 30
                             CreateEventMonitoredItem,  // 31 ModifyEventMonitoredItem
                             DeleteEventMonitoredItem,  // 32
                             SetEventMonitoringMode,    // 33
                             CreateMonitoredItems,      // 34
                             ModifyMonitoredItems,      // 35
                             SetMonitoringMode,         // 36
                             DeleteMonitoredItems,      // 37
                             InspectPkiStore,           // 38
                             TrustPkiCertificate,       // 39
                             ChoosePkiFolder,           // 40
                             CreatePkiCertificate,      // 41
                             SelectPkiCertificate,      // 42
                             ConvertValueEncoding,      // 43
                             BeginApplicationStartup,   // 44
                             ValidatePkiConfiguration,  // 45
                             GetConnectionInfo>;        // 46

static_assert(std::variant_size_v<Request> == operationKindCount);

// The record of `kind`, filled from `arguments`. Throws std::invalid_argument
// ("Expected <record> object", a Field's text, or "Unknown operation" for a kind above 46)
// or the JSON library's own error for a missing nested key or a non-array list.
Request decode(OperationKind kind, Json const& arguments);

}  // namespace xq::torvan::requests
