/*
 * Accepts text only if its length is a multiple of four, at most two trailing '=' are set aside,
 * and everything before them belongs to the base64 alphabet.
 */
#include "base64_text.hpp"

#include <cstddef>

namespace xq::detail {

namespace {

bool isBase64Letter(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

bool isStrictBase64(StringView text) noexcept {
    if (text.length % 4 != 0) {
        return false;
    }
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data);
    std::size_t padding = 0;
    if (text.length >= 1 && bytes[text.length - 1] == '=') {
        padding = (text.length >= 2 && bytes[text.length - 2] == '=') ? 2 : 1;
    }
    // Any other '=' fails here: "A===" has padding 2, so the '=' at index 1 is refused.
    for (std::size_t i = 0; i < text.length - padding; ++i) {
        if (!isBase64Letter(bytes[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace xq::detail
