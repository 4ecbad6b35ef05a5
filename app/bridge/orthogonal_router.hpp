// Orthogonal connector routing around rectangles: the geometry behind the graph router.
//
//     OrthogonalRouter router({{0, 0, 100, 40}, {200, 0, 300, 40}});
//     auto routes = router.route({{{0, {100, 20}, PortDirection::Right}, {1, {200, 20}, PortDirection::Left}}},
//                                [] { return false; });
//     // routes[0]: {100,20} {200,20}
//
// Every route starts on its source port, leaves it in the port's direction, runs on
// horizontal and vertical segments only, and ends on its target port arriving against that
// port's direction. Routes never cross the interior of a shape while any free path exists,
// and keep the buffer distance from shapes where the layout leaves room for it.
//
// How: lines run from every corner of a shape grown by the buffer and from every port's
// stub end until they meet a grown shape (an orthogonal visibility graph). Each connector is
// one weighted A* search over the crossings of those lines, where a path costs its length
// plus a penalty per bend, so routes prefer few bends; the search weighs its estimate twice
// and so heads for the target rather than proving the cheapest path. Where shapes stand closer
// than twice the buffer and a stub end has no such line, the connector is searched on the
// full grid of the lines around the bare shapes; one without any free path gets a direct
// orthogonal route. Afterwards segments of different routes that lie on one line are nudged
// apart by the nudging distance where that keeps them clear of shapes and of other routes;
// the stubs at the ports stay, so connectors that share a port share its stub.
//
// Pure computation; one router per thread.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace xq::torvan {

struct RoutePoint {
    double x = 0;
    double y = 0;
};

// A shape's rectangle; its interior is the open rectangle, so routes may touch the border.
struct RoutingRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The side of its shape a port lies on, and the direction a route leaves it in.
enum class PortDirection : unsigned { Up = 1, Down = 2, Left = 4, Right = 8 };

struct ConnectorEnd {
    std::size_t shape = 0;  // index into the router's shapes
    RoutePoint point;       // absolute, on the side of the shape the direction names
    PortDirection direction = PortDirection::Right;
};

struct ConnectorSpec {
    ConnectorEnd source;
    ConnectorEnd target;
};

struct RoutingParameters {
    double segmentPenalty = 20;  // cost of each segment beyond the first
    double shapeBuffer = 8;      // distance kept from shapes
    double nudgeDistance = 6;    // distance between routes nudged off a shared line
};

// Thrown by route() when its stop test answers true.
class RoutingStopped : public std::exception {
public:
    char const* what() const noexcept override { return "routing stopped"; }
};

class OrthogonalRouter {
public:
    explicit OrthogonalRouter(std::vector<RoutingRect> shapes, RoutingParameters parameters = {});

    // One route per connector, in order. shouldStop is asked before each connector and every
    // few thousand search steps.
    std::vector<std::vector<RoutePoint>> route(std::vector<ConnectorSpec> const& connectors,
                                               std::function<bool()> const& shouldStop) const;

private:
    std::vector<RoutingRect> shapes_;
    RoutingParameters parameters_;
};

}  // namespace xq::torvan
