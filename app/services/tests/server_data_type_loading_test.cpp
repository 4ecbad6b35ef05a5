// Loading the data types a server defines, through the asynchronous loader over the GLib-loop
// client of a ConnectionSession: structures (also self- and mutually referring ones), simple
// subtypes, namespace 0, option-set values and their failures, and metadata that follows the
// session's client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/types_generated.h>

#include "datatype/data_type_schema.hpp"
#include "datatype/server_data_types.hpp"
#include "datatype/value_json.hpp"
#include "services/remote_data_type_loader.hpp"
#include "services/service_support.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using datatype::EncodedValue;
using datatype::IntegerSemanticKind;
using datatype::IntegerSemanticMetadata;
using datatype::MetadataResolution;
using datatype::SchemaMetadata;
using datatype::testing::TypeServer;

// Namespace 0 holds the standard's ids, namespace 1 the test server's own. Numeric ids own no
// memory, so they can be copied freely and need no clearing.
UA_NodeId ns0(UA_UInt32 id) { return UA_NODEID_NUMERIC(0, id); }
UA_NodeId ns1(UA_UInt32 id) { return UA_NODEID_NUMERIC(1, id); }

// One member of a structure to register. As in OPC UA, a value rank of -1 is a scalar and 1 an
// array of one dimension.
struct Field {
    char const* name;
    UA_NodeId type;
    std::int32_t valueRank = -1;
};

// Registers a structure with the server (so that it publishes its definition) and adds its
// data-type node.
UA_DataType* addStructure(TypeServer& server, UA_UInt32 id, char const* name, UA_NodeId base,
                          std::vector<Field> const& fields) {
    UA_StructureDescription description;
    UA_StructureDescription_init(&description);
    description.dataTypeId = ns1(id);
    // Allocated, like the field names below, because UA_StructureDescription_clear frees them; a
    // literal in their place would be passed to free.
    description.name = UA_QUALIFIEDNAME_ALLOC(1, name);
    // Each structure uses two ids, its own and the next one for the encoding: 3001 also takes
    // 3002. Ids of new types have to leave that gap.
    description.structureDefinition.defaultEncodingId = ns1(id + 1);
    // The base id and the field types are copied flat. That holds for the numeric ids used here; a
    // string id would be freed by the clear below while the caller still points to it.
    description.structureDefinition.baseDataType = base;
    // UA_Array_new zeroes the elements, so what the loop does not set, such as isOptional, stays
    // false or empty.
    description.structureDefinition.fields =
        static_cast<UA_StructureField*>(UA_Array_new(fields.size(), &UA_TYPES[UA_TYPES_STRUCTUREFIELD]));
    description.structureDefinition.fieldsSize = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        description.structureDefinition.fields[i].name = UA_STRING_ALLOC(fields[i].name);
        description.structureDefinition.fields[i].dataType = fields[i].type;
        description.structureDefinition.fields[i].valueRank = fields[i].valueRank;
    }
    UA_ExtensionObject eo;
    // The extension object only borrows the description. It stays owned here and is cleared once,
    // after addKnownType has read it.
    UA_ExtensionObject_setValueNoDelete(&eo, &description, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
    UA_DataType* type = server.addKnownType(eo);
    UA_StructureDescription_clear(&description);
    server.addDataTypeNode(id, name, base);
    return type;
}

// The place of a name is its bit number, and an empty name keeps a bit's place without naming it.
// The property's id is the owner's plus 1000, so 3050 gets 4050, and that id must be free.
void addOptionSetValues(TypeServer& server, UA_UInt32 owner, std::vector<char const*> const& names) {
    std::vector<UA_LocalizedText> texts;
    for (char const* name : names) {
        texts.push_back(UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(name)));
    }
    // The variant borrows the vector, whose texts borrow the caller's names. Nothing is cleared
    // here, and the variant must not be used after this function returns.
    UA_Variant value;
    UA_Variant_setArray(&value, texts.data(), texts.size(), &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
    server.addProperty(owner, owner + 1000, "OptionSetValues", value);
}

// Loads a type with a loader of its own over the connection and waits for the answer.
UA_DataType const* loadWith(ConnectedSession& connection, SchemaMetadata& metadata, xq::NodeId const& id) {
    // A new loader for each call: what one load leaves for the next is kept in the metadata or the
    // client, not in the loader.
    RemoteDataTypeLoader loader{connection.session->services, metadata, connection.queue.post()};
    auto anchor = std::make_shared<int>(0);
    CallbackToken token;
    // The token is valid while its anchors live. One local object serves as the first and the
    // third, and it stays in scope until the pumping below has ended.
    token.anchors = {anchor, *connection.session->services.generation, anchor};
    token.count = 3;
    // A separate flag is needed because null is also a valid answer, the one for a type that
    // cannot be loaded.
    bool answered = false;
    UA_DataType const* type = nullptr;
    loader.load(token, id, [&](UA_DataType const* loaded) {
        answered = true;
        type = loaded;
    });
    EXPECT_TRUE(connection.pumpUntil([&] { return answered; }))
        << "no answer for " << datatype::nodeIdText(*reinterpret_cast<UA_NodeId const*>(&id));
    return type;
}

