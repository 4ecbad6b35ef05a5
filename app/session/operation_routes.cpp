#include "session/operation_routes.hpp"

namespace xq::torvan {

namespace {

// The rows of operations.def in kind order, then put in route order, each route's kinds
// keeping their kind order.
constexpr std::array<OperationRoute, operationKindCount> routesInRouteOrder() {
    std::array<OperationRoute, operationKindCount> routes{{
#define XQ_OPERATION(kind, Name, Record, route, decoding, handler)                                                     \
    {static_cast<std::int32_t>(OperationKind::Name), static_cast<std::int32_t>(Route::route)},
#include "requests/operations.def"
    }};
    // Insertion sort: stable, and constant-evaluated over 47 rows.
    for (std::size_t next = 1; next < routes.size(); ++next) {
        OperationRoute const row = routes[next];
        std::size_t at = next;
        for (; at > 0 && routes[at - 1].route > row.route; --at) routes[at] = routes[at - 1];
        routes[at] = row;
    }
    return routes;
}

}  // namespace

std::array<OperationRoute, operationKindCount> const operationRoutes = routesInRouteOrder();

std::optional<Route> operationRoute(OperationKind kind) {
    for (OperationRoute const& entry : operationRoutes) {
        if (entry.kind == static_cast<std::int32_t>(kind)) return static_cast<Route>(entry.route);
    }
    return std::nullopt;
}

}  // namespace xq::torvan
