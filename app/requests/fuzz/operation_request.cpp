// Operation requests as the web application and MCP tools send them: any JSON text, parsed and
// decoded. Every failure must be an exception the bridge can answer, never a crash; and the
// bridge's decode straight from the text (which reads plain requests without a tree) must give
// what decoding the parsed tree gives: the same record, or a failure for both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "requests/operation_request.hpp"

namespace {

template <typename Decode>
std::optional<xq::torvan::OperationRequest> outcome(Decode&& decode) {
    try {
        return decode();
    } catch (std::exception const&) {
        return std::nullopt;  // the bridge answers BadDecodingError
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const request = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    std::optional<xq::torvan::OperationRequest> tree;
    if (!request.is_discarded()) tree = outcome([&] { return xq::torvan::OperationRequest::decode(request); });
    auto const fromText = outcome([&] { return xq::torvan::OperationRequest::decode(text); });
    if (fromText.has_value() != tree.has_value()) std::abort();
    if (tree && !(*fromText->request == *tree->request)) std::abort();
    return 0;
}
