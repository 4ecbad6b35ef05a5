/*
 * Builds layouts of rectangles and connectors, routes them with OrthogonalRouter and gives the
 * result to checkRoutes, whose text is empty when a layout passes. A Layout is filled in order:
 * node() returns an index, port() turns that index into a point on a side, and connect() stores a
 * pair of such ends. Layouts made by hand each aim at one difficulty, and seeded random ones add
 * breadth. The later tests look at points, bends, distances and stopping directly.
 */
#include "bridge/orthogonal_router.hpp"

#include <gtest/gtest.h>

#include <random>

#include "route_geometry.hpp"

namespace xq::torvan {
namespace {

using testing::checkRoutes;

// A layout under construction: shapes and connectors between ports placed by side and by
// their fraction along that side.
struct Layout {
    std::vector<RoutingRect> shapes;
    std::vector<ConnectorSpec> connectors;

    // Turns position and size into the four edges a RoutingRect holds. Shapes are only appended,
    // so the returned index stays valid.
    std::size_t node(double x, double y, double w, double h) {
        shapes.push_back({x, y, x + w, y + h});
        return shapes.size() - 1;
    }
    // The fraction counts from the left on the upper and lower sides and from the top on the other
    // two, so 0 and 1 give corners. On a node at (0, 0) of 100 x 40, Right with 0.25 gives (100,
    // 10). The index must come from node(); it is not checked.
    ConnectorEnd port(std::size_t n, PortDirection d, double fraction = 0.5) const {
        RoutingRect const& r = shapes[n];
        double const x = r.left + (r.right - r.left) * fraction, y = r.top + (r.bottom - r.top) * fraction;
        switch (d) {
            case PortDirection::Up: return {n, {x, r.top}, d};
            case PortDirection::Down: return {n, {x, r.bottom}, d};
            case PortDirection::Left: return {n, {r.left, y}, d};
            case PortDirection::Right: return {n, {r.right, y}, d};
        }
        // Reached only for a value outside the four directions, which the switch returns for.
        return {};
    }
    void connect(ConnectorEnd a, ConnectorEnd b) { connectors.push_back({a, b}); }
};

auto const kNever = [] { return false; };
constexpr auto U = PortDirection::Up;
constexpr auto D = PortDirection::Down;
constexpr auto L = PortDirection::Left;
constexpr auto R = PortDirection::Right;

// Both ports lie at y 20 and nothing stands between x 100 and 200, so one straight segment is
// enough.
Layout facing() {
    Layout l;
    auto a = l.node(0, 0, 100, 40), b = l.node(200, 0, 100, 40);
    l.connect(l.port(a, R), l.port(b, L));
    return l;
}

Layout offsetRows() {
    Layout l;
    auto a = l.node(0, 0, 100, 40), b = l.node(250, 130, 100, 40);
    l.connect(l.port(a, R), l.port(b, L));
    l.connect(l.port(a, D), l.port(b, U));
    return l;
}

// The wall spans x 160 to 220 and y 40 to 200, so it blocks the straight line at y 120 between the
// facing ports. The second connector runs the other way, from top side to top side.
Layout obstacleBetween() {
    Layout l;
    auto a = l.node(0, 100, 80, 40), wall = l.node(160, 40, 60, 160), b = l.node(300, 100, 80, 40);
    l.connect(l.port(a, R), l.port(b, L));
    l.connect(l.port(b, U), l.port(a, U));
    (void)wall;
    return l;
}

// The first connector leaves a on its right, although b lies to the left, and enters b from its
// far side, so the route must turn back around both. The second joins the sides that face each
// other.
Layout targetBehindSource() {
    Layout l;
    auto a = l.node(300, 0, 80, 40), b = l.node(0, 100, 80, 40);
    l.connect(l.port(a, R), l.port(b, L));
    l.connect(l.port(a, L, 0.25), l.port(b, R, 0.25));
    return l;
}

Layout selfLoopAndCorner() {
    Layout l;
    auto a = l.node(0, 0, 100, 60), b = l.node(200, 200, 100, 60);
    // Both ends are on the same shape, so the route has to lead around its corner and back.
    l.connect(l.port(a, R), l.port(a, U));
    l.connect(l.port(a, D, 0.0), l.port(b, L, 0.0));  // ports on corners
    l.connect(l.port(b, R, 1.0), l.port(a, U, 1.0));
    return l;
}

// Ports take the same fractions in the same order on both nodes, so the routes can nest beside
// each other without crossing.
Layout parallelEdges() {
    Layout l;
    auto a = l.node(0, 0, 100, 100), b = l.node(300, 200, 100, 100);
    for (double f : {0.2, 0.4, 0.6, 0.8}) l.connect(l.port(a, R, f), l.port(b, L, f));
    for (double f : {0.25, 0.75}) l.connect(l.port(a, D, f), l.port(b, U, f));
    return l;
}

// All three connectors leave a at the same point, and the first two are equal from end to end. The
// third has a free straight line at y 20.
Layout sharedPorts() {
    Layout l;
    auto a = l.node(0, 0, 100, 40), b = l.node(300, 150, 100, 40), c = l.node(300, 0, 100, 40);
    l.connect(l.port(a, R), l.port(b, L));
    l.connect(l.port(a, R), l.port(b, L));
    l.connect(l.port(a, R), l.port(c, L));
    return l;
}

Layout bus() {
    Layout l;
    std::vector<std::size_t> left, right;
    for (int i = 0; i < 5; ++i) left.push_back(l.node(0, i * 80, 100, 40));
    for (int i = 0; i < 5; ++i) right.push_back(l.node(400, i * 80 + 200, 100, 40));
    // The right-hand index runs backwards, so the order of the ports is reversed from one column
    // to the other and the routes cannot all run side by side.
    for (int i = 0; i < 5; ++i) l.connect(l.port(left[i], R), l.port(right[4 - i], L));
    return l;
}

// Nodes of 100 x 60 stand at steps of 200 and 150 with a shift of up to 29, so neighbours keep at
// least 200 - 29 - 100 = 71 across and 150 - 29 - 60 = 61 down, and no two overlap.
Layout randomGrid(unsigned seed) {
    Layout l;
    std::mt19937 random(seed);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            l.node(column * 200 + static_cast<double>(random() % 30), row * 150 + static_cast<double>(random() % 30),
                   100, 60);
        }
    }
    PortDirection const sides[] = {U, D, L, R};
    // One entry per node, side and slot: node 2, side 3, slot 5 is entry (2 * 4 + 3) * 8 + 5 = 93.
    // Slots run from 1 to 7, so slot / 8 stays off the corners, and a taken slot is not given out
    // again, so these layouts share no ports.
    std::vector<int> used(25 * 4 * 8, 0);
    for (int e = 0; e < 30; ++e) {
        std::size_t const a = random() % 25, b = random() % 25;
        // Pairs that hit the same node are skipped, so a grid can have fewer than 30 connectors.
        if (a == b) continue;
        auto pick = [&](std::size_t n) {
            // Draws again until a free slot turns up. A node has 4 * 7 = 28 of them, which bounds
            // how many connectors the loop can serve.
            for (;;) {
                int const side = static_cast<int>(random() % 4), slot = static_cast<int>(random() % 7) + 1;
                int& u = used[(n * 4 + static_cast<std::size_t>(side)) * 8 + static_cast<std::size_t>(slot)];
                if (u) continue;
                u = 1;
                return l.port(n, sides[side], slot / 8.0);
            }
        };
        // Picked in a statement of its own: as two arguments of connect, the picks could run in
        // either order, and the order decides which random numbers each end gets.
        ConnectorEnd const from = pick(a);
        l.connect(from, pick(b));
    }
    return l;
}

