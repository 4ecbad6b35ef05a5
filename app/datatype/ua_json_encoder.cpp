/*
 * Turns a value described by a UA_DataType into JSON text. encode() first tries a DataValue with a
 * plain scalar in a fixed buffer through writeScalarDataValue; a null pointer from there sends it
 * down the general path, where value() switches on the type kind and comes back to itself through
 * structure(), variantValue(), dataValue() and extensionObject(). A depth count goes along with
 * these calls and stops nesting beyond kMaxDepth. Both paths close a DataValue with
 * writeDataValueTail, so its time stamps read alike. form_ decides whether present but default
 * members of a DataValue or LocalizedText are written, and replacements_ adds up the invalid UTF-8
 * bytes replaced in strings and qualified names.
 */
#include "datatype/ua_json_encoder.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <xq/types/native_view.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/status_code.hpp>

#include "datatype/base64.hpp"
#include "datatype/iso_date_time.hpp"
#include "datatype/ua_codec_support.hpp"
#include "datatype/ua_type_layout.hpp"
#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace layout;
using codec::appendInteger;

// How this format spells the values that have no digits.
constexpr codec::NonFiniteSpelling kNonFinite{"\"NaN\"", "\"-Infinity\"", "\"Infinity\""};

// The digits of a large array of floating-point numbers are most of its writing (a million
// Doubles take one core some 35 ms, and several times that on a busy machine): from this many
// elements on, the array is written in pieces on up to kMaxNumberPieces threads and the pieces
// joined in order.
constexpr std::size_t kPiecewiseNumbers = std::size_t{1} << 16;
// The calling thread writes one of the pieces itself, so at most three further threads are started
// for an array.
constexpr std::size_t kMaxNumberPieces = 4;

// Commas stand only between elements, with none at either end, so that appendNumberArray can join
// separately written pieces with a single comma each. NaN and the infinities come out as quoted
// strings, because JSON has no number for them.
template <typename T>
void appendNumbers(std::string& out, T const* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        codec::appendFloating(out, values[i], kNonFinite);
    }
}

// The elements of the array, separated by commas, as appendNumbers writes them.
template <typename T>
void appendNumberArray(std::string& out, T const* values, std::size_t count) {
    // hardware_concurrency() may return 0 when the number is not known; the clamp turns that into
    // one piece, which also keeps the division below from dividing by zero.
    std::size_t const pieces =
        count < kPiecewiseNumbers ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxNumberPieces);
    // Rounded up, so that `pieces` pieces cover the whole array. With 100001 elements and 4 pieces
    // the size is 25001: the pieces begin at 0, 25001, 50002 and 75003, and the last one holds
    // 24998 elements.
    std::size_t const size = (count + pieces - 1) / pieces;
    // Each future's text is waited for before the values it reads can go, also when a throw
    // leaves here early.
    std::vector<std::future<std::string>> written;
    written.reserve(pieces);
    // Index of the first element that no piece covers yet. The first `size` elements are this
    // thread's own share, so it starts behind them and moves on only after a piece has really been
    // started.
    std::size_t handed = size;
    for (std::size_t begin = size; begin < count; begin += size) {
        std::size_t const length = std::min(size, count - begin);
        try {
            // The pointer is captured, not the elements, so the array must stay alive and
            // unchanged until the piece is done. Each task writes into a string of its own, so no
            // lock is needed.
            written.push_back(std::async(std::launch::async, [values, begin, length] {
                std::string text;
                appendNumbers(text, values + begin, length);
                return text;
            }));
        } catch (std::system_error const&) {
            // `handed` still points at the start of the piece that failed, so the pieces already
            // started stay in use and the last block of this function writes everything from there
            // on.
            break;  // no thread to be had: the rest is written here
        }
        handed = begin + length;
    }
    // Writes the first piece straight into `out` while the other threads work on theirs. The order
    // of the three steps from here on is the order of the elements: own piece, started pieces,
    // leftover.
    appendNumbers(out, values, std::min(size, count));
    for (std::future<std::string>& piece : written) {
        out += ',';
        // get() waits for the piece and throws again here whatever its thread threw, such as a
        // failed allocation.
        out += piece.get();
    }
    if (handed < count) {
        out += ',';
        appendNumbers(out, values + handed, count - handed);
    }
}

