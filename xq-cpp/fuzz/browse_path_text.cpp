// Browse-path texts ("/0:Objects/2:Tank.2:Level"), as users type them and MCP tools pass
// them: parsed or refused with a StatusCodeException, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <xq/client/browse_path.hpp>
#include <xq/types/status_code_exception.hpp>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    try {
        (void)xq::detail::parseBrowsePathText(xq::String(std::string(reinterpret_cast<char const*>(data), size)));
    } catch (xq::StatusCodeException const&) {
        // refused
    }
    return 0;
}
