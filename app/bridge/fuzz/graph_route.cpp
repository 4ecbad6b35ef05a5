// Fuzz target for the graph router's request reading: any text must come back as a reply
// ({"id":..,"routes":..} or {"id":..,"error":..}) without crashing, hanging or throwing.
// Routing itself runs too for the requests that get that far; the stop test ends it after a
// bounded number of questions so that one input cannot take the whole run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/graph_route_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const request(reinterpret_cast<char const*>(data), size);
    int questions = 0;
    std::string const reply = xq::torvan::routeGraphJson(request, [&questions] { return ++questions > 20000; });
    if (reply.rfind("{\"id\":", 0) != 0 || reply.back() != '}') std::abort();
    if (reply.find("\"routes\":[") == std::string::npos && reply.find("\"error\":\"") == std::string::npos)
        std::abort();
    return 0;
}
