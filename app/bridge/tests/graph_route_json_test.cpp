/*
 * Feeds JSON request texts to routeGraphJson and compares the reply texts, from unreadable input
 * through routes to limits, cancellation and locale. Most tests go through route(), whose stop
 * test is never true, so that the request alone decides the reply. Expected replies are mostly
 * whole strings, which fixes member order and number format as well as values. Where the path is
 * left to the router, the reply is parsed and its geometry checked instead.
 */
#include "bridge/graph_route_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <locale>
#include <vector>

#include "datatype/json_document.hpp"

namespace xq::torvan {
namespace {

auto const kNever = [] { return false; };

std::string route(std::string const& request) { return routeGraphJson(request, kNever); }

// Two nodes of 100 x 40, the first at (0,0), the second at (200,0), facing ports with id 1.
std::string const kTwoNodes =
    R"("nodes":[{"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":100,"y":20,"direction":8}]},)"
    R"({"x":200,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":0,"y":20,"direction":4}]}])";

// Wraps node objects in a request with id 3 and no edges, so that an accepted request answers with
// an empty routes list and a refused one with its error under id 3. The members are spliced in as
// they are, so several objects joined by commas work too.
std::string node(std::string const& members) { return R"({"id":3,"nodes":[)" + members + R"(],"edges":[]})"; }

TEST(GraphRouteJson, EmptyGraphGivesNoRoutes) {
    EXPECT_EQ(route(R"({"id":5,"nodes":[],"edges":[]})"), R"({"id":5,"routes":[]})");
    // This id is 2^64 - 1, the largest unsigned 64-bit value. It must come back digit for digit,
    // which a detour through double would spoil by rounding it up to 2^64.
    EXPECT_EQ(route(R"({"id":18446744073709551615,"nodes":[],"edges":[]})"),
              R"({"id":18446744073709551615,"routes":[]})");
}

// Without a usable id the reply falls back to id 0. Negative, fractional and quoted ids are
// refused, and so is 1e3, although its value is whole. The last text is 2^64, one above the
// largest value that fits.
TEST(GraphRouteJson, TextsThatAreNoRequestGiveIdZero) {
    for (char const* text :
         {"", "not json", "[1]", R"({"nodes":[],"edges":[]})", R"({"id":-1,"nodes":[],"edges":[]})",
          R"({"id":2.5,"nodes":[],"edges":[]})", R"({"id":"5","nodes":[],"edges":[]})",
          R"({"id":1e3,"nodes":[],"edges":[]})", R"({"id":18446744073709551616,"nodes":[],"edges":[]})"}) {
        EXPECT_EQ(route(text), R"({"id":0,"error":"Invalid routing request"})") << text;
    }
}

TEST(GraphRouteJson, StraightRouteIsWrittenExactly) {
    std::string const request =
        R"({"id":1,)" + kTwoNodes + R"(,"edges":[{"source":0,"target":1,"sourcePort":1,"targetPort":1}]})";
    // The second port lies at 200 + 0 = 200 and both ports at y 20, so the line is straight and
    // the route holds just its two ends.
    EXPECT_EQ(route(request), R"({"id":1,"routes":[[{"x":100,"y":20},{"x":200,"y":20}]]})");
}

