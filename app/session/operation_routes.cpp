#include "session/operation_routes.hpp"

namespace xq::torvan {

namespace {

constexpr OperationRoute row(OperationKind kind, Route route) {
    return {static_cast<std::int32_t>(kind), static_cast<std::int32_t>(route)};
}

using K = OperationKind;
using R = Route;

}  // namespace

// The stored order is part of the contract: the session's rows first, then the services in
// route order, each in the order the services list their operations.
std::array<OperationRoute, operationKindCount> const operationRoutes{{
    row(K::GetApplicationSettings, R::Session),
    row(K::ListConnectionProfiles, R::Session),
    row(K::DeleteConnectionProfile, R::Session),
    row(K::GetPerformanceStatistics, R::Session),
    row(K::GetConnectionInfo, R::Session),
    row(K::InspectPkiStore, R::Session),
    row(K::TrustPkiCertificate, R::Session),
    row(K::ChoosePkiFolder, R::Session),
    row(K::CreatePkiCertificate, R::Session),
    row(K::SelectPkiCertificate, R::Session),
    row(K::BeginApplicationStartup, R::Session),
    row(K::ValidatePkiConfiguration, R::Session),

    row(K::GetEndpoints, R::Discovery),
    row(K::FindServers, R::Discovery),
    row(K::FindServersOnNetwork, R::Discovery),
    row(K::RegisterServer, R::Discovery),
    row(K::RegisterServer2, R::Discovery),

    row(K::PrepareAddNodeAttributes, R::AddressSpace),
    row(K::AddNode, R::AddressSpace),
    row(K::AddReference, R::AddressSpace),
    row(K::DeleteNode, R::AddressSpace),
    row(K::DeleteReference, R::AddressSpace),
    row(K::Browse, R::AddressSpace),
    row(K::ResolveBrowsePath, R::AddressSpace),

    row(K::Read, R::Value),
    row(K::ReadTypedValue, R::Value),
    row(K::WriteTypedValue, R::Value),
    row(K::ResolveDataType, R::Value),
    row(K::NormalizeValueJson, R::Value),
    row(K::HistoryReadRaw, R::Value),
    row(K::ConvertValueEncoding, R::Value),

    row(K::ReadMethodSignature, R::Method),
    row(K::CallTyped, R::Method),

    row(K::NormalizeEventWhere, R::Monitoring),
    row(K::NormalizeEventOperand, R::Monitoring),
    row(K::CreateSubscription, R::Monitoring),
    row(K::ModifySubscription, R::Monitoring),
    row(K::SetPublishingMode, R::Monitoring),
    row(K::DeleteSubscriptions, R::Monitoring),
    row(K::CreateEventMonitoredItem, R::Monitoring),
    row(K::ModifyEventMonitoredItem, R::Monitoring),
    row(K::SetEventMonitoringMode, R::Monitoring),
    row(K::DeleteEventMonitoredItem, R::Monitoring),
    row(K::CreateMonitoredItems, R::Monitoring),
    row(K::ModifyMonitoredItems, R::Monitoring),
    row(K::SetMonitoringMode, R::Monitoring),
    row(K::DeleteMonitoredItems, R::Monitoring),
}};

std::optional<Route> operationRoute(OperationKind kind) {
    for (OperationRoute const& entry : operationRoutes) {
        if (entry.kind == static_cast<std::int32_t>(kind)) return static_cast<Route>(entry.route);
    }
    return std::nullopt;
}

}  // namespace xq::torvan
