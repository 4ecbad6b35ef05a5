/*
 * Checks the JSON schemas written for data types and the values that refer to them. Most tests
 * pass type descriptions, from the stack's table or made by hand, to encodeSchemas, parse the text
 * and look up one schema by its id. Where the exact bytes or the shared built-in text matter, they
 * compare the strings or even their addresses instead. SchemaMetadata is passed in to show what a
 * session adds to a type's description, and that nothing of it stays behind in later runs.
 */
#include "datatype/data_type_schema.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <open62541/types.h>
#include <open62541/types_generated.h>

#include "datatype/integer_semantics.hpp"
#include "datatype/runtime_data_type_builder.hpp"
#include "datatype/value_json.hpp"
#include <xq/types/extension_object.hpp>

namespace xq::torvan::datatype {
namespace {

using nlohmann::json;

// Keeps the order of the array, so tests can check the order of writing as well as the content.
// Text that is not valid JSON throws from the parse and fails the test.
std::vector<std::string> idsOf(std::string const& schemasJson) {
    std::vector<std::string> ids;
    for (auto const& schema : json::parse(schemasJson)) {
        ids.push_back(schema.at("id").get<std::string>());
    }
    return ids;
}

// A missing id is recorded as a failure, but the test goes on with a null value, so further
// failures may follow from the first.
json schemaOf(std::string const& schemasJson, std::string const& id) {
    for (auto const& schema : json::parse(schemasJson)) {
        if (schema.at("id") == id) {
            return schema;
        }
    }
    ADD_FAILURE() << id << " missing from " << schemasJson;
    return {};
}

// The first 25 entries of the stack's table are the built-in types, entry i having the id i + 1.
// Counting down gives the ids 25 to 1, the order in which a run writes them.
std::vector<std::string> builtInIdsDiagnosticInfoFirst() {
    std::vector<std::string> ids;
    for (int i = 24; i >= 0; --i) {
        ids.push_back(nodeIdText(UA_TYPES[i].typeId));
    }
    return ids;
}

TEST(DataTypeSchema, BuiltInTypesLeadEveryRun) {
    EncodedSchemas none = encodeSchemas({}, nullptr);
    EXPECT_TRUE(none.complete);
    EXPECT_EQ(idsOf(none.schemasJson), builtInIdsDiagnosticInfoFirst());
    EXPECT_EQ(idsOf(none.schemasJson).front(), "ns=0;i=25");
    EXPECT_EQ(idsOf(none.schemasJson).back(), "ns=0;i=1");

    // A null type adds no schema and only clears the complete flag; the text stays the same.
    EncodedSchemas missing = encodeSchemas({nullptr}, nullptr);
    EXPECT_FALSE(missing.complete);
    EXPECT_EQ(missing.schemasJson, none.schemasJson);

    // Given types follow, the last given first; each type is written once, where first met.
    EncodedSchemas given = encodeSchemas({&UA_TYPES[UA_TYPES_RANGE], &UA_TYPES[UA_TYPES_NODECLASS],
                                          &UA_TYPES[UA_TYPES_RANGE], &UA_TYPES[UA_TYPES_INT32]},
                                         nullptr);
    EXPECT_TRUE(given.complete);
    auto ids = idsOf(given.schemasJson);
    std::vector<std::string> expected = builtInIdsDiagnosticInfoFirst();
    // Read from the back, the list gives Int32, already among the built-in types, then Range
    // (884), NodeClass (257) and Range again, which is skipped. Two schemas are added.
    expected.push_back("ns=0;i=884");
    expected.push_back("ns=0;i=257");
    EXPECT_EQ(ids, expected);
}

// Runs of built-in types alone write the built-in array and nothing else; a metadata semantic
// of a built-in type is still written in such a run, and a missing type still clears
// `complete`.
TEST(DataTypeSchema, RunsOfBuiltInTypesAloneWriteTheBuiltInArray) {
    std::string const bare = encodeSchemas({}, nullptr).schemasJson;
    // Describes UInt32, a built-in type, so it must show up in a run; the metadata below concerns
    // a type that is in none of these runs.
    SchemaMetadata semantic;
    semantic.integerSemantics["ns=0;i=7"] = makeOptionSetSemantic("Bits", 32, {{"A", "1", ""}});
    SchemaMetadata unrelated;
    unrelated.integerSemantics["ns=2;i=3001"] = makeOptionSetSemantic("Flags", 8, {});
    struct Case {
        std::vector<UA_DataType const*> types;
        SchemaMetadata const* metadata;
        bool complete;
        // Whether the text must equal that of a run without any types. It is independent of the
        // complete flag: a null type clears the flag but leaves the text bare.
        bool bare;
    };
    UA_DataType const* const doubleType = &UA_TYPES[UA_TYPES_DOUBLE];
    UA_DataType const* const uint32Type = &UA_TYPES[UA_TYPES_UINT32];
    UA_DataType const* const diagnostics = &UA_TYPES[UA_TYPES_DIAGNOSTICINFO];
    UA_DataType const* const boolean = &UA_TYPES[UA_TYPES_BOOLEAN];
    for (Case const& c : std::vector<Case>{
             {{doubleType, doubleType}, nullptr, true, true},
             {{boolean, diagnostics}, &unrelated, true, true},
             {{uint32Type, nullptr}, nullptr, false, true},
             {{nullptr, nullptr}, &unrelated, false, true},
             {{doubleType, uint32Type}, &semantic, true, false},
             {{doubleType, &UA_TYPES[UA_TYPES_NODECLASS]}, nullptr, true, false},
         }) {
        EncodedSchemas const result = encodeSchemas(c.types, c.metadata);
        EXPECT_EQ(result.complete, c.complete) << result.schemasJson;
        EXPECT_EQ(result.schemasJson == bare, c.bare) << result.schemasJson;
        // NodeClass is the one type here that is not built in, so it alone adds a 26th schema.
        EXPECT_EQ(idsOf(result.schemasJson).size(), c.types.back() == &UA_TYPES[UA_TYPES_NODECLASS] ? 26u : 25u);
    }
    EXPECT_EQ(schemaOf(encodeSchemas({doubleType}, &semantic).schemasJson, "ns=0;i=7")["integerSemantic"]["name"],
              "Bits");
}

// Compares the text itself, so the order of the keys is fixed too. An enumeration travels as
// Int32, hence the variantType 6, and its values are written as strings.
TEST(DataTypeSchema, NodeClassIsAnEnumerationWithItsSemanticAndValues) {
    std::string schemas = encodeSchemas({&UA_TYPES[UA_TYPES_NODECLASS]}, nullptr).schemasJson;
    std::string expected =
        R"({"id":"ns=0;i=257","name":"NodeClass","kind":"enum","typeKind":26,"variantType":6,"complete":true,)"
        R"("integerSemantic":)" +
        encodeIntegerSemantic(*nodeClassSemantic()) +
        R"(,"enumValues":[{"name":"Unspecified","value":"0"},{"name":"Object","value":"1"},)"
        R"({"name":"Variable","value":"2"},{"name":"Method","value":"4"},{"name":"ObjectType","value":"8"},)"
        R"({"name":"VariableType","value":"16"},{"name":"ReferenceType","value":"32"},)"
        R"({"name":"DataType","value":"64"},{"name":"View","value":"128"}]})";
    // The comma before and the bracket after show that this schema follows others and ends the
    // array.
    EXPECT_NE(schemas.find("," + expected + "]"), std::string::npos) << schemas;
}

TEST(DataTypeSchema, StandardStructuresCarryTheirSemantics) {
    std::string schemas = encodeSchemas({&UA_TYPES[UA_TYPES_OPTIONSET], &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE],
                                         &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES]},
                                        nullptr)
                              .schemasJson;