TEST(GraphRouteJson, RoutesRunBetweenTheirPortsInEdgeOrder) {
    // Ports are relative to their node; the routes' ends are absolute.
    std::string const request =
        R"({"id":7,"nodes":[{"x":10,"y":20,"width":80,"height":40,"ports":[{"id":1,"x":80,"y":10,"direction":8},)"
        R"({"id":2,"x":40,"y":40,"direction":2},{"id":3,"x":40,"y":0,"direction":1}]},)"
        R"({"x":160,"y":-20,"width":40,"height":200,"ports":[]},)"
        R"({"x":300,"y":100,"width":80,"height":40,"ports":[{"id":1,"x":0,"y":20,"direction":4},)"
        R"({"id":2,"x":40,"y":0,"direction":1},{"id":3,"x":80,"y":40,"direction":8}]}],)"
        R"("edges":[{"source":0,"target":2,"sourcePort":1,"targetPort":1},{"source":2,"target":0,"sourcePort":3,"targetPort":3},)"
        R"({"source":0,"target":2,"sourcePort":2,"targetPort":2}]})";
    std::string const reply = route(request);
    json::Document const document(reply);
    unsigned long id = 0;
    ASSERT_TRUE(document.root().field("id").unsignedInteger(id)) << reply;
    EXPECT_EQ(id, 7u);
    std::vector<json::Value> const routes = document.root().field("routes").elements();
    // Asserted rather than expected, because the loop below uses r as an index into the three rows
    // of expected.
    ASSERT_EQ(routes.size(), 3u) << reply;
    struct Ends {
        double x0, y0, x1, y1;
    };
    // Each end is node origin plus port offset. Edge 0 leaves node 0 at (10 + 80, 20 + 10) = (90,
    // 30) and enters node 2 at (300 + 0, 100 + 20) = (300, 120). Edge 1 runs from node 2 back to
    // node 0, so its row starts on the right.
    Ends const expected[] = {{90, 30, 300, 120}, {380, 140, 50, 20}, {50, 60, 340, 100}};
    for (std::size_t r = 0; r < routes.size(); ++r) {
        std::vector<json::Value> const points = routes[r].elements();
        // Also keeps front() and back() valid, which they would not be for an empty route.
        ASSERT_GE(points.size(), 2u);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        points.front().field("x").number(x0);
        points.front().field("y").number(y0);
        points.back().field("x").number(x1);
        points.back().field("y").number(y1);
        // Comparing doubles exactly is fine here, since the ends are sums of small whole numbers,
        // which a double holds without rounding.
        EXPECT_EQ(x0, expected[r].x0) << r;
        EXPECT_EQ(y0, expected[r].y0) << r;
        EXPECT_EQ(x1, expected[r].x1) << r;
        EXPECT_EQ(y1, expected[r].y1) << r;
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            double ax = 0, ay = 0, bx = 0, by = 0;
            points[k].field("x").number(ax);
            points[k].field("y").number(ay);
            points[k + 1].field("x").number(bx);
            points[k + 1].field("y").number(by);
            // A segment must keep its x or its y, so it is vertical or horizontal; a repeated
            // point passes as well.
            EXPECT_TRUE(ax == bx || ay == by) << reply;
            // The wall (node 1) spans x 160..200 and y -20..180: no segment crosses it.
            bool const crossesWall =
                std::min(ax, bx) < 200 && std::max(ax, bx) > 160 && std::min(ay, by) < 180 && std::max(ay, by) > -20;
            // The comparisons are strict, so a segment that only touches the wall's border passes:
            // along x = 160 the test max(ax, bx) > 160 is false.
            EXPECT_FALSE(crossesWall) << reply;
        }
    }
}

