// Number and text conversions shared by the JSON and XML value codecs: the two formats spell
// NaN, infinities and nulls differently, but read and write finite numbers and copy strings
// into the stack's memory alike. Failures are thrown as OperationErrors with the codes of
// ua_type_layout.hpp, as the rest of the codec does. Private to the value codec.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <open62541/types.h>
#include <xq/types/expanded_node_id.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/node_id.hpp>

#include "datatype/ua_type_layout.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype::codec {

[[noreturn]] inline void fail(unsigned code = UA_STATUSCODE_BADDECODINGERROR, char const* sentence = "") {
    throw OperationError(code, sentence);
}

inline void* allocate(UA_DataType const* type) {
    void* p = UA_new(type);
    if (!p) fail(UA_STATUSCODE_BADOUTOFMEMORY);
    return p;
}

inline void* allocateArray(std::size_t n, UA_DataType const* type) {
    if (n == 0) return UA_EMPTY_ARRAY_SENTINEL;
    void* p = UA_Array_new(n, type);
    if (!p) fail(UA_STATUSCODE_BADOUTOFMEMORY);
    return p;
}

// Copies `text` into a string (or byte string) of the stack; an empty text becomes the empty
// (not the null) string.
inline void copyText(UA_String& out, std::string_view text) {
    if (text.empty()) {
        out.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
        out.length = 0;
        return;
    }
    out.data = static_cast<UA_Byte*>(UA_malloc(text.size()));
    if (!out.data) fail(UA_STATUSCODE_BADOUTOFMEMORY);
    std::memcpy(out.data, text.data(), text.size());
    out.length = text.size();
}

inline UA_StatusCode copyNative(UA_NodeId const& from, UA_NodeId& to) { return UA_NodeId_copy(&from, &to); }
inline UA_StatusCode copyNative(UA_ExpandedNodeId const& from, UA_ExpandedNodeId& to) {
    return UA_ExpandedNodeId_copy(&from, &to);
}

// A NodeId (or ExpandedNodeId) text read into the stack's record. The stack's own parser
// wraps a namespace index, server index or numeric identifier too large for its field
// ("i=4294967297" reads as i=1), which would name another node; the SDK's types refuse
// such a text, and so does this.
template <typename SdkId, typename Native>
void parseIdText(std::string_view text, Native& out) {
    std::optional<SdkId> parsed;
    try {
        parsed.emplace(xq::StringView(text));
    } catch (std::runtime_error const&) {
        fail();
    }
    if (copyNative(xq::native(*parsed), out) != UA_STATUSCODE_GOOD) fail(UA_STATUSCODE_BADOUTOFMEMORY);
}

inline void parseNodeIdText(std::string_view text, UA_NodeId& out) { parseIdText<xq::NodeId>(text, out); }
inline void parseExpandedNodeIdText(std::string_view text, UA_ExpandedNodeId& out) {
    parseIdText<xq::ExpandedNodeId>(text, out);
}

// A whole number in decimal, with an optional '+', that fits T; anything else fails.
template <typename T>
void parseInteger(std::string_view text, T& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    Wide wide = 0;
    auto const r = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) fail();
    if (wide < static_cast<Wide>(std::numeric_limits<T>::min()) ||
        wide > static_cast<Wide>(std::numeric_limits<T>::max()))
        fail();
    out = static_cast<T>(wide);
}

// A finite number whose sign the caller has taken off already: it starts with a digit or a
// point and is read whole, or it fails.
template <typename T>
void parseFiniteFloating(std::string_view body, bool negative, T& out) {
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) fail();
    T value{};
    auto const r = std::from_chars(body.data(), body.data() + body.size(), value);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) fail();
    out = negative ? -value : value;
}

template <typename T>
void appendInteger(std::string& out, T value) {
    char buf[24];
    auto const r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// The shortest text that reads back as the finite `value`; NaN and infinities are the caller's.
template <typename T>
void appendFiniteFloating(std::string& out, T value) {
    char buf[40];
    auto const r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// How a format writes the values that have no digits.
struct NonFiniteSpelling {
    char const* nan;
    char const* negativeInfinity;
    char const* positiveInfinity;
};

// Any floating-point value: the format's spelling for NaN and the infinities, else the
// shortest text that reads back as the value.
template <typename T>
void appendFloating(std::string& out, T value, NonFiniteSpelling const& spelling) {
    if (std::isnan(value)) {
        out += spelling.nan;
    } else if (std::isinf(value)) {
        out += value < 0 ? spelling.negativeInfinity : spelling.positiveInfinity;
    } else {
        appendFiniteFloating(out, value);
    }
}

}  // namespace xq::torvan::datatype::codec