// Writes the node id's text as a JSON string.
void appendNodeId(std::string& out, UA_NodeId const& id) {
    // Numeric ids are put together by hand, without the string that UA_NodeId_print would
    // allocate. Namespace 0 is left out: id 2258 in namespace 0 gives "i=2258", id 1001 in
    // namespace 2 gives "ns=2;i=1001". Digits and these letters need no escaping.
    if (id.identifierType == UA_NODEIDTYPE_NUMERIC) {
        out += '"';
        if (id.namespaceIndex != 0) {
            out += "ns=";
            appendInteger(out, id.namespaceIndex);
            out += ';';
        }
        out += "i=";
        appendInteger(out, id.identifier.numeric);
        out += '"';
        return;
    }
    UA_String text = UA_STRING_NULL;
    if (UA_StatusCode const rc = UA_NodeId_print(&id, &text); rc != UA_STATUSCODE_GOOD)
        throw OperationError(rc, std::string());
    // A string identifier may hold quotes, backslashes or control characters, so the printed text
    // has to be escaped. The count of replaced bytes is dropped here, so bad UTF-8 in a node id
    // does not show in replacements_.
    UaJsonEncoder::appendQuoted(out, reinterpret_cast<char const*>(text.data), text.length);
    UA_String_clear(&text);
}

// The stack allocates the printed text, which is copied into `out` and then released. As with node
// ids, replaced bytes are not counted.
void appendExpandedNodeId(std::string& out, UA_ExpandedNodeId const& id) {
    UA_String text = UA_STRING_NULL;
    if (UA_StatusCode const rc = UA_ExpandedNodeId_print(&id, &text); rc != UA_STATUSCODE_GOOD)
        throw OperationError(rc, std::string());
    UaJsonEncoder::appendQuoted(out, reinterpret_cast<char const*>(text.data), text.length);
    UA_String_clear(&text);
}

// The symbol written for a status code, empty for a code without a name. The names are looked
// up in a table from its start; a server's values tend to repeat one status, so the last one
// looked up on this thread is kept.
std::string_view statusSymbol(UA_StatusCode code) {
    struct LastSymbol {
        // Tells an entry that was never filled from one for code 0, which is a valid status.
        bool known = false;
        UA_StatusCode code = 0;
        std::string_view symbol;
    };
    thread_local LastSymbol last;
    if (!last.known || last.code != code) {
        std::string_view const name = xq::StatusCode(code).name();
        // The view is kept for later calls on this thread, so the text behind name() has to
        // outlive them. The placeholder name becomes an empty view, by which appendStatusCode
        // knows to leave "Symbol" out.
        last = {true, code, name == "Unknown StatusCode" ? std::string_view() : name};
    }
    return last.symbol;
}

// Good becomes the empty object; any other code is written as a decimal number, with its name if
// it has one. 0x80340000 gives {"Code":2150891520,"Symbol":"BadNodeIdUnknown"}. The symbol is not
// escaped, so names must be free of quotes and backslashes.
void appendStatusCode(std::string& out, UA_StatusCode code) {
    if (code == UA_STATUSCODE_GOOD) {
        out += "{}";
        return;
    }
    out += "{\"Code\":";
    appendInteger(out, code);
    if (std::string_view const symbol = statusSymbol(code); !symbol.empty()) {
        out += ",\"Symbol\":\"";
        out += symbol;
        out += '"';
    }
    out += '}';
}

// Writes a member's name and colon, with a comma before it unless it is the first of its object.
// `first` belongs to the object being written and is shared by all its members; a member written
// without this function must clear it by hand, as dataValue does. The name goes out unescaped.
void key(std::string& out, bool& first, std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
}

// The same at `at`, for the writers into a fixed room; returns the end.
// A quote of the text, or of the text inside a JSON string (`Quoted`), which escapes it.
template <bool Quoted>
char* quote(char* at) {
    if constexpr (Quoted) *at++ = '\\';
    *at++ = '"';
    return at;
}

// Nothing here checks for room: the caller's buffer must be large enough for the comma, the name,
// the colon and the quotes, which take two bytes each when `Quoted` is set.
template <bool Quoted = false>
char* key(char* at, bool& first, std::string_view name) {
    if (!first) *at++ = ',';
    first = false;
    at = quote<Quoted>(at);
    at = std::copy(name.begin(), name.end(), at);
    at = quote<Quoted>(at);
    *at++ = ':';
    return at;
}

