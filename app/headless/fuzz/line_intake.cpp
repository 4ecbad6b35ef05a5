// Fuzz target for the headless driver's line intake: any bytes on standard input, in any
// chunks, become messages that hold no newline and pass the size limits, without crashing.
// The first byte chooses the chunk size, so that lines are cut at every kind of place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "headless/line_intake.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t const chunk = std::size_t{data[0]} + 1;
    char const* bytes = reinterpret_cast<char const*>(data + 1);
    std::size_t remaining = size - 1;
    std::size_t delivered = 0;
    xq::torvan::LineIntake intake([&](std::string message) {
        if (message.empty() || message.find('\n') != std::string::npos) std::abort();
        if (!xq::torvan::passesIntakeLimits(message)) std::abort();
        delivered += message.size();
    });
    while (remaining > 0) {
        std::size_t const piece = remaining < chunk ? remaining : chunk;
        intake.feed(bytes, piece);
        bytes += piece;
        remaining -= piece;
    }
    intake.finish();
    if (delivered > size) std::abort();
    return 0;
}
