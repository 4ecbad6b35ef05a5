// Fuzz target for the script-message intake: any text a page can post must be dropped or
// reach exactly one channel handler, without crashing or throwing. The oversized-message
// test (an operations batch of value-encoding conversions) is run on the text directly too,
// since fuzz inputs stay far below the size at which the intake asks it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/script_message_intake.hpp"

namespace {

struct CountingHandlers final : xq::torvan::ScriptChannelHandlers {
    int calls = 0;
    void nativeMessage(std::string) override { ++calls; }
    void windowMessage(std::string const&) override { ++calls; }
    void diagnosticsMessage(std::string const&) override { ++calls; }
    void workspaceMessage(std::string const&) override { ++calls; }
    void graphRoutingMessage(std::string const&) override { ++calls; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string text(reinterpret_cast<char const*>(data), size);
    (void)xq::torvan::isWholeValueBatch(text);
    CountingHandlers handlers;
    xq::torvan::handleScriptMessage(std::move(text), handlers);
    if (handlers.calls > 1) std::abort();
    return 0;
}