// Bytes of a valid UTF-8 sequence starting at p (at most n bytes), 0 when invalid.
std::size_t utf8Sequence(unsigned char const* p, std::size_t n) {
    // The caller must pass n of at least 1, since the lead byte is read unchecked. The following
    // bytes are read only after n has been compared, so a sequence cut off by the end counts as
    // invalid: E2 82 AC gives 3 with n = 3, but 0 with n = 2.
    unsigned char const c = p[0];
    if (c < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes that cannot start a character; 0xC0 and 0xC1 could only
    // start an overlong form of an ASCII character.
    if (c < 0xC2) return 0;
    if (c < 0xE0) return n >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c < 0xF0) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogates
        return 3;
    }
    // Lead bytes F0 to F4 start a four-byte sequence; from F5 on the code point would lie beyond
    // the Unicode range.
    if (c < 0xF5) {
        if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

std::size_t UaJsonEncoder::appendQuoted(std::string& out, char const* data, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t replaced = 0;
    out += '"';
    auto const* p = reinterpret_cast<unsigned char const*>(data);
    std::size_t i = 0;
    while (i < length) {
        // Copy the longest run that needs no attention in one go.
        std::size_t run = i;
        while (run < length && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
        if (run > i) {
            out.append(data + i, run - i);
            i = run;
            // Without this break a text that ends in a plain run would have the byte behind its
            // end read next.
            if (i == length) break;
        }
        unsigned char const c = p[i];
        // The run above stopped here, so an ASCII byte at this point is a quote, a backslash or a
        // control character, each of which needs the backslash written first.
        if (c < 0x80) {
            out += '\\';
            switch (c) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '\b': out += 'b'; break;
                case '\f': out += 'f'; break;
                case '\n': out += 'n'; break;
                case '\r': out += 'r'; break;
                case '\t': out += 't'; break;
                default:
                    out += "u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
            }
            ++i;
            continue;
        }
        std::size_t const n = utf8Sequence(p + i, length - i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++replaced;
            // Only one byte is skipped, so a valid character right behind a broken lead byte is
            // kept.
            ++i;
        } else {
            out.append(data + i, n);
            i += n;
        }
    }
    out += '"';
    return replaced;
}

// Replaces invalid bytes by the same rule as appendQuoted, but adds no quotes or escapes and does
// not count. A replacement takes three bytes for one, so broken text can grow beyond the reserved
// length.
std::string UaJsonEncoder::validUtf8(char const* data, std::size_t length) {
    std::string out;
    out.reserve(length);
    auto const* p = reinterpret_cast<unsigned char const*>(data);
    for (std::size_t i = 0; i < length;) {
        std::size_t const n = utf8Sequence(p + i, length - i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(data + i, n);
            i += n;
        }
    }
    return out;
}

std::string UaJsonEncoder::encode(void const* value, UA_DataType const* type) {
    // A read's or a data change's DataValue of one plain number: written in one piece on the
    // stack and copied once, instead of member by member into the growing text.
    if (value != nullptr && type == &UA_TYPES[UA_TYPES_DATAVALUE]) {
        char text[kMaxSimpleDataValueLength];
        // `true` admits finite Float and Double values as well. On a null pointer the buffer is
        // simply dropped and the value is written afresh below, so the half-written text does no
        // harm.
        if (char const* end = writeScalarDataValue(text, *static_cast<UA_DataValue const*>(value), true))
            return std::string(static_cast<char const*>(text), end);
    }
    std::string out;
    // A DataValue's time stamps come after its value, in one piece of up to the tail's room:
    // reserved with the value's first bytes, a scalar's DataValue is written without growing.
    out.reserve(type == &UA_TYPES[UA_TYPES_DATAVALUE] ? 64 + kMaxDataValueTailLength : 64);
    append(value, type, out);
    return out;
}

// Adds to what `out` already holds. If an error is thrown midway, the text written so far stays in
// `out`, so a caller that goes on using the string has to cut it back itself.
void UaJsonEncoder::append(void const* p, UA_DataType const* type, std::string& out) {
    if (!p || !type) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    value(out, p, type, 0);
}

// Writes what follows the value and the status of a DataValue, without the closing brace. `first`
// says whether the object is still empty and so whether a comma is due; it is passed by value,
// since only the brace follows. The caller provides room for kMaxDataValueTailLength bytes, more
// when quotes are escaped. A status other than Good is the caller's to write or refuse beforehand.
template <bool Quoted>
char* UaJsonEncoder::writeDataValueTail(char* at, UA_DataValue const& dv, bool first) const {
    auto const member = [&](std::string_view name) { at = key<Quoted>(at, first, name); };
    auto const timestamp = [&](std::string_view name, UA_DateTime t) {
        member(name);
        at = quote<Quoted>(at);
        at = writeIsoDateTime(at, t);
        at = quote<Quoted>(at);
    };
    // Five bytes hold the largest UInt16, 65535.
    auto const number = [&](UA_UInt16 value) { at = std::to_chars(at, at + 5, value).ptr; };
    // Each flag means present and different from the default. The block for the complete form
    // below uses them to find the present members that were passed over here.
    bool const status = dv.hasStatus && dv.status != UA_STATUSCODE_GOOD;
    bool const source = dv.hasSourceTimestamp && dv.sourceTimestamp != 0;
    bool const sourcePs = dv.hasSourcePicoseconds && dv.sourcePicoseconds != 0;
    bool const server = dv.hasServerTimestamp && dv.serverTimestamp != 0;
    bool const serverPs = dv.hasServerPicoseconds && dv.serverPicoseconds != 0;
    if (source) timestamp("SourceTimestamp", dv.sourceTimestamp);
    if (sourcePs) {
        member("SourcePicoseconds");
        number(dv.sourcePicoseconds);
    }
    if (server) timestamp("ServerTimestamp", dv.serverTimestamp);
    if (serverPs) {
        member("ServerPicoseconds");
        number(dv.serverPicoseconds);
    }
    // These come after all the others, so the order can differ from the usual one: with a source
    // time of 0 and a server time that is set, "ServerTimestamp" stands before "SourceTimestamp".
    // Members whose has-flag is off are left out in this form too.
    if (form_ == UaJsonForm::Complete) {
        // Members the compact form left out for a default value, in the editor's order.
        if (dv.hasStatus && !status) {
            member("Status");
            *at++ = '{';
            *at++ = '}';
        }
        if (dv.hasSourceTimestamp && !source) timestamp("SourceTimestamp", 0);
        if (dv.hasServerTimestamp && !server) timestamp("ServerTimestamp", 0);
        if (dv.hasSourcePicoseconds && !sourcePs) {
            member("SourcePicoseconds");
            *at++ = '0';
        }
        if (dv.hasServerPicoseconds && !serverPs) {
            member("ServerPicoseconds");
            *at++ = '0';
        }
    }
    return at;
}

// Leaves Float and Double to the caller, as it does all else that writeScalarDataValue declines,
// by returning a null pointer. The buffer needs kMaxSimpleDataValueLength bytes and may hold a
// partial text after a refusal.
char* UaJsonEncoder::writeSimpleDataValue(char* at, UA_DataValue const& dv) const {
    return writeScalarDataValue(at, dv, false);
}

// Writes the DataValue as a JSON string whose content is JSON: {"SourcePicoseconds":5} becomes
// "{\"SourcePicoseconds\":5}". The buffer needs room for the two outer quotes besides the escaped
// text. On a null pointer the opening quote has already been written, so the buffer must not be
// used.
char* UaJsonEncoder::writeQuotedDataValue(char* at, UA_DataValue const& dv) const {
    at = quote<false>(at);
    at = writeScalarDataValue<true>(at, dv, true);
    return at == nullptr ? nullptr : quote<false>(at);
}

// With `Quoted`, every quote is written escaped: the text holds no other byte that a JSON
// string escapes (names, digits, signs and the time stamps' letters).
template <bool Quoted>
char* UaJsonEncoder::writeScalarDataValue(char* at, UA_DataValue const& dv, bool floating) const {
    if (dv.hasStatus && dv.status != UA_STATUSCODE_GOOD) return nullptr;  // its symbol is looked up
    // Twice the room for the escaped form, where each quote takes two bytes. Only the number
    // conversions are held to this end; names, words and the tail rely on the constant being large
    // enough.
    char* const end = at + (Quoted ? 2 : 1) * kMaxSimpleDataValueLength;
    bool first = true;
    auto const member = [&](std::string_view name) { at = key<Quoted>(at, first, name); };
    auto const number = [&](auto value) { at = std::to_chars(at, end, value).ptr; };
    auto const quotedNumber = [&](auto value) {
        at = quote<Quoted>(at);
        number(value);
        at = quote<Quoted>(at);
    };
    *at++ = '{';
    // A value without a type counts as no value: the object then holds just the tail's members.
    if (dv.hasValue && dv.value.type) {
        UA_Variant const& v = dv.value;
        // The stack marks an array of length 0 with a null pointer or the sentinel, so only a
        // pointer above the sentinel together with length 0 is a scalar. Dereferencing the
        // sentinel would crash.
        bool const scalar = v.arrayLength == 0 && v.data > UA_EMPTY_ARRAY_SENTINEL;
        if (!scalar || v.arrayDimensionsSize > 1) return nullptr;
        member("UaType");
        number(variantTypeOf(v.type));
        member("Value");
        void const* const p = v.data;
        switch (v.type->typeKind) {
            case UA_DATATYPEKIND_BOOLEAN: {
                std::string_view const word = *static_cast<UA_Boolean const*>(p) ? "true" : "false";
                at = std::copy(word.begin(), word.end(), at);
                break;
            }
            case UA_DATATYPEKIND_SBYTE: number(int{*static_cast<UA_SByte const*>(p)}); break;
            case UA_DATATYPEKIND_BYTE: number(unsigned{*static_cast<UA_Byte const*>(p)}); break;
            case UA_DATATYPEKIND_INT16: number(*static_cast<UA_Int16 const*>(p)); break;
            case UA_DATATYPEKIND_UINT16: number(*static_cast<UA_UInt16 const*>(p)); break;
            case UA_DATATYPEKIND_INT32: number(*static_cast<UA_Int32 const*>(p)); break;
            case UA_DATATYPEKIND_UINT32: number(*static_cast<UA_UInt32 const*>(p)); break;
            // 64-bit integers are written as strings, since a reader that holds numbers as doubles
            // would turn 9007199254740993 into 9007199254740992.
            case UA_DATATYPEKIND_INT64: quotedNumber(*static_cast<UA_Int64 const*>(p)); break;
            case UA_DATATYPEKIND_UINT64: quotedNumber(*static_cast<UA_UInt64 const*>(p)); break;
            // The shortest text that reads back, as append() writes a finite one; NaN and the
            // infinities are spelled by append().
            case UA_DATATYPEKIND_FLOAT: {
                UA_Float const f = *static_cast<UA_Float const*>(p);
                if (!floating || !std::isfinite(f)) return nullptr;
                number(f);
                break;
            }
            case UA_DATATYPEKIND_DOUBLE: {
                UA_Double const d = *static_cast<UA_Double const*>(p);
                if (!floating || !std::isfinite(d)) return nullptr;
                number(d);
                break;
            }
            // Strings, structures and the other kinds have no fixed upper length here or need the
            // recursive writers, so they are left to append().
            default: return nullptr;
        }
    }
    at = writeDataValueTail<Quoted>(at, dv, first);
    *at++ = '}';
    return at;
}

// Keeps the null string apart from the empty one: null data gives null, while length 0 with the
// sentinel gives "".
void UaJsonEncoder::string(std::string& out, UA_String const& s) {
    if (!s.data) {
        out += "null";
        return;
    }
    replacements_ += appendQuoted(out, reinterpret_cast<char const*>(s.data), s.length);
}

// Writes one value of any kind; `p` must point at a value of exactly this type, as each case casts
// without a check. Containers pass depth + 1 for what they hold, and a depth equal to kMaxDepth is
// still accepted.
void UaJsonEncoder::value(std::string& out, void const* p, UA_DataType const* type, unsigned depth) {
    if (depth > kMaxDepth) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: out += *static_cast<UA_Boolean const*>(p) ? "true" : "false"; return;
        case UA_DATATYPEKIND_SBYTE: appendInteger(out, int{*static_cast<UA_SByte const*>(p)}); return;
        case UA_DATATYPEKIND_BYTE: appendInteger(out, unsigned{*static_cast<UA_Byte const*>(p)}); return;
        case UA_DATATYPEKIND_INT16: appendInteger(out, *static_cast<UA_Int16 const*>(p)); return;
        case UA_DATATYPEKIND_UINT16: appendInteger(out, *static_cast<UA_UInt16 const*>(p)); return;
        case UA_DATATYPEKIND_INT32:
        case UA_DATATYPEKIND_ENUM: appendInteger(out, *static_cast<UA_Int32 const*>(p)); return;
        case UA_DATATYPEKIND_UINT32: appendInteger(out, *static_cast<UA_UInt32 const*>(p)); return;
        case UA_DATATYPEKIND_INT64:
            out += '"';
            appendInteger(out, *static_cast<UA_Int64 const*>(p));
            out += '"';
            return;
        case UA_DATATYPEKIND_UINT64:
            out += '"';
            appendInteger(out, *static_cast<UA_UInt64 const*>(p));
            out += '"';
            return;
        case UA_DATATYPEKIND_FLOAT: codec::appendFloating(out, *static_cast<UA_Float const*>(p), kNonFinite); return;
        case UA_DATATYPEKIND_DOUBLE: codec::appendFloating(out, *static_cast<UA_Double const*>(p), kNonFinite); return;
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT: string(out, *static_cast<UA_String const*>(p)); return;
        case UA_DATATYPEKIND_DATETIME: {
            // Two bytes more than the longest time stamp, for the quotes.
            char text[kIsoDateTimeMaxLength + 2];
            text[0] = '"';
            char* at = writeIsoDateTime(text + 1, *static_cast<UA_DateTime const*>(p));
            *at++ = '"';
            out.append(text, at);
            return;
        }
        case UA_DATATYPEKIND_GUID: {
            UA_String text = UA_STRING_NULL;
            if (UA_StatusCode const rc = UA_Guid_print(static_cast<UA_Guid const*>(p), &text); rc != UA_STATUSCODE_GOOD)
                throw OperationError(rc, std::string());
            out += '"';
            out.append(reinterpret_cast<char const*>(text.data), text.length);
            out += '"';
            UA_String_clear(&text);
            return;
        }
        case UA_DATATYPEKIND_BYTESTRING: {
            auto const& b = *static_cast<UA_ByteString const*>(p);
            if (!b.data) {
                out += "null";
                return;
            }
            out += '"';
            // An empty byte string has the sentinel as its data; it is swapped for a null pointer
            // so that the sentinel never reaches the Base64 code as an address.
            out += base64Encode(b.length ? b.data : nullptr, b.length);
            out += '"';
            return;
        }
        case UA_DATATYPEKIND_NODEID: appendNodeId(out, *static_cast<UA_NodeId const*>(p)); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID:
            appendExpandedNodeId(out, *static_cast<UA_ExpandedNodeId const*>(p));
            return;
        case UA_DATATYPEKIND_STATUSCODE: appendStatusCode(out, *static_cast<UA_StatusCode const*>(p)); return;
        case UA_DATATYPEKIND_QUALIFIEDNAME: {
            auto const& raw = *static_cast<UA_QualifiedName const*>(p);
            // Only a null name in namespace 0 is written as null. With another namespace index the
            // name goes through toString(), so that null does not swallow the index.
            if (!raw.name.data && raw.namespaceIndex == 0) {
                out += "null";
                return;
            }
            auto const& q = xq::wrapped(raw);
            xq::String const text = q.toString();
            std::string const s = text.toStdString();
            replacements_ += appendQuoted(out, s.data(), s.size());
            return;
        }
        case UA_DATATYPEKIND_LOCALIZEDTEXT: {
            auto const& lt = *static_cast<UA_LocalizedText const*>(p);
            bool first = true;
            out += '{';
            if (lt.locale.length > 0) {
                key(out, first, "Locale");
                string(out, lt.locale);
            }
            if (lt.text.length > 0) {
                key(out, first, "Text");
                string(out, lt.text);
            }
            // An empty but non-null part is told apart from a null one in the complete form only.
            // It is added after the non-empty parts, so an empty locale with the text a gives
            // {"Text":"a","Locale":""}.
            if (form_ == UaJsonForm::Complete) {
                if (lt.locale.length == 0 && lt.locale.data) {
                    key(out, first, "Locale");
                    out += "\"\"";
                }
                if (lt.text.length == 0 && lt.text.data) {
                    key(out, first, "Text");
                    out += "\"\"";
                }
            }
            out += '}';
            return;
        }
        case UA_DATATYPEKIND_EXTENSIONOBJECT:
            extensionObject(out, *static_cast<UA_ExtensionObject const*>(p), depth);
            return;
        case UA_DATATYPEKIND_DATAVALUE: dataValue(out, *static_cast<UA_DataValue const*>(p), depth); return;
        case UA_DATATYPEKIND_VARIANT: variant(out, *static_cast<UA_Variant const*>(p), depth); return;
        case UA_DATATYPEKIND_DIAGNOSTICINFO:
            diagnosticInfo(out, *static_cast<UA_DiagnosticInfo const*>(p), depth);
            return;
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT:
        // A nested structure carries no type id, because the member table of the structure around
        // it already fixes its type.
        case UA_DATATYPEKIND_UNION: structure(out, p, type, depth, false); return;
        default:
            // Decimal has no layout in this stack; bit-field clusters
            throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    }
}

