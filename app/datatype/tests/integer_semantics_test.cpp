/*
 * Pins how integers with named meanings, enumerations as well as option sets, are turned into text
 * and JSON, and how their metadata is found by data type or attribute id. Metadata comes from the
 * standard accessors or from makeOptionSetSemantic, and is then given to the formatter with a raw
 * 64-bit value or to the encoder alone. Lookups are compared by address, so they must return the
 * very object that the matching accessor returns.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include "datatype/integer_semantics.hpp"

namespace xq::torvan::datatype {
namespace {

// Separates the names from the hex digits of an option set. Digits are padded to the bit width: 5
// in 8 bits is 05, while width 0 leaves 1 unpadded.
std::string const dot = " \xC2\xB7 0x";

TEST(IntegerSemantics, FormatsOptionSetsAndEnumerations) {
    IntegerSemanticMetadata const empty8 = makeOptionSetSemantic("Empty", 8, {});
    IntegerSemanticMetadata const wide0 = makeOptionSetSemantic("Open", 0, {{"A", "1", ""}});
    // Both covers bits 0 and 1. The value 1 does not complete it, yet bit 0 belongs to a known
    // option, so no unknown part is shown; 4 belongs to none and is reported. Huge does not fit in
    // 64 bits.
    IntegerSemanticMetadata const multi = makeOptionSetSemantic(
        "Multi", 8, {{"Zero", "0", ""}, {"Both", "3", ""}, {"Junk", "x1", ""}, {"Huge", "99999999999999999999", ""}});
    // A copy, because the accessor's object is shared. It keeps the enumeration kind and the sign
    // flag, which unsigned8 then clears.
    IntegerSemanticMetadata signed8 = *nodeClassSemantic();
    signed8.bitWidth = 8;
    signed8.options = {{"MinusOne", "-1", ""}};
    IntegerSemanticMetadata unsigned8 = signed8;
    unsigned8.isSigned = false;
    // Option values match only in plain decimal form, so neither "+1" nor "01" names the value 1.
    IntegerSemanticMetadata padded = *nodeClassSemantic();
    padded.options = {{"Plus", "+1", ""}, {"Lead", "01", ""}};

    // For enumerations the raw value is read at the width and sign of the metadata before the
    // lookup: 0xFF in 8 signed bits is -1, in 8 unsigned bits 255. Option sets do not cut off
    // excess bits: 0x100 in an 8-bit set is shown as unknown.
    struct Case {
        IntegerSemanticMetadata const* semantic;
        std::uint64_t value;
        std::string text;
    } const cases[] = {
        {nodeClassSemantic(), 2, "Variable (2)"},
        {valueRankSemantic(), 0xFFFFFFFF, "Scalar (-1)"},
        {valueRankSemantic(), 4, "Unknown (4)"},
        {permissionTypeSemantic(), 0x21, "Browse, Read" + dot + "00000021"},
        {accessLevelTypeSemantic(), 0x81, "CurrentRead + unknown 0x80" + dot + "81"},
        {accessLevelTypeSemantic(), 0, "None" + dot + "00"},
        {accessLevelTypeSemantic(), 0x100, "None + unknown 0x100" + dot + "100"},
        {&empty8, 5, "None + unknown 0x5" + dot + "05"},
        {&wide0, 1, "A" + dot + "1"},
        // A multi-bit option needs all its bits; "0" is never taken and unparsable values count for nothing.
        {&multi, 1, "None" + dot + "01"},
        {&multi, 3, "Both" + dot + "03"},
        {&multi, 4, "None + unknown 0x4" + dot + "04"},
        {&signed8, 0xFF, "MinusOne (-1)"},
        {&unsigned8, 0xFF, "Unknown (255)"},
        {&padded, 1, "Unknown (1)"},
    };
    for (Case const& c : cases) EXPECT_EQ(formatIntegerSemantic(c.value, *c.semantic), c.text) << c.semantic->name;
}

TEST(IntegerSemantics, JsonFormAndLookups) {
    EXPECT_EQ(encodeIntegerSemantic(*accessRestrictionTypeSemantic()),
              "{\"kind\":\"optionSet\",\"name\":\"AccessRestrictionType\",\"bitWidth\":16,\"signed\":false,"
              "\"storage\":\"integer\",\"options\":[{\"name\":\"SigningRequired\",\"value\":\"1\"},"
              "{\"name\":\"EncryptionRequired\",\"value\":\"2\"},{\"name\":\"SessionRequired\",\"value\":\"4\"},"
              "{\"name\":\"ApplyRestrictionsToBrowse\",\"value\":\"8\"}]}");
    // A quote in a name or description must be escaped. The description key appears here, while
    // the options above, which show none, are written without it.
    IntegerSemanticMetadata described = makeOptionSetSemantic("D\"", 1, {{"A", "1", "first \"bit\""}});
    EXPECT_EQ(encodeIntegerSemantic(described),
              "{\"kind\":\"optionSet\",\"name\":\"D\\\"\",\"bitWidth\":1,\"signed\":false,\"storage\":\"integer\","
              "\"options\":[{\"name\":\"A\",\"value\":\"1\",\"description\":\"first \\\"bit\\\"\"}]}");

    struct Count {
        IntegerSemanticMetadata const* s;
        std::size_t options;
    } const counts[] = {
        {nodeClassSemantic(), 9},           {permissionTypeSemantic(), 17},     {accessRestrictionTypeSemantic(), 4},
        {attributeWriteMaskSemantic(), 26}, {nodeAttributesMaskSemantic(), 25}, {accessLevelTypeSemantic(), 7},
        {eventNotifierTypeSemantic(), 3},   {accessLevelExTypeSemantic(), 13},  {valueRankSemantic(), 7}};
    for (Count const& c : counts) EXPECT_EQ(c.s->options.size(), c.options) << c.s->name;

    EXPECT_EQ(standardIntegerSemantic(UA_NODEID_NUMERIC(0, 94)), permissionTypeSemantic());
    // The same number in another namespace is another type and must not match.
    EXPECT_EQ(standardIntegerSemantic(UA_NODEID_NUMERIC(1, 94)), nullptr);
    IntegerSemanticMetadata const* optionSet = standardIntegerSemantic(UA_NODEID_NUMERIC(0, 12755));
    // Stops the test here on null, since the next check dereferences the pointer.
    ASSERT_NE(optionSet, nullptr);
    EXPECT_TRUE(optionSet->byteStringStorage);
    EXPECT_EQ(standardIntegerSemantic(UA_NODEID_NUMERIC(0, 6)), nullptr);
    EXPECT_EQ(attributeIntegerSemantic(17), accessLevelTypeSemantic());
    EXPECT_EQ(attributeIntegerSemantic(7), attributeWriteMaskSemantic());
    // Attributes without named integers give null, so a caller has to test the result before using
    // it.
    for (unsigned id : {13u, 24u, 25u, 28u}) EXPECT_EQ(attributeIntegerSemantic(id), nullptr) << id;
}

}  // namespace
}  // namespace xq::torvan::datatype