// Has the memory layout of the server's Point type (3001). The fixture puts this struct into a
// variant as that type, so the order and the types of its members must match the fields registered
// there.
struct Point {
    double x;
    double y;
};

// One server serves the whole suite, while each test gets a new connection and empty metadata, so
// nothing that one test loads is known to the next. All types, nodes and properties are added
// before the server starts.
class ServerDataTypeLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new TypeServer();
        TypeServer& s = *server_;
        addStructure(s, 3001, "Point", ns0(UA_NS0ID_STRUCTURE),
                     {{"x", ns0(UA_NS0ID_DOUBLE)}, {"y", ns0(UA_NS0ID_DOUBLE)}});
        // The children member names the very id being registered. It has to be an array: a
        // structure cannot contain itself by value, since its size would have no end.
        addStructure(s, 3010, "TreeNode", ns0(UA_NS0ID_STRUCTURE),
                     {{"name", ns0(UA_NS0ID_STRING)}, {"children", ns1(3010), 1}});
        s.addDataTypeNode(3040, "Counter", ns0(UA_NS0ID_INT32));
        s.addDataTypeNode(3050, "Flags", ns0(UA_NS0ID_UINT16));
        addOptionSetValues(s, 3050, {"A", "", "C"});
        s.addDataTypeNode(3060, "Nine", ns0(UA_NS0ID_BYTE));
        // Nine names for a type of eight bits, so resolving this option set must fail.
        addOptionSetValues(s, 3060, {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
        // Has no OptionSetValues on purpose: the lookup ends as Absent, which is not the same as
        // Failed.
        s.addDataTypeNode(3070, "Plain", ns0(UA_NS0ID_UINT32));
        addStructure(s, 3080, "Features", ns0(UA_NS0ID_OPTIONSET),
                     {{"Value", ns0(UA_NS0ID_BYTESTRING)}, {"ValidBits", ns0(UA_NS0ID_BYTESTRING)}});
        addOptionSetValues(s, 3080, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
        // OptionSet structures whose OptionSetLength sets the width, and a malformed one.
        for (auto [id, length] : {std::pair{3090u, 4u}, std::pair{3100u, 1025u}}) {
            // Both types are called Sized and differ in id and length only. For 3090 the names are
            // at 4090 and the length at 5090.
            addStructure(s, id, "Sized", ns0(UA_NS0ID_OPTIONSET),
                         {{"Value", ns0(UA_NS0ID_BYTESTRING)}, {"ValidBits", ns0(UA_NS0ID_BYTESTRING)}});
            addOptionSetValues(s, id, {"a", "b"});
            UA_Variant bytes;
            UA_Variant_setScalar(&bytes, &length, &UA_TYPES[UA_TYPES_UINT32]);
            s.addProperty(id, id + 2000, "OptionSetLength", bytes);
        }
        // Two structures holding arrays of each other: the server's types are tied together
        // after both are built (an array member's layout does not depend on its type).
        UA_DataType* first =
            addStructure(s, 3200, "Ping", ns0(UA_NS0ID_STRUCTURE), {{"pongs", ns0(UA_NS0ID_INT32), 1}});
        UA_DataType* second = addStructure(s, 3210, "Pong", ns0(UA_NS0ID_STRUCTURE), {{"pings", ns1(3200), 1}});
        // Ping was registered with an Int32 array because Pong did not exist yet. This has to
        // happen before the start, so that clients see only the finished pair; the test of mutual
        // references reaches 3210 through this link.
        first->members[0].memberType = second;

        s.addDataTypeNode(3110, "Wrong", ns0(UA_NS0ID_UINT16));
        // Strings where localized texts belong. The property is added directly, since
        // addOptionSetValues can only write the right type, but its id follows the same rule of
        // owner plus 1000.
        UA_String words[1] = {UA_STRING(const_cast<char*>("A"))};
        UA_Variant notTexts;
        UA_Variant_setArray(&notTexts, words, 1, &UA_TYPES[UA_TYPES_STRING]);
        s.addProperty(3110, 4110, "OptionSetValues", notTexts);

        UA_NodeId const pointId = ns1(3001);
        // The variant has to carry the type that the server registered, so it is looked up by id
        // among the custom types of the server's configuration.
        UA_DataType const* point =
            UA_findDataTypeWithCustom(&pointId, UA_Server_getConfig(s.server())->customDataTypes);
        Point value{1.5, -2.0};
        UA_Variant variant;
        UA_Variant_setScalar(&variant, &value, point);
        s.addVariable(5001, "Position", variant, ns1(3001));
        s.start();
    }
    // Runs after the last test's TearDown, so no connection of the suite is left when its server
    // goes.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override { connection_ = std::make_unique<ConnectedSession>(server_->url()); }
    // Members are destroyed in reverse order, so without this reset metadata_ would go while the
    // connection is still alive.
    void TearDown() override { connection_.reset(); }

    UA_DataType const* load(xq::NodeId const& id) { return loadWith(*connection_, metadata_, id); }
    // This is the metadata the loads of this fixture fill. ConnectedSession has a member of the
    // same kind, which these tests do not look at.
    SchemaMetadata& metadata() { return metadata_; }
    xq::Client& client() { return connectedClient(connection_->session->services); }

    static TypeServer* server_;
    std::unique_ptr<ConnectedSession> connection_;
    SchemaMetadata metadata_;
};

TypeServer* ServerDataTypeLoading::server_ = nullptr;

TEST_F(ServerDataTypeLoading, LoadsAServerStructureAndDecodesItsValues) {
    UA_DataType const* point = load(xq::NodeId(1, 3001));
    ASSERT_NE(point, nullptr);
    EXPECT_STREQ(point->typeName, "Point");
    EXPECT_EQ(point->typeKind, UA_DATATYPEKIND_STRUCTURE);
    // The client built the layout from the definition alone, and it must agree with the
    // compiler's: two Doubles, 16 bytes.
    EXPECT_EQ(point->memSize, sizeof(Point));
    // The loaded type is registered with the client itself. The second load below has a new
    // loader, yet must return this same pointer.
    EXPECT_EQ(client().findDataType(xq::NodeId(1, 3001)), point);
    ASSERT_EQ(metadata().fields["ns=1;i=3001"].size(), 2u);
    EXPECT_EQ(metadata().fields["ns=1;i=3001"][1].name, "y");
    EXPECT_TRUE(metadata().loadedDefinitions.contains("ns=1;i=3001"));
    EXPECT_EQ(load(xq::NodeId(1, 3001)), point) << "loaded once";

    // The read comes after the load on purpose: the client can decode a structure only when it
    // knows its type.
    xq::ReadValueId item;
    item.nodeId = xq::NodeId(1, 5001);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    std::optional<xq::Result<xq::DataValue, xq::Error>> read;
    client().readAsync(item, xq::TimestampsToReturn::Neither).then([&](xq::Result<xq::DataValue, xq::Error> r) {
        read = std::move(r);
    });
    ASSERT_TRUE(connection_->pumpUntil([&] { return read.has_value(); }));
    ASSERT_TRUE(read->hasValue());
    EncodedValue encoded = encodeDataValue(read->value(), point, &metadata());
    EXPECT_EQ(encoded.dataTypeId, "ns=1;i=3001") << encoded.valueJson;
    EXPECT_NE(encoded.valueJson.find("\"x\":1.5"), std::string::npos) << encoded.valueJson;
    EXPECT_NE(encoded.schemas().find("\"name\":\"Point\""), std::string::npos);
}

// The member's type is the loaded type itself, by address. Code that walks members recursively
// therefore needs a stop of its own.
TEST_F(ServerDataTypeLoading, SelfReferencingStructureRefersToItself) {
    UA_DataType const* tree = load(xq::NodeId(1, 3010));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->membersSize, 2u);
    EXPECT_EQ(tree->members[1].memberType, tree);
    EXPECT_TRUE(tree->members[1].isArray);
    EXPECT_EQ(metadata().fields["ns=1;i=3010"][1].valueRank, 1);
}

