// The typed value result's JSON: member order, the empty object of failures, and the members
// that must never be left out or nested wrongly.

#include <gtest/gtest.h>

#include "services/typed_value_result.hpp"

namespace xq::torvan {
namespace {

TypedValueResult sample() {
    TypedValueResult record;
    record.valueJson = R"({"UaType":6,"Value":-3})";
    record.dataTypeId = "ns=0;i=6";
    record.runtimeDataTypeId = "ns=0;i=6";
    record.schemasJson = R"([{"id":"ns=0;i=6"}])";
    record.schemaComplete = true;
    record.writable = true;
    record.valueRank = -3;
    return record;
}

TEST(TypedValueResult, WritesTheMembersInTheirOrder) {
    TypedValueResult const record = sample();
    OperationResult const result = typedValueResult(0, &record);
    EXPECT_EQ(result.statusCode, 0u);
    EXPECT_EQ(result.result.dump(),
              R"({"valueJson":"{\"UaType\":6,\"Value\":-3}","dataTypeId":"ns=0;i=6","runtimeDataTypeId":"ns=0;i=6",)"
              R"("schemas":[{"id":"ns=0;i=6"}],"schemaComplete":true,"writable":true,)"
              R"("constraint":{"dataTypeId":"ns=0;i=6","valueRank":-3,"arrayDimensions":[],"noSubDataTypes":false},)"
              R"("valueKind":"variant"})");

    TypedValueResult withSemantic = record;
    withSemantic.dataValueKind = true;
    withSemantic.arrayDimensions = {2, 3};
    withSemantic.integerSemanticJson = R"({"kind":"enumeration"})";
    OperationResult const second = typedValueResult(0, &withSemantic);
    EXPECT_EQ(second.result.size(), 9u);
    EXPECT_EQ(std::prev(second.result.end()).key(), "integerSemantic");
    EXPECT_EQ(second.result["valueKind"], "dataValue");
    EXPECT_EQ(second.result["constraint"]["arrayDimensions"].dump(), "[2,3]");
}

TEST(TypedValueResult, FailuresAndMissingRecordsGiveAnEmptyObject) {
    TypedValueResult const record = sample();
    struct Case {
        unsigned int status;
        TypedValueResult const* record;
    };
    for (Case const c : {Case{0x808A0000, &record}, Case{0, nullptr}, Case{0x80070000, nullptr}}) {
        OperationResult const result = typedValueResult(c.status, c.record);
        EXPECT_EQ(result.statusCode, c.status);
        EXPECT_EQ(result.result.dump(), "{}");
    }
}

// Schema arrays are reused between results: each result owns its copy, and a different
// text, or the same text again, still gives exactly what it says.
TEST(TypedValueResult, RepeatedSchemaTextsGiveIndependentEqualResults) {
    TypedValueResult record = sample();
    OperationResult first = typedValueResult(0, &record);
    std::string const expected = first.result.dump();
    first.result["schemas"].push_back("changed by the receiver");

    EXPECT_EQ(typedValueResult(0, &record).result.dump(), expected);
    record.schemasJson = R"([{"id":"ns=0;i=7","complete":false}])";
    EXPECT_EQ(typedValueResult(0, &record).result["schemas"].dump(), record.schemasJson);
    record.schemasJson = R"([{"id":"ns=0;i=6"}])";
    EXPECT_EQ(typedValueResult(0, &record).result.dump(), expected);
    record.schemasJson = "[{";
    EXPECT_ANY_THROW(typedValueResult(0, &record));
}

}  // namespace
}  // namespace xq::torvan