void UaJsonEncoder::structure(std::string& out, void const* p, UA_DataType const* type, unsigned depth, bool typed) {
    // typed: the value stands where an ExtensionObject is (a Variant or an ExtensionObject
    // field), so its type id comes first.
    if (depth > kMaxDepth) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    bool first = true;
    out += '{';
    if (typed) {
        key(out, first, "UaTypeId");
        appendNodeId(out, type->typeId);
    }
    // `at` is the member's place inside the structure, and what lies there depends on the member:
    // a length and a pointer for an array, a pointer for an optional single value, otherwise the
    // value itself. The array test comes first, since an optional array is stored as an array slot
    // too and not behind a further pointer.
    auto const member = [&](UA_DataTypeMember const& m, void const* at) {
        if (m.isArray) {
            auto const& slot = *static_cast<ArraySlot const*>(at);
            // Length 0 with null data means the optional array is absent. With the sentinel it is
            // present and empty and gives [].
            if (m.isOptional && slot.length == 0 && !slot.data) return;
            key(out, first, memberName(m));
            // A mandatory array cannot be left out, so its null form is written as null.
            if (!slot.data) {
                out += "null";
                return;
            }
            out += '[';
            auto const* element = static_cast<char const*>(slot.data);
            for (std::size_t i = 0; i < slot.length; ++i) {
                if (i) out += ',';
                value(out, element, m.memberType, depth + 1);
                element += m.memberType->memSize;
            }
            out += ']';
            return;
        }
        if (m.isOptional) {
            // An absent optional value is a null pointer, and its name is then not written at all.
            void const* target = *static_cast<void* const*>(at);
            if (!target) return;
            key(out, first, memberName(m));
            value(out, target, m.memberType, depth + 1);
            return;
        }
        key(out, first, memberName(m));
        value(out, at, m.memberType, depth + 1);
    };
    if (type->typeKind == UA_DATATYPEKIND_UNION) {
        UA_UInt32 const selected = unionSwitch(p);
        // Checked before the switch is used as an index; a larger value would read beyond the
        // member table.
        if (selected > type->membersSize)
            throw OperationError(form_ == UaJsonForm::Complete ? UA_STATUSCODE_BADDECODINGERROR
                                                               : UA_STATUSCODE_BADENCODINGERROR,
                                 std::string());
        // The switch counts from 1: 2 selects members[1] and writes "SwitchField":2 before that
        // member. 0 means nothing is selected and adds no members.
        if (selected != 0) {
            key(out, first, "SwitchField");
            appendInteger(out, selected);
            UA_DataTypeMember const& m = type->members[selected - 1];
            member(m, unionMember(p, m));
        }
    } else {
        forEachMember(type, p, [&](unsigned, UA_DataTypeMember const& m, void const* at) { member(m, at); });
    }
    out += '}';
}