// Loading 3200 leads to 3210, whose member leads back to 3200, still being loaded. The chain ends
// there without a type, so the answer is null and 3210 is not registered either, but the fields of
// both were recorded on the way.
TEST_F(ServerDataTypeLoading, MutuallyReferringStructuresStopAtTheLoadingPath) {
    EXPECT_EQ(load(xq::NodeId(1, 3200)), nullptr);
    ASSERT_EQ(metadata().fields["ns=1;i=3200"].size(), 1u);
    EXPECT_EQ(metadata().fields["ns=1;i=3200"][0].name, "pongs");
    ASSERT_EQ(metadata().fields["ns=1;i=3210"].size(), 1u);
    EXPECT_EQ(metadata().fields["ns=1;i=3210"][0].name, "pings");
    EXPECT_EQ(client().findDataType(xq::NodeId(1, 3210)), nullptr);
}

// Without a definition of its own the type takes kind and size from its base, Int32 with 4 bytes,
// and keeps its own name.
TEST_F(ServerDataTypeLoading, SubtypeWithoutDefinitionBecomesASimpleType) {
    UA_DataType const* counter = load(xq::NodeId(1, 3040));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->typeKind, UA_DATATYPEKIND_INT32);
    EXPECT_EQ(counter->memSize, sizeof(std::int32_t));
    EXPECT_STREQ(counter->typeName, "Counter");
}