    json optionSet = schemaOf(schemas, "ns=0;i=12755");
    EXPECT_EQ(optionSet["kind"], "structure");
    EXPECT_EQ(optionSet["variantType"], 22);
    EXPECT_EQ(optionSet["integerSemantic"]["storage"], "byteString");
    // The standard OptionSet type names no bits of its own; only types derived from it do.
    EXPECT_TRUE(optionSet["integerSemantic"]["options"].empty());

    json rolePermission = schemaOf(schemas, "ns=0;i=96");
    ASSERT_EQ(rolePermission["fields"].size(), 2u);
    // The semantic belongs to the single field and not to the structure: the first field has none,
    // while Permissions carries the full permission semantic.
    EXPECT_FALSE(rolePermission["fields"][0].contains("integerSemantic"));
    EXPECT_EQ(rolePermission["fields"][1]["name"], "Permissions");
    EXPECT_EQ(rolePermission["fields"][1]["integerSemantic"],
              json::parse(encodeIntegerSemantic(*permissionTypeSemantic())));
    EXPECT_EQ(rolePermission["fields"][1]["valueRank"], -1);
    EXPECT_EQ(rolePermission["fields"][1]["arrayDimensions"], json::array());
    EXPECT_FALSE(rolePermission["fields"][1].contains("unionSwitchValue"));

