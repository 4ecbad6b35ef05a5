#include "node_id_text.hpp"

#include <cstdint>
#include <string_view>

#include "base64_text.hpp"

namespace xq::detail {

namespace {

// Reads the decimal digits at the front of `text` up to `end` (or the end of the text).
// Returns false when there are none or their value exceeds `limit`; non-digit text before
// `end` is left for the stack to reject, so it passes here.
bool numberFits(std::string_view text, std::uint64_t limit) noexcept {
    if (text.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return true;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) {
            return false;
        }
    }
    return true;
}

// Checks a "key=<number>;" prefix and moves `text` past it. Texts without the prefix are
// left unchanged.
bool prefixNumberFits(std::string_view& text, std::string_view key, std::uint64_t limit) noexcept {
    if (!text.starts_with(key)) {
        return true;
    }
    std::string_view rest = text.substr(key.size());
    std::size_t const end = rest.find(';');
    if (end == std::string_view::npos) {
        return true;
    }
    if (!numberFits(rest.substr(0, end), limit)) {
        return false;
    }
    text = rest.substr(end + 1);
    return true;
}

}  // namespace

bool nodeIdTextFits(StringView view, bool expanded) noexcept {
    std::string_view text = view.view();
    if (expanded) {
        if (!prefixNumberFits(text, "svr=", UINT32_MAX)) {
            return false;
        }
        if (text.starts_with("nsu=")) {
            std::size_t const end = text.find(';');
            if (end == std::string_view::npos) {
                return true;
            }
            text = text.substr(end + 1);
        }
    }
    if (!prefixNumberFits(text, "ns=", UINT16_MAX)) {
        return false;
    }
    if (text.starts_with("i=")) {
        return numberFits(text.substr(2), UINT32_MAX);
    }
    if (text.starts_with("b=")) {
        std::string_view const bytes = text.substr(2);
        return isStrictBase64(StringView{bytes});
    }
    return true;
}

bool parsePlainNumericNodeId(StringView view, std::uint16_t& ns, std::uint32_t& numeric) noexcept {
    auto plainNumber = [](std::string_view digits, std::uint64_t limit, std::uint64_t& value) {
        if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) return false;
        value = 0;
        for (char const c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value <= limit;
    };
    std::string_view text = view.view();
    std::uint64_t space = 0;
    if (text.starts_with("ns=")) {
        std::size_t const end = text.find(';', 3);
        if (end == std::string_view::npos || !plainNumber(text.substr(3, end - 3), UINT16_MAX, space)) return false;
        text.remove_prefix(end + 1);
    }
    std::uint64_t value = 0;
    if (!text.starts_with("i=") || !plainNumber(text.substr(2), UINT32_MAX, value)) return false;
    ns = static_cast<std::uint16_t>(space);
    numeric = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace xq::detail
