// Operation requests as the web application and MCP tools send them: any JSON text, parsed and
// decoded. Every failure must be an exception the bridge can answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "requests/operation_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto const request = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (request.is_discarded()) return 0;
    try {
        (void)xq::torvan::OperationRequest::decode(request);
    } catch (std::exception const&) {
        // the bridge answers BadDecodingError
    }
    return 0;
}
