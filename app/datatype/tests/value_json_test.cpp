/*
 * Checks how node ids, data types, Variants and DataValues turn into text and back, and how bad or
 * oversized input is refused. Expected texts are written out literally, and for numeric ids they
 * are also compared with the stack's own printer. Refusals are checked by status code through
 * thrown(), while one table test catches the exception itself to look at its message and class.
 * The size tests are built around kMaxValueTextBytes, so they follow that constant if it changes.
 * The last test covers turning ExtensionObjects into plain values of the type they hold.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include "datatype/value_json.hpp"
#include "test_types.hpp"
#include "thrown_status.hpp"

namespace xq::torvan::datatype {
namespace {

using testing::thrown;

TEST(ValueJson, NodeIdAndDataTypeTexts) {
    // Namespace 0 is written out, although the usual short form of this id is just i=85.
    EXPECT_EQ(nodeIdText(UA_NODEID_NUMERIC(0, 85)), "ns=0;i=85");
    EXPECT_EQ(nodeIdText(UA_NODEID_STRING(0, const_cast<char*>("Tank"))), "ns=0;s=Tank");
    EXPECT_EQ(nodeIdText(UA_NODEID_NUMERIC(2, 5)), "ns=2;i=5");
    // The byte 0xFF can't occur in UTF-8, so it comes out as the replacement character U+FFFD, the
    // bytes EF BF BD, and the text stays valid for JSON.
    EXPECT_EQ(nodeIdText(UA_NODEID_STRING(3, const_cast<char*>("T\xFF"))), "ns=3;s=T\xEF\xBF\xBD");

    // Numeric ids are written without the stack's printer: the same text at the extremes.
    for (UA_NodeId const id : {UA_NODEID_NUMERIC(0, 0), UA_NODEID_NUMERIC(0, 4294967295u), UA_NODEID_NUMERIC(1, 10000),
                               UA_NODEID_NUMERIC(65535, 4294967295u)}) {
        // Starting from an empty string makes the printer allocate the buffer. It is copied and
        // cleared before the comparison, so a failed check leaks nothing.
        UA_String printed = UA_STRING_NULL;
        ASSERT_EQ(UA_NodeId_print(&id, &printed), UA_STATUSCODE_GOOD);
        std::string expected(reinterpret_cast<char const*>(printed.data), printed.length);
        UA_String_clear(&printed);
        // The stack leaves out the prefix for namespace 0 and prints i=85, while nodeIdText gives
        // ns=0;i=85, so the prefix is added before comparing.
        if (expected.rfind("ns=", 0) != 0) expected.insert(0, "ns=0;");
        EXPECT_EQ(nodeIdText(id), expected);
    }

    EXPECT_EQ(dataTypeFromText("ns=0;i=884", nullptr), &UA_TYPES[UA_TYPES_RANGE]);
    // The same id resolves only with the custom types at hand: with nullptr, the next check gets
    // an unknown data type.
    EXPECT_EQ(dataTypeFromText("ns=2;i=5002", testing::customTypes()), &testing::types()[testing::kChoice]);
    EXPECT_EQ(thrown([] { dataTypeFromText("ns=2;i=5002", nullptr); }), UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
    EXPECT_THROW(dataTypeFromText("not a node id", nullptr), std::runtime_error);

    // Types that aren't built in map to the built-in type that carries them: Duration to Double
    // (11), NodeClass to Int32 (6), UtcTime to DateTime (13), LocaleId to String (12), and
    // structures, custom ones included, to ExtensionObject (22).
    struct Case {
        UA_DataType const* type;
        unsigned number;
    } const cases[] = {
        {&UA_TYPES[UA_TYPES_BOOLEAN], 1},   {&UA_TYPES[UA_TYPES_DIAGNOSTICINFO], 25},
        {&UA_TYPES[UA_TYPES_DURATION], 11}, {&UA_TYPES[UA_TYPES_NODECLASS], 6},
        {&UA_TYPES[UA_TYPES_RANGE], 22},    {&testing::types()[testing::kChoice], 22},
        {&UA_TYPES[UA_TYPES_UTCTIME], 13},  {&UA_TYPES[UA_TYPES_LOCALEID], 12},
    };
    for (Case const& c : cases) EXPECT_EQ(variantTypeOf(c.type), c.number) << c.type->typeName;
    // The built-in types by their place in the stack's table (Boolean 1 .. DiagnosticInfo 25).
    for (unsigned i = 0; i < 25; ++i) EXPECT_EQ(variantTypeOf(&UA_TYPES[i]), i + 1) << UA_TYPES[i].typeName;
}

TEST(ValueJson, DataValueExamplesAndLimits) {
    xq::DataValue dv;
    EXPECT_EQ(encodeDataValueJson(dv), "{}");
    UA_Int32 five = 5;
    dv.value.copyScalarData(&five, &UA_TYPES[UA_TYPES_INT32]);
    // The status is left at its default, Good, so setting the flag yields an empty Status object
    // rather than no Status at all.
    dv.hasValue = dv.hasStatus = true;
    EXPECT_EQ(encodeDataValueJson(dv), R"({"UaType":6,"Value":5,"Status":{}})");
    // Only the flag is set here; the timestamp keeps its default and is written as the first
    // instant of year 1, although UA_DateTime counts from 1601.
    dv.hasSourceTimestamp = true;
    EXPECT_EQ(encodeDataValueJson(dv),
              R"({"UaType":6,"Value":5,"Status":{},"SourceTimestamp":"0001-01-01T00:00:00Z"})");

    xq::DataValue const none = decodeDataValue("{}", nullptr);
    EXPECT_FALSE(none.hasValue || none.hasStatus || none.hasSourceTimestamp || none.hasServerTimestamp);
    // A Value without UaType is refused because no declared type is passed that could say how to
    // read the 5. Dimensions without a Value are refused as well.
    EXPECT_EQ(thrown([] { decodeDataValue(R"({"Value":5})", nullptr); }), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(thrown([] { decodeDataValue(R"({"Dimensions":[1]})", nullptr); }), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(thrown([] { decodeValue("", nullptr); }), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(thrown([] { decodeValue("{\"UaType\":", nullptr); }), UA_STATUSCODE_BADDECODINGERROR);
    // The text around the x's takes 22 characters before and 2 after, so the whole is
    // kMaxValueTextBytes + 24 long and over the default bound.
    std::string big = R"({"UaType":12,"Value":")" + std::string(kMaxValueTextBytes, 'x') + "\"}";
    EXPECT_EQ(thrown([&] { decodeValue(big, nullptr); }), UA_STATUSCODE_BADDECODINGERROR);
    // A caller that takes larger texts (a write of a value the editor opened) names its bound.
    EXPECT_EQ(decodeValue(big, nullptr, big.size()).arrayLength(), 0u);
    EXPECT_EQ(decodeDataValue(big, nullptr, big.size()).value.type(), &UA_TYPES[UA_TYPES_STRING]);
    // The bound is inclusive: a limit of exactly big.size() passed above, and one byte less is
    // refused.
    EXPECT_EQ(thrown([&] { decodeDataValue(big, nullptr, big.size() - 1); }), UA_STATUSCODE_BADDECODINGERROR);

    // A complete text over 4 MiB is refused rather than handed on.
    xq::Variant huge(std::string(kMaxValueTextBytes, 'x'));
    EXPECT_EQ(thrown([&] { encodeValueJson(&huge, &UA_TYPES[UA_TYPES_VARIANT]); }),
              UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    // encodeJsonText doesn't apply the 4 MiB limit that encodeValueJson does. The same value comes
    // out whole: the payload plus 24 characters of wrapping.
    EXPECT_EQ(encodeJsonText(&huge, &UA_TYPES[UA_TYPES_VARIANT]).size(), kMaxValueTextBytes + 24);
}

TEST(ValueJson, EncodingRefusesValuesNestedTooDeeply) {
    // Variants holding one-element Variant arrays, 70 levels deep.
    xq::Variant v;
    UA_Int32 one = 1;
    v.copyScalarData(&one, &UA_TYPES[UA_TYPES_INT32]);
    for (int i = 0; i < 70; ++i) {
        xq::Variant outer;
        outer.setArrayData(&v, 1, &UA_TYPES[UA_TYPES_VARIANT]);
        // The assignment drops the previous v, which outer was built from, so the loop relies on
        // setArrayData having copied it.
        v = std::move(outer);
    }
    EXPECT_EQ(thrown([&] { encodeValueJson(&v, &UA_TYPES[UA_TYPES_VARIANT]); }),
              UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
}

// A refusal reaches a boundary as the application's error: the status it answers with, and a
// sentence for the log only where the status alone does not say why.
TEST(ValueJson, RefusalsCarryTheirStatusAndASentenceOnlyWhereOneHelps) {
    xq::Variant deep;
    UA_Int32 one = 1;
    deep.copyScalarData(&one, &UA_TYPES[UA_TYPES_INT32]);
    // 70 levels exceed the limit of 64 named in the expected sentence below.
    for (int i = 0; i < 70; ++i) {
        xq::Variant outer;
        outer.setArrayData(&deep, 1, &UA_TYPES[UA_TYPES_VARIANT]);
        deep = std::move(outer);
    }
    xq::Variant const huge(std::string(kMaxValueTextBytes, 'x'));
    struct Case {
        char const* name;
        std::function<void()> refuse;
        UA_StatusCode code;
        std::string sentence;
    };
    // Two of the lambdas hold deep and huge by reference, so both must outlive this table. Those
    // two rows share a status code, and only the sentence tells them apart.
    std::vector<Case> const cases = {
        {"text that is not JSON", [] { decodeValue("{", nullptr); }, UA_STATUSCODE_BADDECODINGERROR, ""},
        {"an unknown data type", [] { dataTypeFromText("ns=2;i=5002", nullptr); }, UA_STATUSCODE_BADDATATYPEIDUNKNOWN,
         "The data type is not known"},
        {"a value nested too deeply", [&] { encodeValueJson(&deep, &UA_TYPES[UA_TYPES_VARIANT]); },
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, "The value nests more than 64 levels deep"},
        {"a value text too large", [&] { encodeValueJson(&huge, &UA_TYPES[UA_TYPES_VARIANT]); },
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, "The encoded value exceeds 4 MiB"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.refuse();
            // Reached only if nothing was thrown. The failure isn't fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << "not refused";
        } catch (xq::StatusCodeException const& refused) {
            EXPECT_EQ(static_cast<UA_StatusCode>(refused.code()), c.code);
            EXPECT_EQ(refused.message(), c.sentence);
            // The catch is by reference to the base class, so the object keeps its real type and
            // the cast can tell an OperationError from a plain StatusCodeException.
            EXPECT_NE(dynamic_cast<OperationError const*>(&refused), nullptr) << "the application's own form";
        }
    }
}

TEST(ValueJson, UnwrapsDecodedExtensionObjectsOfOneType) {
    UA_Range r{1, 2};
    UA_Int32 n = 3;
    UA_ExtensionObject eos[2];
    // The ExtensionObject stores a pointer to r and counts as its owner. Clearing eos would
    // therefore try to free a stack variable, so the array is left uncleared.
    UA_ExtensionObject_setValue(&eos[0], &r, &UA_TYPES[UA_TYPES_RANGE]);
    UA_ExtensionObject_setValue(&eos[1], &r, &UA_TYPES[UA_TYPES_RANGE]);
    xq::Variant in;
    in.setArrayData(eos, 2, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    // The shape 1 × 2 fits the two elements, and it must survive the unwrapping.
    in.setDimensions({1, 2});
    xq::Variant out;
    ASSERT_TRUE(unwrapExtensionObjects(in, out));
    EXPECT_EQ(out.type(), &UA_TYPES[UA_TYPES_RANGE]);
    EXPECT_EQ(out.dimensions(), 2u);

    // A Range next to an Int32 has no common element type, so the call returns false and leaves
    // the output empty.
    UA_ExtensionObject_setValue(&eos[1], &n, &UA_TYPES[UA_TYPES_INT32]);
    in.setArrayData(eos, 2, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    xq::Variant untouched;
    EXPECT_FALSE(unwrapExtensionObjects(in, untouched));
    EXPECT_TRUE(untouched.isEmpty());

    UA_ExtensionObject encoded;
    UA_ExtensionObject_init(&encoded);
    // A body still held as encoded bytes offers no decoded value to take out, so it isn't
    // unwrapped.
    encoded.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    encoded.content.encoded.typeId = UA_NODEID_NUMERIC(0, 886);
    in.copyScalarData(&encoded, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    EXPECT_FALSE(unwrapExtensionObjects(in, untouched));
    EXPECT_FALSE(unwrapExtensionObjects(xq::Variant("x"), untouched));

    // A single ExtensionObject gives a scalar, not an array of one, and replaces the array that
    // out held before.
    in.copyScalarData(&eos[0], &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    ASSERT_TRUE(unwrapExtensionObjects(in, out));
    EXPECT_TRUE(out.isScalar());
    EXPECT_EQ(static_cast<UA_Range const*>(out.data())->high, 2.0);
}

}  // namespace
}  // namespace xq::torvan::datatype
