// Typed attribute accessors against an in-process stack server.

#include "facade_test_peers.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace xq {
namespace {

using test::await;
using test::node;

class AttributeAccessorsTest : public ::testing::Test {
protected:
    void SetUp() override { client.connect(); }

    // The blocking and the asynchronous form of one accessor agree.
    template <typename T>
    T both(T (*blocking)(Client&, NodeId const&), AsyncResult<T, Error> (*async)(Client&, NodeId const&),
           NodeId const& id) {
        // The blocking call finishes before the asynchronous one starts, so the two reads never
        // overlap on the client.
        T value = blocking(client, id);
        Result<T, Error> asyncValue = await(client, async(client, id));
        // An ASSERT macro cannot be used here, because it returns without a value and this
        // function returns T. The if below therefore keeps value() from being called on a failed
        // result.
        EXPECT_TRUE(asyncValue.hasValue());
        if (asyncValue.hasValue()) {
            EXPECT_EQ(asyncValue.value(), value);
        }
        return value;
    }

    // The server must be declared before the client: the client's initializer reads the server's
    // URL, and reverse destruction takes the client down while the server still exists.
    test::FacadeServer server;
    Client client{server.url().c_str()};
};

// Namespace 0 holds the standard's own nodes, which lets the tests read known attributes without
// creating nodes for them.
NodeId ns0(std::uint32_t id) { return NodeId(0, id); }

// Each accessor is tried on a node whose class has the attribute: IsAbstract on a data type,
// Symmetric and InverseName on a reference type, Executable on a method. The minimum sampling
// interval is only compared between its two forms, without a fixed expected value.
TEST_F(AttributeAccessorsTest, ReadsEveryKindOfValueInBothForms) {
    EXPECT_EQ(both(&facade::readNodeId, &facade::readNodeIdAsync, ns0(2253)), ns0(2253));
    EXPECT_EQ(both(&facade::readNodeClass, &facade::readNodeClassAsync, ns0(2253)), NodeClass::Object);
    EXPECT_EQ(both(&facade::readBrowseName, &facade::readBrowseNameAsync, ns0(2253)), QualifiedName(0, "Server"));
    EXPECT_EQ(both(&facade::readDisplayName, &facade::readDisplayNameAsync, ns0(2253)).text.toStdString(), "Server");
    EXPECT_EQ(both(&facade::readEventNotifier, &facade::readEventNotifierAsync, ns0(2253)), 1);
    EXPECT_EQ(both(&facade::readWriteMask, &facade::readWriteMaskAsync, ns0(2253)), AttributeWriteMask::None);
    EXPECT_TRUE(both(&facade::readIsAbstract, &facade::readIsAbstractAsync, ns0(UA_NS0ID_BASEDATATYPE)));
    EXPECT_FALSE(both(&facade::readSymmetric, &facade::readSymmetricAsync, ns0(UA_NS0ID_HASCOMPONENT)));
    EXPECT_EQ(
        both(&facade::readInverseName, &facade::readInverseNameAsync, ns0(UA_NS0ID_HASCOMPONENT)).text.toStdString(),
        "ComponentOf");
    EXPECT_EQ(both(&facade::readDataType, &facade::readDataTypeAsync, ns0(UA_NS0ID_SERVER_NAMESPACEARRAY)),
              ns0(UA_NS0ID_STRING));
    EXPECT_EQ(both(&facade::readValueRank, &facade::readValueRankAsync, ns0(UA_NS0ID_SERVER_NAMESPACEARRAY)),
              ValueRank::OneDimension);
    // Read and write are separate bits. The OR of the two stack constants has to be cast to the
    // mask type before it can be compared with the accessor's result.
    EXPECT_EQ(both(&facade::readAccessLevel, &facade::readAccessLevelAsync, node(test::kWritable)),
              static_cast<AccessLevelMask>(UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE));
    EXPECT_EQ(both(&facade::readUserAccessLevel, &facade::readUserAccessLevelAsync, node(test::kReadOnly)),
              AccessLevelMask::CurrentRead);
    (void)both(&facade::readMinimumSamplingInterval, &facade::readMinimumSamplingIntervalAsync, node(test::kWritable));
    EXPECT_FALSE(both(&facade::readHistorizing, &facade::readHistorizingAsync, node(test::kWritable)));
    EXPECT_TRUE(both(&facade::readExecutable, &facade::readExecutableAsync, node(test::kAdd)));
    EXPECT_TRUE(both(&facade::readUserExecutable, &facade::readUserExecutableAsync, node(test::kAdd)));

    // Array dimensions are read outside both(), and the two forms are compared by element count
    // only.
    array<unsigned int> const dimensions = facade::readArrayDimensions(client, ns0(UA_NS0ID_SERVER_NAMESPACEARRAY));
    Result<array<unsigned int>, Error> const asyncDimensions =
        await(client, facade::readArrayDimensionsAsync(client, ns0(UA_NS0ID_SERVER_NAMESPACEARRAY)));
    ASSERT_TRUE(asyncDimensions.hasValue());
    EXPECT_EQ(asyncDimensions.value().size, dimensions.size);
}

TEST_F(AttributeAccessorsTest, AnAttributeTheNodeLacksFailsWithTheServersStatus) {
    // The node exists but is a variable, and IsAbstract belongs to type nodes. The status is thus
    // about the attribute, unlike the unknown node further down.
    try {
        (void)facade::readIsAbstract(client, node(test::kWritable));
        FAIL() << "a variable has no IsAbstract";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADATTRIBUTEIDINVALID);
        // This accessor reports a general text, while readNodeId below puts its own name into the
        // message. Operation and target stay empty, so what() shows only message and code name.
        EXPECT_EQ(exception.message(), "Attribute read failed");
        EXPECT_TRUE(exception.operation().empty());
        EXPECT_TRUE(exception.target().empty());
    }
    // The asynchronous form delivers the same status inside the Result instead of throwing it.
    Result<bool, Error> const async = await(client, facade::readIsAbstractAsync(client, node(test::kWritable)));
    ASSERT_TRUE(async.hasError());
    EXPECT_EQ(async.error().code(), UA_STATUSCODE_BADATTRIBUTEIDINVALID);

