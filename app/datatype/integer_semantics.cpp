/*
 * Describes what the integers of certain OPC UA types and attributes mean, as named options with a
 * width and signedness, and renders them as JSON or as display text. Two lookups, one by data-type
 * id and one by attribute id, lead to the same shared tables, so a type and an attribute that use
 * one table read alike. Each table is a function-local static, built on first use and constant
 * afterwards, so the returned pointers stay valid while the process runs normally and callers must
 * not free them. Option values are kept as decimal text, which the formatter parses for option
 * sets and compares as text for enumerations.
 */
#include "datatype/integer_semantics.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "datatype/json_writer.hpp"

namespace xq::torvan::datatype {
namespace {

// The value is signed because ValueRank has negative entries, down to -3.
struct NamedValue {
    char const* name;
    long long value;
};

// Takes explicit values, for enumerations and for option sets whose bits have gaps. The
// description stays empty, so encodeIntegerSemantic leaves that key out.
std::vector<IntegerOptionMetadata> options(std::initializer_list<NamedValue> list) {
    std::vector<IntegerOptionMetadata> out;
    out.reserve(list.size());
    for (NamedValue const& o : list) out.push_back({o.name, std::to_string(o.value), {}});
    return out;
}

// The signed 32-bit width matters to formatIntegerSemantic: it tells it which bit is the sign when
// the value arrives zero-extended.
IntegerSemanticMetadata enumeration(std::string name, std::initializer_list<NamedValue> list) {
    IntegerSemanticMetadata s;
    s.kind = IntegerSemanticKind::Enumeration;
    s.name = std::move(name);
    s.bitWidth = 32;
    s.isSigned = true;
    s.options = options(list);
    return s;
}

// Bits 1, 2, 4, ... named in order.
std::vector<IntegerOptionMetadata> bits(std::initializer_list<char const*> names) {
    std::vector<IntegerOptionMetadata> out;
    // Position alone decides the value: the first name gets "1", the third "4", the sixth "32".
    // Inserting or removing a name in the middle therefore renumbers all that follow, and a set
    // with an unnamed bit between named ones must use options() instead.
    unsigned long long bit = 1;
    for (char const* name : names) {
        out.push_back({name, std::to_string(bit), {}});
        bit <<= 1;
    }
    return out;
}

// The option's value as the C library reads an unsigned decimal number; false when it is
// not one or overflows.
bool optionBits(std::string const& text, std::uint64_t& out) {
    char const* begin = text.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so an ERANGE left by an
    // earlier call would otherwise reject a good value.
    errno = 0;
    // strtoull accepts a sign and negates; an option value never has one.
    char const* p = begin;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // The loop above skips the same white space as strtoull, so " -1" is caught as well; strtoull
    // would turn it into 18446744073709551615, which has every bit set.
    if (*p == '-') return false;
    unsigned long long const v = std::strtoull(begin, &end, 10);
    // With no digits to read, strtoull leaves `end` at the start; on overflow it returns the
    // largest value and sets ERANGE. In both cases `out` stays untouched.
    if (end == begin || errno == ERANGE) return false;
    out = v;
    return true;
}

std::string hex(std::uint64_t value, unsigned digits) {
    char buf[24];
    // `digits` is a minimum width, not a limit: 3 with two digits gives "03", while 0x123 with two
    // digits still prints "123". A 64-bit value needs at most 16 digits.
    std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(digits), static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace

// Sets integer storage; a set held in a ByteString has to change that flag on the result, as the
// OptionSet entry of standardIntegerSemantic does.
IntegerSemanticMetadata makeOptionSetSemantic(std::string name, std::uint32_t bitWidth,
                                              std::vector<IntegerOptionMetadata> opts) {
    IntegerSemanticMetadata s;
    s.kind = IntegerSemanticKind::OptionSet;
    s.name = std::move(name);
    s.bitWidth = bitWidth;
    s.isSigned = false;
    s.options = std::move(opts);
    s.byteStringStorage = false;
    return s;
}

IntegerSemanticMetadata const* nodeClassSemantic() {
    // An enumeration although the values are powers of two: the formatter then looks for one exact
    // match, so 2 gives "Variable (2)" and a combination such as 3 gives "Unknown (3)" instead of
    // two names.
    static IntegerSemanticMetadata const s = enumeration("NodeClass", {{"Unspecified", 0},
                                                                       {"Object", 1},
                                                                       {"Variable", 2},
                                                                       {"Method", 4},
                                                                       {"ObjectType", 8},
                                                                       {"VariableType", 16},
                                                                       {"ReferenceType", 32},
                                                                       {"DataType", 64},
                                                                       {"View", 128}});
    return &s;
}

IntegerSemanticMetadata const* permissionTypeSemantic() {
    // The order of the names is the bit order, from Browse at 1 to AddNode at 65536. A value of 33
    // reads "Browse, Read · 0x00000021".
    static IntegerSemanticMetadata const s = makeOptionSetSemantic(
        "PermissionType", 32,
        bits({"Browse", "ReadRolePermissions", "WriteAttribute", "WriteRolePermissions", "WriteHistorizing", "Read",
              "Write", "ReadHistory", "InsertHistory", "ModifyHistory", "DeleteHistory", "ReceiveEvents", "Call",
              "AddReference", "RemoveReference", "DeleteNode", "AddNode"}));
    return &s;
}

IntegerSemanticMetadata const* accessRestrictionTypeSemantic() {
    // Four bits are named, but the declared width of 16 sets the padding: 3 reads
    // "SigningRequired, EncryptionRequired · 0x0003".
    static IntegerSemanticMetadata const s = makeOptionSetSemantic(
        "AccessRestrictionType", 16,
        bits({"SigningRequired", "EncryptionRequired", "SessionRequired", "ApplyRestrictionsToBrowse"}));
    return &s;
}

IntegerSemanticMetadata const* attributeWriteMaskSemantic() {
    // Serves the data type as well as the WriteMask and UserWriteMask attributes. The names run
    // from bit 0 to bit 25 without a gap, so 96 (32 + 64) reads "Description, DisplayName ·
    // 0x00000060".
    static IntegerSemanticMetadata const s = makeOptionSetSemantic("AttributeWriteMask", 32,
                                                                   bits({"AccessLevel",
                                                                         "ArrayDimensions",
                                                                         "BrowseName",
                                                                         "ContainsNoLoops",
                                                                         "DataType",
                                                                         "Description",
                                                                         "DisplayName",
                                                                         "EventNotifier",
                                                                         "Executable",
                                                                         "Historizing",
                                                                         "InverseName",
                                                                         "IsAbstract",
                                                                         "MinimumSamplingInterval",
                                                                         "NodeClass",
                                                                         "NodeId",
                                                                         "Symmetric",
                                                                         "UserAccessLevel",
                                                                         "UserExecutable",
                                                                         "UserWriteMask",
                                                                         "ValueRank",
                                                                         "WriteMask",
                                                                         "ValueForVariableType",
                                                                         "DataTypeDefinition",
                                                                         "RolePermissions",
                                                                         "AccessRestrictions",
                                                                         "AccessLevelEx"}));
    return &s;
}

IntegerSemanticMetadata const* nodeAttributesMaskSemantic() {
    // Nearly the same list as AttributeWriteMask, but the two cannot be merged: bit 21 is "Value"
    // here and "ValueForVariableType" there, and this one ends at bit 24, without "AccessLevelEx".
    static IntegerSemanticMetadata const s = makeOptionSetSemantic("NodeAttributesMask", 32,
                                                                   bits({"AccessLevel",
                                                                         "ArrayDimensions",
                                                                         "BrowseName",
                                                                         "ContainsNoLoops",
                                                                         "DataType",
                                                                         "Description",
                                                                         "DisplayName",
                                                                         "EventNotifier",
                                                                         "Executable",
                                                                         "Historizing",
                                                                         "InverseName",
                                                                         "IsAbstract",
                                                                         "MinimumSamplingInterval",
                                                                         "NodeClass",
                                                                         "NodeId",
                                                                         "Symmetric",
                                                                         "UserAccessLevel",
                                                                         "UserExecutable",
                                                                         "UserWriteMask",
                                                                         "ValueRank",
                                                                         "WriteMask",
                                                                         "Value",
                                                                         "DataTypeDefinition",
                                                                         "RolePermissions",
                                                                         "AccessRestrictions"}));
    return &s;
}

IntegerSemanticMetadata const* accessLevelTypeSemantic() {
    // Bit 7 has no name, so 129 reads "CurrentRead + unknown 0x80 · 0x81".
    static IntegerSemanticMetadata const s =
        makeOptionSetSemantic("AccessLevelType", 8,
                              bits({"CurrentRead", "CurrentWrite", "HistoryRead", "HistoryWrite", "SemanticChange",
                                    "StatusWrite", "TimestampWrite"}));
    return &s;
}

IntegerSemanticMetadata const* eventNotifierTypeSemantic() {
    // Bit 1 has no name, hence explicit values: bits() would give HistoryRead the value 2 instead
    // of 4. A value of 5 reads "SubscribeToEvents, HistoryRead · 0x05".
    static IntegerSemanticMetadata const s = makeOptionSetSemantic(
        "EventNotifierType", 8, options({{"SubscribeToEvents", 1}, {"HistoryRead", 4}, {"HistoryWrite", 8}}));
    return &s;
}

IntegerSemanticMetadata const* accessLevelExTypeSemantic() {
    // The first seven options repeat AccessLevelType at the same values. The value 128 is skipped,
    // so the list needs explicit values; 257 reads "CurrentRead, NonatomicRead · 0x00000101".
    static IntegerSemanticMetadata const s = makeOptionSetSemantic("AccessLevelExType", 32,
                                                                   options({{"CurrentRead", 1},
                                                                            {"CurrentWrite", 2},
                                                                            {"HistoryRead", 4},
                                                                            {"HistoryWrite", 8},
                                                                            {"SemanticChange", 16},
                                                                            {"StatusWrite", 32},
                                                                            {"TimestampWrite", 64},
                                                                            {"NonatomicRead", 256},
                                                                            {"NonatomicWrite", 512},
                                                                            {"WriteFullArrayOnly", 1024},
                                                                            {"NoSubDataTypes", 2048},
                                                                            {"NonVolatile", 4096},
                                                                            {"Constant", 8192}}));
    return &s;
}

IntegerSemanticMetadata const* valueRankSemantic() {
    // Ranks above 3 are legal in OPC UA but have no entry here, so 4 is shown as "Unknown (4)".
    static IntegerSemanticMetadata const s = enumeration("ValueRank", {{"Scalar or one dimension", -3},
                                                                       {"Any", -2},
                                                                       {"Scalar", -1},
                                                                       {"One or more dimensions", 0},
                                                                       {"One dimension", 1},
                                                                       {"Two dimensions", 2},
                                                                       {"Three dimensions", 3}});
    return &s;
}

IntegerSemanticMetadata const* standardIntegerSemantic(UA_NodeId const& id) {
    // The identifier is a union, so its numeric member may be read only after this check of the
    // type. Ids from other namespaces get null even when their number matches a case below.
    if (id.namespaceIndex != 0 || id.identifierType != UA_NODEIDTYPE_NUMERIC) return nullptr;
    switch (id.identifier.numeric) {
        case 94: return permissionTypeSemantic();
        case 95: return accessRestrictionTypeSemantic();
        case 257: return nodeClassSemantic();
        case 347: return attributeWriteMaskSemantic();
        case 348: return nodeAttributesMaskSemantic();
        case 12755: {
            // The lambda sets the storage flag before the object becomes const. With no options
            // and a width of 0, this entry says only that the bits live in a ByteString; their
            // names and number are not known from the type itself.
            static IntegerSemanticMetadata const s = [] {
                IntegerSemanticMetadata m = makeOptionSetSemantic("OptionSet", 0, {});
                m.byteStringStorage = true;
                return m;
            }();
            return &s;
        }
        case 15031: return accessLevelTypeSemantic();
        case 15033: return eventNotifierTypeSemantic();
        case 15406: return accessLevelExTypeSemantic();
        default: return nullptr;
    }
}

IntegerSemanticMetadata const* attributeIntegerSemantic(unsigned int attributeId) {
    // These are attribute ids, a different numbering from the data-type ids above. A user
    // attribute shares the table of its plain counterpart: 6 with 7, and 17 with 18. Null tells
    // readValueText to show the value without names.
    switch (attributeId) {
        case 2: return nodeClassSemantic();
        case 6:
        case 7: return attributeWriteMaskSemantic();
        case 12: return eventNotifierTypeSemantic();
        case 15: return valueRankSemantic();
        case 17:
        case 18: return accessLevelTypeSemantic();
        case 26: return accessRestrictionTypeSemantic();
        case 27: return accessLevelExTypeSemantic();
        default: return nullptr;
    }
}

// Writes one compact object in a fixed key order. For EventNotifierType it holds kind "optionSet",
// bitWidth 8, signed false and storage "integer", followed by the options in table order.
std::string encodeIntegerSemantic(IntegerSemanticMetadata const& s) {
    using namespace json::literals;
    json::Writer out;
    out.beginObject();
    out.key("kind"_key);
    out.string(s.kind == IntegerSemanticKind::OptionSet ? "optionSet" : "enumeration");
    out.key("name"_key);
    out.string(s.name);
    out.key("bitWidth"_key);
    out.number(s.bitWidth);
    out.key("signed"_key);
    out.boolean(s.isSigned);
    out.key("storage"_key);
    out.string(s.byteStringStorage ? "byteString" : "integer");
    out.key("options"_key);
    out.beginArray();
    for (IntegerOptionMetadata const& o : s.options) {
        out.beginObject();
        out.key("name"_key);
        out.string(o.name);
        out.key("value"_key);
        // The value goes out as a JSON string, which keeps large 64-bit options exact for readers
        // that hold numbers as doubles.
        out.string(o.value);
        if (!o.description.empty()) {
            out.key("description"_key);
            out.string(o.description);
        }
        out.endObject();
    }
    out.endArray();
    out.endObject();
    return out.take();
}

// Expects the raw bits zero-extended, as scalarIntegerValue delivers them; signedness comes from
// the metadata, not from the argument.
std::string formatIntegerSemantic(std::uint64_t value, IntegerSemanticMetadata const& s) {
    if (s.kind == IntegerSemanticKind::OptionSet) {
        std::uint64_t known = 0;
        std::string names;
        for (IntegerOptionMetadata const& o : s.options) {
            std::uint64_t b = 0;
            // An option whose value cannot be parsed is passed over: it is not named, and its bits
            // are not counted as known.
            if (!optionBits(o.value, b)) continue;
            known |= b;
            // An option of several bits is named only when all of them are set. Zero is excluded
            // because (value & 0) == 0 holds for every value, which would list a zero option each
            // time.
            if (b != 0 && (value & b) == b) {
                if (!names.empty()) names += ", ";
                names += o.name;
            }
        }
        std::string text = names.empty() ? "None" : names;
        // Bits that no option covers are reported rather than dropped: an event notifier of 2
        // reads "None + unknown 0x2 · 0x02".
        if (std::uint64_t const unknown = value & ~known; unknown != 0) text += " + unknown 0x" + hex(unknown, 1);
        // Rounds up to whole hexadecimal digits: 8 bits give 2, 16 give 4 and 32 give 8. An
        // undeclared width of 0 falls back to a minimum of one digit.
        unsigned const digits = s.bitWidth == 0 ? 1 : (s.bitWidth + 3) / 4;
        // The two escaped bytes are the middle dot in UTF-8, written so that the result does not
        // depend on the encoding of the source file.
        text += " \xC2\xB7 0x" + hex(value, digits);
        return text;
    }
    std::string number;
    // The width is limited to 1 to 63 because the shifts here and below would be undefined or
    // meaningless outside it; a signed 64-bit value already has its sign in place and takes the
    // next branch.
    if (s.isSigned && s.bitWidth >= 1 && s.bitWidth <= 63 && ((value >> (s.bitWidth - 1)) & 1) != 0) {
        std::uint64_t const mask = (std::uint64_t{1} << s.bitWidth) - 1;
        // Fills the bits above the width with ones. For 32 bits, 0xFFFFFFFE becomes
        // 0xFFFFFFFFFFFFFFFE, which is -2, so a value rank reads "Any (-2)".
        auto const extended = static_cast<std::int64_t>((value & mask) | ~mask);
        number = std::to_string(extended);
    } else if (s.isSigned) {
        number = std::to_string(static_cast<std::int64_t>(value));
    } else {
        number = std::to_string(value);
    }
    // Compares text, so an option matches only in the plain form std::to_string writes: "4"
    // matches, "04" does not. If two options share a value, the first one names it.
    for (IntegerOptionMetadata const& o : s.options)
        if (o.value == number) return o.name + " (" + number + ")";
    return "Unknown (" + number + ")";
}

}  // namespace xq::torvan::datatype