// Requires a non-null v.type, which both callers of variantMembers check. Each structure is
// written with its own type id, also inside an array.
void UaJsonEncoder::variantValue(std::string& out, UA_Variant const& v, unsigned depth) {
    UA_DataType const* type = v.type;
    bool const typed = isStructureKind(type->typeKind);
    bool const scalar = v.arrayLength == 0 && v.data > UA_EMPTY_ARRAY_SENTINEL;
    if (scalar) {
        // A Variant directly inside a Variant is refused, while an array of Variants passes the
        // check below. DiagnosticInfo is refused in both shapes.
        if (type->typeKind == UA_DATATYPEKIND_VARIANT || type->typeKind == UA_DATATYPEKIND_DIAGNOSTICINFO)
            throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        if (typed)
            structure(out, v.data, type, depth + 1, true);
        else
            value(out, v.data, type, depth + 1);
        return;
    }
    if (type->typeKind == UA_DATATYPEKIND_DIAGNOSTICINFO)
        throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    out += '[';
    auto const* element = static_cast<char const*>(arrayData(v.data));
    // This way bypasses value() and with it the depth check. Where the elements would lie too deep
    // the condition fails, so that the loop below reaches value() and throws as for a small array.
    if (element && v.arrayLength >= kPiecewiseNumbers && depth + 1 <= kMaxDepth) {
        if (type->typeKind == UA_DATATYPEKIND_DOUBLE) {
            appendNumberArray(out, reinterpret_cast<UA_Double const*>(element), v.arrayLength);
            out += ']';
            return;
        }
        if (type->typeKind == UA_DATATYPEKIND_FLOAT) {
            appendNumberArray(out, reinterpret_cast<UA_Float const*>(element), v.arrayLength);
            out += ']';
            return;
        }
    }
    for (std::size_t i = 0; i < v.arrayLength && element; ++i) {
        if (i) out += ',';
        if (typed)
            structure(out, element, type, depth + 1, true);
        else
            value(out, element, type, depth + 1);
        // The elements lie one behind the other at the size the type gives; the byte pointer makes
        // the step independent of a C++ type.
        element += type->memSize;
    }
    out += ']';
}

