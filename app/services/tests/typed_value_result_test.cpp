// The typed value result's JSON: member order, the empty object of failures, and the members
// that must never be left out or nested wrongly.

#include <gtest/gtest.h>

#include <xq/types/data_value.hpp>
#include <xq/types/date_time.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/read_value_id.hpp>
#include <xq/types/status_code.hpp>
#include <xq/types/variant.hpp>

#include <string>
#include <vector>

#include "datatype/data_type_schema.hpp"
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
    // Written as text, byte for byte what dumping the value gives.
    EXPECT_TRUE(result.result.is_null());
    EXPECT_EQ(result.resultText,
              R"({"valueJson":"{\"UaType\":6,\"Value\":-3}","dataTypeId":"ns=0;i=6","runtimeDataTypeId":"ns=0;i=6",)"
              R"("schemas":[{"id":"ns=0;i=6"}],"schemaComplete":true,"writable":true,)"
              R"("constraint":{"dataTypeId":"ns=0;i=6","valueRank":-3,"arrayDimensions":[],"noSubDataTypes":false},)"
              R"("valueKind":"variant"})");
    EXPECT_EQ(result.resultJson().dump(), result.resultText);

    TypedValueResult withSemantic = record;
    withSemantic.dataValueKind = true;
    withSemantic.arrayDimensions = {2, 3};
    withSemantic.integerSemanticJson = R"({"kind":"enumeration"})";
    nlohmann::ordered_json const second = typedValueResult(0, &withSemantic).resultJson();
    EXPECT_EQ(second.size(), 9u);
    EXPECT_EQ(std::prev(second.end()).key(), "integerSemantic");
    EXPECT_EQ(second["integerSemantic"].dump(), withSemantic.integerSemanticJson);
    EXPECT_EQ(second["valueKind"], "dataValue");
    EXPECT_EQ(second["constraint"]["arrayDimensions"].dump(), "[2,3]");
}

TEST(TypedValueResult, FailuresAndMissingRecordsGiveAnEmptyObject) {
    TypedValueResult const record = sample();
    struct Case {
        unsigned int status;
        TypedValueResult const* record;
    };
    for (Case const c : {Case{UA_STATUSCODE_BADNOTCONNECTED, &record}, Case{0, nullptr},
                         Case{UA_STATUSCODE_BADDECODINGERROR, nullptr}}) {
        OperationResult const result = typedValueResult(c.status, c.record);
        EXPECT_EQ(result.statusCode, c.status);
        EXPECT_EQ(result.resultJson().dump(), "{}");
    }
}

// Schema texts are rewritten once and reused: a different text, or the same text again, still
// gives exactly what it says, in the compact form a dump of it has.
TEST(TypedValueResult, RepeatedSchemaTextsGiveEqualResults) {
    TypedValueResult record = sample();
    std::string const expected = typedValueResult(0, &record).resultText;

    EXPECT_EQ(typedValueResult(0, &record).resultText, expected);
    record.schemasJson = R"([{"id":"ns=0;i=7","complete":false}])";
    EXPECT_EQ(typedValueResult(0, &record).resultJson()["schemas"].dump(), record.schemasJson);
    record.schemasJson = R"([ {"id" : "ns=0;i=6", "name" : "caf\u00e9 \/ x", "size" : 1.50} ])";
    OperationResult const spaced = typedValueResult(0, &record);
    EXPECT_NE(spaced.resultText.find(R"("schemas":[{"id":"ns=0;i=6","name":"café / x","size":1.5}])"),
              std::string::npos)
        << spaced.resultText;
    record.schemasJson = R"([{"id":"ns=0;i=6"}])";
    EXPECT_EQ(typedValueResult(0, &record).resultText, expected);
    record.schemasJson = "[{";
    EXPECT_ANY_THROW(typedValueResult(0, &record));
}

// The schema codec's texts are taken as they are: for values of built-in and of structure
// types alike, the result is byte for byte the one that rewriting the text gives.
TEST(TypedValueResult, TheCodecsSchemaTextsNeedNoRewriting) {
    xq::ReadValueId item;
    item.nodeId = xq::NodeId(2, "Still \"1\" caf\u00e9");
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    std::vector<xq::Variant> const values = {
        xq::Variant{78.25}, xq::Variant{xq::String{"line\none"}},
        xq::Variant{xq::ExtensionObject{&item, xq::UATypeInfo<xq::ReadValueId>::uaType}}};
    for (xq::Variant const& value : values) {
        datatype::EncodedValue const encoded = datatype::encodeValue(value, value.type(), nullptr);
        TypedValueResult record = sample();
        record.schemasJson = std::string(encoded.schemas());
        std::string const rewritten = typedValueResult(0, &record).resultText;
        record.schemasCompact = true;
        EXPECT_EQ(typedValueResult(0, &record).resultText, rewritten) << encoded.schemas();
        // A view of the codec's shared text writes the same bytes as the text itself.
        record.schemasJson = encoded.schemasJson;
        record.sharedSchemasJson = encoded.sharedSchemasJson;
        EXPECT_EQ(typedValueResult(0, &record).resultText, rewritten) << encoded.schemas();
    }
}

