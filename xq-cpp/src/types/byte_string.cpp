/*
 * Gives the stack's byte string value semantics in C++: it owns its buffer, copies deeply, moves
 * by taking over the bits, and converts to and from base64. Objects are passed to the stack's
 * functions by casting their address, so the layout has to match UA_ByteString.
 */
#include <xq/types/byte_string.hpp>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "base64_text.hpp"
#include "value_bits.hpp"

namespace xq {

// These checks guard the pointer casts below; reordering the members would otherwise make the
// stack read a length as a pointer.
static_assert(std::is_standard_layout_v<ByteString>);
static_assert(offsetof(ByteString, length) == offsetof(UA_ByteString, length));
static_assert(offsetof(ByteString, data) == offsetof(UA_ByteString, data));

namespace {

UA_DataType const& byteStringType() noexcept { return UA_TYPES[UA_TYPES_BYTESTRING]; }

}  // namespace

ByteString::ByteString(unsigned char const* bytes, std::size_t size) {
    // For size zero `bytes` isn't read, so it may be null, and nothing is allocated.
    if (size == 0) {
        return;
    }
    auto* copy = static_cast<UA_Byte*>(std::malloc(size));
    if (!copy) {
        throw std::bad_alloc{};
    }
    std::memcpy(copy, bytes, size);
    // The members are set only after allocation and copy, so a failed allocation leaves no
    // half-filled value.
    length = size;
    data = copy;
}

ByteString::ByteString(ByteString const& other) { detail::deepCopy(other, *this, byteStringType()); }

ByteString::ByteString(ByteString&& other) noexcept { detail::takeBits(*this, other); }

ByteString& ByteString::operator=(ByteString const& other) { return detail::copyAssign(*this, other); }

ByteString& ByteString::operator=(ByteString&& other) noexcept {
    // Without this test a self-move would free the buffer and then take over its own cleared
    // value.
    if (this != &other) {
        detail::clearValue(*this, byteStringType());
        detail::takeBits(*this, other);
    }
    return *this;
}

ByteString::~ByteString() { detail::clearValue(*this, byteStringType()); }

String ByteString::toBase64() const {
    if (length == 0) {
        return {};
    }
    UA_String text = UA_STRING_NULL;
    // A failed encoding leaves the text null, which is what the caller then gets.
    (void)UA_ByteString_toBase64(reinterpret_cast<UA_ByteString const*>(this), &text);
    // The result takes over the buffer the stack allocated, so it must not be cleared here as
    // well.
    return detail::adoptString(text);
}

ByteString ByteString::fromBase64(String const& text) {
    ByteString result;
    if (text.length == 0) {
        return result;
    }
    // The stack's decoder alone would turn some malformed text into other bytes.
    if (!detail::isStrictBase64(text.view()) ||
        UA_ByteString_fromBase64(reinterpret_cast<UA_ByteString*>(&result),
                                 reinterpret_cast<UA_String const*>(&text)) != UA_STATUSCODE_GOOD) {
        // Drops whatever the decoder may have left behind. Malformed text and a decoder failure
        // end in the same exception.
        detail::clearValue(result, byteStringType());
        throw std::runtime_error("Failed to parse ByteString");
    }
    return result;
}

ByteString ByteString::fromBase64(char const* text) { return fromBase64(String{text}); }

ByteString ByteString::fromBase64(std::string const& text) { return fromBase64(String{text}); }

bool operator==(ByteString const& lhs, ByteString const& rhs) noexcept {
    // The length test comes first so that memcmp never gets the null data pointer of an empty
    // value.
    return lhs.length == rhs.length && (lhs.length == 0 || std::memcmp(lhs.data, rhs.data, lhs.length) == 0);
}

std::strong_ordering operator<=>(ByteString const& lhs, ByteString const& rhs) noexcept {
    return detail::toOrdering(UA_order(&lhs, &rhs, &byteStringType()));
}

}  // namespace xq
