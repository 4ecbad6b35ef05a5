// Attribute reads and writes in process: single operations, batches and typed accessors.

#include "server_test_support.hpp"

#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

namespace xq {
namespace {

// Gives each test its own server holding one Int32 variable with value 5, so writes in one test do
// not reach another. The server is never started; the calls go straight to the object.
struct AttributeFixture : ::testing::Test {
    Server server;
    // Initialised by a call on server, so it must stay declared after that member.
    std::uint16_t ns = server.addNamespace("urn:xq:test:attributes");
    NodeId level;

    void SetUp() override {
        VariableAttributes attributes;
        attributes.value = Variant(std::int32_t{5});
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        level = server.addVariable(NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::Organizes),
                                   QualifiedName(ns, "Level"), attributes,
                                   NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(ns, 1));
    }
};

// Follows one variable through plain and full writes, then checks that the five failing forms
// report the same code with their own message and operation name.
TEST_F(AttributeFixture, SingleReadsAndWrites) {
    EXPECT_EQ(*server.readValue(level).scalarData<std::int32_t>(), 5);
    // The timestamps argument decides which times come back: Both sets the two flags, and Neither
    // leaves the server time out.
    DataValue const withTimes = server.readDataValue(level, TimestampsToReturn::Both);
    EXPECT_TRUE(withTimes.hasServerTimestamp);
    EXPECT_TRUE(withTimes.hasSourceTimestamp);
    EXPECT_FALSE(server.readDataValue(level, TimestampsToReturn::Neither).hasServerTimestamp);

    server.writeValue(level, Variant(std::int32_t{6}));
    // Value and status each count only when their has flag is set, so both flags are set by hand.
    DataValue uncertain;
    uncertain.value = Variant(std::int32_t{7});
    uncertain.hasValue = true;
    uncertain.status = UA_STATUSCODE_UNCERTAIN;
    uncertain.hasStatus = true;
    server.writeDataValue(level, uncertain);
    Result<DataValue> const read = server.tryReadDataValue(level, TimestampsToReturn::Neither);
    ASSERT_FALSE(read.hasError());  // Uncertain is a value, not a failure
    EXPECT_EQ(read.value().status, UA_STATUSCODE_UNCERTAIN);
    EXPECT_EQ(*read.value().value.scalarData<std::int32_t>(), 7);

    NodeId const missing(ns, 404);
    // The textual node id that errors carry as their target; with ns equal to 2 it would read
    // ns=2;i=404.
    std::string const target = "ns=" + std::to_string(ns) + ";i=404";
    // Pairs an error with the message and operation name expected of it.
    struct Failure {
        char const* message;
        char const* operation;
        Error error;
    };
    // Carries no value, yet the expected code is the one for the unknown node.
    WriteValue write;
    write.nodeId = missing;
    write.attributeId = UA_ATTRIBUTEID_VALUE;
    ReadValueId readItem;
    readItem.nodeId = missing;
    readItem.attributeId = UA_ATTRIBUTEID_VALUE;
    // The list is built before the loop body first runs, so all five operations have been carried
    // out by the time the first error is checked.
    for (Failure const& f :
         {Failure{"Read failed", "Read", server.tryRead(readItem, TimestampsToReturn::Both).error()},
          Failure{"Value read failed", "ReadValue", server.tryReadValue(missing).error()},
          Failure{"Write failed", "Write", server.tryWrite(write).error()},
          Failure{"Value write failed", "WriteValue", server.tryWriteValue(missing, Variant(1.0)).error()},
          Failure{"DataValue write failed", "WriteDataValue",
                  server.tryWriteDataValue(missing, DataValue()).error()}}) {
        SCOPED_TRACE(f.operation);
        EXPECT_EQ(f.error.code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
        EXPECT_EQ(f.error.message(), f.message);
        EXPECT_EQ(f.error.operation(), f.operation);
        EXPECT_EQ(f.error.target(), target);
    }
    // The throwing form of tryReadValue, which returned the same failure as a Result above.
    EXPECT_THROW(server.readValue(missing), StatusCodeException);
}

// A batch fails as a whole only when it is empty or over the limit. Otherwise each item has its
// own status at its own index, and a bad item does not stop the good one.
TEST_F(AttributeFixture, BatchesKeepPerItemFailuresAndRefuseEmptyOrOversizedOnes) {
    std::vector<ReadValueId> reads(2);
    reads[0].nodeId = level;
    reads[0].attributeId = UA_ATTRIBUTEID_VALUE;
    reads[1].nodeId = NodeId(ns, 404);
    reads[1].attributeId = UA_ATTRIBUTEID_VALUE;
    array<DataValue> const values = server.read(reads, TimestampsToReturn::Neither);
    ASSERT_EQ(values.size, 2u);
    EXPECT_EQ(*values[0].value.scalarData<std::int32_t>(), 5);
    // The failure sits in the item's status; the call itself does not throw.
    EXPECT_EQ(values[1].status, UA_STATUSCODE_BADNODEIDUNKNOWN);

    std::vector<WriteValue> writes(2);
    writes[0].nodeId = level;
    writes[0].attributeId = UA_ATTRIBUTEID_VALUE;
    writes[0].value.value = Variant(std::int32_t{9});
    writes[0].value.hasValue = true;
    // Copying the first item and changing only the node id leaves the node as the one possible
    // cause of the different status.
    writes[1] = writes[0];
    writes[1].nodeId = NodeId(ns, 404);
    array<StatusCode> const statuses = server.write(writes);
    ASSERT_EQ(statuses.size, 2u);
    EXPECT_EQ(statuses[0], UA_STATUSCODE_GOOD);
    EXPECT_EQ(statuses[1], UA_STATUSCODE_BADNODEIDUNKNOWN);
    // The valid write took effect although its neighbour in the batch failed.
    EXPECT_EQ(*server.readValue(level).scalarData<std::int32_t>(), 9);

    // An empty batch is an error of the service call, not of an item, so the error has no target.
    Result<array<DataValue>> const empty = server.tryRead(std::span<ReadValueId const>(), TimestampsToReturn::Both);
    ASSERT_TRUE(empty.hasError());
    EXPECT_EQ(empty.error().code(), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(empty.error().message(), "Read service failed");
    EXPECT_TRUE(empty.error().target().empty());
    EXPECT_EQ(server.tryWrite(std::span<WriteValue const>()).error().message(), "Write service failed");

    // Takes the current limits, changes two of them and sets the whole back, which keeps the
    // others. The batches of two items from above now exceed the limit of one.
    ServerConfig::OperationLimits limits = server.config().operationLimits();
    limits.maxNodesPerRead = 1;
    limits.maxNodesPerWrite = 1;
    server.config().operationLimits(limits);
    EXPECT_EQ(server.tryRead(reads, TimestampsToReturn::Both).error().code(), UA_STATUSCODE_BADTOOMANYOPERATIONS);
    EXPECT_EQ(server.tryWrite(writes).error().code(), UA_STATUSCODE_BADTOOMANYOPERATIONS);
}

// Values set through the typed writers come back through the matching readers; attributes without
// a write here are compared with what the node was created with.
TEST_F(AttributeFixture, TypedAccessorsRoundTrip) {
    EXPECT_EQ(server.readNodeId(level), level);
    EXPECT_EQ(server.readNodeClass(level), NodeClass::Variable);
    EXPECT_EQ(server.readBrowseName(level).name, "Level");
    server.writeDisplayName(level, LocalizedText(String(), String("Tank level")));
    EXPECT_EQ(server.readDisplayName(level).text, "Tank level");
    server.writeDescription(level, LocalizedText(String(), String("metres")));
    EXPECT_EQ(server.readDescription(level).text, "metres");
    VariableAttributes profile;
    profile.value = Variant(std::vector<std::int32_t>{1, 2, 3, 4});
    // The null node id at the end lets the server pick one, so the returned id is needed for the
    // calls below.
    NodeId const vector = server.addVariable(NodeId(NodeId::Namespace0::ObjectsFolder),
                                             NodeId(NodeId::Namespace0::Organizes), QualifiedName(ns, "Profile"),
                                             profile, NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId());
    // Neither rank nor dimensions were given: both were derived from the vector value, giving rank
    // 1 and one dimension entry.
    EXPECT_EQ(server.readValueRank(vector), 1);
    EXPECT_EQ(server.readArrayDimensions(vector).size, 1u);
    server.writeValue(vector, Variant(std::vector<std::int32_t>{1, 2, 3, 4, 5}));  // any length
    std::vector<std::uint32_t> const dims{4};
    // The value has five elements at this point. It goes back to four first, so that it fits the
    // dimension of 4 written next.
    server.writeValue(vector, Variant(std::vector<std::int32_t>{4, 3, 2, 1}));
    server.writeArrayDimensions(vector, dims);
    array<std::uint32_t> const read = server.readArrayDimensions(vector);
    ASSERT_EQ(read.size, 1u);
    EXPECT_EQ(read[0], 4u);
    server.writeMinimumSamplingInterval(level, 250.0);
    EXPECT_EQ(server.readMinimumSamplingInterval(level), 250.0);
    // From here on the variable is marked as readable only, so the remaining lines just read it.
    server.writeAccessLevel(level, UA_ACCESSLEVELMASK_READ);
    EXPECT_EQ(server.readAccessLevel(level), UA_ACCESSLEVELMASK_READ);
    EXPECT_EQ(server.readDataType(level), NodeId(NodeId::Namespace0::Int32));
    EXPECT_FALSE(server.readHistorizing(level));
    // A typed accessor names itself in the message and leaves the operation empty, unlike the
    // value reads and writes tested above.
    try {
        (void)server.readIsAbstract(level);  // variables have no IsAbstract
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.message(), "readIsAbstract failed");
        EXPECT_TRUE(e.operation().empty());
    }
    EXPECT_EQ(server.readEventNotifier(NodeId(NodeId::Namespace0::Server)), 1);
    EXPECT_TRUE(server.readExecutable(NodeId(NodeId::Namespace0::Server_GetMonitoredItems)));
}

}  // namespace
}  // namespace xq
