// Node-id texts as users and servers write them ("ns=2;s=Tank", "nsu=urn:x;i=5", "i=85"):
// parsed or refused with an exception, never a crash; a parsed id prints to a text that
// parses back to the same id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <xq/types/expanded_node_id.hpp>
#include <xq/types/node_id.hpp>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        xq::NodeId const id(text);
        std::string const printed = id.toString().toStdString();
        if (xq::NodeId(printed) != id) {
            std::fprintf(stderr, "printed node id reads back differently: %s\n", printed.c_str());
            std::abort();
        }
    } catch (std::runtime_error const&) {
        // refused
    }
    try {
        (void)xq::ExpandedNodeId(text);
    } catch (std::runtime_error const&) {
        // refused
    }
    return 0;
}