// Shapes closer than twice the buffer: routes must squeeze through the narrow gaps.
Layout closeNeighbours() {
    // The gaps are 10 wide, x 100 to 110 and y 40 to 50, so no line through them can stay 8 away
    // from the shapes on both sides.
    Layout l;
    auto a = l.node(0, 0, 100, 40), b = l.node(110, 0, 100, 40), c = l.node(0, 50, 100, 40),
         d = l.node(110, 50, 100, 40);
    l.connect(l.port(a, R), l.port(b, L));
    l.connect(l.port(a, D), l.port(d, U));
    l.connect(l.port(c, R, 0.25), l.port(b, D, 0.75));
    l.connect(l.port(d, L, 0.75), l.port(a, L));
    return l;
}

TEST(OrthogonalRouter, RoutesOfEveryLayoutAreGeometricallySound) {
    struct Case {
        char const* name;
        Layout layout;
    };
    Case const cases[] = {
        {"facing", facing()},
        {"offset rows", offsetRows()},
        {"obstacle between", obstacleBetween()},
        {"target behind source", targetBehindSource()},
        {"self loop and corner ports", selfLoopAndCorner()},
        {"parallel edges", parallelEdges()},
        {"shared ports", sharedPorts()},
        {"bus", bus()},
        {"random grid 1", randomGrid(1)},
        {"random grid 2", randomGrid(2)},
        {"random grid 3", randomGrid(3)},
        {"close neighbours", closeNeighbours()},
    };
    for (Case const& c : cases) {
        auto const routes = OrthogonalRouter(c.layout.shapes).route(c.layout.connectors, kNever);
        // Comparing with an empty text makes a failure print what checkRoutes objected to, next to
        // the layout's name.
        EXPECT_EQ(checkRoutes(c.layout.shapes, c.layout.connectors, routes), "") << c.name;
    }
}

TEST(OrthogonalRouter, RandomGridsOfManySeedsStaySound) {
    for (unsigned seed = 10; seed < 60; ++seed) {
        Layout const l = randomGrid(seed);
        auto const routes = OrthogonalRouter(l.shapes).route(l.connectors, kNever);
        EXPECT_EQ(checkRoutes(l.shapes, l.connectors, routes), "") << "seed " << seed;
    }
}