TEST(GraphRouteJson, MalformedRequestsAreAnsweredWithTheirError) {
    std::string const port8 =
        R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":100,"y":20,"direction":8}]})";
    // A null error marks a request that must be accepted. Such rows stand beside refused ones to
    // fix a limit from its other side.
    struct Case {
        std::string request;
        char const* error;
    };
    // Some limits the rows fix: x may be -10000000 but not 10000001. A port must lie on the side
    // its direction names, so on a node 100 wide direction 8 takes x 100 and refuses 99. Port ids
    // may repeat between nodes but not within one, and two nodes may cover the same place. Port id
    // 0 and port id 1000001 are both refused, with different errors. Target 2 is one past the last
    // index of two nodes.
    Case const cases[] = {
        {R"({"id":3,"nodes":{},"edges":[]})", "Routing snapshot exceeds limits"},
        {R"({"id":3,"nodes":[],"edges":{}})", "Routing snapshot exceeds limits"},
        {R"({"id":3,"nodes":[]})", "Routing snapshot exceeds limits"},
        {node(R"({"x":0,"y":0,"width":0,"height":40,"ports":[]})"), "Invalid routing rectangle"},
        {node(R"({"x":0,"y":0,"width":10,"height":-1,"ports":[]})"), "Invalid routing rectangle"},
        {node(R"({"x":10000001,"y":0,"width":10,"height":10,"ports":[]})"), "Invalid routing coordinate"},
        {node(R"({"x":-10000000,"y":0,"width":10,"height":10,"ports":[]})"), nullptr},
        {node(R"({"x":Infinity,"y":0,"width":10,"height":10,"ports":[]})"), "Invalid routing coordinate"},
        {node(R"({"x":NaN,"y":0,"width":10,"height":10,"ports":[]})"), "Invalid routing coordinate"},
        {node(R"({"x":"1","y":0,"width":10,"height":10,"ports":[]})"), "Invalid routing coordinate"},
        {node(R"({"y":0,"width":10,"height":10,"ports":[]})"), "Invalid routing coordinate"},
        {node(R"({"x":0,"y":0,"width":10,"height":10})"), "Invalid routing ports"},
        {node(R"({"x":0,"y":0,"width":10,"height":10,"ports":{}})"), "Invalid routing ports"},
        {node(port8), nullptr},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":99,"y":20,"direction":8}]})"),
         "Invalid routing port"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":100,"y":20,"direction":3}]})"),
         "Invalid routing port"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":100,"y":41,"direction":8}]})"),
         "Invalid routing port"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":0,"x":100,"y":20,"direction":8}]})"),
         "Invalid routing port"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1000001,"x":100,"y":20,"direction":8}]})"),
         "Invalid routing identifier"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1.5,"x":100,"y":20,"direction":8}]})"),
         "Invalid routing identifier"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":100,"y":20}]})"),
         "Invalid routing identifier"},
        {node(R"({"x":0,"y":0,"width":100,"height":40,"ports":[{"id":1,"x":100,"y":20,"direction":8},)"
              R"({"id":1,"x":0,"y":20,"direction":4}]})"),
         "Invalid routing port"},
        {node(port8 + "," + port8), nullptr},
        {R"({"id":3,)" + kTwoNodes + R"(,"edges":[{"source":0,"target":2,"sourcePort":1,"targetPort":1}]})",
         "Missing routing node"},
        {R"({"id":3,)" + kTwoNodes + R"(,"edges":[{"source":0,"target":1,"sourcePort":1,"targetPort":2}]})",
         "Missing routing port"},
        {R"({"id":3,)" + kTwoNodes + R"(,"edges":[{"source":0,"target":-1,"sourcePort":1,"targetPort":1}]})",
         "Invalid routing identifier"},
        {R"({"id":3,)" + kTwoNodes + R"(,"edges":[{"source":0,"target":1,"sourcePort":1}]})",
         "Invalid routing identifier"},
    };
    for (Case const& c : cases) {
        std::string const reply = route(c.request);
        if (c.error) {
            // The id must be 3 here and not 0: once the id could be read, a later error is
            // reported under it.
            EXPECT_EQ(reply, std::string(R"({"id":3,"error":")") + c.error + "\"}") << c.request;
        } else {
            EXPECT_EQ(reply, R"({"id":3,"routes":[]})") << c.request;
        }
    }
}

TEST(GraphRouteJson, NodeCountLimitIsTenThousand) {
    // Builds a row of nodes 10 wide at steps of 20, so neighbours stay 10 apart and do not
    // overlap: node 2 spans x 40 to 50. With no edges an accepted graph answers with an empty
    // list, so the node count alone decides between the two replies.
    auto graph = [](int nodes) {
        std::string text = R"({"id":7,"nodes":[)";
        for (int i = 0; i < nodes; ++i) {
            if (i) text += ',';
            text += R"({"x":)" + std::to_string(i * 20) + R"(,"y":0,"width":10,"height":10,"ports":[]})";
        }
        return text + R"(],"edges":[]})";
    };
    EXPECT_EQ(route(graph(10000)), R"({"id":7,"routes":[]})");
    EXPECT_EQ(route(graph(10001)), R"({"id":7,"error":"Routing snapshot exceeds limits"})");
}