void UaJsonEncoder::variant(std::string& out, UA_Variant const& v, unsigned depth) {
    out += '{';
    if (v.type) variantMembers(out, v, depth);
    out += '}';
}

void UaJsonEncoder::variantMembers(std::string& out, UA_Variant const& v, unsigned depth) {
    out += "\"UaType\":";
    appendInteger(out, variantTypeOf(v.type));
    out += ",\"Value\":";
    variantValue(out, v, depth);
    // A single dimension adds nothing to the array's length and is left out.
    if (v.arrayDimensionsSize > 1) {
        std::size_t product = 1;
        out += ",\"Dimensions\":[";
        for (std::size_t i = 0; i < v.arrayDimensionsSize; ++i) {
            if (i) out += ',';
            appendInteger(out, v.arrayDimensions[i]);
            product *= v.arrayDimensions[i];
        }
        out += ']';
        // Dimensions 2 and 3 need exactly 6 elements; with 5 the value is refused. By then the
        // text is already in `out`, which append() does not take back.
        if (product != v.arrayLength) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    }
}

void UaJsonEncoder::dataValue(std::string& out, UA_DataValue const& dv, unsigned depth) {
    // Refused for a single DataValue and for an array of them alike, since only the type kind is
    // looked at.
    if (dv.hasValue && dv.value.type && dv.value.type->typeKind == UA_DATATYPEKIND_DATAVALUE)
        throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    bool first = true;
    out += '{';
    if (dv.hasValue && dv.value.type) {
        variantMembers(out, dv.value, depth);  // the Variant members inline
        first = false;
    }
    if (dv.hasStatus && dv.status != UA_STATUSCODE_GOOD) {
        key(out, first, "Status");
        appendStatusCode(out, dv.status);
    }
    // The time stamps in one piece: two of them in every data change.
    char tail[kMaxDataValueTailLength];
    // `first` is still true only if neither a value nor a status was written, so the tail starts
    // with a comma exactly when something precedes it.
    out.append(tail, writeDataValueTail(tail, dv, first));
    out += '}';
}

