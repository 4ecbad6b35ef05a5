/*
 * Verifies finished connector routes against their ports and the shapes around them, and describes
 * the first fault as text. The first pass looks at each route alone and collects its segments. The
 * second pass compares segments of different routes pairwise for a common stretch, relying on the
 * first pass having proved them axis-parallel. Coordinates are compared exactly, without a
 * tolerance, so a route must repeat the port's numbers precisely.
 */
#include "route_geometry.hpp"

#include <algorithm>
#include <sstream>

namespace xq::torvan::testing {
namespace {

std::string text(RoutePoint p) {
    std::ostringstream out;
    out << "(" << p.x << "," << p.y << ")";
    return out.str();
}

// Unit step of a direction: up is towards smaller y.
void step(PortDirection d, double& dx, double& dy) {
    // Left gives (-1, 0) and Down gives (0, 1). One of the two values is zero for each named
    // direction, and sameDirection uses the non-zero one to pick the axis.
    dx = d == PortDirection::Left ? -1 : d == PortDirection::Right ? 1 : 0;
    dy = d == PortDirection::Up ? -1 : d == PortDirection::Down ? 1 : 0;
}

// True when the way from a to b runs strictly along the unit step. With dx = 1, (0,0) to (5,0)
// passes, (0,0) to (-5,0) has a negative product, and (0,0) to (5,1) leaves the axis. Equal points
// give a product of 0 and fail.
bool sameDirection(RoutePoint a, RoutePoint b, double dx, double dy) {
    double const mx = b.x - a.x, my = b.y - a.y;
    return (dx != 0 && my == 0 && mx * dx > 0) || (dy != 0 && mx == 0 && my * dy > 0);
}

bool atPort(RoutePoint p, ConnectorEnd const& e) { return p.x == e.point.x && p.y == e.point.y; }

}  // namespace

std::string checkRoutes(std::vector<RoutingRect> const& shapes, std::vector<ConnectorSpec> const& connectors,
                        std::vector<std::vector<RoutePoint>> const& routes) {
    if (routes.size() != connectors.size()) return "wrong number of routes";
    struct Seg {
        std::size_t route;
        RoutePoint a, b;
        bool horizontal;
        bool sourceEnd, targetEnd;  // touches the route's source or target port
    };
    std::vector<Seg> segments;
    for (std::size_t r = 0; r < routes.size(); ++r) {
        auto const& pts = routes[r];
        std::string const name = "route " + std::to_string(r) + ": ";
        // The direction checks below read the second and the second-to-last point, so shorter
        // routes must be turned away first.
        if (pts.size() < 2) return name + "fewer than two points";
        ConnectorSpec const& c = connectors[r];
        if (!atPort(pts.front(), c.source)) return name + "starts at " + text(pts.front());
        if (!atPort(pts.back(), c.target)) return name + "ends at " + text(pts.back());
        double dx = 0, dy = 0;
        step(c.source.direction, dx, dy);
        if (!sameDirection(pts[0], pts[1], dx, dy)) return name + "does not leave its source port outwards";
        step(c.target.direction, dx, dy);
        // A port's direction points away from its shape, so the last segment has to run against
        // it. A target facing Left is (-1, 0), negated to (1, 0): the route must arrive moving
        // right.
        if (!sameDirection(pts[pts.size() - 2], pts.back(), -dx, -dy)) return name + "does not enter its target port";
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            RoutePoint const a = pts[k], b = pts[k + 1];
            // Both tests demand a non-zero length, so a repeated point is neither horizontal nor
            // vertical and is reported.
            bool const horizontal = a.y == b.y && a.x != b.x;
            bool const vertical = a.x == b.x && a.y != b.y;
            if (!horizontal && !vertical) return name + "segment " + text(a) + "-" + text(b) + " is not axis-parallel";
            double const l = std::min(a.x, b.x), rr = std::max(a.x, b.x), t = std::min(a.y, b.y),
                         bb = std::max(a.y, b.y);
            for (std::size_t s = 0; s < shapes.size(); ++s) {
                RoutingRect const& q = shapes[s];
                // The strict comparisons let a segment run along an edge. For a shape from top 10
                // to bottom 20, a horizontal segment at y = 10 fails bb > q.top and passes the
                // check, while y = 11 counts as a crossing if the x ranges overlap.
                if (l < q.right && rr > q.left && t < q.bottom && bb > q.top) {
                    return name + "segment " + text(a) + "-" + text(b) + " crosses shape " + std::to_string(s);
                }
            }
            // In a route of two points the single segment is both the first and the last, so both
            // flags are set.
            segments.push_back({r, a, b, horizontal, k == 0, k + 2 == pts.size()});
        }
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            Seg const& s = segments[i];
            Seg const& o = segments[j];
            if (s.route == o.route || s.horizontal != o.horizontal) continue;
            // The fixed coordinate of each segment: y for horizontal ones, x for vertical ones.
            // Only segments on the same line can share a stretch.
            double const line1 = s.horizontal ? s.a.y : s.a.x, line2 = o.horizontal ? o.a.y : o.a.x;
            if (line1 != line2) continue;
            double const s1 = s.horizontal ? std::min(s.a.x, s.b.x) : std::min(s.a.y, s.b.y);
            double const s2 = s.horizontal ? std::max(s.a.x, s.b.x) : std::max(s.a.y, s.b.y);
            double const o1 = o.horizontal ? std::min(o.a.x, o.b.x) : std::min(o.a.y, o.b.y);
            double const o2 = o.horizontal ? std::max(o.a.x, o.b.x) : std::max(o.a.y, o.b.y);
            // The difference is the length of the overlap. Ranges 0 to 10 and 10 to 20 give 0 and
            // merely touch, which is allowed; 0 to 10 and 8 to 20 give 2 and go on to the port
            // check.
            if (std::min(s2, o2) - std::max(s1, o1) <= 0) continue;
            // Connectors that share a port share the stretch at it.
            ConnectorSpec const& cs = connectors[s.route];
            ConnectorSpec const& co = connectors[o.route];
            bool shared = false;
            // Tries all four pairings of ends, since one route's source may be another's target.
            // An overlap is excused only if both segments are the end segments at the same port
            // point; its length does not matter.
            for (ConnectorEnd const* a : {&cs.source, &cs.target}) {
                for (ConnectorEnd const* b : {&co.source, &co.target}) {
                    bool const touchesA = (a == &cs.source && s.sourceEnd) || (a == &cs.target && s.targetEnd);
                    bool const touchesB = (b == &co.source && o.sourceEnd) || (b == &co.target && o.targetEnd);
                    if (touchesA && touchesB && a->point.x == b->point.x && a->point.y == b->point.y) shared = true;
                }
            }
            if (!shared) {
                auto all = [&](std::size_t r) {
                    std::string out;
                    for (RoutePoint const& p : routes[r]) out += text(p);
                    return out;
                };
                return "routes " + std::to_string(s.route) + " and " + std::to_string(o.route) +
                       " share the line through " + text(s.a) + "-" + text(s.b) + " and " + text(o.a) + "-" +
                       text(o.b) + "; " + all(s.route) + " and " + all(o.route);
            }
        }
    }
    return {};
}

}  // namespace xq::torvan::testing