    json variableAttributes = schemaOf(schemas, "ns=0;i=355");
    // Gathers only the fields that carry a semantic, so comparing the whole map also shows that no
    // other field has one.
    std::map<std::string, std::string> semanticNames;
    for (auto const& field : variableAttributes["fields"]) {
        if (field.contains("integerSemantic")) {
            semanticNames[field["name"]] = field["integerSemantic"]["name"];
        }
    }
    EXPECT_EQ(semanticNames, (std::map<std::string, std::string>{{"SpecifiedAttributes", "NodeAttributesMask"},
                                                                 {"WriteMask", "AttributeWriteMask"},
                                                                 {"UserWriteMask", "AttributeWriteMask"},
                                                                 {"ValueRank", "ValueRank"},
                                                                 {"AccessLevel", "AccessLevelType"},
                                                                 {"UserAccessLevel", "AccessLevelType"}}));
    for (auto const& field : variableAttributes["fields"]) {
        if (field["name"] == "ArrayDimensions") {
            EXPECT_EQ(field["isArray"], true);
            EXPECT_EQ(field["valueRank"], 1);
        }
    }
}

// Hand-made run-time types: members without names, a union and an enumeration field
// without a name, as a server's descriptions may give them.
struct HandMadeTypes {
    // The two types below point into these member arrays, so an object must stay where it was
    // built: a copy's types would still refer to the original's members.
    UA_DataTypeMember unnamedMembers[2];
    UA_DataTypeMember unionMembers[3];
    UA_DataType unnamed;
    UA_DataType choice;

    HandMadeTypes() {
        // Zeroing everything leaves names null and flags clear; the lines below set only what
        // differs from that.
        std::memset(this, 0, sizeof *this);
        unnamedMembers[0].memberType = &UA_TYPES[UA_TYPES_INT32];
        unnamedMembers[1].memberType = &UA_TYPES[UA_TYPES_STRING];
        unnamedMembers[1].isArray = 1;
        unnamed.typeId = UA_NODEID_NUMERIC(2, 3001);
        unnamed.typeKind = UA_DATATYPEKIND_STRUCTURE;
        unnamed.membersSize = 2;
        unnamed.members = unnamedMembers;
        // On a 64-bit platform: 4 bytes for the Int32, 4 of padding, then 8 for the array's count
        // and 8 for its pointer.
        unnamed.memSize = 24;

        unionMembers[0].memberName = "a";
        unionMembers[0].memberType = &UA_TYPES[UA_TYPES_INT32];
        unionMembers[1].memberName = "b";
        unionMembers[1].memberType = &UA_TYPES[UA_TYPES_DOUBLE];
        unionMembers[2].memberName = "c";
        // A member whose type is not known; it must make a run incomplete without stopping it.
        unionMembers[2].memberType = nullptr;
        choice.typeName = "Choice";
        choice.typeId = UA_NODEID_NUMERIC(2, 3002);
        choice.typeKind = UA_DATATYPEKIND_UNION;
        choice.membersSize = 3;
        choice.members = unionMembers;
    }
};

