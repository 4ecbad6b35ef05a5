/*
 * Answers a JSON routing request with a JSON reply. routeGraphJson reads the id first, then
 * routeRequest checks the nodes, resolves each edge to two connector ends and hands them to
 * OrthogonalRouter. Refusals travel as exceptions to routeGraphJson, which turns them into an
 * error reply under the id already read. One stop test, made of the caller's cancellation and a
 * deadline, is passed down through all the steps.
 */
#include "graph_route_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "bridge/orthogonal_router.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"

namespace xq::torvan {
namespace {

constexpr char kInvalidRequest[] = "{\"id\":0,\"error\":\"Invalid routing request\"}";
constexpr char kStopped[] = "Routing cancelled or timed out";

// A request that cannot be routed; its message is the reply's error text.
class RoutingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSON unsigned integer written as plain digits: "2.5", "-1", "1e3" and "0x10" are not.
bool readUnsigned(json::Value const& value, unsigned long& out) {
    json::Token const* token = value.token();
    if (!token || token->type != json::TokenType::Number) return false;
    std::string const text = value.raw();
    for (char const c : text) {
        if (c < '0' || c > '9') return false;
    }
    return value.unsignedInteger(out);
}

// Reads port ids, directions and the node indexes of edges alike. 1000000 is accepted, 1000001 is
// refused.
unsigned long identifier(json::Value const& value) {
    unsigned long out = 0;
    if (!readUnsigned(value, out) || out > kMaxRoutingIdentifier) throw RoutingRefused("Invalid routing identifier");
    return out;
}

double coordinate(json::Value const& value) {
    double out = 0;
    json::Token const* token = value.token();
    // The finite test is needed beside the range test, because a NaN compares false with every
    // limit and would pass.
    if (!token || token->type != json::TokenType::Number || !value.number(out) || !std::isfinite(out) ||
        std::abs(out) > kMaxRoutingCoordinate) {
        throw RoutingRefused("Invalid routing coordinate");
    }
    return out;
}

struct ParsedNode {
    RoutingRect rect;
    std::vector<std::pair<unsigned long, ConnectorEnd>> ports;  // by id, in request order

    ConnectorEnd const* port(unsigned long id) const {
        for (auto const& [portId, end] : ports) {
            if (portId == id) return &end;
        }
        return nullptr;
    }
};

ParsedNode readNode(json::Value const& node, std::size_t index) {
    ParsedNode parsed;
    double const x = coordinate(node.field("x"));
    double const y = coordinate(node.field("y"));
    double const width = coordinate(node.field("width"));
    double const height = coordinate(node.field("height"));
    if (!(width > 0) || !(height > 0)) throw RoutingRefused("Invalid routing rectangle");
    // Stored as left, top, right, bottom. Only the inputs are limited, so an edge may lie at up to
    // twice kMaxRoutingCoordinate.
    parsed.rect = {x, y, x + width, y + height};

    json::Value const ports = node.field("ports");
    if (!ports.isArray()) throw RoutingRefused("Invalid routing ports");
    std::vector<json::Value> const elements = ports.elements();
    if (elements.size() > kMaxRoutingPortsPerNode) throw RoutingRefused("Invalid routing ports");
    for (json::Value const& port : elements) {
        unsigned long const id = identifier(port.field("id"));
        unsigned long const direction = identifier(port.field("direction"));
        double const px = coordinate(port.field("x"));
        double const py = coordinate(port.field("y"));
        bool const inside = px >= 0 && px <= width && py >= 0 && py <= height;
        // The comparison is exact: on a node 120 wide, a port with direction 8 needs x 120, and
        // 119.999 is refused. A corner fits either of its sides. Other directions, such as 3,
        // match nothing, so the cast below sees only 1, 2, 4 or 8.
        bool const onSide = (direction == 1 && py == 0) || (direction == 2 && py == height) ||
                            (direction == 4 && px == 0) || (direction == 8 && px == width);
        if (id == 0 || parsed.port(id) || !inside || !onSide) throw RoutingRefused("Invalid routing port");
        // Makes the position absolute: x 30 in a node at 100 becomes 130. The index ties the end
        // to its node's rectangle.
        parsed.ports.emplace_back(id, ConnectorEnd{index, {x + px, y + py}, static_cast<PortDirection>(direction)});
    }
    return parsed;
}

// Seventeen significant digits let a double be read back unchanged; 0.1 becomes
// 0.10000000000000001. to_chars ignores the locale, so the decimal separator is always a point.
void appendNumber(std::string& out, double value) {
    char buffer[32];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, error == std::errc() ? end : buffer);
}

std::vector<std::vector<RoutePoint>> routeRequest(json::Value const& root, std::function<bool()> const& stop) {
    json::Value const nodes = root.field("nodes");
    json::Value const edges = root.field("edges");
    if (!nodes.isArray() || !edges.isArray()) throw RoutingRefused("Routing snapshot exceeds limits");
    std::vector<json::Value> const nodeValues = nodes.elements();
    std::vector<json::Value> const edgeValues = edges.elements();
    if (nodeValues.size() > kMaxRoutingNodes || edgeValues.size() > kMaxRoutingEdges) {
        throw RoutingRefused("Routing snapshot exceeds limits");
    }

    std::vector<ParsedNode> parsed;
    parsed.reserve(nodeValues.size());
    for (std::size_t i = 0; i < nodeValues.size(); ++i) {
        if (stop()) throw RoutingRefused(kStopped);
        parsed.push_back(readNode(nodeValues[i], i));
    }

    std::vector<std::vector<RoutePoint>> routes;
    // Without edges the router is not run and the routes stay empty, but the nodes have been
    // checked all the same.
    if (!edgeValues.empty()) {
        if (stop()) throw RoutingRefused(kStopped);
        std::vector<ConnectorSpec> connectors;
        connectors.reserve(edgeValues.size());
        for (json::Value const& edge : edgeValues) {
            unsigned long const source = identifier(edge.field("source"));
            unsigned long const target = identifier(edge.field("target"));
            // Source and target are positions in the node array, so this test must come before
            // they index parsed.
            if (source >= parsed.size() || target >= parsed.size()) throw RoutingRefused("Missing routing node");
            // The pointers refer into parsed, which no longer grows at this point; the ends are
            // copied into the connector below.
            ConnectorEnd const* from = parsed[source].port(identifier(edge.field("sourcePort")));
            ConnectorEnd const* to = parsed[target].port(identifier(edge.field("targetPort")));
            if (!from || !to) throw RoutingRefused("Missing routing port");
            connectors.push_back({*from, *to});
        }
        // Keeps the node order, so the index stored in each connector end also fits this list.
        std::vector<RoutingRect> shapes;
        shapes.reserve(parsed.size());
        for (ParsedNode const& node : parsed) shapes.push_back(node.rect);
        try {
            routes = OrthogonalRouter(std::move(shapes)).route(connectors, stop);
        } catch (RoutingStopped const&) {
            throw RoutingRefused(kStopped);
        }
        // A stop that comes in after the router's last question still discards the finished
        // routes.
        if (stop()) throw RoutingRefused(kStopped);
    }

    return routes;
}

}  // namespace

