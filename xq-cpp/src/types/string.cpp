/*
 * Implements an owning string with the memory layout of UA_String, so that it can be passed to the
 * C stack by a plain cast. Bytes are allocated on construction or copy, handed over on move and
 * released in the destructor. A null string has no data pointer, while an empty one may carry the
 * stack's sentinel pointer instead; length is 0 for both, and equality treats them alike. The
 * constructors throw when allocation fails, whereas formatting returns a null string.
 */
#include <xq/types/string.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

#include "value_bits.hpp"

namespace xq {

// The casts between these types and UA_String are valid only while the members keep these offsets.
static_assert(std::is_standard_layout_v<String>);
static_assert(offsetof(String, length) == offsetof(UA_String, length));
static_assert(offsetof(String, data) == offsetof(UA_String, data));
static_assert(std::is_standard_layout_v<StringView>);
static_assert(sizeof(StringView) == sizeof(UA_String));
static_assert(offsetof(StringView, length) == offsetof(UA_String, length));
static_assert(offsetof(StringView, data) == offsetof(UA_String, data));

namespace {

UA_DataType const& stringType() noexcept { return UA_TYPES[UA_TYPES_STRING]; }

}  // namespace

String::String(char const* text) {
    if (!text) {
        return;
    }
    UA_String made = UA_String_fromChars(text);
    // Empty text comes back with the non-null sentinel, so a null pointer here means that the
    // allocation failed.
    if (made.data == nullptr) {
        throw std::bad_alloc{};
    }
    length = made.length;
    data = made.data;
}

String::String(std::string const& text) {
    if (text.empty()) {
        return;
    }
    // Uses malloc rather than new because the destructor hands the block to UA_free.
    auto* bytes = static_cast<UA_Byte*>(std::malloc(text.size()));
    if (!bytes) {
        throw std::bad_alloc{};
    }
    std::memcpy(bytes, text.data(), text.size());
    length = text.size();
    data = bytes;
}

String::String(StringView text) {
    if (!text.data) {
        return;
    }
    UA_String const source = detail::uaText(text);
    detail::deepCopy(source, *reinterpret_cast<UA_String*>(this), stringType());
}

String::String(String const& other) { detail::deepCopy(other, *this, stringType()); }

String::String(String&& other) noexcept { detail::takeBits(*this, other); }

String& String::operator=(String const& other) { return detail::copyAssign(*this, other); }

String& String::operator=(String&& other) noexcept {
    // A self-move would otherwise free the very bytes it is about to take.
    if (this != &other) {
        detail::clearValue(*this, stringType());
        detail::takeBits(*this, other);
    }
    return *this;
}

String::~String() {
    // One block of bytes or none (empty and the stack's empty-array sentinel own nothing): freed
    // here directly rather than through the stack's generic clear and its type dispatch, which
    // every read item, name and text would pay for.
    if (static_cast<void*>(data) > UA_EMPTY_ARRAY_SENTINEL) UA_free(data);
}

std::string String::toStdString() const {
    if (!data || length == 0) {
        return {};
    }
    return std::string(reinterpret_cast<char const*>(data), length);
}

String String::format(char const* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    String result = vformat(fmt, args);
    va_end(args);
    return result;
}

String String::vformat(char const* fmt, va_list args) {
    String result;
    if (!fmt) {
        return result;
    }
    va_list measure;
    // The measuring pass uses up its argument list, so it runs on a copy and leaves args intact
    // for the pass that writes.
    va_copy(measure, args);
    int const needed = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (needed < 0) {
        return result;
    }
    if (needed == 0) {
        // The sentinel marks the result as empty rather than null, so callers can tell it from a
        // null format or a failure.
        result.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
        return result;
    }
    // One byte more for the terminating zero vsnprintf writes; it is not counted.
    auto const size = static_cast<std::size_t>(needed);
    auto* bytes = static_cast<char*>(std::malloc(size + 1));
    if (!bytes) {
        return result;
    }
    // For the format "%d" and 42, needed is 2: three bytes are allocated, "42" and a zero are
    // written, and length becomes 2. A different count on this second pass discards the block.
    if (std::vsnprintf(bytes, size + 1, fmt, args) != needed) {
        std::free(bytes);
        return result;
    }
    result.length = size;
    result.data = reinterpret_cast<UA_Byte*>(bytes);
    return result;
}

bool operator==(String const& lhs, char const* rhs) noexcept {
    // A null pointer compares like "", so it equals both null and empty strings.
    std::size_t const size = rhs ? std::strlen(rhs) : 0;
    return size == lhs.length && (size == 0 || std::memcmp(lhs.data, rhs, size) == 0);
}

bool operator==(String const& lhs, String const& rhs) noexcept {
    // The length test keeps memcmp away from null or sentinel pointers.
    return lhs.length == rhs.length && (lhs.length == 0 || std::memcmp(lhs.data, rhs.data, lhs.length) == 0);
}

std::strong_ordering operator<=>(String const& lhs, String const& rhs) noexcept {
    return detail::toOrdering(UA_order(&lhs, &rhs, &stringType()));
}

std::ostream& operator<<(std::ostream& out, String const& text) {
    // Writes the bytes by count, so embedded zeros are printed too and a null string prints
    // nothing.
    if (text.length > 0) {
        out.write(reinterpret_cast<char const*>(text.data), static_cast<std::streamsize>(text.length));
    }
    return out;
}

}  // namespace xq
