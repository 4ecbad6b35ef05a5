// Geometric checks of routed connectors shared by the router tests: what every route must
// satisfy whatever path the search picked.
#pragma once

#include <string>
#include <vector>

#include "bridge/orthogonal_router.hpp"

namespace xq::torvan::testing {

// Empty when every route starts and ends on its ports, leaves and enters them in their
// directions, runs on axis-parallel segments of non-zero length, crosses no shape's
// interior, and no two routes share a stretch of one line (except the stretches at a port
// both routes use); otherwise a description of the first fault.
std::string checkRoutes(std::vector<RoutingRect> const& shapes, std::vector<ConnectorSpec> const& connectors,
                        std::vector<std::vector<RoutePoint>> const& routes);

}  // namespace xq::torvan::testing
