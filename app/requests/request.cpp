#include "requests/request.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "requests/operation_fields.hpp"
#include "requests/record_reading.hpp"

namespace xq::torvan::requests {
namespace {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

enum class RecordDecoding { Fields, Own };

constexpr std::array<RecordDecoding, operationKindCount> decodings{
#define XQ_OPERATION(kind, Name, Record, Route, decoding, handler) RecordDecoding::decoding,
#include "requests/operations.def"
};

constexpr std::array<char const*, operationKindCount> recordNames{
#define XQ_OPERATION(kind, Name, Record, Route, decoding, handler) #Record,
#include "requests/operations.def"
};

// Reads the members the field lines of `Kind` name, in their order, by their presence.
// Only the lines of `Kind` are instantiated: the others name members `Record` need not have.
template <OperationKind Kind, class Record>
void readFields(Json const& json, [[maybe_unused]] Record& record) {
    expectObject(json, recordNames[static_cast<std::size_t>(Kind)]);
#define XQ_OPERATION_FIELD(Name, member, presence, types)                                                              \
    if constexpr (Kind == OperationKind::Name) read##presence(json, #member, record.member);
#include "requests/operations.def"
}

// One decoder per kind, built from the variant itself: the record is filled completely
// before it is moved into the alternative of its kind (for kind 31 that is alternative 31,
// although its type is that of 30).
template <std::size_t Kind>
Request decodeKind(Json const& arguments) {
    std::variant_alternative_t<Kind, Request> record;
    if constexpr (decodings[Kind] == RecordDecoding::Fields)
        readFields<static_cast<OperationKind>(Kind)>(arguments, record);
    else
        from_json(arguments, record);
    return Request(std::in_place_index<Kind>, std::move(record));
}

template <std::size_t... Kinds>
constexpr auto makeDecoders(std::index_sequence<Kinds...>) {
    return std::array<Request (*)(Json const&), sizeof...(Kinds)>{&decodeKind<Kinds>...};
}

constexpr auto decoders = makeDecoders(std::make_index_sequence<std::variant_size_v<Request>>{});

// Every member of a record is a field line of its kind, and every field line a member: a
// member the table forgot would never be read, and one it lists but the record lacks would
// not compile in readFields only for records decoded by fields.
struct AnyMember {
    template <class T>
    operator T() const;  // never defined: only counts initialisers
};

template <class Record, class... Members>
constexpr std::size_t memberCount() {
    if constexpr (requires { Record{Members{}..., AnyMember{}}; })
        return memberCount<Record, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

constexpr std::array<std::size_t, operationKindCount> fieldLineCounts() {
    std::array<std::size_t, operationKindCount> counts{};
#define XQ_OPERATION_FIELD(Name, member, presence, types) ++counts[static_cast<std::size_t>(OperationKind::Name)];
#include "requests/operations.def"
    return counts;
}

template <std::size_t... Kinds>
constexpr bool everyMemberHasAFieldLine(std::index_sequence<Kinds...>) {
    constexpr auto counts = fieldLineCounts();
    return ((memberCount<std::variant_alternative_t<Kinds, Request>>() == counts[Kinds]) && ...);
}
static_assert(everyMemberHasAFieldLine(std::make_index_sequence<operationKindCount>{}),
              "a request record and the field lines of its kind in operations.def differ");

// --- Flat requests: the members as text, no JSON tree --------------------------------------

// A kind has at most this many field lines (checked below), so that the members found for
// them fit a small array.
constexpr std::size_t kMaxFieldLines = 16;
static_assert([] {
    for (std::size_t count : fieldLineCounts())
        if (count > kMaxFieldLines) return false;
    return true;
}());

std::uint8_t flatTypeBit(FlatMember::Type type) {
    switch (type) {
        case FlatMember::Type::String: return field_types::String;
        case FlatMember::Type::Number: return field_types::Number;
        case FlatMember::Type::Boolean: return field_types::Boolean;
        default: return field_types::Null;
    }
}

// The bytes a flat string's escapes stand for, as the parser makes them. The reader checked
// every escape and let no surrogate through, so each of four hex digits is one code point
// below U+10000.
std::string unescapedFlat(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        char const c = text[at];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        char const kind = text[++at];
        switch (kind) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned code = 0;
                for (std::size_t i = 1; i <= 4; ++i) {
                    char const digit = text[at + i];
                    code = code * 16 + static_cast<unsigned>(digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
                }
                at += 4;
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                break;
            }
            default: out.push_back(kind); break;  // '"', '\\' and '/'
        }
    }
    return out;
}

// A field read as Field's constructor reads it from the tree; false where that would throw
// or where the member is no scalar. An absent member (null) leaves the field empty.
template <class T>
bool readFlat(FlatMember const* member, Field<T>& field) {
    if (member == nullptr) return true;
    using Type = FlatMember::Type;
    if constexpr (std::is_same_v<T, std::string>) {
        if (member->type != Type::String) return false;
        if (member->escaped)
            field.value.emplace(unescapedFlat(member->text));
        else
            field.value.emplace(member->text);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (member->type != Type::Boolean) return false;
        field.value = member->boolean;
    } else if constexpr (std::is_same_v<T, double>) {
        if (member->type != Type::Number) return false;
        field.value = static_cast<double>(member->number);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (member->type != Type::Number) return false;
        field.value = member->number;
    } else {
        return false;
    }
    return true;
}

// `found` holds, for each field line of `Kind` in its order, the member of that name or null.
// operationFields(Kind) lists the same lines in the same order (both follow operations.def),
// which is how a line's place there is its place here.
template <OperationKind Kind, class Record>
bool readFlatFields([[maybe_unused]] FlatMember const* const* found, [[maybe_unused]] Record& record) {
    [[maybe_unused]] std::size_t line = 0;
#define XQ_OPERATION_FIELD(Name, member, presence, types)                                                              \
    if constexpr (Kind == OperationKind::Name)                                                                         \
        if (!readFlat(found[line++], record.member)) return false;
#include "requests/operations.def"
    return true;
}

// The record is built in its shared place, not moved there: a request is several hundred
// bytes, as large as its largest kind.
template <std::size_t Kind>
std::shared_ptr<Request const> decodeFlatKind(FlatMember const* const* found) {
    if constexpr (decodings[Kind] != RecordDecoding::Fields) {
        return nullptr;
    } else {
        auto request = std::make_shared<Request>(std::in_place_index<Kind>);
        if (!readFlatFields<static_cast<OperationKind>(Kind)>(found, *std::get_if<Kind>(request.get())))
            return nullptr;
        return request;
    }
}

template <std::size_t... Kinds>
constexpr auto makeFlatDecoders(std::index_sequence<Kinds...>) {
    return std::array<std::shared_ptr<Request const> (*)(FlatMember const* const*), sizeof...(Kinds)>{
        &decodeFlatKind<Kinds>...};
}

constexpr auto flatDecoders = makeFlatDecoders(std::make_index_sequence<std::variant_size_v<Request>>{});

}  // namespace