// A value the codec writes straight as the string the answer carries gives the answer the
// same value's text escaped by the result gives; a value it cannot write so comes as its text.
TEST(TypedValueResult, ValueWrittenAsAStringAnswersAsItsTextWould) {
    xq::DataValue number;
    number.value = xq::Variant{-2.5e-7};
    number.hasValue = true;
    number.sourceTimestamp = xq::DateTime(UA_DATETIME_UNIX_EPOCH + 1234567);
    number.hasSourceTimestamp = true;
    number.serverTimestamp = xq::DateTime(UA_DATETIME_UNIX_EPOCH);
    number.hasServerTimestamp = number.hasServerPicoseconds = true;
    number.serverPicoseconds = 17;
    number.hasStatus = true;
    xq::DataValue text;
    text.value = xq::Variant{xq::String("say \"hi\" \\ \u00e9")};
    text.hasValue = true;
    struct Case {
        xq::DataValue const* value;
        bool asString;
    };
    for (Case const& c : {Case{&number, true}, Case{&text, false}}) {
        datatype::EncodedValue const plain = datatype::encodeDataValue(*c.value, nullptr, nullptr);
        datatype::EncodedValue const quoted =
            datatype::encodeDataValue(*c.value, nullptr, nullptr, datatype::kMaxValueTextBytes, true);
        ASSERT_TRUE(plain.valueJsonString.empty());
        EXPECT_EQ(quoted.valueJsonString.empty(), !c.asString);
        EXPECT_EQ(quoted.valueJson.empty(), c.asString);
        EXPECT_EQ(quoted.dataTypeId, plain.dataTypeId);
        TypedValueResult record = sample();
        record.dataValueKind = true;
        record.valueJson = plain.valueJson;
        TypedValueResult fromString = record;
        fromString.valueJson = quoted.valueJson;
        fromString.valueJsonString = quoted.valueJsonString;
        std::string const answer = typedValueResult(0, &record).resultText;
        EXPECT_EQ(typedValueResult(0, &fromString).resultText, answer);
        EXPECT_EQ(nlohmann::ordered_json::parse(answer)["valueJson"], plain.valueJson);
    }
}

// Records that view the codec's shared schema text are answered from ready bytes kept per
// type: whatever was written before, every answer is byte for byte the one its record gives
// with the same schemas as a text of its own. The cases differ in one member each, so a kept
// text that answers for a record it does not describe shows; more types than are kept pass
// through twice.
TEST(TypedValueResult, AnswersFromKeptTypeTextsAreTheWrittenOnes) {
    xq::DataValue read;
    read.value = xq::Variant{2.5};
    read.hasValue = true;
    datatype::EncodedValue const encoded = datatype::encodeDataValue(read, &UA_TYPES[UA_TYPES_DOUBLE], nullptr);
    ASSERT_FALSE(encoded.sharedSchemasJson.empty());
    TypedValueResult base;
    base.valueJson = encoded.valueJson;
    base.dataTypeId = "ns=0;i=11";
    base.runtimeDataTypeId = "ns=0;i=11";
    base.sharedSchemasJson = encoded.sharedSchemasJson;
    base.schemasCompact = true;
    base.schemaComplete = true;
    base.writable = true;
    base.dataValueKind = true;
    std::vector<TypedValueResult> records(8, base);
    records[1].dataTypeId = "ns=0;i=26";
    records[2].runtimeDataTypeId = "ns=0;i=10";
    records[3].valueRank = 1;
    records[4].arrayDimensions = {4, 2};
    records[5].noSubDataTypes = true;
    records[6].writable = records[6].schemaComplete = false;
    records[7].dataValueKind = false;
    records[7].valueJson = R"({"UaType":11,"Value":2.5})";
    records[7].plainValueText = R"({"Value":{"UaType":11,"Value":2.5}})";
    records[7].integerSemanticJson = R"({"kind":"enumeration"})";
    TypedValueResult manyDimensions = base;
    manyDimensions.arrayDimensions = std::vector<std::uint32_t>(12, 3);
    records.push_back(manyDimensions);
    for (std::uint32_t id = 1; id <= 20; ++id) {
        TypedValueResult other = base;
        other.dataTypeId = other.runtimeDataTypeId = "ns=0;i=" + std::to_string(id);
        records.push_back(other);
    }

    auto const written = [](TypedValueResult record) {
        record.schemasJson = std::string(record.sharedSchemasJson);
        record.sharedSchemasJson = {};
        return typedValueResult(0, &record).resultText;
    };
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::string const expected = written(records[i]);
            EXPECT_EQ(typedValueResult(0, &records[i]).resultText, expected) << "round " << round << ", case " << i;
            EXPECT_EQ(typedValueResult(0, &records[i]).resultText, expected) << "round " << round << ", case " << i;
        }
    }
    // A view of other bytes than the codec's is written from what it views.
    std::string const copy(encoded.sharedSchemasJson);
    TypedValueResult elsewhere = base;
    elsewhere.sharedSchemasJson = copy;
    EXPECT_EQ(typedValueResult(0, &elsewhere).resultText, typedValueResult(0, &base).resultText);
    std::string const other = R"([{"id":"ns=0;i=11"}])";
    elsewhere.sharedSchemasJson = other;
    EXPECT_NE(typedValueResult(0, &elsewhere).resultText.find(R"("schemas":[{"id":"ns=0;i=11"}],)"),
              std::string::npos);
}

}  // namespace
}  // namespace xq::torvan