void UaJsonEncoder::extensionObject(std::string& out, UA_ExtensionObject const& eo, unsigned depth) {
    // Covers the three encodings in which the content is not decoded: no body, a byte string and
    // XML. They share content.encoded; the decoded ones use the other half of the union, so the
    // encoding must be tested before either is read.
    if (eo.encoding <= UA_EXTENSIONOBJECT_ENCODED_XML) {
        UA_NodeId const& typeId = eo.content.encoded.typeId;
        if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY && UA_NodeId_isNull(&typeId)) {
            out += "{}";
            return;
        }
        out += "{\"UaTypeId\":";
        appendNodeId(out, typeId);
        if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING) {
            auto const& b = eo.content.encoded.body;
            out += ",\"UaEncoding\":1,\"UaBody\":\"";
            out += base64Encode(b.length ? b.data : nullptr, b.length);
            out += '"';
        } else if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_XML) {
            out += ",\"UaEncoding\":2,\"UaBody\":";
            // Unlike the binary body, which turns into "" when null, a null XML body is written as
            // null.
            string(out, eo.content.encoded.body);
        } else {
            // A type id without a body: without "UaEncoding" the reader would take the object
            // for a structure of that type with every field left out and fill in defaults.
            out += ",\"UaEncoding\":0";
        }
        out += '}';
        return;
    }
    UA_DataType const* type = eo.content.decoded.type;
    // Without both a type and data there is nothing to describe, so the result equals that of an
    // empty ExtensionObject.
    if (!type || !eo.content.decoded.data) {
        out += "{}";
        return;
    }
    if (isStructureKind(type->typeKind)) {
        structure(out, eo.content.decoded.data, type, depth + 1, true);
        return;
    }
    // A value that is not a structure has no object of its own to carry the type id, so it is
    // wrapped and placed under "UaBody". "UaEncoding" is left out because the body is plain JSON.
    out += "{\"UaTypeId\":";
    appendNodeId(out, type->typeId);
    out += ",\"UaBody\":";
    value(out, eo.content.decoded.data, type, depth + 1);
    out += '}';
}