TEST(DataTypeSchema, RunTimeTypesFillTheGapsOfTheirDescriptions) {
    HandMadeTypes types;
    EncodedSchemas result = encodeSchemas({&types.unnamed, &types.choice}, nullptr);
    EXPECT_FALSE(result.complete) << "a member without type leaves the run incomplete";

    json unnamed = schemaOf(result.schemasJson, "ns=2;i=3001");
    // Without a type name the id text stands in, and a member without a name becomes "field" with
    // its index, counted from 0.
    EXPECT_EQ(unnamed["name"], "ns=2;i=3001");
    EXPECT_EQ(unnamed["fields"][0]["name"], "field0");
    EXPECT_EQ(unnamed["fields"][1]["name"], "field1");
    EXPECT_EQ(unnamed["fields"][1]["valueRank"], 1);
    EXPECT_EQ(unnamed["fields"][0]["valueRank"], -1);

    json choice = schemaOf(result.schemasJson, "ns=2;i=3002");
    EXPECT_EQ(choice["kind"], "union");
    EXPECT_EQ(choice["variantType"], 22);
    ASSERT_EQ(choice["fields"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Switch values count from 1, because 0 means that no member of the union is selected.
        EXPECT_EQ(choice["fields"][i]["unionSwitchValue"], i + 1);
    }
    // The member of unknown type keeps its place in the list, so the switch values of the union
    // still match; only its type id is empty.
    EXPECT_EQ(choice["fields"][2]["dataTypeId"], "");
}

// Goes through the builder, since an enumeration's values are not part of UA_DataType: they are
// recorded beside the type when it is built from a description.
TEST(DataTypeSchema, EnumerationValuesAreStringsAndUnnamedOnesUseTheirNumber) {
    UA_EnumDescription description;
    UA_EnumDescription_init(&description);
    description.dataTypeId = UA_NODEID_NUMERIC(2, 3010);
    description.name = UA_QUALIFIEDNAME(2, const_cast<char*>("Mode"));
    UA_EnumField fields[2];
    UA_EnumField_init(&fields[0]);
    UA_EnumField_init(&fields[1]);
    fields[0].value = -1;
    fields[1].value = 2;
    fields[1].name = UA_STRING(const_cast<char*>("Union"));
    description.enumDefinition.fields = fields;
    description.enumDefinition.fieldsSize = 2;
    UA_ExtensionObject eo;
    // The extension object only borrows the description, which lives on the stack and points at
    // string literals; nothing here may be freed through it.
    UA_ExtensionObject_setValueNoDelete(&eo, &description, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
    // Must come from calloc: the builder expects a zeroed type, and the array's deleter later
    // frees it.
    auto* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
    ASSERT_EQ(buildDataType(*type, eo, nullptr), UA_STATUSCODE_GOOD);
    // The owner must live to the end of the test, because the raw pointer is used below. Its
    // deleter also drops the recorded enumeration values.
    auto owner = adoptDataTypeArray(makeDataTypeArray(type, 1));

    json mode = schemaOf(encodeSchemas({type}, nullptr).schemasJson, "ns=2;i=3010");
    EXPECT_EQ(mode["kind"], "enum");
    EXPECT_EQ(mode["variantType"], 6);
    // The first field has no name, so its number, -1, serves as name and as value.
    EXPECT_EQ(mode["enumValues"], json::parse(R"([{"name":"-1","value":"-1"},{"name":"Union","value":"2"}])"));
    EXPECT_FALSE(mode.contains("fields"));
}

TEST(DataTypeSchema, FieldMetadataPairsByPosition) {
    HandMadeTypes types;
    SchemaMetadata metadata;
    // One entry for a type with two members. The member has no name to match "Count", so only its
    // position can pair them; the rank 2 then replaces the -1 that the member's own flags would
    // give.
    metadata.fields["ns=2;i=3001"] = {{"Count", 2, {3, 4}, 0}};
    metadata.integerSemantics["ns=2;i=3001"] = makeOptionSetSemantic("Flags", 8, {{"A", "1", ""}});

    json unnamed = schemaOf(encodeSchemas({&types.unnamed}, &metadata).schemasJson, "ns=2;i=3001");
    EXPECT_EQ(unnamed["integerSemantic"]["name"], "Flags");
    EXPECT_EQ(unnamed["fields"][0]["valueRank"], 2);
    EXPECT_EQ(unnamed["fields"][0]["arrayDimensions"], json::parse("[3,4]"));
    // A limit of 0 means no limit and is left out rather than written as 0.
    EXPECT_FALSE(unnamed["fields"][0].contains("maxStringLength"));
    // Beyond the metadata list a member falls back to its own flags.
    EXPECT_EQ(unnamed["fields"][1]["valueRank"], 1);

    // Changing the entry in place must show in the next run, so the result of an earlier run may
    // not be reused for the same type.
    metadata.fields["ns=2;i=3001"][0].maxStringLength = 40;
    unnamed = schemaOf(encodeSchemas({&types.unnamed}, &metadata).schemasJson, "ns=2;i=3001");
    EXPECT_EQ(unnamed["fields"][0]["maxStringLength"], 40);
}

// The metadata describes one server's types: once the session's client is replaced, another
// server's type with the same id must not take the old fields or semantics.
TEST(DataTypeSchema, ClearedMetadataNoLongerDescribesTheOldServersTypes) {
    HandMadeTypes types;
    SchemaMetadata metadata;
    // An entry goes into each of the five containers, so that the checks at the end notice one
    // that clear() leaves out.
    metadata.fields["ns=2;i=3001"] = {{"Count", 2, {3, 4}, 12}};
    metadata.integerSemantics["ns=2;i=3001"] = makeOptionSetSemantic("Flags", 8, {});
    metadata.optionSetLoads["ns=2;i=3001"].state = MetadataResolution::Resolved;
    metadata.loadedDefinitions.insert("ns=2;i=3001");
    metadata.optionSetTypes.insert("ns=2;i=3001");

    std::string before = encodeSchemas({&types.unnamed}, &metadata).schemasJson;
    metadata.clear();
    std::string after = encodeSchemas({&types.unnamed}, &metadata).schemasJson;
    // Shows that the metadata had an effect at all; without this the equality below could hold for
    // the wrong reason.
    EXPECT_NE(before, after);
    EXPECT_EQ(after, encodeSchemas({&types.unnamed}, nullptr).schemasJson);
    EXPECT_TRUE(metadata.fields.empty());
    EXPECT_TRUE(metadata.integerSemantics.empty());
    EXPECT_TRUE(metadata.optionSetLoads.empty());
    EXPECT_TRUE(metadata.loadedDefinitions.empty());
    EXPECT_TRUE(metadata.optionSetTypes.empty());
}

// The built-in part of every run is shared text; a session's semantic for a built-in type
// must still reach that session's runs, and only those.
TEST(DataTypeSchema, MetadataOfABuiltInTypeChangesOnlyTheRunsThatCarryIt) {
    std::string const plain = encodeSchemas({&UA_TYPES[UA_TYPES_RANGE]}, nullptr).schemasJson;
    SchemaMetadata unrelated;
    unrelated.integerSemantics["ns=2;i=3001"] = makeOptionSetSemantic("Flags", 8, {});
    // Metadata that describes none of the types in a run must leave its text the same to the byte.
    EXPECT_EQ(encodeSchemas({&UA_TYPES[UA_TYPES_RANGE]}, &unrelated).schemasJson, plain);

    SchemaMetadata metadata;
    metadata.integerSemantics["ns=0;i=7"] = makeOptionSetSemantic("Bits", 32, {{"A", "1", ""}});
    EncodedSchemas const described = encodeSchemas({&UA_TYPES[UA_TYPES_RANGE]}, &metadata);
    EXPECT_TRUE(described.complete);
    // The described type keeps its place among the built-in types; it is neither moved nor written
    // twice.
    EXPECT_EQ(idsOf(described.schemasJson), idsOf(plain));
    EXPECT_EQ(schemaOf(described.schemasJson, "ns=0;i=7")["integerSemantic"]["name"], "Bits");
    EXPECT_FALSE(schemaOf(plain, "ns=0;i=7").contains("integerSemantic"));
    // Only that schema differs.
    json expected = json::parse(plain);
    // Builds the expected result from the plain run by adding the semantic to UInt32 alone. The
    // comparison is made on parsed JSON, so the place of the new key does not matter.
    for (auto& schema : expected) {
        if (schema["id"] == "ns=0;i=7") {
            schema["integerSemantic"] = json::parse(encodeIntegerSemantic(metadata.integerSemantics["ns=0;i=7"]));
        }
    }
    EXPECT_EQ(json::parse(described.schemasJson), expected);

    // Run again after the described one, to show that the session's semantic has not entered the
    // text shared by later runs.
    EXPECT_EQ(encodeSchemas({&UA_TYPES[UA_TYPES_RANGE]}, nullptr).schemasJson, plain);
}

TEST(DataTypeSchema, RunStopsAfter4096Types) {
    // Copies of the Int32 description, each given its own id below; with equal ids they would be
    // taken for one type and written once. The vector has its full size from the start, so the
    // addresses collected in the list stay valid.
    std::vector<UA_DataType> many(5000, UA_TYPES[UA_TYPES_INT32]);
    std::vector<UA_DataType const*> list;
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].typeId = UA_NODEID_NUMERIC(3, static_cast<UA_UInt32>(i + 1));
        list.push_back(&many[i]);
    }
    EncodedSchemas result = encodeSchemas(list, nullptr);
    EXPECT_FALSE(result.complete);
    // The built-in types count towards the limit: 25 + 5000 would be 5025 schemas, and the run is
    // cut at 4096.
    EXPECT_EQ(idsOf(result.schemasJson).size(), 4096u);

    // 4071 types and the 25 built-in ones make exactly 4096, which still fits, so the run is
    // complete.
    list.resize(4096 - 25);
    EXPECT_TRUE(encodeSchemas(list, nullptr).complete);
}

