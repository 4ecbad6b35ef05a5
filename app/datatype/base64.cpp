#include "datatype/base64.hpp"

#include <stdexcept>

#include <xq/types/byte_string.hpp>

namespace xq::torvan {
namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The bytes of the whole groups of four letters (no padding) before the first bad group.
std::string decodedPrefix(std::string const& text) {
    std::size_t good = 0;
    while (good + 4 <= text.size() && isLetter(text[good]) && isLetter(text[good + 1]) && isLetter(text[good + 2]) &&
           isLetter(text[good + 3]))
        good += 4;
    if (good == 0) return {};
    ByteString const decoded = ByteString::fromBase64(text.substr(0, good));
    return {reinterpret_cast<char const*>(decoded.data), decoded.length};
}

}  // namespace

// The SDK's Base64 (xq::ByteString) is the one codec of the native core; these keep the
// std::string form and the false-on-failure contract the value codec and bridge rely on.

std::string base64Encode(void const* data, std::size_t length) {
    if (length == 0) return {};
    String const text = ByteString(static_cast<unsigned char const*>(data), length).toBase64();
    return {reinterpret_cast<char const*>(text.data), text.length};
}

std::string base64Encode(std::string const& bytes) { return base64Encode(bytes.data(), bytes.size()); }

bool base64Decode(std::string const& text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    try {
        ByteString const decoded = ByteString::fromBase64(text);
        bytes.assign(reinterpret_cast<char const*>(decoded.data), decoded.length);
    } catch (std::runtime_error const&) {
        // Not Base64: the SDK says so by throwing, this contract by returning false with the
        // groups before the bad one decoded.
        bytes = decodedPrefix(text);
        return false;
    }
    return true;
}

}  // namespace xq::torvan
