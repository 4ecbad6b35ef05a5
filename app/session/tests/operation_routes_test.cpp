#include "session/operation_routes.hpp"

#include <gtest/gtest.h>

#include <set>

namespace xq::torvan {
namespace {

TEST(OperationRoutes, RoutesEveryKindExactlyOnceWithTheSessionsRowsFirst) {
    std::set<std::int32_t> kinds;
    std::int32_t previousRoute = 0;
    for (OperationRoute const& row : operationRoutes) {
        EXPECT_TRUE(kinds.insert(row.kind).second) << "kind " << row.kind << " twice";
        EXPECT_GE(row.kind, 0);
        EXPECT_LT(row.kind, static_cast<std::int32_t>(operationKindCount));
        EXPECT_GE(row.route, previousRoute) << "kind " << row.kind << " out of route order";
        EXPECT_LE(row.route, 5);
        previousRoute = row.route;
    }
    EXPECT_EQ(kinds.size(), operationKindCount);
}

TEST(OperationRoutes, SendsEachOperationToItsService) {
    struct Row {
        OperationKind kind;
        Route route;
    };
    Row const rows[] = {
        {OperationKind::GetApplicationSettings, Route::Session},
        {OperationKind::GetPerformanceStatistics, Route::Session},
        {OperationKind::GetConnectionInfo, Route::Session},
        {OperationKind::ValidatePkiConfiguration, Route::Session},
        {OperationKind::GetEndpoints, Route::Discovery},
        {OperationKind::RegisterServer2, Route::Discovery},
        {OperationKind::Browse, Route::AddressSpace},
        {OperationKind::ResolveBrowsePath, Route::AddressSpace},
        {OperationKind::Read, Route::Value},
        {OperationKind::ConvertValueEncoding, Route::Value},
        {OperationKind::HistoryReadRaw, Route::Value},
        {OperationKind::CallTyped, Route::Method},
        {OperationKind::NormalizeEventOperand, Route::Monitoring},
        {OperationKind::NormalizeEventWhere, Route::Monitoring},
        {OperationKind::ModifyEventMonitoredItem, Route::Monitoring},
        {OperationKind::DeleteMonitoredItems, Route::Monitoring},
    };
    for (Row const& row : rows) EXPECT_EQ(operationRoute(row.kind), row.route) << operationName(row.kind);
    EXPECT_EQ(operationRoute(static_cast<OperationKind>(47)), std::nullopt);
}

TEST(OperationRoutes, KeepsTheStoredOrderOfTheSessionsAndTheMonitoringRows) {
    EXPECT_EQ(operationRoutes[3].kind, static_cast<std::int32_t>(OperationKind::GetPerformanceStatistics));
    EXPECT_EQ(operationRoutes[4].kind, static_cast<std::int32_t>(OperationKind::GetConnectionInfo));
    EXPECT_EQ(operationRoutes[11].kind, static_cast<std::int32_t>(OperationKind::ValidatePkiConfiguration));
    EXPECT_EQ(operationRoutes[12].kind, static_cast<std::int32_t>(OperationKind::GetEndpoints));
    EXPECT_EQ(operationRoutes[33].kind, static_cast<std::int32_t>(OperationKind::NormalizeEventWhere));
    EXPECT_EQ(operationRoutes[41].kind, static_cast<std::int32_t>(OperationKind::SetEventMonitoringMode));
    EXPECT_EQ(operationRoutes[46].kind, static_cast<std::int32_t>(OperationKind::DeleteMonitoredItems));
}

}  // namespace
}  // namespace xq::torvan
