// Completion of attribute records before a node is added.

#include <xq/server/attribute_defaults.hpp>

#include <gtest/gtest.h>

namespace xq {
namespace {

using namespace server_detail;

// Bits of specifiedAttributes, written out as numbers so that the expected masks do not depend on
// the code under test.
constexpr std::uint32_t kDisplayName = 0x40;
constexpr std::uint32_t kDataType = 0x10;
constexpr std::uint32_t kValueRank = 0x80000;
constexpr std::uint32_t kArrayDimensions = 0x2;
constexpr std::uint32_t kExecutable = 0x100;
constexpr std::uint32_t kUserExecutable = 0x20000;

// A missing display name is filled from the browse name and its bit is set. The cases then go
// through what counts as missing.
TEST(AttributeDefaults, DisplayNameComesFromTheBrowseNameUnlessGiven) {
    ObjectAttributes const empty;
    ObjectAttributes const inferred = completeObjectAttributes(empty, QualifiedName(1, "Pressure"));
    // Compared for equality, so a bit set for a field that was merely defaulted, such as
    // eventNotifier, would fail here.
    EXPECT_EQ(inferred.specifiedAttributes, kDisplayName);
    EXPECT_EQ(inferred.displayName.locale.length, 0u);
    EXPECT_EQ(inferred.displayName.text, "Pressure");
    EXPECT_EQ(inferred.eventNotifier, 0);

    // With a null browse name there is nothing to infer from, so the bit stays clear as well.
    ObjectAttributes const none = completeObjectAttributes(empty, QualifiedName());
    EXPECT_EQ(none.specifiedAttributes, 0u);
    EXPECT_FALSE(hasText(none.displayName));

    // A locale alone is a given display name; so is an empty one under the DisplayName bit.
    ObjectAttributes localeOnly;
    localeOnly.displayName.locale = String("de");
    ObjectAttributes const keptLocale = completeObjectAttributes(localeOnly, QualifiedName(1, "Pressure"));
    EXPECT_EQ(keptLocale.displayName.locale, "de");
    EXPECT_EQ(keptLocale.displayName.text.length, 0u);
    EXPECT_EQ(keptLocale.specifiedAttributes, kDisplayName);

    // The set bit alone makes the empty name a deliberate choice, and the browse name must not
    // replace it.
    ObjectAttributes bitOnly;
    bitOnly.specifiedAttributes = kDisplayName;
    EXPECT_FALSE(hasText(completeObjectAttributes(bitOnly, QualifiedName(1, "Pressure")).displayName));
}

// One row of the table below: what the caller supplies, then what the completed record must hold.
struct ValueCase {
    char const* name;
    Variant value;
    NodeId dataType;          // given by the caller (null: not given)
    std::int32_t valueRank;   // given by the caller (0: not given)
    std::uint32_t extraMask;  // bits the caller sets
    NodeId expectedType;
    std::int32_t expectedRank;
    std::vector<std::uint32_t> expectedDimensions;
    // The whole mask, compared exactly. A bit left out and a bit too many both fail the row.
    std::uint32_t expectedMask;
};

// Six elements laid out as 2 x 3. The product of the dimensions has to equal the element count.
Variant matrix() {
    Variant value(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6});
    value.setDimensions({2, 3});
    return value;
}

// A type, rank or dimension list that the caller leaves out is derived from the value. For
// example, the 2 x 3 matrix of Int32 yields type Int32, rank 2, dimensions {2, 3} and all four
// bits, while a scalar yields rank -1 and no dimensions bit. With no value at all, the record
// still reads BaseDataType and -1, but only the display name bit is set.
TEST(AttributeDefaults, VariableTypeRankAndDimensionsFollowTheValueUnlessGiven) {
    NodeId const baseDataType(NodeId::Namespace0::BaseDataType);
    std::vector<ValueCase> const cases = {
        {"scalar double",
         Variant(2.5),
         {},
         0,
         0,
         NodeId(NodeId::Namespace0::Double),
         -1,
         {},
         kDisplayName | kDataType | kValueRank},
        // One dimension of unknown length: the stack wants one entry per dimension.
        {"int32 vector",
         Variant(std::vector<std::int32_t>{1, 2}),
         {},
         0,
         0,
         NodeId(NodeId::Namespace0::Int32),
         1,
         {0},
         kDisplayName | kDataType | kValueRank | kArrayDimensions},
        {"matrix",
         matrix(),
         {},
         0,
         0,
         NodeId(NodeId::Namespace0::Int32),
         2,
         {2, 3},
         kDisplayName | kDataType | kValueRank | kArrayDimensions},
        {"given type wins",
         Variant(std::int32_t{7}),
         baseDataType,
         0,
         0,
         baseDataType,
         -1,
         {},
         kDisplayName | kDataType | kValueRank},
        {"rank 0 without its bit is not given",
         Variant(1.0),
         {},
         0,
         0,
         NodeId(NodeId::Namespace0::Double),
         -1,
         {},
         kDisplayName | kDataType | kValueRank},
        {"rank 0 under its bit is given",
         Variant(1.0),
         {},
         0,
         kValueRank,
         NodeId(NodeId::Namespace0::Double),
         0,
         {},
         kDisplayName | kDataType | kValueRank},
        {"nothing given", Variant(), {}, 0, 0, baseDataType, -1, {}, kDisplayName},
    };
    for (ValueCase const& c : cases) {
        // Names the row in each failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        VariableAttributes given;
        given.value = c.value;
        given.dataType = c.dataType;
        given.valueRank = c.valueRank;
        // Zero except in the row where rank 0 is meant literally. Without its bit, rank 0 counts
        // as not given and becomes -1 for a scalar; with the bit, it stays 0.
        given.specifiedAttributes = c.extraMask;
        VariableAttributes const full = completeVariableAttributes(given, QualifiedName(1, "Level"));
        EXPECT_EQ(full.dataType, c.expectedType);
        EXPECT_EQ(full.valueRank, c.expectedRank);
        // Copied into a vector so that it compares with the expected list; no dimensions give an
        // empty vector.
        EXPECT_EQ(std::vector<std::uint32_t>(full.arrayDimensions.begin(), full.arrayDimensions.end()),
                  c.expectedDimensions);
        EXPECT_EQ(full.specifiedAttributes, c.expectedMask);
        // No row sets an access level, so each one must end up with the same default.
        EXPECT_EQ(full.accessLevel, 0x61);
        // The caller's record is untouched.
        EXPECT_EQ(given.valueRank, c.valueRank);
        EXPECT_EQ(given.specifiedAttributes, c.extraMask);
    }
}

// The executable bits are added only when a callback is present, and a choice the caller has
// already made is kept.
TEST(AttributeDefaults, MethodIsExecutableWithACallbackOnly) {
    MethodAttributes const empty;
    Server::MethodCallback const callback = [](Server&, Server::MethodCall, std::span<Variant const>) {};
    MethodAttributes const with = completeMethodAttributes(empty, QualifiedName(1, "Start"), callback);
    EXPECT_TRUE(with.executable);
    EXPECT_TRUE(with.userExecutable);
    EXPECT_EQ(with.specifiedAttributes, kDisplayName | kExecutable | kUserExecutable);

    // Without a callback both flags still read true, but their bits stay clear, so the mask does
    // not present them as specified.
    MethodAttributes const without = completeMethodAttributes(empty, QualifiedName(1, "Start"), {});
    EXPECT_TRUE(without.executable);
    EXPECT_TRUE(without.userExecutable);
    EXPECT_EQ(without.specifiedAttributes, kDisplayName);

    // The caller refuses execution under the executable bit, and the callback must not overturn
    // that. userExecutable has no bit set, so it is completed on its own and becomes true.
    MethodAttributes refused;
    refused.specifiedAttributes = kExecutable;
    refused.executable = false;
    MethodAttributes const kept = completeMethodAttributes(refused, QualifiedName(1, "Start"), callback);
    EXPECT_FALSE(kept.executable);
    EXPECT_TRUE(kept.userExecutable);
}

TEST(AttributeDefaults, ReferenceTypeFlagsAndInverseName) {
    ReferenceTypeAttributes given;
    given.symmetric = true;
    given.inverseName = LocalizedText(String(), String("FedBy"));
    ReferenceTypeAttributes const full = completeReferenceTypeAttributes(given, QualifiedName(1, "Feeds"));
    EXPECT_TRUE(full.symmetric);
    EXPECT_FALSE(full.isAbstract);
    EXPECT_EQ(full.inverseName.text, "FedBy");
    // Two bits join the display name, one for symmetric and one for inverseName. isAbstract was
    // left at false and adds none.
    EXPECT_EQ(full.specifiedAttributes, kDisplayName | 0x8000u | 0x400u);
}

}  // namespace
}  // namespace xq
