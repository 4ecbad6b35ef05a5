// Which values are shown by their summary and first part, and what those are.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include <xq/types/native_view.hpp>

#include "datatype/value_preview.hpp"

namespace xq::torvan::datatype {
namespace {

// String, ByteString and XmlElement share the UA_String layout, so one helper serves all three;
// any other type index would misread raw. The struct only borrows the bytes of text, which are
// often a temporary, so the helper relies on copyScalarData making its own copy.
xq::Variant textScalar(std::string const& text, int typeIndex) {
    xq::Variant value;
    UA_String raw{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
    value.copyScalarData(&raw, &UA_TYPES[typeIndex]);
    return value;
}

// Each element equals its index, so a test can tell from the last element of a part where the cut
// fell.
xq::Variant int32Array(std::size_t count) {
    std::vector<UA_Int32> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<UA_Int32>(i);
    xq::Variant value;
    // The vector dies on return, so the Variant must hold its own copy of the elements.
    value.setArrayData(values.data(), values.size(), &UA_TYPES[UA_TYPES_INT32]);
    return value;
}

// Valid only for a preview of a text-like scalar; the cast would misread an array's first part.
std::string partText(ValuePreview const& preview) {
    auto const& text = *static_cast<UA_String const*>(preview.firstPart.data());
    return {reinterpret_cast<char const*>(text.data), text.length};
}

// Both thresholds are inclusive: 64 KiB of text or 10000 elements are shown whole, and one more
// makes the value large. The length counts bytes for texts and elements for arrays.
TEST(ValuePreview, OnlyLongTextsAndLongArraysAreLarge) {
    struct Case {
        char const* name;
        xq::Variant value;
        char const* summary;  // null: shown whole
        std::uint64_t length;
        std::uint64_t shown;
    };
    // Summaries round to one decimal and drop a zero: 65537 bytes read as 64 KiB, and 100000 /
    // 1024 = 97.66 as 97.7 KiB.
    Case const cases[] = {
        {"ByteString of 64 KiB", textScalar(std::string(kLargeTextBytes, 'a'), UA_TYPES_BYTESTRING), nullptr, 0, 0},
        {"ByteString one byte more", textScalar(std::string(kLargeTextBytes + 1, 'a'), UA_TYPES_BYTESTRING),
         "ByteString, 64 KiB", kLargeTextBytes + 1, kFirstPartTextBytes},
        {"String of 16 MiB", textScalar(std::string(16u << 20, 's'), UA_TYPES_STRING), "String, 16 MiB", 16u << 20,
         kFirstPartTextBytes},
        {"XmlElement", textScalar(std::string(100000, 'x'), UA_TYPES_XMLELEMENT), "XmlElement, 97.7 KiB", 100000,
         kFirstPartTextBytes},
        {"Int32[10000]", int32Array(kLargeArrayElements), nullptr, 0, 0},
        {"Int32[10001]", int32Array(kLargeArrayElements + 1), "Int32[10001]", 10001, kFirstPartElements},
        {"empty array", int32Array(0), nullptr, 0, 0},
        {"Double scalar", xq::Variant(2.5), nullptr, 0, 0},
        {"empty variant", xq::Variant(), nullptr, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const preview = valuePreview(c.value);
        ASSERT_EQ(preview.has_value(), c.summary != nullptr);
        if (!preview) continue;
        EXPECT_EQ(preview->summary, c.summary);
        EXPECT_EQ(preview->length, c.length);
        EXPECT_EQ(preview->shown, c.shown);
        EXPECT_EQ(preview->firstPart.type(), c.value.type());
        if (c.value.isArray()) {
            // Fatal on purpose, since the indexing below would run past a shorter part. The cast
            // holds because the arrays in this table are Int32.
            ASSERT_EQ(preview->firstPart.arrayLength(), c.shown);
            auto const* elements = static_cast<UA_Int32 const*>(preview->firstPart.data());
            EXPECT_EQ(elements[0], 0);
            EXPECT_EQ(elements[c.shown - 1], static_cast<UA_Int32>(c.shown - 1));
        }
    }
}

TEST(ValuePreview, AStringIsCutOnAWholeCharacterAndAByteStringAnywhere) {
    // "€" is three bytes; placed so that the cut would fall after its first byte.
    std::string text(kFirstPartTextBytes - 1, 'a');
    text += "€";
    // The padding takes the text over the large limit; without it there might be no preview to
    // cut.
    text += std::string(kLargeTextBytes, 'b');
    auto const string = valuePreview(textScalar(text, UA_TYPES_STRING));
    ASSERT_TRUE(string);
    EXPECT_EQ(partText(*string), std::string(kFirstPartTextBytes - 1, 'a'));
    // The shown count is what was really kept. The cut backs up over the split character, one byte
    // short of the usual part.
    EXPECT_EQ(string->shown, kFirstPartTextBytes - 1);
    auto const bytes = valuePreview(textScalar(text, UA_TYPES_BYTESTRING));
    ASSERT_TRUE(bytes);
    // Raw bytes have no characters to keep whole, so this part ends with the first byte of the
    // euro sign.
    EXPECT_EQ(partText(*bytes), text.substr(0, kFirstPartTextBytes));
}

TEST(ValuePreview, AMatrixIsNamedByItsDimensionsAndItsPartIsFlat) {
    // 200 × 300 = 60000 elements, well over the array limit.
    xq::Variant matrix = int32Array(200 * 300);
    matrix.setDimensions({200, 300});
    auto const preview = valuePreview(matrix);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->summary, "Int32[200×300]");
    EXPECT_EQ(preview->firstPart.arrayLength(), kFirstPartElements);
    // The shape 200 × 300 describes all 60000 elements and would contradict the length of a
    // shorter part, so the part carries no dimensions.
    EXPECT_EQ(xq::native(preview->firstPart).arrayDimensionsSize, 0u);
}

TEST(ValuePreview, SizesInBinaryUnits) {
    // 1048575 bytes is one short of 1 MiB and would round to 1024 KiB, but must read as 1 MiB, so
    // rounding has to be considered when the unit is chosen. 1023 stays in bytes, and only 1 takes
    // the singular.
    struct Case {
        std::uint64_t bytes;
        char const* text;
    } const cases[] = {{0, "0 bytes"},          {1, "1 byte"},         {1023, "1023 bytes"},
                       {1024, "1 KiB"},         {100000, "97.7 KiB"},  {1048575, "1 MiB"},
                       {16u << 20, "16 MiB"},   {1610612736, "1.5 GiB"}};
    for (Case const& c : cases) EXPECT_EQ(byteSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace xq::torvan::datatype
