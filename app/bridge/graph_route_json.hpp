// The graph view's routing request and reply as JSON texts, around OrthogonalRouter.
//
//     std::string reply = routeGraphJson(R"({"id":5,"nodes":[],"edges":[]})", [] { return false; });
//     // {"id":5,"routes":[]}
//
// Request {"id", "nodes":[{"x","y","width","height","ports":[{"id","x","y","direction"}]}],
// "edges":[{"source","target","sourcePort","targetPort"}]}: nodes by index, port ids local to
// their node, port positions relative to the node's top-left corner on the side their
// direction names (1 top, 2 bottom, 4 left, 8 right). Reply {"id":..,"routes":[[{"x":..,"y":..},
// ...],...]} with one route per edge in request order, coordinates written like "%.17g" in
// every locale; or {"id":..,"error":"<sentence>"}; a text that is no request at all gives
// {"id":0,"error":"Invalid routing request"}.
//
// Pure and thread-safe; never throws for bad input. Runs on the graph router's worker.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace xq::torvan {

inline constexpr std::size_t kMaxRoutingNodes = 10000;
inline constexpr std::size_t kMaxRoutingEdges = 50000;
inline constexpr std::size_t kMaxRoutingPortsPerNode = 64;
inline constexpr unsigned long kMaxRoutingIdentifier = 1000000;
inline constexpr double kMaxRoutingCoordinate = 10000000;
inline constexpr std::chrono::seconds kRoutingTimeout{15};

// cancelled is asked per node, before and after routing the edges and often while routing;
// once it or the time limit says stop, the reply is "Routing cancelled or timed out".
std::string routeGraphJson(std::string const& request, std::function<bool()> const& cancelled);
std::string routeGraphJson(std::string const& request, std::function<bool()> const& cancelled,
                           std::chrono::steady_clock::duration timeout);

// A coordinate as "%.17g" writes it, independent of the locale.
std::string formatRoutingCoordinate(double value);

}  // namespace xq::torvan