std::string formatRoutingCoordinate(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

std::string routeGraphJson(std::string const& request, std::function<bool()> const& cancelled) {
    return routeGraphJson(request, cancelled, kRoutingTimeout);
}

std::string routeGraphJson(std::string const& request, std::function<bool()> const& cancelled,
                           std::chrono::steady_clock::duration timeout) {
    using namespace json::literals;
    // Set once the id is readable. It tells the handler below whether a failure can be answered
    // under the caller's id or only with the fixed id 0 reply.
    std::optional<unsigned long> answering;
    try {
        json::Document const document(request);
        json::Value const root = document.root();
        unsigned long id = 0;
        if (!root.isObject() || !readUnsigned(root.field("id"), id)) return kInvalidRequest;
        answering = id;
        json::Writer reply;
        reply.beginObject();
        reply.key("id"_key);
        reply.number(id);
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        // The steady clock keeps the limit unaffected by changes to the system time. With a
        // timeout of zero the first question already says stop.
        auto const stop = [&] { return cancelled() || std::chrono::steady_clock::now() >= deadline; };
        // Routing finishes before "routes" is written. If it throws, the half-written reply is
        // abandoned and the handler starts a new one.
        std::vector<std::vector<RoutePoint>> const routes = routeRequest(root, stop);
        reply.key("routes"_key);
        reply.beginArray();
        for (auto const& route : routes) {
            reply.beginArray();
            for (RoutePoint const& point : route) {
                reply.beginObject();
                reply.key("x"_key);
                // Written raw so that the formatted digits stand as a JSON number, not as a
                // string.
                reply.raw(formatRoutingCoordinate(point.x));
                reply.key("y"_key);
                reply.raw(formatRoutingCoordinate(point.y));
                reply.endObject();
            }
            reply.endArray();
        }
        reply.endArray();
        reply.endObject();
        return reply.take();
    } catch (std::exception const& e) {
        // Catches every standard exception, not just refusals, and what() becomes the error text
        // the page receives.
        if (!answering) return kInvalidRequest;
        json::Writer refusal;
        refusal.beginObject();
        refusal.key("id"_key);
        refusal.number(*answering);
        refusal.key("error"_key);
        refusal.string(e.what());
        refusal.endObject();
        return refusal.take();
    }
}

}  // namespace xq::torvan
