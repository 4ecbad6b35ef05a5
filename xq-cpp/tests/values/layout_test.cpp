// The hand-written value classes have the stack's layout: sizes and offsets at compile time,
// the one-bit flags (which offsetof cannot see) bit by bit at run time. The generated structure
// classes prove their layouts in the library itself.
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/util.h>

#include <xq/types/array.hpp>
#include <xq/types/data_value.hpp>
#include <xq/types/diagnostic_info.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/key_value_map.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/optional.hpp>
#include <xq/types/variant.hpp>

namespace {

// Equal size and alignment are what let a pointer to one type be used as a pointer to the other.
static_assert(sizeof(xq::Variant) == sizeof(UA_Variant) && alignof(xq::Variant) == alignof(UA_Variant));
static_assert(sizeof(xq::ExtensionObject) == sizeof(UA_ExtensionObject));
static_assert(sizeof(xq::DataValue) == sizeof(UA_DataValue));
// Equal size alone would not reveal two swapped members of the same width, such as the two
// timestamps, so each addressable member is pinned by its offset.
static_assert(offsetof(xq::DataValue, value) == offsetof(UA_DataValue, value));
static_assert(offsetof(xq::DataValue, sourceTimestamp) == offsetof(UA_DataValue, sourceTimestamp));
static_assert(offsetof(xq::DataValue, serverTimestamp) == offsetof(UA_DataValue, serverTimestamp));
static_assert(offsetof(xq::DataValue, sourcePicoseconds) == offsetof(UA_DataValue, sourcePicoseconds));
static_assert(offsetof(xq::DataValue, serverPicoseconds) == offsetof(UA_DataValue, serverPicoseconds));
static_assert(offsetof(xq::DataValue, status) == offsetof(UA_DataValue, status));
static_assert(sizeof(xq::DiagnosticInfo) == sizeof(UA_DiagnosticInfo));
// Several neighbouring members share one type here, so exchanging two of them would compile and
// keep the size; only the offsets tell them apart.
static_assert(offsetof(xq::DiagnosticInfo, symbolicId) == offsetof(UA_DiagnosticInfo, symbolicId));
static_assert(offsetof(xq::DiagnosticInfo, namespaceUri) == offsetof(UA_DiagnosticInfo, namespaceUri));
static_assert(offsetof(xq::DiagnosticInfo, localizedText) == offsetof(UA_DiagnosticInfo, localizedText));
static_assert(offsetof(xq::DiagnosticInfo, locale) == offsetof(UA_DiagnosticInfo, locale));
static_assert(offsetof(xq::DiagnosticInfo, additionalInfo) == offsetof(UA_DiagnosticInfo, additionalInfo));
static_assert(offsetof(xq::DiagnosticInfo, innerStatusCode) == offsetof(UA_DiagnosticInfo, innerStatusCode));
static_assert(offsetof(xq::DiagnosticInfo, innerDiagnosticInfo) == offsetof(UA_DiagnosticInfo, innerDiagnosticInfo));
// The map is read by the stack's own lookup functions, which need the count and the entry pointer
// in these places.
static_assert(sizeof(xq::KeyValueMap) == sizeof(UA_KeyValueMap));
static_assert(offsetof(xq::KeyValueMap, mapSize) == offsetof(UA_KeyValueMap, mapSize));
static_assert(offsetof(xq::KeyValueMap, map) == offsetof(UA_KeyValueMap, map));
static_assert(sizeof(xq::KeyValuePair) == sizeof(UA_KeyValuePair));
// The stack stores an array member as a length followed by a pointer, 8 + 8 = 16 bytes on a 64-bit
// platform. Any further member in the array class would shift whatever follows it in a structure.
static_assert(sizeof(xq::array<xq::String>) == sizeof(std::size_t) + sizeof(void*));
static_assert(offsetof(xq::array<xq::String>, data) == sizeof(std::size_t));
// An optional member is a single pointer in the stack's structures, so the wrapper has no room for
// a separate presence flag.
static_assert(sizeof(xq::optional<xq::String>) == sizeof(void*));
// Standard containers such as std::vector move elements on reallocation only if the move cannot
// throw; otherwise they fall back to copying, which is deep for these types.
static_assert(std::is_nothrow_move_constructible_v<xq::Variant> &&
              std::is_nothrow_move_constructible_v<xq::DataValue> &&
              std::is_nothrow_move_constructible_v<xq::ExtensionObject> &&
              std::is_nothrow_move_constructible_v<xq::DiagnosticInfo>);

// Pairs a write through the SDK type with a read through the stack type of the same flag. The name
// only labels failures.
template <typename Sdk, typename Stack>
struct Flag {
    char const* name;
    std::function<void(Sdk&)> set;
    std::function<bool(Stack const&)> read;
};

TEST(Layout, EachDataValueFlagIsTheStacksBit) {
    using F = Flag<xq::DataValue, UA_DataValue>;
    // The entries must name the same flag in both lambdas; the loops below rely on equal indexes
    // meaning the same bit.
    F const flags[] = {
        {"hasValue", [](auto& v) { v.hasValue = true; }, [](auto const& s) { return s.hasValue; }},
        {"hasStatus", [](auto& v) { v.hasStatus = true; }, [](auto const& s) { return s.hasStatus; }},
        {"hasSourceTimestamp", [](auto& v) { v.hasSourceTimestamp = true; },
         [](auto const& s) { return s.hasSourceTimestamp; }},
        {"hasServerTimestamp", [](auto& v) { v.hasServerTimestamp = true; },
         [](auto const& s) { return s.hasServerTimestamp; }},
        {"hasSourcePicoseconds", [](auto& v) { v.hasSourcePicoseconds = true; },
         [](auto const& s) { return s.hasSourcePicoseconds; }},
        {"hasServerPicoseconds", [](auto& v) { v.hasServerPicoseconds = true; },
         [](auto const& s) { return s.hasServerPicoseconds; }},
    };
    // Tries every pair, 6 x 6 = 36 reads. With hasStatus set (i = 1), only the read at j = 1 may
    // be true; two exchanged bits would fail both at their own index and at the other one.
    for (std::size_t i = 0; i < std::size(flags); ++i) {
        // A new value for each pass, so that bits from earlier passes do not add up.
        xq::DataValue value;
        flags[i].set(value);
        // Looks at the same bytes under the stack's type; nothing is converted or copied.
        auto const& raw = reinterpret_cast<UA_DataValue const&>(value);
        for (std::size_t j = 0; j < std::size(flags); ++j) {
            EXPECT_EQ(flags[j].read(raw), i == j) << "set " << flags[i].name << ", read " << flags[j].name;
        }
    }
}

TEST(Layout, EachDiagnosticInfoFlagIsTheStacksBit) {
    using F = Flag<xq::DiagnosticInfo, UA_DiagnosticInfo>;
    F const flags[] = {
        {"hasSymbolicId", [](auto& v) { v.hasSymbolicId = true; }, [](auto const& s) { return s.hasSymbolicId; }},
        {"hasNamespaceUri", [](auto& v) { v.hasNamespaceUri = true; }, [](auto const& s) { return s.hasNamespaceUri; }},
        {"hasLocalizedText", [](auto& v) { v.hasLocalizedText = true; },
         [](auto const& s) { return s.hasLocalizedText; }},
        {"hasLocale", [](auto& v) { v.hasLocale = true; }, [](auto const& s) { return s.hasLocale; }},
        {"hasAdditionalInfo", [](auto& v) { v.hasAdditionalInfo = true; },
         [](auto const& s) { return s.hasAdditionalInfo; }},
        {"hasInnerStatusCode", [](auto& v) { v.hasInnerStatusCode = true; },
         [](auto const& s) { return s.hasInnerStatusCode; }},
        {"hasInnerDiagnosticInfo", [](auto& v) { v.hasInnerDiagnosticInfo = true; },
         [](auto const& s) { return s.hasInnerDiagnosticInfo; }},
    };
    // The same cross-check as for the data value, here with 7 x 7 = 49 reads.
    for (std::size_t i = 0; i < std::size(flags); ++i) {
        xq::DiagnosticInfo info;
        // Only the flag is set, the member behind it stays empty. In the last pass the record is
        // destroyed with hasInnerDiagnosticInfo set and a null inner pointer, so the destructor
        // has to cope with that pair.
        flags[i].set(info);
        auto const& raw = reinterpret_cast<UA_DiagnosticInfo const&>(info);
        for (std::size_t j = 0; j < std::size(flags); ++j) {
            EXPECT_EQ(flags[j].read(raw), i == j) << "set " << flags[i].name << ", read " << flags[j].name;
        }
    }
}

// A view is the object itself under the other type: what the stack writes through it the SDK
// value holds, and the SDK's view of a stack record frees nothing it does not own.
TEST(Layout, NativeViewsAreTheSameObjectsUnderTheOtherType) {
    // The results must be references that keep the constness of the argument; a returned value
    // would be a copy, not a view. The calls are never evaluated.
    static_assert(std::is_same_v<decltype(xq::native(std::declval<xq::NodeId const&>())), UA_NodeId const&>);
    static_assert(std::is_same_v<decltype(xq::wrapped(std::declval<UA_Variant&>())), xq::Variant&>);
    // The target type is spelled out because the stack's string and byte string are one C type, so
    // it cannot be deduced from the argument.
    static_assert(
        std::is_same_v<decltype(xq::wrapped<xq::ByteString>(std::declval<UA_String const&>())), xq::ByteString const&>);

    xq::NodeId id;
    // Borrows the literal and must not be cleared; the copy below allocates its own text.
    UA_NodeId const source = UA_NODEID_STRING(2, const_cast<char*>("Pump.Speed"));
    // The stack writes straight into id, which is still null at this point, so no earlier
    // identifier is lost.
    ASSERT_EQ(UA_NodeId_copy(&source, &xq::native(id)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(id, xq::NodeId(2, xq::String("Pump.Speed")));  // freed by the xq::NodeId

    UA_DataValue raw;
    // Needed before the variant is filled: the record is a plain C struct and starts with
    // indeterminate bytes.
    UA_DataValue_init(&raw);
    double const reading = 21.5;
    UA_Variant_setScalarCopy(&raw.value, &reading, &UA_TYPES[UA_TYPES_DOUBLE]);
    // Were this a temporary owning value, its destructor would free the number and the clear below
    // would free it again.
    EXPECT_EQ(*xq::wrapped(raw.value).scalarData<double>(), 21.5);
    // The raw record remained the owner throughout, so it is released here, once.
    UA_DataValue_clear(&raw);
}

}  // namespace