// Compared by address: the answer is the entry in UA_TYPES, and the metadata stays empty. An id
// that the server does not have is still answered, with null.
TEST_F(ServerDataTypeLoading, NamespaceZeroTypesAreTheStacksOwn) {
    EXPECT_EQ(load(xq::NodeId(0, UA_NS0ID_RANGE)), &UA_TYPES[UA_TYPES_RANGE]);
    EXPECT_TRUE(metadata().fields.empty());
    EXPECT_TRUE(metadata().loadedDefinitions.empty());
    EXPECT_TRUE(metadata().optionSetLoads.empty());
    EXPECT_EQ(load(xq::NodeId(1, 9999)), nullptr);
}

// A load whose operation is gone is never answered, a standard type's no more than a server's.
TEST_F(ServerDataTypeLoading, NoAnswerOnceTheOperationIsGone) {
    RemoteDataTypeLoader loader{connection_->session->services, metadata_, connection_->queue.post()};
    auto anchor = std::make_shared<int>(0);
    CallbackToken token;
    token.anchors = {anchor, *connection_->session->services.generation, anchor};
    token.count = 3;
    // Expires two of the three anchors before the loads begin. The token does not keep them alive,
    // or this reset would change nothing.
    anchor.reset();
    bool answered = false;
    for (xq::NodeId const& id : {xq::NodeId(0, UA_NS0ID_RANGE), xq::NodeId(1, 9999)})
        loader.load(token, id, [&](UA_DataType const*) { answered = true; });
    int turns = 0;
    // There is no event to wait for, so this gives an answer 21 turns, or 2 seconds at most, to
    // show up.
    connection_->pumpUntil([&] { return ++turns > 20; }, 2000);
    EXPECT_FALSE(answered);
}

