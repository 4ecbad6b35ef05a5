/*
 * Pins the exact texts the display functions give for status codes, node ids, browse path
 * elements, variants and attribute read results, and the yes/no answers for references and node
 * classes. Each check builds an input from open62541 types or the xq wrappers, passes it to one
 * function and compares the whole result. Some tests change one variable step by step, so an
 * expectation depends on the lines before it and their order matters.
 */
#include <string>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include "datatype/display_text.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::support {
namespace {

TEST(DisplayText, StatusNodeIdAndBrowsePathTexts) {
    EXPECT_EQ(statusText(0x80AB0000), "BadInvalidArgument (0x80AB0000)");
    EXPECT_EQ(statusText(0x40000000), "Uncertain (0x40000000)");
    EXPECT_EQ(statusText(0), "Good (0x00000000)");
    // The low 16 bits of a status code carry flags, so the name is looked up without them while
    // the hex keeps them: 0x80070001 is named like 0x80070000.
    EXPECT_EQ(statusText(0x80070001), "BadDecodingError (0x80070001)");
    EXPECT_EQ(statusText(0x80FF0000), "Unknown StatusCode (0x80FF0000)");

    EXPECT_EQ(nodeIdText(xq::NodeId(0, 85)), "ns=0;i=85");
    EXPECT_EQ(nodeIdText(xq::NodeId(3, xq::String("Motor"))), "ns=3;s=Motor");

    EXPECT_EQ(browsePathElement(xq::QualifiedName(0, "Objects")), "Objects");
    EXPECT_EQ(browsePathElement(xq::QualifiedName(2, "Temperature")), "2:Temperature");
    // Each of / . : & has a meaning in a browse path and gets an & in front; a bare colon would
    // read as the namespace separator.
    EXPECT_EQ(browsePathElement(xq::QualifiedName(0, "a/b.c:d&")), "a&/b&.c&:d&&");
}

TEST(DisplayText, TreeReferencesAndNodeClasses) {
    UA_ReferenceDescription r;
    UA_ReferenceDescription_init(&r);
    struct Case {
        UA_NodeId type;
        bool tree;
    } const cases[] = {{UA_NODEID_NUMERIC(0, 40), false}, {UA_NODEID_NUMERIC(0, 37), false},
                       {UA_NODEID_NUMERIC(0, 41), false}, {UA_NODEID_NUMERIC(0, 35), true},
                       {UA_NODEID_NUMERIC(0, 47), true},  {UA_NODEID_NUMERIC(0, 46), true},
                       {UA_NODEID_NUMERIC(2, 40), true}};
    // The namespace counts as well as the number: 40 is refused in namespace 0 but accepted in
    // namespace 2.
    for (Case const& c : cases) {
        r.referenceTypeId = c.type;
        EXPECT_EQ(isTreeReference(r), c.tree) << c.type.identifier.numeric;
    }
    for (unsigned nc : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) EXPECT_TRUE(isConcreteNodeClass(nc)) << nc;
    // 0 has no class bit, 3 combines two, and 256 lies past the last class bit, 128.
    for (unsigned nc : {0u, 3u, 256u}) EXPECT_FALSE(isConcreteNodeClass(nc)) << nc;
}

TEST(DisplayText, ValueTexts) {
    UA_LocalizedText lt = {UA_STRING_STATIC("en"), UA_STRING_STATIC("Hello")};
    xq::Variant v;
    v.copyScalarData(&lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
    EXPECT_EQ(variantValueText(v), "en:Hello");
    lt.locale = UA_STRING_NULL;
    // The byte 0xFF cannot occur in UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The null
    // locale drops the colon too.
    lt.text = UA_STRING_STATIC("bad\xFF");
    v.copyScalarData(&lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
    EXPECT_EQ(variantValueText(v), "bad\xEF\xBF\xBD");
    EXPECT_EQ(variantValueText(xq::Variant("abc")), "\"abc\"");
    UA_Int32 values[] = {1, 2};
    v.setArrayData(values, 2, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(variantValueText(v), "[1,2]");
    try {
        (void)variantValueText(xq::Variant());
        // ADD_FAILURE records the failure without leaving the test, so the checks below still run.
        ADD_FAILURE() << "no exception";
    } catch (OperationError const& refused) {
        EXPECT_EQ(static_cast<UA_StatusCode>(refused.code()), UA_STATUSCODE_BADENCODINGERROR);
    }

    unsigned long bits = 0;
    UA_Int16 minusTwo = -2;
    v.copyScalarData(&minusTwo, &UA_TYPES[UA_TYPES_INT16]);
    EXPECT_TRUE(scalarIntegerValue(v, bits));
    // As 16 bits, -2 is 0xFFFE, or 65534: the sign is not extended into the wider result.
    EXPECT_EQ(bits, 65534u);
    UA_Double d = 1;
    v.copyScalarData(&d, &UA_TYPES[UA_TYPES_DOUBLE]);
    // The 7 is a marker: a refused value must leave the output untouched.
    bits = 7;
    EXPECT_FALSE(scalarIntegerValue(v, bits));
    EXPECT_EQ(bits, 7u);
}

TEST(DisplayText, ReadValueTexts) {
    xq::DataValue dv;
    dv.hasStatus = true;
    dv.status = UA_STATUSCODE_BADNODEIDUNKNOWN;
    dv.hasValue = true;
    dv.value = xq::Variant("x");
    // A bad status wins over the value that is also present.
    EXPECT_EQ(readValueText(13, dv), "BadNodeIdUnknown (0x80340000)");
    dv.status = UA_STATUSCODE_GOOD;
    EXPECT_EQ(readValueText(13, dv), "{\"UaType\":12,\"Value\":\"x\"}");
    dv.hasValue = false;
    // hasValue alone decides here, since dv.value still holds "x".
    EXPECT_EQ(readValueText(13, dv), "No value");
    UA_NodeClass nc = UA_NODECLASS_VARIABLE;
    dv.value.copyScalarData(&nc, &UA_TYPES[UA_TYPES_NODECLASS]);
    dv.hasValue = true;
    EXPECT_EQ(readValueText(2, dv), "Variable (2)");
    UA_Byte access = 3;
    dv.value.copyScalarData(&access, &UA_TYPES[UA_TYPES_BYTE]);
    EXPECT_EQ(readValueText(17, dv), "CurrentRead, CurrentWrite \xC2\xB7 0x03");
    // The attribute id selects the meaning: the same byte is named flags under 17 and a plain
    // number under 4.
    EXPECT_EQ(readValueText(4, dv), "3");
}

}  // namespace
}  // namespace xq::torvan::support