std::shared_ptr<Request const> decodeFlat(OperationKind kind, std::span<FlatMember const> members) {
    auto const index = static_cast<std::size_t>(kind);
    if (index >= flatDecoders.size()) return nullptr;
    // The table's check, as validateOperationRequestFields makes it, in one pass over the
    // members: each must be a field line of the kind (the reader let no name repeat) of an
    // admitted type, and every required line must have found its member.
    auto const fields = operationFields(kind);
    std::array<FlatMember const*, kMaxFieldLines> found{};
    for (FlatMember const& member : members) {
        if (member.key == "operation" || member.key == "handle") continue;
        std::size_t line = 0;
        while (line < fields.size() && fields[line].name != member.key) ++line;
        if (line == fields.size() || (fields[line].types & flatTypeBit(member.type)) == 0) return nullptr;
        found[line] = &member;
    }
    for (std::size_t line = 0; line < fields.size(); ++line)
        if (fields[line].required && found[line] == nullptr) return nullptr;
    return flatDecoders[index](found.data());
}

Request decode(OperationKind kind, Json const& arguments) {
    auto const index = static_cast<std::size_t>(kind);
    if (index >= decoders.size()) throw std::invalid_argument("Unknown operation");
    return decoders[index](arguments);
}

}  // namespace xq::torvan::requests
