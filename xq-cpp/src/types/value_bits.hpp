// Private helpers shared by the SDK's value types over the stack's C structures. Each SDK
// type has exactly the layout of its stack structure, so the helpers work on the object's
// bytes and hand the object's address to the stack unchanged.
#pragma once

#include <compare>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <open62541/types.h>

#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>

namespace xq::detail {

// The stack takes text as a UA_String by value; it only reads the bytes.
inline UA_String uaText(StringView text) noexcept {
    UA_String result;
    result.length = text.data ? text.length : 0;
    result.data = const_cast<UA_Byte*>(reinterpret_cast<UA_Byte const*>(text.data));
    return result;
}

// The null value of every SDK value type is all-zero bytes.
template <class T>
void zeroBits(T& value) noexcept {
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
}

// Takes the source's fields bit for bit and leaves the source null; never allocates.
template <class T>
void takeBits(T& target, T& source) noexcept {
    std::memcpy(static_cast<void*>(&target), static_cast<void const*>(&source), sizeof(T));
    zeroBits(source);
}

// Deep copy through the stack into a target that owns nothing. A failed copy leaves the
// target null (the stack clears it) and is reported as std::bad_alloc: the only way the
// stack's copy of these types fails is memory exhaustion.
template <class T>
void deepCopy(T const& source, T& target, UA_DataType const& type) {
    if (UA_copy(&source, &target, &type) != UA_STATUSCODE_GOOD) {
        zeroBits(target);
        throw std::bad_alloc{};
    }
}

template <class T>
void clearValue(T& value, UA_DataType const& type) noexcept {
    UA_clear(&value, &type);
}

// Copy assignment: the copy is made first, so a failed copy leaves the target unchanged.
template <class T>
T& copyAssign(T& target, T const& source) {
    if (&target != &source) {
        T copy{source};
        target = std::move(copy);
    }
    return target;
}

inline std::strong_ordering toOrdering(UA_Order order) noexcept {
    return order == UA_ORDER_LESS   ? std::strong_ordering::less
           : order == UA_ORDER_MORE ? std::strong_ordering::greater
                                    : std::strong_ordering::equal;
}

// Wraps a UA_String the stack allocated for us (printers) without copying.
inline String adoptString(UA_String& owned) noexcept {
    String result;
    result.length = owned.length;
    result.data = owned.data;
    owned.length = 0;
    owned.data = nullptr;
    return result;
}

}  // namespace xq::detail
