#include "datatype/base64.hpp"

#include <array>
#include <cstdint>

namespace xq::torvan {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

std::array<std::uint8_t, 256> const& decodingTable() {
    static std::array<std::uint8_t, 256> const table = [] {
        std::array<std::uint8_t, 256> t{};
        t.fill(kInvalid);
        for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
        return t;
    }();
    return table;
}

}  // namespace

std::string base64Encode(void const* data, std::size_t length) {
    auto const* in = static_cast<unsigned char const*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t const v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
    }
    std::size_t const rest = length - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64Encode(std::string const& bytes) { return base64Encode(bytes.data(), bytes.size()); }

bool base64Decode(std::string const& text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    auto const& table = decodingTable();
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t g = 0; g < text.size(); g += 4) {
        std::uint32_t acc = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char const c = text[g + k];
            acc <<= 6;
            if (c == '=') {
                ++padding;
                continue;
            }
            std::uint8_t const v = table[static_cast<unsigned char>(c)];
            if (padding > 0 || v == kInvalid) return false;
            acc |= v;
        }
        if (padding > 2 || (padding > 0 && g + 4 != text.size())) return false;
        bytes.push_back(static_cast<char>((acc >> 16) & 0xFF));
        if (padding < 2) bytes.push_back(static_cast<char>((acc >> 8) & 0xFF));
        if (padding == 0) bytes.push_back(static_cast<char>(acc & 0xFF));
    }
    return true;
}

}  // namespace xq::torvan
