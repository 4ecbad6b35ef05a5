// xq::ByteString: owning opaque bytes with exactly the layout of the stack's UA_ByteString.
//
//   unsigned char raw[] = {'a', 'b', 'c'};
//   xq::ByteString bytes{raw, sizeof raw};
//   xq::String text = bytes.toBase64();                     // "YWJj"
//   xq::ByteString back = xq::ByteString::fromBase64(text); // the three bytes again
//
// Empty base64 text decodes to the null byte string; text that is not base64 throws, so a
// damaged certificate or value never turns silently into an empty one.
//
// Ownership: C allocator, released through UA_clear; copies are deep, a moved-from
// ByteString is null. Not synchronised.
#pragma once

#include <compare>
#include <cstddef>
#include <string>

#include <open62541/types.h>

#include <xq/types/string.hpp>

namespace xq {

class ByteString {
public:
    std::size_t length = 0;
    UA_Byte* data = nullptr;

    ByteString() noexcept = default;
    // Length 0 gives the null byte string; otherwise the bytes are copied.
    ByteString(unsigned char const* bytes, std::size_t size);

    ByteString(ByteString const& other);
    ByteString(ByteString&& other) noexcept;
    ByteString& operator=(ByteString const& other);
    ByteString& operator=(ByteString&& other) noexcept;
    ~ByteString();

    // Standard base64 with padding and no line breaks; null or empty gives the null string.
    [[nodiscard]] String toBase64() const;

    // Empty text or a null pointer give the null byte string; text that is not valid base64
    // throws std::runtime_error "Failed to parse ByteString".
    [[nodiscard]] static ByteString fromBase64(String const& text);
    [[nodiscard]] static ByteString fromBase64(char const* text);
    [[nodiscard]] static ByteString fromBase64(std::string const& text);
};

static_assert(sizeof(ByteString) == sizeof(UA_ByteString));

bool operator==(ByteString const& lhs, ByteString const& rhs) noexcept;
std::strong_ordering operator<=>(ByteString const& lhs, ByteString const& rhs) noexcept;

}  // namespace xq