TEST(GraphRouteJson, CancellationAndTheDeadlineAnswerWithTheRequestsId) {
    std::string const request =
        R"({"id":9,)" + kTwoNodes + R"(,"edges":[{"source":0,"target":1,"sourcePort":1,"targetPort":1}]})";
    // The stop test is true from its first call, so the request ends before any route is given.
    EXPECT_EQ(routeGraphJson(request, [] { return true; }), R"({"id":9,"error":"Routing cancelled or timed out"})");
    // The third argument is the time allowed. As kNever does not stop the routing, this error can
    // come only from the zero seconds.
    EXPECT_EQ(routeGraphJson(request, kNever, std::chrono::seconds(0)),
              R"({"id":9,"error":"Routing cancelled or timed out"})");
    // A cancellation that comes only while the edges are routed.
    int tests = 0;
    // The first three calls return false and the fourth returns true, so the routing gets past its
    // early stop tests before it ends. The reply then holds the error alone and no partial routes.
    EXPECT_EQ(routeGraphJson(request, [&] { return ++tests > 3; }),
              R"({"id":9,"error":"Routing cancelled or timed out"})");
}

// Seventeen significant digits let a double be read back unchanged, at the price of 0.1 showing
// its rounding. Trailing zeros are dropped, so 10 stays short, and an exponent appears once it is
// below -4 or at least 17, as for 1e-7 and 1e21.
TEST(GraphRouteJson, CoordinatesAreWrittenLikePrintfG17) {
    EXPECT_EQ(formatRoutingCoordinate(0.1), "0.10000000000000001");
    EXPECT_EQ(formatRoutingCoordinate(10), "10");
    EXPECT_EQ(formatRoutingCoordinate(-2.5), "-2.5");
    EXPECT_EQ(formatRoutingCoordinate(1e21), "1e+21");
    EXPECT_EQ(formatRoutingCoordinate(1e-7), "9.9999999999999995e-08");
}

TEST(GraphRouteJson, AGermanLocaleKeepsDecimalPoints) {
    // A null locale only asks for the current name. The name is copied into a string because later
    // setlocale calls may overwrite the returned storage.
    std::string const previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so the test can be skipped here without restoring
    // anything.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // The C++ global locale is switched as well as the C one, so that stream output and
    // printf-style output would both write a decimal comma. The call returns the locale it
    // replaces.
    std::locale const previousGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
    std::string const request =
        R"({"id":2,"nodes":[{"x":0.25,"y":0.5,"width":100.5,"height":40,"ports":[{"id":1,"x":100.5,"y":20.25,"direction":8}]},)"
        R"({"x":300.75,"y":100.125,"width":100,"height":40,"ports":[{"id":1,"x":0,"y":20,"direction":4}]}],)"
        R"("edges":[{"source":0,"target":1,"sourcePort":1,"targetPort":1}]})";
    std::string const reply = route(request);
    // Both locales are put back before the checks, so that parsing and later tests in this process
    // do not run under the German one. Setting a named global C++ locale also sets the C locale,
    // so setlocale comes second and has the last word.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(reply.find(','), reply.find(",\"routes\""));  // the only commas separate members
    // The source port lies at (0.25 + 100.5, 0.5 + 20.25) = (100.75, 20.75). These fractions are
    // exact in binary, so seventeen digits print them short.
    EXPECT_NE(reply.find("{\"x\":100.75,\"y\":20.75}"), std::string::npos) << reply;
    json::Document const parsed(reply);
    EXPECT_TRUE(parsed.root().isObject()) << reply;
}

}  // namespace
}  // namespace xq::torvan
