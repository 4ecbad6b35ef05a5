// operationRoutes: which part of a workbench session answers each of the 47 operations, as
// the rows of operations.def say.
//
// The session walks the table in stored order and takes the first row whose kind matches:
// route 0 is one of the session's own handlers, 1 to 5 are its services. Every kind occurs
// exactly once; the rows stand in route order, the session's own first, and in kind order
// within a route.
//
//   for (OperationRoute const& row : operationRoutes)
//       if (row.kind == kind) return row.route;
//
// A constant table; read it from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "requests/operation_kind.hpp"

namespace xq::torvan {

enum class Route : std::int32_t {
    Session = 0,
    Discovery = 1,
    AddressSpace = 2,
    Value = 3,
    Method = 4,
    Monitoring = 5,
};

struct OperationRoute {
    std::int32_t kind;   // an OperationKind value
    std::int32_t route;  // a Route value
};

extern std::array<OperationRoute, operationKindCount> const operationRoutes;

// The route of the first row for `kind`; none when the table has no row for it.
std::optional<Route> operationRoute(OperationKind kind);

}  // namespace xq::torvan
