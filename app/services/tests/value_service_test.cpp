// The value operations against the stack's server over the GLib-loop client of a
// ConnectionSession: typed reads and writes (also of a server-defined structure known only
// from its DataTypeDefinition, and of the server's own option sets, whose bits the schemas
// name), display reads, raw history pages and the conversions that need no server.

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "datatype/base64.hpp"
#include "services/held_clipboard.hpp"
#include "services/service_support.hpp"
#include "services/value_service.hpp"
#include "services_test_support.hpp"
#include "support/glib_task.hpp"

namespace xq::torvan::services::testing {
namespace {

using Json = nlohmann::ordered_json;

std::string node(UA_UInt32 id) { return "ns=1;i=" + std::to_string(id); }

class ValueServiceTest : public ::testing::Test {
protected:
    ServicesTestServer& server = sharedServer();
    ConnectedSession connection{server.url()};
    ValueService service{connection.session->services, connection.runtime, connection.metadata,
                         connection.queue.post()};
};

// The post of a real loop: the standalone Copy answers from its own thread, which the test
// queue does not take.
std::function<void(std::function<void()>)> contextPost(GMainContext* context) {
    return [context](std::function<void()> task) {
        attachTask(g_idle_source_new(), context, std::move(task), "value service test: a posted task");
    };
}

Json readTyped(std::string const& nodeId, int attributeId = 13) {
    return {{"operation", "ReadTypedValue"}, {"nodeId", nodeId}, {"attributeId", attributeId}};
}

Json writeTyped(std::string const& nodeId, std::string const& dataTypeId, std::string const& valueJson) {
    return {{"operation", "WriteTypedValue"}, {"nodeId", nodeId}, {"dataTypeId", dataTypeId}, {"valueJson", valueJson}};
}

// The Value of a typed read's DataValue JSON, without status and time stamps.
std::string variantOf(OperationResult const& typedRead) {
    Json value = Json::parse(typedRead.resultJson()["valueJson"].get<std::string>());
    value.erase("SourceTimestamp");
    value.erase("ServerTimestamp");
    value.erase("Status");
    return value.dump();
}

TEST_F(ValueServiceTest, ReadsWritesAndReadsAgainAServerDefinedStructure) {
    // Known to the client only through the server's DataTypeDefinition, loaded without
    // blocking the GLib loop.
    auto const first = connection.run(service, readTyped(node(kOuterVariable)));
    ASSERT_EQ(first.statusCode, kGood) << first.resultJson().dump();
    EXPECT_EQ(first.resultJson()["dataTypeId"], "ns=1;i=3010");
    EXPECT_EQ(first.resultJson()["runtimeDataTypeId"], "ns=1;i=3010");
    EXPECT_TRUE(first.resultJson()["writable"]);
    EXPECT_TRUE(first.resultJson()["schemaComplete"]);
    EXPECT_EQ(first.resultJson()["valueKind"], "dataValue");
    std::string const value = variantOf(first);
    EXPECT_EQ(
        value,
        R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3010","name":"pump","inner":{"a":7,"b":2.5},"note":"first"}})");
    EXPECT_EQ(connection.metadata.fields["ns=1;i=3010"].size(), 3u);

    std::string changed = value;
    changed.replace(changed.find(R"("a":7)"), 5, R"("a":42)");
    changed.replace(changed.find("first"), 5, "second");
    auto const written = connection.run(service, writeTyped(node(kOuterVariable), "ns=1;i=3010", changed));
    ASSERT_EQ(written.statusCode, kGood) << written.resultJson().dump();
    EXPECT_EQ(written.resultJson(), Json(0));
    server.readValue(kOuterVariable, [&](UA_Variant const& stored) {
        ASSERT_EQ(stored.type, server.outerType);
        auto const& outer = *static_cast<Outer const*>(stored.data);
        EXPECT_EQ(outer.inner.a, 42);
        ASSERT_NE(outer.note, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(outer.note->data), outer.note->length), "second");
    });
    auto const again = connection.run(service, readTyped(node(kOuterVariable)));
    EXPECT_EQ(
        variantOf(again),
        R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3010","name":"pump","inner":{"a":42,"b":2.5},"note":"second"}})");