TEST(DataTypeSchema, StandardTypeSchemasCoverTheWholeTable) {
    EncodedSchemas const& all = standardTypeSchemas();
    EXPECT_TRUE(all.complete);
    // Counts an id once even if several table entries share it, as a run writes one schema for
    // each id.
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        distinct.insert(nodeIdText(UA_TYPES[i].typeId));
    }
    EXPECT_EQ(idsOf(all.schemasJson).size(), distinct.size());
    // The same object is returned each time, so callers may hold on to the reference.
    EXPECT_EQ(&standardTypeSchemas(), &all);
}

TEST(DataTypeSchema, EncodedValuesNameTheirTypes) {
    // An empty variant has no type id, even though a type was declared for it.
    EncodedValue empty = encodeValue(xq::Variant{}, &UA_TYPES[UA_TYPES_INT32], nullptr);
    EXPECT_EQ(empty.valueJson, "{}");
    EXPECT_EQ(empty.dataTypeId, "");
    EXPECT_EQ(empty.schemasJson, "[]");
    EXPECT_FALSE(empty.schemasComplete);

    EncodedValue number = encodeValue(xq::Variant{std::int32_t{5}}, &UA_TYPES[UA_TYPES_INT32], nullptr);
    EXPECT_EQ(number.valueJson, R"({"UaType":6,"Value":5})");
    EXPECT_EQ(number.dataTypeId, "ns=0;i=6");
    EXPECT_TRUE(number.schemasComplete);
    // The built-in types alone are the process's one text, viewed, with the bytes a run writes.
    EXPECT_TRUE(number.schemasJson.empty());
    EXPECT_EQ(number.schemas(), encodeSchemas({&UA_TYPES[UA_TYPES_INT32]}, nullptr).schemasJson);
    // Equal addresses show that two separate calls view one text and do not each build their own.
    EXPECT_EQ(number.schemas().data(), encodeValue(xq::Variant{2.5}, nullptr, nullptr).schemas().data());
    // Without a declared type the same text is given but marked incomplete.
    EncodedValue const unknown = encodeValue(xq::Variant{std::int32_t{5}}, nullptr, nullptr);
    EXPECT_FALSE(unknown.schemasComplete);
    EXPECT_EQ(unknown.schemas(), number.schemas());

    xq::Variant noStructures;
    // The sentinel makes this an array of length 0; a null pointer would not be told apart from a
    // missing array.
    UA_Variant_setArray(reinterpret_cast<UA_Variant*>(&noStructures), UA_EMPTY_ARRAY_SENTINEL, 0,
                        &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    // With no element to tell which structure is meant, the declared type Range names the value.
    // Int32 is no structure, so in that case the id stays that of ExtensionObject, 22.
    EncodedValue structures = encodeValue(noStructures, &UA_TYPES[UA_TYPES_RANGE], nullptr);
    EXPECT_EQ(structures.dataTypeId, "ns=0;i=884");
    EXPECT_NO_THROW((void)schemaOf(std::string(structures.schemas()), "ns=0;i=884"));
    EXPECT_EQ(encodeValue(noStructures, &UA_TYPES[UA_TYPES_INT32], nullptr).dataTypeId, "ns=0;i=22");

    UA_Range range{1.0, 2.0};
    xq::Variant wrapped{xq::ExtensionObject(&range, &UA_TYPES[UA_TYPES_RANGE])};
    EncodedValue unwrapped = encodeValue(wrapped, nullptr, nullptr);
    // The id is that of the structure inside the extension object and not that of the wrapper, and
    // no declared type is needed for it.
    EXPECT_EQ(unwrapped.dataTypeId, "ns=0;i=884");

    xq::DataValue nothing;
    EncodedValue declaredOnly = encodeDataValue(nothing, &UA_TYPES[UA_TYPES_DURATION], nullptr);
    EXPECT_EQ(declaredOnly.valueJson, "{}");
    // Unlike encodeValue with an empty variant, a data value without a value still reports the
    // declared type.
    EXPECT_EQ(declaredOnly.dataTypeId, "ns=0;i=290");
    EXPECT_FALSE(declaredOnly.schemasComplete);
    EXPECT_EQ(encodeDataValue(nothing, nullptr, nullptr).dataTypeId, "");

    xq::DataValue reading;
    reading.value = xq::Variant{1.5};
    reading.hasValue = true;
    EncodedValue withValue = encodeDataValue(reading, &UA_TYPES[UA_TYPES_DURATION], nullptr);
    // The value's own type, Double (11), goes before the declared Duration (290), but the schemas
    // describe the declared type as well.
    EXPECT_EQ(withValue.dataTypeId, "ns=0;i=11");
    EXPECT_TRUE(withValue.schemasComplete);
    EXPECT_NO_THROW((void)schemaOf(std::string(withValue.schemas()), "ns=0;i=290"));
}

}  // namespace
}  // namespace xq::torvan::datatype