    try {
        (void)facade::readNodeId(client, node(test::kMissing));
        FAIL() << "a missing node has no NodeId";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
        EXPECT_EQ(exception.message(), "readNodeId failed");
    }

    // The target is an object, and DataType exists only on variables and variable types.
    EXPECT_THROW((void)facade::readDataType(client, node(test::kPaged)), StatusCodeException);
}

TEST_F(AttributeAccessorsTest, WritesSendTheAttributesOwnTypeInBothForms) {
    NodeId const target = node(test::kWritable);
    // Each write is read back through the blocking accessor, so the test sees what the server
    // stored and not merely that the request was accepted. Blocking and asynchronous writes
    // alternate to cover both forms.
    facade::writeDisplayName(client, target, LocalizedText("", "Renamed"));
    EXPECT_EQ(facade::readDisplayName(client, target).text.toStdString(), "Renamed");
    ASSERT_TRUE(await(client, facade::writeDescriptionAsync(client, target, LocalizedText("", "About"))).hasValue());
    EXPECT_EQ(facade::readDescription(client, target).text.toStdString(), "About");
    facade::writeMinimumSamplingInterval(client, target, 250.0);
    EXPECT_EQ(facade::readMinimumSamplingInterval(client, target), 250.0);
    ASSERT_TRUE(await(client, facade::writeHistorizingAsync(client, target, true)).hasValue());
    EXPECT_TRUE(facade::readHistorizing(client, target));
    // This narrows the node from read and write to read only, a value that differs from the one it
    // starts with, so the read-back cannot pass by accident.
    facade::writeAccessLevel(client, target, AccessLevelMask::CurrentRead);
    EXPECT_EQ(facade::readAccessLevel(client, target), AccessLevelMask::CurrentRead);

    try {
        facade::writeDisplayName(client, node(test::kReadOnly), LocalizedText("en", "No"));
        FAIL() << "a node without write mask took a new name";
    } catch (StatusCodeException const& exception) {
        // Only the severity is checked here, so the test does not depend on which bad code the
        // server picks for the refusal.
        EXPECT_TRUE(exception.code().isBad());
        EXPECT_EQ(exception.message(), "writeDisplayName failed");
    }
    Result<void, Error> const refused =
        await(client, facade::writeDescriptionAsync(client, node(test::kReadOnly), LocalizedText("en", "No")));
    ASSERT_TRUE(refused.hasError());
    // The blocking form adds a message naming the accessor; the asynchronous error carries the
    // status alone, so callers must supply their own context.
    EXPECT_TRUE(refused.error().message().empty());
}

}  // namespace
}  // namespace xq