TEST_F(ServerDataTypeLoading, ResolvesOptionSetValuesOfServerTypes) {
    auto const before = std::chrono::steady_clock::now();

    ASSERT_NE(load(xq::NodeId(1, 3050)), nullptr);
    // at() makes a missing entry an error, where operator[] would quietly add an empty one.
    IntegerSemanticMetadata const& flags = metadata().integerSemantics.at("ns=1;i=3050");
    EXPECT_EQ(flags.kind, IntegerSemanticKind::OptionSet);
    EXPECT_EQ(flags.name, "Flags");
    EXPECT_EQ(flags.bitWidth, 16u);
    EXPECT_FALSE(flags.isSigned);
    EXPECT_FALSE(flags.byteStringStorage);
    ASSERT_EQ(flags.options.size(), 2u);
    // Bit n has the value 2 to the power n, kept as text: A is bit 0 and gives 1, C is bit 2 and
    // gives 4. The empty name between them yields no option but still takes bit 1.
    EXPECT_EQ(flags.options[0].name, "A");
    EXPECT_EQ(flags.options[0].value, "1");
    EXPECT_EQ(flags.options[1].name, "C");
    EXPECT_EQ(flags.options[1].value, "4");
    EXPECT_EQ(metadata().optionSetLoads.at("ns=1;i=3050").state, MetadataResolution::Resolved);

    (void)load(xq::NodeId(1, 3060));
    MetadataResolution const nine = metadata().optionSetLoads.at("ns=1;i=3060");
    EXPECT_EQ(nine.state, MetadataResolution::Failed) << "nine bits do not fit a Byte";
    EXPECT_GT(nine.retryAt, before);
    // A failure may pass, so it is tried again within a second. The time taken at the start of the
    // test is the lower bound.
    EXPECT_LE(nine.retryAt, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(metadata().integerSemantics.contains("ns=1;i=3060"));

    (void)load(xq::NodeId(1, 3070));
    MetadataResolution const plain = metadata().optionSetLoads.at("ns=1;i=3070");
    EXPECT_EQ(plain.state, MetadataResolution::Absent);
    // Absent is an answer, not a failure, so it is kept much longer, here more than 25 seconds,
    // before the server is asked again.
    EXPECT_GT(plain.retryAt, std::chrono::steady_clock::now() + std::chrono::seconds(25));

    UA_DataType const* features = load(xq::NodeId(1, 3080));
    ASSERT_NE(features, nullptr);
    EXPECT_TRUE(metadata().optionSetTypes.contains("ns=1;i=3080"));
    IntegerSemanticMetadata const& featureBits = metadata().integerSemantics.at("ns=1;i=3080");
    // Ten names need ten bits, which round up to two whole bytes, or 16 bits. The last name, j, is
    // bit 9 and so has the value 512.
    EXPECT_EQ(featureBits.bitWidth, 16u);
    EXPECT_TRUE(featureBits.byteStringStorage);
    EXPECT_EQ(featureBits.options.size(), 10u);
    EXPECT_EQ(featureBits.options.back().value, "512");
}

TEST_F(ServerDataTypeLoading, OptionSetWidthsAndFailures) {
    // The width is compared for resolved types only; the 0 in the failed rows merely fills the
    // place. For 3090 the width follows from the length, 4 bytes times 8, not from its two names.
    struct Case {
        UA_UInt32 id;
        std::int32_t state;
        std::uint32_t bitWidth;
    };
    Case const cases[] = {
        {3090, MetadataResolution::Resolved, 32},  // OptionSetLength 4 bytes
        {3100, MetadataResolution::Failed, 0},     // 1025 bytes: beyond the editor's limit
        {3110, MetadataResolution::Failed, 0},     // OptionSetValues that are no texts
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        (void)load(xq::NodeId(1, c.id));
        std::string key = "ns=1;i=" + std::to_string(c.id);
        EXPECT_EQ(metadata().optionSetLoads.at(key).state, c.state);
        if (c.state == MetadataResolution::Resolved) {
            EXPECT_EQ(metadata().integerSemantics.at(key).bitWidth, c.bitWidth);
        } else {
            EXPECT_FALSE(metadata().integerSemantics.contains(key));
        }
    }
    // A failed type is not asked again within its second.
    metadata().optionSetLoads.at("ns=1;i=3110").state = MetadataResolution::Failed;
    auto const retryAt = metadata().optionSetLoads.at("ns=1;i=3110").retryAt;
    (void)load(xq::NodeId(1, 3110));
    // A new attempt would fail again and set a later time, so an unchanged time shows that none
    // was made.
    EXPECT_EQ(metadata().optionSetLoads.at("ns=1;i=3110").retryAt, retryAt);
}

// The same id names different types on different servers: metadata filled through one
// client must not describe the next client's server.
TEST(ServerDataTypeLoadingClients, MetadataFollowsTheSessionsClient) {
    TypeServer first;
    first.addDataTypeNode(3050, "Flags", ns0(UA_NS0ID_UINT16));
    addOptionSetValues(first, 3050, {"A", "B"});
    first.start();
    TypeServer second;
    second.addDataTypeNode(3050, "Modes", ns0(UA_NS0ID_UINT16));
    addOptionSetValues(second, 3050, {"X", "Y", "Z"});
    second.start();

    // One metadata for both connections, as a session keeps it across its clients.
    SchemaMetadata metadata;
    {
        // The inner scope ends this connection before the next one is made, so the metadata
        // outlives its first client.
        ConnectedSession connection{first.url()};
        ASSERT_NE(loadWith(connection, metadata, xq::NodeId(1, 3050)), nullptr);
        EXPECT_EQ(metadata.integerSemantics.at("ns=1;i=3050").name, "Flags");
    }
    ConnectedSession connection{second.url()};
    // A standard type binds the metadata to the new client as well: the first server's go.
    EXPECT_EQ(loadWith(connection, metadata, xq::NodeId(0, UA_NS0ID_RANGE)), &UA_TYPES[UA_TYPES_RANGE]);
    // Checked before 3050 is loaded again: after that the key exists once more and would hide an
    // entry left over from the first server.
    EXPECT_FALSE(metadata.integerSemantics.contains("ns=1;i=3050"));
    ASSERT_NE(loadWith(connection, metadata, xq::NodeId(1, 3050)), nullptr);
    IntegerSemanticMetadata const& modes = metadata.integerSemantics.at("ns=1;i=3050");
    EXPECT_EQ(modes.name, "Modes");
    ASSERT_EQ(modes.options.size(), 3u);
    EXPECT_EQ(modes.options[2].name, "Z");
}

}  // namespace
}  // namespace xq::torvan::services::testing