void UaJsonEncoder::diagnosticInfo(std::string& out, UA_DiagnosticInfo const& di, unsigned depth) {
    // The inner infos are followed by direct recursion and not through value(), so the limit has
    // to be checked here as well; it also ends a chain that leads back to itself.
    if (depth > kMaxDepth) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    bool first = true;
    out += '{';
    // The has-flag alone decides, so a present 0 is written.
    auto const int32 = [&](std::string_view name, bool has, UA_Int32 v) {
        if (!has) return;
        key(out, first, name);
        appendInteger(out, v);
    };
    int32("SymbolicId", di.hasSymbolicId, di.symbolicId);
    int32("NamespaceUri", di.hasNamespaceUri, di.namespaceUri);
    int32("Locale", di.hasLocale, di.locale);
    int32("LocalizedText", di.hasLocalizedText, di.localizedText);
    if (di.hasAdditionalInfo) {
        key(out, first, "AdditionalInfo");
        string(out, di.additionalInfo);
    }
    if (di.hasInnerStatusCode) {
        key(out, first, "InnerStatusCode");
        appendStatusCode(out, di.innerStatusCode);
    }
    // The flag may be set while the pointer is null; such an inner info is left out.
    if (di.hasInnerDiagnosticInfo && di.innerDiagnosticInfo) {
        key(out, first, "InnerDiagnosticInfo");
        diagnosticInfo(out, *di.innerDiagnosticInfo, depth + 1);
    }
    out += '}';
}

}  // namespace xq::torvan::datatype