// The graph view's kind of layout: a grid of nodes with four ports on each side, twice as
// many edges as nodes between random nodes, ports shared by several edges.
Layout graphView(unsigned seed, int nodes) {
    // Nodes of 160 x 56 stand at steps of 280 and 130 with shifts of up to 39 and 29, which leaves
    // at least 81 across and 45 down between them.
    Layout l;
    std::mt19937 random(seed);
    int const columns = 8;
    for (int i = 0; i < nodes; ++i) {
        l.node((i % columns) * 280 + static_cast<double>(random() % 40),
               (i / columns) * 130 + static_cast<double>(random() % 30), 160, 56);
    }
    for (int e = 0; e < 2 * nodes; ++e) {
        std::size_t const a = random() % static_cast<unsigned>(nodes);
        // The added offset runs from 1 to nodes - 1, so b differs from a without a second draw.
        // With 64 nodes, a = 63 and a draw of 0 give (63 + 1) % 64 = 0.
        std::size_t const b = (a + 1 + random() % static_cast<unsigned>(nodes - 1)) % static_cast<std::size_t>(nodes);
        double const slot = (1 + static_cast<double>(random() % 4)) / 5;
        // Every fifth connector runs from a lower side to an upper one, the others from right to
        // left.
        if (e % 5 == 4)
            l.connect(l.port(a, D, slot), l.port(b, U, slot));
        else
            l.connect(l.port(a, R, slot), l.port(b, L, slot));
    }
    return l;
}

TEST(OrthogonalRouter, GraphViewLayoutsStaySound) {
    for (unsigned seed = 1; seed <= 36; ++seed) {
        // Seeds 31 to 36 use 150 nodes and so 300 connectors, the others 64 nodes and 128.
        Layout const l = graphView(seed, seed > 30 ? 150 : 64);
        auto const routes = OrthogonalRouter(l.shapes).route(l.connectors, kNever);
        EXPECT_EQ(checkRoutes(l.shapes, l.connectors, routes), "") << "seed " << seed;
    }
}

TEST(OrthogonalRouter, FacingPortsOnAFreeLineAreJoinedStraight) {
    Layout const l = facing();
    auto const routes = OrthogonalRouter(l.shapes).route(l.connectors, kNever);
    ASSERT_EQ(routes.size(), 1u);
    ASSERT_EQ(routes[0].size(), 2u);
    EXPECT_EQ(routes[0][0].x, 100);
    EXPECT_EQ(routes[0][1].x, 200);
}

TEST(OrthogonalRouter, AnOffsetTargetTakesTheFewestBends) {
    Layout const l = offsetRows();
    auto const routes = OrthogonalRouter(l.shapes).route(l.connectors, kNever);
    // Right to left across a free gap: out, down, in (three segments, four points).
    EXPECT_EQ(routes[0].size(), 4u);
}

TEST(OrthogonalRouter, RoutesKeepTheBufferFromShapesTheyPass) {
    Layout const l = obstacleBetween();
    auto const routes = OrthogonalRouter(l.shapes).route(l.connectors, kNever);
    // The wall is the second node obstacleBetween() adds, hence index 1.
    RoutingRect const wall = l.shapes[1];
    for (RoutePoint const& p : routes[0]) {
        // The comparisons are strict, so a point exactly 8 from the wall passes. Only the route's
        // points are tested here, not the segments between them.
        bool const nearWall =
            p.x > wall.left - 8 && p.x < wall.right + 8 && p.y > wall.top - 8 && p.y < wall.bottom + 8;
        EXPECT_FALSE(nearWall) << p.x << "," << p.y;
    }
}

TEST(OrthogonalRouter, AStopTestThatTurnsTrueStopsTheRouting) {
    Layout const l = randomGrid(4);
    int calls = 0;
    // The stop test turns true on its fourth call. The routing then ends by an exception, so no
    // partly finished routes are returned.
    EXPECT_THROW(OrthogonalRouter(l.shapes).route(l.connectors, [&] { return ++calls > 3; }), RoutingStopped);
}

TEST(OrthogonalRouter, AConnectorBoxedInStillGetsAnOrthogonalRoute) {
    Layout l;
    // The shapes around a form a closed ring 5 away from it, less than the buffer of 8. A route
    // out must break a rule, so checkRoutes is not used here; the test asks only for the x of both
    // ends and for horizontal or vertical segments.
    auto a = l.node(100, 100, 40, 40);
    // Four shapes touching a's buffer zone on every side leave no free line out.
    l.node(0, 0, 240, 95);
    l.node(0, 145, 240, 95);
    l.node(0, 95, 95, 50);
    l.node(145, 95, 95, 50);
    auto b = l.node(400, 100, 40, 40);
    l.connect(l.port(a, R), l.port(b, L));
    auto const routes = OrthogonalRouter(l.shapes).route(l.connectors, kNever);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].front().x, 140);
    EXPECT_EQ(routes[0].back().x, 400);
    for (std::size_t k = 0; k + 1 < routes[0].size(); ++k) {
        EXPECT_TRUE(routes[0][k].x == routes[0][k + 1].x || routes[0][k].y == routes[0][k + 1].y);
    }
}

}  // namespace
}  // namespace xq::torvan
