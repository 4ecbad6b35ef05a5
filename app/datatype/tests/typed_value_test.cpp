/*
 * Pins how JSON text and typed values are converted when the type comes from outside the text. The
 * first half encodes variants without their wrapper, decodes text against a given type and checks
 * which type id is reported next to an encoded DataValue. The second half drives normalizeJson(),
 * which takes a value, its kind, a type id and the current value's JSON, and returns the
 * normalized JSON with the runtime type id. Refusals come in two sorts: those with a status code
 * are read through thrown(), while shape mismatches and malformed ids are expected as standard
 * exceptions.
 */
#include "datatype/typed_value.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/extension_object.hpp>
#include <xq/types/string.hpp>

#include "datatype/value_normalizer.hpp"
#include "thrown_status.hpp"

namespace xq::torvan::datatype {
namespace {

UA_DataType const* int32Type() { return &UA_TYPES[UA_TYPES_INT32]; }

using testing::thrown;

// Gives the stack's view of a wrapped variant, which relies on both having the same layout. The
// tests use it to tell an empty array from a null one and to read the dimensions directly.
UA_Variant& raw(xq::Variant& value) { return reinterpret_cast<UA_Variant&>(value); }

xq::DataValue withValue(xq::Variant value) {
    xq::DataValue result;
    result.value = std::move(value);
    // The flag has to be set along with the value; without it the DataValue counts as having none,
    // and the declared type would be reported whatever it holds.
    result.hasValue = true;
    return result;
}

TEST(TypedValue, VariantValueJsonHasNoWrapper) {
    std::vector<std::int32_t> numbers{1, 2};
    EXPECT_EQ(encodeVariantValueJson(xq::Variant{numbers}), "[1,2]");
    EXPECT_EQ(encodeVariantValueJson(xq::Variant{std::int32_t{5}}), "5");
    EXPECT_EQ(encodeVariantValueJson(xq::Variant{std::string{"a\"b"}}), "\"a\\\"b\"");

    xq::Variant empty;
    // Both arrays here have length 0 and differ only in the data pointer: the sentinel marks an
    // array that is present but empty, which gives [], while a null pointer gives null.
    UA_Variant_setArray(&raw(empty), UA_EMPTY_ARRAY_SENTINEL, 0, int32Type());
    EXPECT_EQ(encodeVariantValueJson(empty), "[]");

    xq::Variant missing;
    UA_Variant_setArray(&raw(missing), nullptr, 0, int32Type());
    EXPECT_EQ(encodeVariantValueJson(missing), "null");
}

TEST(TypedValue, TypedVariantAppliesDimensions) {
    // The dimensions are accepted because their product, 2 * 2, equals the four elements. The
    // elements stay in one flat sequence.
    xq::Variant matrix = decodeTypedVariant(R"({"Value":[1,2,3,4],"Dimensions":[2,2]})", int32Type(), nullptr);
    ASSERT_TRUE(matrix.isArray());
    EXPECT_EQ(matrix.type(), int32Type());
    EXPECT_EQ(matrix.copyVector<std::int32_t>(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(matrix.dimensions(), 2u);
    EXPECT_EQ(matrix.dimension(0), 2u);
    EXPECT_EQ(matrix.dimension(1), 2u);

    // An empty dimension list means a plain one-dimensional array, not a matrix with no elements.
    xq::Variant flat = decodeTypedVariant(R"({"Value":[1,2,3],"Dimensions":[]})", int32Type(), nullptr);
    EXPECT_EQ(flat.arrayLength(), 3u);
    EXPECT_EQ(raw(flat).arrayDimensionsSize, 0u);

    // 2 * 3 asks for six elements and there are four. This surfaces as a std::logic_error, unlike
    // the malformed input below, which carries a status.
    EXPECT_THROW(decodeTypedVariant(R"({"Value":[1,2,3,4],"Dimensions":[2,3]})", int32Type(), nullptr),
                 std::logic_error);
}

TEST(TypedValue, TypedVariantReadsTheValueWithTheGivenType) {
    // The text claims built-in type 11, Double, but the caller's type decides, so 5 is read as an
    // Int32.
    xq::Variant five = decodeTypedVariant(R"({"UaType":11,"Value":5})", int32Type(), nullptr);
    ASSERT_TRUE(five.isScalar());
    EXPECT_EQ(*five.scalarData<std::int32_t>(), 5);

    xq::Variant text = decodeTypedVariant(R"({"Value":"Tank \"A\""})", &UA_TYPES[UA_TYPES_STRING], nullptr);
    EXPECT_EQ(text.scalarData<xq::String>()->toStdString(), "Tank \"A\"");

    // With DataValue as the target, the outer Value member holds a whole DataValue object. Its own
    // UaType 6 then selects Int32 for the inner 7.
    xq::Variant dataValue =
        decodeTypedVariant(R"({"Value":{"UaType":6,"Value":7}})", &UA_TYPES[UA_TYPES_DATAVALUE], nullptr);
    ASSERT_EQ(dataValue.type(), &UA_TYPES[UA_TYPES_DATAVALUE]);
    EXPECT_EQ(*dataValue.scalarData<xq::DataValue>()->value.scalarData<std::int32_t>(), 7);

    struct Case {
        char const* name;
        char const* json;
    };
    // Dimensions are unsigned 32-bit numbers, so -1 and 4294967296, which is 2^32, are both
    // outside the range and must not wrap.
    Case const refused[] = {
        {"no Value", R"({"UaType":6})"},
        {"not JSON", R"({"Value":)"},
        {"negative dimension", R"({"Value":[1],"Dimensions":[-1]})"},
        {"dimension above 32 bits", R"({"Value":[1],"Dimensions":[4294967296]})"},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrown([&] { (void)decodeTypedVariant(c.json, int32Type(), nullptr); }),
                  UA_STATUSCODE_BADDECODINGERROR);
    }
}

TEST(TypedValue, DataValueForTypeReportsTheDeclaredTypeWhereTheValueFits) {
    UA_DataType const* range = &UA_TYPES[UA_TYPES_RANGE];
    UA_DataType const* nodeClass = &UA_TYPES[UA_TYPES_NODECLASS];
    UA_DataType const* duration = &UA_TYPES[UA_TYPES_DURATION];

    xq::DataValue emptyStructures = withValue(xq::Variant{});
    // An empty array has no element to name its structure. Declared as Range it therefore reports
    // i=884, but Int32 does not fit an array of structures, and the generic Structure id i=22 is
    // reported.
    UA_Variant_setArray(&raw(emptyStructures.value), UA_EMPTY_ARRAY_SENTINEL, 0, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    EXPECT_EQ(encodeDataValueForType(emptyStructures, range).second, "ns=0;i=884");
    EXPECT_EQ(encodeDataValueForType(emptyStructures, int32Type()).second, "ns=0;i=22");

    // Enumeration values travel as Int32, so the JSON keeps UaType 6 while the id names the
    // declared enumeration.
    xq::DataValue enumValue = withValue(xq::Variant{std::int32_t{2}});
    auto [json, id] = encodeDataValueForType(enumValue, nodeClass);
    EXPECT_EQ(json, R"({"UaType":6,"Value":2})");
    EXPECT_EQ(id, "ns=0;i=257");

    // Duration is a subtype of Double, so a Double fits it and the more specific id wins.
    xq::DataValue seconds = withValue(xq::Variant{1.5});
    EXPECT_EQ(encodeDataValueForType(seconds, duration).second, "ns=0;i=290");
    // A value of another built-in type keeps its own id.
    EXPECT_EQ(encodeDataValueForType(seconds, int32Type()).second, "ns=0;i=11");
    // Without a value the declared type is reported.
    EXPECT_EQ(encodeDataValueForType(xq::DataValue{}, duration).second, "ns=0;i=290");

    UA_Range r{1.0, 2.0};
    xq::ExtensionObject wrapped(&r, range);
    xq::DataValue structure = withValue(xq::Variant{wrapped});
    auto [structureJson, structureId] = encodeDataValueForType(structure, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    EXPECT_EQ(structureId, "ns=0;i=884") << "a decoded ExtensionObject reports its structure";
    EXPECT_NE(structureJson.find("\"High\":2"), std::string::npos) << structureJson;
}

// One call of normalizeJson() with its expected pair. A null json marks a case where both a
// refusal and an array result are acceptable.
struct NormalizeCase {
    char const* name;
    char const* value;
    char const* kind;
    char const* typeId;
    char const* current;
    char const* json;
    char const* runtimeId;
};

TEST(ValueNormalizer, NormalizesEachValueKind) {
    // The raw rows show what is taken from the current value: its status, and its dimensions when
    // the new elements fill them, as four elements do for 2 by 2. A short id such as i=257 comes
    // back with its namespace written out.
    NormalizeCase const cases[] = {
        {"scalar as written", "5", "scalar", "ns=0;i=6", "{}", "5", "ns=0;i=6"},
        {"raw array", "[1,2]", "raw", "ns=0;i=6", "{}", R"({"UaType":6,"Value":[1,2]})", "ns=0;i=6"},
        {"raw enumeration", "1", "raw", "i=257", "{}", R"({"UaType":6,"Value":1})", "ns=0;i=257"},
        {"raw keeps the status", "7", "raw", "ns=0;i=6",
         R"({"UaType":6,"Value":1,"Status":{"Code":2150891520,"Symbol":"BadNodeIdUnknown"}})",
         R"({"UaType":6,"Value":7,"Status":{"Code":2150891520,"Symbol":"BadNodeIdUnknown"}})", "ns=0;i=6"},
        {"raw takes the current matrix shape", "[5,6,7,8]", "raw", "ns=0;i=6",
         R"({"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]})", R"({"UaType":6,"Value":[5,6,7,8],"Dimensions":[2,2]})",
         "ns=0;i=6"},
        {"raw scalar text into an array value", "3", "raw", "ns=0;i=6", R"({"UaType":6,"Value":[1]})", nullptr,
         nullptr},
        {"variant of a subtype", R"({"UaType":11,"Value":1.5})", "variant", "ns=0;i=290", "{}",
         R"({"UaType":11,"Value":1.5})", "ns=0;i=290"},
        {"dataValue", R"({"UaType":6,"Value":5,"Status":{}})", "dataValue", "ns=0;i=6", "{}",
         R"({"UaType":6,"Value":5,"Status":{}})", "ns=0;i=6"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.json == nullptr) {
            // The stack's decoder decides on a scalar where an array is expected; whatever it
            // decides, it must not report success with a scalar.
            try {
                auto result = normalizeJson(c.value, c.kind, c.typeId, c.current, nullptr);
                EXPECT_NE(result.first.find('['), std::string::npos) << result.first;
            } catch (OperationError const&) {}
            continue;
        }
        auto [json, id] = normalizeJson(c.value, c.kind, c.typeId, c.current, nullptr);
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(id, c.runtimeId);
    }
}

TEST(ValueNormalizer, StructureWithOrWithoutTypeIdNormalizesAlike) {
    // The declared type already identifies the structure, so UaTypeId in the text is optional and
    // must not change the result. The array pair below checks the same for an element.
    auto plain = normalizeJson(R"({"Low":1,"High":2})", "raw", "ns=0;i=884", "{}", nullptr);
    auto tagged = normalizeJson(R"({"UaTypeId":"i=884","Low":1,"High":2})", "raw", "ns=0;i=884", "{}", nullptr);
    EXPECT_EQ(plain, tagged);
    EXPECT_EQ(plain.second, "ns=0;i=884");

    auto plainArray = normalizeJson(R"([{"Low":1,"High":2}])", "raw", "ns=0;i=884", "{}", nullptr);
    auto taggedArray = normalizeJson(R"([{"UaTypeId":"i=884","Low":1,"High":2}])", "raw", "ns=0;i=884", "{}", nullptr);
    EXPECT_EQ(plainArray, taggedArray);
    EXPECT_EQ(plainArray.second, "ns=0;i=884");
}

TEST(ValueNormalizer, RefusesInTheDocumentedOrder) {
    // One character more than 4 * 1024 * 1024 = 4194304.
    std::string const tooLong(4u * 1024u * 1024u + 1u, ' ');
    struct Case {
        char const* name;
        std::string value;
        char const* kind;
        char const* typeId;
        unsigned status;
    };
    // Some rows are wrong in several ways at once, and the status shows which check runs first.
    // The empty value also has a bad kind and type id but reports the value; the unknown type also
    // has a bad kind but reports the type.
    Case const cases[] = {
        {"empty value before anything", "", "text", "bogus", UA_STATUSCODE_BADDECODINGERROR},
        {"value over 4 MiB", tooLong, "raw", "ns=0;i=6", UA_STATUSCODE_BADDECODINGERROR},
        {"unknown type before the kind", "5", "text", "ns=0;i=999999", UA_STATUSCODE_BADDATATYPEIDUNKNOWN},
        {"unknown kind", "5", "text", "ns=0;i=6", UA_STATUSCODE_BADINVALIDARGUMENT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrown([&] { (void)normalizeJson(c.value, c.kind, c.typeId, "{}", nullptr); }), c.status);
    }
    // An id that cannot be parsed differs from a well-formed but unknown one: it raises a
    // std::runtime_error.
    EXPECT_THROW((void)normalizeJson("5", "raw", "not a node id", "{}", nullptr), std::runtime_error);
    // Three new elements cannot fill the 2 by 2 shape taken from the current value.
    EXPECT_THROW((void)normalizeJson("[1,2,3]", "raw", "ns=0;i=6",
                                     R"({"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]})", nullptr),
                 std::logic_error);
}

}  // namespace
}  // namespace xq::torvan::datatype