    // Without the optional field.
    std::string withoutNote = variantOf(again);
    withoutNote.replace(withoutNote.find(R"(,"note":"second")"), 16, "");
    ASSERT_EQ(connection.run(service, writeTyped(node(kOuterVariable), "ns=1;i=3010", withoutNote)).statusCode, kGood);
    server.readValue(kOuterVariable, [&](UA_Variant const& stored) {
        EXPECT_EQ(static_cast<Outer const*>(stored.data)->note, nullptr);
    });
    EXPECT_EQ(variantOf(connection.run(service, readTyped(node(kOuterVariable)))),
              R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3010","name":"pump","inner":{"a":42,"b":2.5}}})");
}

// The value is read together with what the node declares for it: once, unless its data type
// was unknown to the client and had to be loaded first, which the value read with it could
// not be decoded without.
TEST_F(ValueServiceTest, ReadsAValueOnceUnlessItsTypeHadToBeLoadedFirst) {
    struct Case {
        char const* name;
        UA_UInt32 node;
        std::atomic<int>& reads;
        int expected;
    };
    Case const cases[] = {
        {"standard type", kDoubleVariable, server.doubleValueReads, 1},
        {"server type, first read", kOuterVariable, server.outerValueReads, 2},
        {"server type, known now", kOuterVariable, server.outerValueReads, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int const before = c.reads.load();
        auto const answer = connection.run(service, readTyped(node(c.node)));
        ASSERT_EQ(answer.statusCode, kGood) << answer.resultJson().dump();
        EXPECT_EQ(c.reads.load() - before, c.expected);
        EXPECT_TRUE(answer.resultJson()["schemaComplete"]);
    }
}

// The schema a typed read gives for one data type, null when it gives none.
Json schemaOf(OperationResult const& typedRead, std::string const& dataTypeId) {
    Json const result = typedRead.resultJson();
    for (auto const& schema : result["schemas"])
        if (schema["id"] == dataTypeId) return schema;
    return nullptr;
}

// A typed read's answer without the time stamps of its value, which differ from read to read.
Json withoutTimes(OperationResult const& typedRead) {
    Json result = typedRead.resultJson();
    result["valueJson"] = variantOf(typedRead);
    return result;
}

// The metadata describes the server's own types only: a value of a standard type declared as
// that type is written the same whatever it holds, also when it was loaded through another
// client, and a server type read after such a value still gets this client's description.
TEST_F(ValueServiceTest, AStandardValueIsWrittenTheSameWhateverTheMetadataHolds) {
    auto const plain = connection.run(service, readTyped(node(kDoubleVariable)));
    ASSERT_EQ(plain.statusCode, kGood) << plain.resultJson().dump();
    auto const outer = connection.run(service, readTyped(node(kOuterVariable)));
    ASSERT_EQ(outer.statusCode, kGood) << outer.resultJson().dump();
    Json const outerSchema = schemaOf(outer, "ns=1;i=3010");
    ASSERT_EQ(outerSchema["fields"].size(), 3u) << outerSchema.dump();

    // As another client would have left it: bound to none of this one's, with other entries.
    connection.metadata.boundClient.reset();
    connection.metadata.fields["ns=1;i=3010"] = {{"Stale", 2, {4, 4}, 7}, {"Stale", 1, {9}, 0}};
    connection.metadata.integerSemantics["ns=1;i=3010"] = datatype::makeOptionSetSemantic("Stale", 8, {});
    connection.metadata.integerSemantics["ns=1;i=3020"] = datatype::makeOptionSetSemantic("Stale", 8, {});
    connection.metadata.optionSetTypes.insert("ns=1;i=3010");

    auto const again = connection.run(service, readTyped(node(kDoubleVariable)));
    ASSERT_EQ(again.statusCode, kGood) << again.resultJson().dump();
    EXPECT_EQ(withoutTimes(again), withoutTimes(plain));

    auto const outerAgain = connection.run(service, readTyped(node(kOuterVariable)));
    ASSERT_EQ(outerAgain.statusCode, kGood) << outerAgain.resultJson().dump();
    EXPECT_EQ(schemaOf(outerAgain, "ns=1;i=3010"), outerSchema);
}

TEST_F(ValueServiceTest, NamesTheBitsOfTheServersOwnOptionSets) {
    // Loaded on the GLib loop from the types' OptionSetValues (and OptionSetLength) properties.
    using State = datatype::MetadataResolution;
    struct Case {
        char const* name;
        UA_UInt32 variable;
        char const* dataTypeId;
        char const* value;
        char const* semantic;  // the schema's integerSemantic, null when it has none
        std::int32_t state;
    };
    std::vector<Case> const cases = {
        {"UInt32 subtype", kFlagsVariable, "ns=1;i=3020", R"({"UaType":7,"Value":5})",
         R"({"kind":"optionSet","name":"Flags","bitWidth":32,"signed":false,"storage":"integer","options":[)"
         R"({"name":"Read","value":"1"},{"name":"Write","value":"4"},{"name":"Execute","value":"8"}]})",
         State::Resolved},
        {"OptionSet structure", kFeaturesVariable, "ns=1;i=3030",
         R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3030","Value":"BQA=","ValidBits":"/wM="}})",
         R"({"kind":"optionSet","name":"Features","bitWidth":16,"signed":false,"storage":"byteString","options":[)"
         R"({"name":"a","value":"1"},{"name":"b","value":"2"},{"name":"c","value":"4"},{"name":"d","value":"8"},)"
         R"({"name":"e","value":"16"},{"name":"f","value":"32"},{"name":"g","value":"64"},)"
         R"({"name":"h","value":"128"},{"name":"i","value":"256"},{"name":"j","value":"512"}]})",
         State::Resolved},
        {"same shape, not an OptionSet", kLookalikeVariable, "ns=1;i=3040",
         R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3040","Value":"AQ==","ValidBits":"AQ=="}})", nullptr,
         State::Absent},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = connection.run(service, readTyped(node(c.variable)));
        Json const read = answer.resultJson();
        ASSERT_EQ(answer.statusCode, kGood) << read.dump();
        EXPECT_EQ(read["dataTypeId"], c.dataTypeId);
        EXPECT_EQ(variantOf(answer), c.value);
        Json const schema = schemaOf(answer, c.dataTypeId);
        ASSERT_TRUE(schema.is_object()) << read["schemas"].dump();
        if (c.semantic != nullptr) {
            EXPECT_EQ(schema.value("integerSemantic", Json()).dump(), c.semantic);
        } else {
            EXPECT_FALSE(schema.contains("integerSemantic")) << schema.dump();
        }
        EXPECT_EQ(connection.metadata.optionSetLoads[c.dataTypeId].state, c.state);
        EXPECT_FALSE(read.contains("integerSemantic")) << "the Value attribute's meaning is in its schema";
    }
    // Nothing found is not asked for again for half a minute.
    EXPECT_GT(connection.metadata.optionSetLoads["ns=1;i=3040"].retryAt,
              std::chrono::steady_clock::now() + std::chrono::seconds(25));

    // A resolved option set stays resolved: the next read answers from the cache.
    auto const again = connection.run(service, readTyped(node(kFlagsVariable)));
    EXPECT_EQ(schemaOf(again, "ns=1;i=3020")["integerSemantic"]["name"], "Flags");
}

TEST_F(ValueServiceTest, WritesOnlyTheDataTypeTheValueWasBuiltFor) {
    auto level = [&] {
        double value = 0;
        server.readValue(kDoubleVariable,
                         [&](UA_Variant const& stored) { value = *static_cast<double*>(stored.data); });
        return value;
    };
    double const before = level();
    // Number is a supertype of Double: another type.
    auto const mismatch =
        connection.run(service, writeTyped(node(kDoubleVariable), "i=26", R"({"UaType":11,"Value":9.5})"));
    EXPECT_EQ(mismatch.statusCode, UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(mismatch.resultJson(), Json::object());
    EXPECT_EQ(level(), before);

    // Texts that are no value of ours: not JSON, or JSON without a value (another dialect's
    // form, an empty object) which would otherwise empty the variable on the server.
    for (char const* text : {"{not json", R"({"Type":11,"Body":9.5})", "{}"}) {
        auto const broken = connection.run(service, writeTyped(node(kDoubleVariable), "i=11", text));
        EXPECT_EQ(broken.statusCode, UA_STATUSCODE_BADDECODINGERROR) << text;
        EXPECT_EQ(level(), before) << text;
    }

    // A data type that could not be read stops the write before it is sent, and the answer
    // tells that it was not: the caller can then say the value was not written.
    auto const unread = connection.run(service, writeTyped("ns=1;s=NoSuchNode", "i=11", R"({"UaType":11,"Value":9.5})"));
    EXPECT_EQ(unread.statusCode, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(unread.resultJson(), (Json{{"sent", false}}));

    auto const written =
        connection.run(service, writeTyped(node(kDoubleVariable), "i=11", R"({"UaType":11,"Value":9.5})"));
    EXPECT_EQ(written.statusCode, kGood);
    EXPECT_EQ(level(), 9.5);
    ASSERT_EQ(connection.run(service, writeTyped(node(kDoubleVariable), "ns=0;i=11", R"({"UaType":11,"Value":1.25})"))
                  .statusCode,
              kGood);

    // Other attributes are written as a bare Variant and checked against the value's type.
    auto const attribute = connection.run(service, {{"operation", "WriteTypedValue"},
                                                    {"nodeId", node(kDoubleVariable)},
                                                    {"attributeId", 4},
                                                    {"dataTypeId", "i=11"},
                                                    {"valueJson", R"({"UaType":20,"Value":"1:Other"})"}});
    EXPECT_EQ(attribute.statusCode, UA_STATUSCODE_BADTYPEMISMATCH) << "the BrowseName is a QualifiedName";
}

TEST_F(ValueServiceTest, AValueOfAnAbstractDataTypeIsWrittenAsAConcreteTypeItAllows) {
    // Integer has no type of the stack: the value read is described by its own type, so the
    // editor may write it back as that one or as another integer type.
    auto const read = connection.run(service, readTyped(node(kIntegerVariable)));
    ASSERT_EQ(read.statusCode, kGood) << read.resultJson().dump();
    EXPECT_EQ(read.resultJson()["dataTypeId"], "ns=0;i=27");
    EXPECT_EQ(read.resultJson()["runtimeDataTypeId"], "ns=0;i=6");
    EXPECT_TRUE(read.resultJson()["writable"]);
    EXPECT_TRUE(read.resultJson()["schemaComplete"]);

    auto const wide =
        connection.run(service, writeTyped(node(kIntegerVariable), "i=27", R"({"UaType":8,"Value":"-9000000000"})"));
    ASSERT_EQ(wide.statusCode, kGood);
    server.readValue(kIntegerVariable, [](UA_Variant const& stored) {
        ASSERT_EQ(stored.type, &UA_TYPES[UA_TYPES_INT64]);
        EXPECT_EQ(*static_cast<UA_Int64 const*>(stored.data), -9000000000);
    });
    // The guard still names the node's own DataType, not the concrete one written.
    EXPECT_EQ(connection.run(service, writeTyped(node(kIntegerVariable), "i=8", R"({"UaType":8,"Value":"1"})"))
                  .statusCode,
              UA_STATUSCODE_BADTYPEMISMATCH);
}

// Every built-in type, scalar and array, written to a variable that takes any and read back
// as the same value: what the editor writes is what the server stores.
TEST_F(ValueServiceTest, EveryBuiltInTypeIsWrittenAndReadBackAsItWas) {
    std::string const guid = R"("72962b91-fa75-4ae6-8d28-b404dc7daf63")";
    std::pair<char const*, std::string> const cases[] = {
        {"Boolean", R"({"UaType":1,"Value":true})"},
        {"SByte", R"({"UaType":2,"Value":-128})"},
        {"Byte", R"({"UaType":3,"Value":255})"},
        {"Int16", R"({"UaType":4,"Value":-32768})"},
        {"UInt16", R"({"UaType":5,"Value":65535})"},
        {"Int32", R"({"UaType":6,"Value":-2147483648})"},
        {"UInt32", R"({"UaType":7,"Value":4294967295})"},
        {"Int64", R"({"UaType":8,"Value":"-9223372036854775808"})"},
        {"UInt64", R"({"UaType":9,"Value":"18446744073709551615"})"},
        {"Float", R"({"UaType":10,"Value":3.4028235e+38})"},
        {"Double", R"({"UaType":11,"Value":-2.2250738585072014e-308})"},
        {"Double NaN", R"({"UaType":11,"Value":"NaN"})"},
        {"Double -Infinity", R"({"UaType":11,"Value":"-Infinity"})"},
        {"String", R"({"UaType":12,"Value":"ü 𝄞 \"quoted\"\n"})"},
        {"DateTime", R"({"UaType":13,"Value":"2026-01-01T12:34:56.789Z"})"},
        {"Guid", R"({"UaType":14,"Value":)" + guid + "}"},
        {"ByteString", R"({"UaType":15,"Value":"AAEC/w=="})"},
        {"XmlElement", R"({"UaType":16,"Value":"<a x=\"1\">b</a>"})"},
        {"NodeId", R"({"UaType":17,"Value":"ns=1;s=Pump 1"})"},
        {"ExpandedNodeId", R"({"UaType":18,"Value":"svr=1;nsu=urn:other;i=5"})"},
        {"StatusCode", R"({"UaType":19,"Value":{"Code":2150891520,"Symbol":"BadNodeIdUnknown"}})"},
        {"QualifiedName", R"({"UaType":20,"Value":"1:Pump"})"},
        {"LocalizedText", R"({"UaType":21,"Value":{"Locale":"de-DE","Text":"Pumpe"}})"},
        {"ExtensionObject", R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":-1.5,"High":2.5}})"},
        {"Int32 array", R"({"UaType":6,"Value":[1,-2,3]})"},
        {"empty Double array", R"({"UaType":11,"Value":[]})"},
        {"String array", R"({"UaType":12,"Value":["a","",null]})"},
        {"Byte matrix", R"({"UaType":3,"Value":[1,2,3,4,5,6],"Dimensions":[2,3]})"},
        {"Variant array", R"({"UaType":24,"Value":[{"UaType":6,"Value":1},{"UaType":12,"Value":"x"}]})"},
    };
    for (auto const& [what, written] : cases) {
        auto const write = connection.run(service, writeTyped(node(kAnyVariable), "i=24", written));
        if (write.statusCode != kGood) {
            ADD_FAILURE() << what << ": the write of " << written << " answered "
                          << UA_StatusCode_name(write.statusCode) << " " << write.resultJson().dump();
            continue;
        }
        auto const read = connection.run(service, readTyped(node(kAnyVariable)));
        ASSERT_EQ(read.statusCode, kGood) << what << " " << read.resultJson().dump();
        EXPECT_EQ(Json::parse(variantOf(read)), Json::parse(written)) << what;
    }
}

TEST_F(ValueServiceTest, TypedReadsOfAttributesAndTheirFailures) {
    auto const nodeClass = connection.run(service, readTyped(node(kDoubleVariable), 2));
    ASSERT_EQ(nodeClass.statusCode, kGood);
    EXPECT_EQ(nodeClass.resultJson()["dataTypeId"], "ns=0;i=257");
    EXPECT_EQ(nodeClass.resultJson()["valueKind"], "variant");
    EXPECT_EQ(nodeClass.resultJson()["constraint"].dump(),
              R"({"dataTypeId":"ns=0;i=257","valueRank":-1,"arrayDimensions":[],"noSubDataTypes":true})");
    EXPECT_EQ(nodeClass.resultJson()["integerSemantic"]["kind"], "enumeration");
    EXPECT_EQ(std::prev(nodeClass.resultJson().end()).key(), "integerSemantic");

    auto const value = connection.run(service, readTyped(node(kDoubleVariable)));
    ASSERT_EQ(value.statusCode, kGood);
    EXPECT_EQ(value.resultJson()["dataTypeId"], "ns=0;i=11");
    EXPECT_EQ(value.resultJson().size(), 8u) << "no integer semantic for the Value attribute";

    struct Case {
        char const* name;
        Json request;
        std::uint32_t status;
    };
    std::vector<Case> const cases = {
        {"attribute 0", readTyped(node(kDoubleVariable), 0), UA_STATUSCODE_BADDECODINGERROR},
        {"attribute 28", readTyped(node(kDoubleVariable), 28), UA_STATUSCODE_BADDECODINGERROR},
        {"value of an object", readTyped(node(kPagedParent)), UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"node that does not exist", readTyped("ns=1;i=999999"), UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"node id that does not parse", readTyped("ns=1;x=1"), UA_STATUSCODE_BADUNEXPECTEDERROR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = connection.run(service, c.request);
        EXPECT_EQ(answer.statusCode, c.status);
        EXPECT_EQ(answer.resultJson(), Json::object());
    }

    // A display read keeps a per-item failure inside a Good answer.
    auto const display =
        connection.run(service, {{"operation", "Read"},
                                 {"maxAge", 0},
                                 {"timestampsToReturn", 3},
                                 {"nodeToRead", {{"nodeId", node(kDoubleVariable)}, {"attributeId", 99}}}});
    EXPECT_EQ(display.statusCode, kGood);
    EXPECT_EQ(display.resultJson().dump(), R"j({"valueText":"BadAttributeIdInvalid (0x80350000)"})j");
}

// Asked for as a preview, a large value crosses as its summary and first part and cannot be
// written back from it; asked for whole it crosses whole, also past 4 MiB of JSON. A small
// value is the same either way.
TEST_F(ValueServiceTest, APreviewCarriesALargeValuesSummaryAndFirstPartOnly) {
    struct Case {
        char const* name;
        UA_UInt32 node;
        bool preview;
        char const* summary;  // null: no preview member
        std::size_t length;   // Base64 characters or elements of the Value
    };
    Case const cases[] = {
        {"bytes, preview", kLargeBytesVariable, true, "ByteString, 97.7 KiB", 4096 / 3 * 4 + 4},
        {"bytes, whole", kLargeBytesVariable, false, nullptr, 133336},
        {"array, preview", kLargeArrayVariable, true, "Double[1000000]", 1000},
        {"array, whole", kLargeArrayVariable, false, nullptr, 1000000},
        {"small value, preview", kDoubleVariable, true, nullptr, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = readTyped(node(c.node));
        request["preview"] = c.preview;
        auto const answer = connection.run(service, request);
        ASSERT_EQ(answer.statusCode, kGood) << answer.resultJson().dump().substr(0, 200);
        Json const result = answer.resultJson();
        Json const value = Json::parse(result["valueJson"].get<std::string>())["Value"];
        if (c.length != 0) {
            EXPECT_EQ(value.is_string() ? value.get<std::string>().size() : value.size(), c.length);
        }
        // A whole large value's text is written off the loop: it is still the server's value.
        if (!c.preview && c.node == kLargeBytesVariable) {
            std::string bytes;
            ASSERT_TRUE(base64Decode(value.get<std::string>(), bytes));
            std::string expected(100000, '\0');
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
            EXPECT_TRUE(bytes == expected);
        }
        if (!c.preview && c.node == kLargeArrayVariable) {
            EXPECT_EQ(value[999999], 499999.5);
            EXPECT_EQ(result["runtimeDataTypeId"], "ns=0;i=11");
        }
        EXPECT_EQ(result.contains("preview"), c.summary != nullptr);
        EXPECT_EQ(result["writable"], c.summary == nullptr);
        if (c.summary == nullptr) continue;
        EXPECT_EQ(std::prev(result.end()).key(), "preview");
        EXPECT_EQ(result["preview"]["summary"], c.summary);
        EXPECT_FALSE(result["schemaComplete"]);
    }

    // What a preview shows is the value's own beginning.
    Json request = readTyped(node(kLargeArrayVariable));
    request["preview"] = true;
    Json const part = Json::parse(connection.run(service, request).resultJson()["valueJson"].get<std::string>());
    EXPECT_EQ(part["Value"][0], 0);
    EXPECT_EQ(part["Value"][999], 499.5);
    EXPECT_EQ(part["UaType"], 11);

    // The display read of a large value is its summary and first part as well.
    auto const display =
        connection.run(service, {{"operation", "Read"},
                                 {"maxAge", 0},
                                 {"timestampsToReturn", 0},
                                 {"nodeToRead", {{"nodeId", node(kLargeArrayVariable)}, {"attributeId", 13}}}});
    std::string const text = display.resultJson()["valueText"];
    EXPECT_EQ(text.rfind("Double[1000000] · first 1000 elements: {", 0), 0u) << text.substr(0, 80);
    EXPECT_LT(text.size(), 20000u);
}

// The details pane shows a node's Value both as the plain Read's text and as the typed read's
// summary: asked for with the typed read, the text comes from the same server read, and each
// answer is what it is when asked for alone.
TEST_F(ValueServiceTest, ATypedReadCarriesThePlainReadsTextFromTheSameServerRead) {
    struct Case {
        char const* name;
        UA_UInt32 node;
        bool preview;
        std::atomic<int>& reads;
    };
    // The structure's type is known by now in a run of the whole suite, and loaded here alone.
    auto const known = connection.run(service, readTyped(node(kOuterVariable)));
    ASSERT_EQ(known.statusCode, kGood);
    Case const cases[] = {
        {"large bytes, preview", kLargeBytesVariable, true, server.largeBytesValueReads},
        {"large bytes, whole", kLargeBytesVariable, false, server.largeBytesValueReads},
        {"double", kDoubleVariable, true, server.doubleValueReads},
        {"server structure", kOuterVariable, true, server.outerValueReads},
    };
    // A typed answer's members but the value's time stamps, which differ from read to read.
    auto const comparable = [](OperationResult const& answer) {
        Json result = answer.resultJson();
        result["valueJson"] = variantOf(answer);
        return result;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const plain =
            connection.run(service, {{"operation", "Read"},
                                     {"maxAge", 0},
                                     {"timestampsToReturn", 0},
                                     {"nodeToRead", {{"nodeId", node(c.node)}, {"attributeId", 13}}}});
        ASSERT_EQ(plain.statusCode, kGood);
        Json request = readTyped(node(c.node));
        request["preview"] = c.preview;
        auto const alone = connection.run(service, request);
        ASSERT_EQ(alone.statusCode, kGood);
        EXPECT_FALSE(alone.resultJson().contains("valueText"));

        request["valueText"] = true;
        int const before = c.reads.load();
        auto const both = connection.run(service, request);
        EXPECT_EQ(c.reads.load() - before, 1);
        ASSERT_EQ(both.statusCode, kGood) << both.resultJson().dump().substr(0, 200);
        Json result = comparable(both);
        ASSERT_TRUE(result.contains("valueText"));
        EXPECT_EQ(std::prev(result.end()).key(), "valueText");
        EXPECT_EQ(result["valueText"], plain.resultJson()["valueText"]);
        result.erase("valueText");
        EXPECT_EQ(result, comparable(alone));
    }
}

// A write's read-back fills the editor with the whole value and the pane with its preview:
// asked for with the whole read, the preview comes from the same server read, as a preview
// read alone answers it, and only for a value large enough to have one.
TEST_F(ValueServiceTest, AWholeReadCarriesItsPreviewFromTheSameServerRead) {
    struct Case {
        char const* name;
        UA_UInt32 node;
        std::atomic<int>* reads;
        bool large;
    };
    // A typed answer's members but the value's time stamps, which differ from read to read.
    auto const comparable = [](Json result) {
        Json value = Json::parse(result["valueJson"].get<std::string>());
        value.erase("SourceTimestamp");
        value.erase("ServerTimestamp");
        result["valueJson"] = value;
        return result;
    };
    auto const known = connection.run(service, readTyped(node(kOuterVariable)));
    ASSERT_EQ(known.statusCode, kGood);
    Case const cases[] = {
        {"large bytes", kLargeBytesVariable, &server.largeBytesValueReads, true},
        {"large array", kLargeArrayVariable, nullptr, true},
        {"double", kDoubleVariable, &server.doubleValueReads, false},
        {"server structure", kOuterVariable, &server.outerValueReads, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = readTyped(node(c.node));
        auto const whole = connection.run(service, request);
        request["preview"] = true;
        auto const preview = connection.run(service, request);
        ASSERT_EQ(whole.statusCode, kGood);
        ASSERT_EQ(preview.statusCode, kGood);

        request.erase("preview");
        request["withPreview"] = true;
        request["valueText"] = true;
        int const before = c.reads != nullptr ? c.reads->load() : 0;
        auto const both = connection.run(service, request);
        if (c.reads != nullptr) {
            EXPECT_EQ(c.reads->load() - before, 1);
        }
        ASSERT_EQ(both.statusCode, kGood) << both.resultJson().dump().substr(0, 200);
        Json result = both.resultJson();
        EXPECT_EQ(std::prev(result.end()).key(), "valueText");
        result.erase("valueText");
        ASSERT_EQ(result.contains("previewResult"), c.large);
        if (c.large) {
            EXPECT_EQ(comparable(result["previewResult"]), comparable(preview.resultJson()));
            result.erase("previewResult");
        }
        EXPECT_EQ(comparable(result), comparable(whole.resultJson()));
    }

    // A preview read has no whole value to carry its preview beside.
    Json request = readTyped(node(kLargeBytesVariable));
    request["preview"] = true;
    request["withPreview"] = true;
    auto const part = connection.run(service, request);
    ASSERT_EQ(part.statusCode, kGood);
    EXPECT_TRUE(part.resultJson().contains("preview"));
    EXPECT_FALSE(part.resultJson().contains("previewResult"));
}

TEST_F(ValueServiceTest, TypedReadsWhileDisconnectedOrAfterTheServiceIsGone) {
    std::optional<OperationResult> dropped;
    auto const id = connection.add(dropped);
    {
        ValueService shortLived{connection.session->services, connection.runtime, connection.metadata,
                                connection.queue.post()};
        shortLived.execute(id, OperationRequest::decode(readTyped(node(kDoubleVariable))));
    }
    int turns = 0;
    connection.pumpUntil([&] { return ++turns > 100; }, 2000);
    EXPECT_FALSE(dropped.has_value());

    connection.session->disconnect(2);
    ASSERT_TRUE(connection.pumpUntil([&] { return !connection.session->hasClient(); }));
    EXPECT_EQ(connection.run(service, readTyped(node(kDoubleVariable))).statusCode, UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(connection.run(service, writeTyped(node(kDoubleVariable), "i=11", "{}")).statusCode,
              UA_STATUSCODE_BADNOTCONNECTED);
    // Conversions need no server.
    auto const normalized = connection.run(
        service,
        {{"operation", "NormalizeValueJson"}, {"valueJson", "5"}, {"format", "scalar"}, {"dataTypeId", "i=11"}});
    EXPECT_EQ(normalized.statusCode, kGood) << normalized.resultJson().dump();
    EXPECT_EQ(normalized.resultJson()["runtimeDataTypeId"], "ns=0;i=11");

    // Nor does a Copy of a value of no node: its exact bytes, more than the editor's view
    // takes, encoded off the loop and answered in the order asked.
    ValueService copier{connection.session->services, connection.runtime, connection.metadata,
                        contextPost(connection.loop.context())};
    std::string const payload(6u << 20, 'q');
    std::string const length("\x00\x00\x60\x00", 4);
    struct Row {
        char const* format;
        char const* encoding;
        std::string expected;
    };
    Row const rows[] = {
        {"raw", "binary", length + payload},
        {"variant", "binary", "\x0f" + length + payload},
        {"raw", "json", '"' + base64Encode(payload) + '"'},
    };
    std::vector<std::pair<std::uint32_t, std::string>> copied;
    for (Row const& row : rows) {
        copier.copyValue({.dataTypeId = "i=15",
                          .format = row.format,
                          .encoding = row.encoding,
                          .valueJson = R"({"Value":")" + base64Encode(payload) + R"("})"},
                         [&](std::uint32_t status, std::string bytes) { copied.emplace_back(status, std::move(bytes)); });
    }
    // Asked one after the other in one turn: none is answered inside its call.
    EXPECT_TRUE(copied.empty());
    ASSERT_TRUE(connection.pumpUntil([&] { return copied.size() == std::size(rows); }));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        Row const& row = rows[index];
        EXPECT_EQ(copied[index].first, kGood) << row.format << " " << row.encoding;
        EXPECT_TRUE(copied[index].second == row.expected)
            << row.format << " " << row.encoding << ": " << copied[index].second.size();
    }
}

TEST_F(ValueServiceTest, AStandaloneCopyStillEncodingWhenItsServiceGoesAnswersNothing) {
    std::string const payload(8u << 20, 'z');
    int answers = 0;
    {
        ValueService shortLived{connection.session->services, connection.runtime, connection.metadata,
                                contextPost(connection.loop.context())};
        for (char const* encoding : {"json", "binary"}) {
            shortLived.copyValue({.dataTypeId = "i=15",
                                  .format = "raw",
                                  .encoding = encoding,
                                  .valueJson = R"({"Value":")" + base64Encode(payload) + R"("})"},
                                 [&](std::uint32_t, std::string) { ++answers; });
        }
    }
    // The service waited for its copies as it went; what they posted finds it gone.
    int turns = 0;
    connection.pumpUntil([&] { return ++turns > 100; }, 2000);
    EXPECT_EQ(answers, 0);
}

// A node's Copy reads the value anew and writes its text off the loop: answered on the loop's
// thread in the order asked, the XML of a server-defined structure checked there with the
// connection's types.
TEST_F(ValueServiceTest, CopiesANodesWholeValueEncodedOffTheLoop) {
    // The structure's type becomes known to the client through a typed read.
    ASSERT_EQ(connection.run(service, readTyped(node(kOuterVariable))).statusCode, kGood);
    ValueService copier{connection.session->services, connection.runtime, connection.metadata,
                        contextPost(connection.loop.context())};
    std::string bytes("\xa0\x86\x01\x00", 4);  // 100,000
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(i % 251));
    struct Row {
        UA_UInt32 node;
        char const* dataTypeId;
        char const* encoding;
        std::function<void(std::string const&)> check;
    };
    Row const rows[] = {
        {kLargeArrayVariable, "i=11", "json",
         [](std::string const& text) {
             EXPECT_TRUE(text.starts_with("[0,0.5,1,1.5,")) << text.substr(0, 40);
             EXPECT_TRUE(text.ends_with(",499999,499999.5]")) << text.substr(text.size() - 40);
         }},
        {kLargeBytesVariable, "i=15", "binary", [&](std::string const& copied) { EXPECT_TRUE(copied == bytes); }},
        {kOuterVariable, "ns=1;i=3010", "xml",
         [](std::string const& text) {
             // Another test may have written the other fields of the shared server's value.
             EXPECT_NE(text.find("<name>pump</name><inner><a>"), std::string::npos) << text;
         }},
    };
    auto const loopThread = std::this_thread::get_id();
    std::vector<std::pair<std::uint32_t, std::string>> copied;
    for (Row const& row : rows) {
        copier.copyValue({.nodeId = node(row.node), .dataTypeId = row.dataTypeId, .format = "raw", .encoding = row.encoding},
                         [&](std::uint32_t status, std::string text) {
                             EXPECT_EQ(std::this_thread::get_id(), loopThread);
                             copied.emplace_back(status, std::move(text));
                         });
    }
    ASSERT_TRUE(connection.pumpUntil([&] { return copied.size() == std::size(rows); }, 30000));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        EXPECT_EQ(copied[index].first, kGood) << rows[index].encoding;
        rows[index].check(copied[index].second);
    }

    // A failed read answers its status; a service gone while its Copy was read or written
    // answers nothing.
    std::optional<std::uint32_t> missing;
    copier.copyValue({.nodeId = "ns=1;i=999999", .dataTypeId = "i=11", .format = "raw", .encoding = "json"},
                     [&](std::uint32_t status, std::string) { missing = status; });
    ASSERT_TRUE(connection.pumpUntil([&] { return missing.has_value(); }));
    EXPECT_EQ(*missing, UA_STATUSCODE_BADNODEIDUNKNOWN);
    int answers = 0;
    std::mutex held;
    std::vector<std::function<void()>> posted;
    {
        auto const post = [&](std::function<void()> task) {
            std::lock_guard const lock(held);
            posted.push_back(std::move(task));
        };
        ValueService shortLived{connection.session->services, connection.runtime, connection.metadata, post};
        for (char const* encoding : {"json", "xml"})
            shortLived.copyValue(
                {.nodeId = node(kLargeArrayVariable), .dataTypeId = "i=11", .format = "raw", .encoding = encoding},
                [&](std::uint32_t, std::string) { ++answers; });
        // The first has been written and its answer posted; the second is read or being written.
        ASSERT_TRUE(connection.pumpUntil([&] {
            std::lock_guard const lock(held);
            return !posted.empty();
        }, 30000));
    }
    // What they posted runs once the service is gone.
    ASSERT_FALSE(posted.empty());
    for (auto& task : posted) task();
    EXPECT_EQ(answers, 0);
}

Json historyRequest(Json extra = Json::object()) {
    Json request = {{"operation", "HistoryReadRaw"},
                    {"nodeId", node(kHistoryVariable)},
                    {"startTime", "2024-01-01T00:00:00Z"},
                    {"endTime", "2024-01-02T00:00:00Z"},
                    {"maxValues", 2},
                    {"returnBounds", false},
                    {"timestampsToReturn", 0},
                    {"indexRange", ""}};
    for (auto const& [key, value] : extra.items()) request[key] = value;
    return request;
}

std::vector<double> historyValues(Json const& result) {
    std::vector<double> values;
    for (auto const& value : result["values"]) values.push_back(value["Value"].get<double>());
    return values;
}

TEST_F(ValueServiceTest, PagesThroughRawHistoryWithContinuationPoints) {
    // The server answers GoodMoreData with each page that has a continuation point: the page's
    // values and the point are kept.
    std::vector<double> seen;
    std::string point;
    int pages = 0;
    do {
        auto const page = connection.run(service, historyRequest({{"continuationPoint", point}}));
        ASSERT_EQ(page.statusCode, kGood) << page.resultJson().dump();
        auto const values = historyValues(page.resultJson());
        seen.insert(seen.end(), values.begin(), values.end());
        point = page.resultJson()["continuationPoint"].get<std::string>();
        EXPECT_EQ(page.resultJson()["truncated"], !point.empty());
        ASSERT_LT(++pages, 10);
    } while (!point.empty());
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen, (std::vector<double>{0, 10, 20, 30, 40}));
    auto const first = connection.run(service, historyRequest());
    EXPECT_EQ(first.resultJson()["values"][0].dump(),
              R"({"UaType":11,"Value":0,"SourceTimestamp":"2024-01-01T00:00:00Z"})");

    // Giving a point back.
    std::string const open = first.resultJson()["continuationPoint"].get<std::string>();
    int const releasesBefore = server.history.releases;
    auto const released =
        connection.run(service, historyRequest({{"continuationPoint", open}, {"releaseContinuationPoint", true}}));
    EXPECT_EQ(released.statusCode, kGood);
    EXPECT_EQ(server.history.releases, releasesBefore + 1);

    // An interval without values: GoodNoData is an answer, not a failure.
    auto const empty = connection.run(
        service, historyRequest({{"startTime", "2020-01-01T00:00:00Z"}, {"endTime", "2020-01-02T00:00:00Z"}}));
    EXPECT_EQ(empty.statusCode, kGood);
    EXPECT_EQ(empty.resultJson().dump(), R"({"values":[],"truncated":false,"continuationPoint":""})");
}

TEST_F(ValueServiceTest, RefusesHistoryRequestsItCannotServe) {
    int const readsBefore = server.history.reads;
    struct Case {
        char const* name;
        Json extra;
        std::uint32_t status;
    };
    std::vector<Case> const cases = {
        {"max values 0", {{"maxValues", 0}}, UA_STATUSCODE_BADDECODINGERROR},
        {"max values 10001", {{"maxValues", 10001}}, UA_STATUSCODE_BADDECODINGERROR},
        {"timestamps 4", {{"timestampsToReturn", 4}}, UA_STATUSCODE_BADDECODINGERROR},
        {"release without a point", {{"releaseContinuationPoint", true}}, UA_STATUSCODE_BADDECODINGERROR},
        {"start not before end", {{"endTime", "2024-01-01T00:00:00Z"}}, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"time that does not parse", {{"startTime", "yesterday"}}, UA_STATUSCODE_BADDECODINGERROR},
        // Read as empty, it would restart at the first page.
        {"point that is not base64", {{"continuationPoint", "not base64!"}}, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID},
        {"node without history", {{"nodeId", node(kDoubleVariable)}}, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = connection.run(service, historyRequest(c.extra));
        EXPECT_EQ(answer.statusCode, c.status);
        EXPECT_EQ(answer.resultJson(), Json::object());
    }
    EXPECT_EQ(server.history.reads, readsBefore) << "no refused request reached the history";
}

TEST_F(ValueServiceTest, AFailureAnswersWithItsStatusAndLeavesItsSentenceInTheLog) {
    ValueService logged{connection.session->services, connection.runtime, connection.metadata, connection.queue.post(),
                        connection.log};
    auto serviceLines = [&] {
        std::vector<std::string> lines;
        for (auto const& entry : connection.log->entries)
            if (entry.message.rfind("Value service: ", 0) == 0) lines.push_back(entry.message);
        return lines;
    };
    struct Case {
        char const* name;
        Json request;
        std::uint32_t status;
        std::vector<std::string> lines;
    };
    std::vector<Case> const cases = {
        {"a failure the service names",
         historyRequest({{"nodeId", node(kDoubleVariable)}}),
         UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED,
         {"Value service: The server could not read the node's history: BadHistoryOperationUnsupported"}},
        {"a refusal of the value codec, which has no sentence",
         {{"operation", "NormalizeValueJson"}, {"valueJson", "{"}, {"format", "scalar"}, {"dataTypeId", "i=11"}},
         UA_STATUSCODE_BADDECODINGERROR,
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        connection.log->clear();
        auto const answer = connection.run(logged, c.request);
        EXPECT_EQ(answer.statusCode, c.status);
        EXPECT_EQ(answer.resultJson(), Json::object()) << "the answer carries the status alone";
        EXPECT_EQ(serviceLines(), c.lines);
    }
}

TEST_F(ValueServiceTest, ConvertsValuesAndResolvesDataTypes) {
    auto const encoded = connection.run(service, {{"operation", "ConvertValueEncoding"},
                                                  {"direction", "encode"},
                                                  {"encoding", "xml"},
                                                  {"format", "variant"},
                                                  {"value", R"({"UaType":11,"Value":2.5})"},
                                                  {"dataTypeId", "i=11"}});
    ASSERT_EQ(encoded.statusCode, kGood) << encoded.resultJson().dump();
    std::string const xml = encoded.resultJson()["encodedValue"].get<std::string>();
    EXPECT_NE(xml.find("2.5"), std::string::npos) << xml;
    auto const decoded = connection.run(service, {{"operation", "ConvertValueEncoding"},
                                                  {"direction", "decode"},
                                                  {"encoding", "xml"},
                                                  {"format", "variant"},
                                                  {"value", xml},
                                                  {"dataTypeId", "i=11"}});
    ASSERT_EQ(decoded.statusCode, kGood) << decoded.resultJson().dump();
    EXPECT_EQ(decoded.resultJson()["runtimeDataTypeId"], "ns=0;i=11");
    auto const capital = connection.run(service, {{"operation", "ConvertValueEncoding"},
                                                  {"direction", "Encode"},
                                                  {"encoding", "xml"},
                                                  {"format", "variant"},
                                                  {"value", R"({"UaType":11,"Value":2.5})"},
                                                  {"dataTypeId", "i=11"}});
    EXPECT_EQ(capital.statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);

    auto const standard = connection.run(service, {{"operation", "ResolveDataType"}});
    ASSERT_EQ(standard.statusCode, kGood);
    EXPECT_GT(standard.resultJson()["schemas"].size(), 100u);
    auto const serverType = connection.run(service, {{"operation", "ResolveDataType"}, {"dataTypeId", "ns=1;i=3010"}});
    ASSERT_EQ(serverType.statusCode, kGood) << serverType.resultJson().dump();
    std::vector<std::string> schemaNames;
    Json const schemas = serverType.resultJson()["schemas"];
    for (auto const& schema : schemas) schemaNames.push_back(schema["name"].get<std::string>());
    EXPECT_NE(std::find(schemaNames.begin(), schemaNames.end(), "Outer"), schemaNames.end());
    EXPECT_NE(std::find(schemaNames.begin(), schemaNames.end(), "Inner"), schemaNames.end());
    EXPECT_EQ(connection.run(service, {{"operation", "ResolveDataType"}, {"dataTypeId", "ns=1;i=999999"}}).statusCode,
              UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(connection.run(service, {{"operation", "ResolveDataType"}, {"dataTypeId", "i=22"}}).statusCode, kGood);
    EXPECT_EQ(connection.run(service, {{"operation", "ResolveDataType"}, {"dataTypeId", "no node"}}).statusCode,
              UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
}

// A paste of a large value, and its encode, are converted off the loop and answered on it as a
// small one is: the text read back, a text that is not one refused with its status.
TEST_F(ValueServiceTest, ConvertsALargeTextOffTheLoop) {
    ValueService converter{connection.session->services, connection.runtime, connection.metadata,
                           contextPost(connection.loop.context())};
    std::string const payload(3u << 20, 'p');
    std::string const length("\x00\x00\x30\x00", 4);
    auto const convert = [&](char const* direction, char const* encoding, std::string value) {
        return connection.run(converter, {{"operation", "ConvertValueEncoding"},
                                          {"direction", direction},
                                          {"encoding", encoding},
                                          {"format", "raw"},
                                          {"value", std::move(value)},
                                          {"dataTypeId", "i=15"},
                                          {"standalone", true}});
    };
    auto const pasted = convert("decode", "binary", base64Encode(length + payload));
    ASSERT_EQ(pasted.statusCode, kGood) << pasted.resultJson().dump().substr(0, 200);
    Json const decoded = pasted.resultJson();
    EXPECT_EQ(decoded["runtimeDataTypeId"], "ns=0;i=15");
    EXPECT_TRUE(decoded["valueJson"].get<std::string>().find(base64Encode(payload)) != std::string::npos);

    auto const encoded = convert("encode", "binary", R"({"UaType":15,"Value":")" + base64Encode(payload) + R"("})");
    ASSERT_EQ(encoded.statusCode, kGood);
    EXPECT_TRUE(encoded.resultJson()["encodedValue"].get<std::string>() == base64Encode(length + payload));

    EXPECT_EQ(convert("decode", "binary", std::string(2u << 20, '!')).statusCode, UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(convert("Decode", "binary", base64Encode(length + payload)).statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);
}

// A paste of clipboard content the native side kept: the conversion names its token instead of
// carrying the text, and a Copy of the value it decoded to, by that token, gives the exact bytes.
TEST_F(ValueServiceTest, DecodesHeldClipboardContentAndCopiesTheValueByItsToken) {
    ValueService converter{connection.session->services, connection.runtime, connection.metadata,
                           contextPost(connection.loop.context())};
    std::string payload(3u << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919u) >> 3);
    std::string const length("\x00\x00\x30\x00", 4);
    // Made in one pass: inserting each line break into the whole text held the loop for
    // seconds on a loaded machine, long enough for the client's requests to time out.
    std::string const base64 = base64Encode(length + payload);
    std::string base64Lines;
    for (std::size_t at = 0; at < base64.size(); at += 76) {
        if (at != 0) base64Lines += "\r\n";
        base64Lines.append(base64, at, 76);
    }
    auto const decode = [&](std::string const& token, char const* encoding) {
        return connection.run(converter, {{"operation", "ConvertValueEncoding"},
                                          {"direction", "decode"},
                                          {"encoding", encoding},
                                          {"format", "raw"},
                                          {"value", ""},
                                          {"dataTypeId", "i=15"},
                                          {"currentValueJson", R"({"UaType":15,"Value":""})"},
                                          {"standalone", true},
                                          {"clipboardToken", token}});
    };
    struct Row {
        char const* name;
        bool binary;
        std::string content;
    };
    Row const rows[] = {
        {"the binary clipboard's bytes", true, length + payload},
        {"Base64 text in lines", false, base64Lines},
    };
    for (Row const& row : rows) {
        std::string const token = heldClipboard().hold(row.binary, row.content);
        auto const pasted = decode(token, "binary");
        ASSERT_EQ(pasted.statusCode, kGood) << row.name << ": " << pasted.resultJson().dump().substr(0, 200);
        Json const decoded = pasted.resultJson();
        EXPECT_EQ(decoded["heldValueToken"], token) << row.name;
        EXPECT_EQ(Json::parse(decoded["valueJson"].get<std::string>())["Value"], base64Encode(payload)) << row.name;

        std::optional<std::pair<std::uint32_t, std::string>> copied;
        converter.copyValue({.dataTypeId = "i=15", .format = "raw", .encoding = "binary", .valueToken = token},
                            [&](std::uint32_t status, std::string bytes) { copied.emplace(status, std::move(bytes)); });
        ASSERT_TRUE(connection.pumpUntil([&] { return copied.has_value(); })) << row.name;
        EXPECT_EQ(copied->first, kGood) << row.name;
        EXPECT_TRUE(copied->second == length + payload) << row.name << ": " << copied->second.size() << " bytes";
    }

    // Unknown tokens, or one whose content was let go, are refused so that the page can say so.
    EXPECT_EQ(decode("held-none", "binary").statusCode, UA_STATUSCODE_BADNOTFOUND);
    std::optional<std::uint32_t> refused;
    converter.copyValue({.dataTypeId = "i=15", .format = "raw", .encoding = "binary", .valueToken = "held-none"},
                        [&](std::uint32_t status, std::string) { refused = status; });
    ASSERT_TRUE(connection.pumpUntil([&] { return refused.has_value(); }));
    EXPECT_EQ(*refused, UA_STATUSCODE_BADNOTFOUND);
    // Text that is not the encoding is a decoding error, as when the page sends it.
    EXPECT_EQ(decode(heldClipboard().hold(false, "not base64!"), "binary").statusCode, UA_STATUSCODE_BADDECODINGERROR);
}

// The bound of a binary paste counts held Base64 text without its white space, as the page
// counts the text it sends itself: lines padded past the bound still paste, more Base64 is refused.
TEST_F(ValueServiceTest, BoundsHeldBase64TextWithoutItsWhiteSpace) {
    ValueService converter{connection.session->services, connection.runtime, connection.metadata,
                           contextPost(connection.loop.context())};
    auto const decode = [&](std::string text) {
        return connection.run(converter, {{"operation", "ConvertValueEncoding"},
                                          {"direction", "decode"},
                                          {"encoding", "binary"},
                                          {"format", "raw"},
                                          {"value", ""},
                                          {"dataTypeId", "i=15"},
                                          {"currentValueJson", R"({"UaType":15,"Value":""})"},
                                          {"standalone", true},
                                          {"clipboardToken", heldClipboard().hold(false, std::move(text))}});
    };
    std::size_t const bound = 33'554'432;
    std::string const payload(1000, '\x5a');
    std::string padded = base64Encode(std::string("\xe8\x03\x00\x00", 4) + payload);
    for (std::size_t at = 64; at < padded.size(); at += 65 + 1024) padded.insert(at, "\n" + std::string(1024, ' '));
    padded += std::string(bound, '\n');
    auto const pasted = decode(std::move(padded));
    ASSERT_EQ(pasted.statusCode, kGood) << pasted.resultJson().dump().substr(0, 200);
    EXPECT_EQ(Json::parse(pasted.resultJson()["valueJson"].get<std::string>())["Value"], base64Encode(payload));

    EXPECT_EQ(decode(std::string(bound + 4, 'A')).statusCode, UA_STATUSCODE_BADREQUESTTOOLARGE);
}

}  // namespace
}  // namespace xq::torvan::services::testing
