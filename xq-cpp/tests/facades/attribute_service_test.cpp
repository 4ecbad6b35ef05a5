// Read and Write facades against an in-process stack server.

#include "facade_test_peers.hpp"

#include <xq/client/attribute_service.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

namespace xq {
namespace {

using test::await;
using test::node;

// The client is declared after the server because its initializer needs the server's URL; it is
// also destroyed first.
class AttributeServiceTest : public ::testing::Test {
protected:
    void SetUp() override { client.connect(); }

    test::FacadeServer server;
    Client client{server.url().c_str()};
};

// The pointer is dereferenced without a test, so the Variant must hold an Int32 scalar.
std::int32_t int32Of(Variant const& value) { return *value.scalarData<std::int32_t>(); }

ReadValueId attribute(NodeId const& id, std::uint32_t attributeId) {
    ReadValueId item;
    item.nodeId = id;
    item.attributeId = attributeId;
    return item;
}

WriteValue int32Write(NodeId const& id, std::int32_t value) {
    WriteValue item;
    item.nodeId = id;
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    item.value.value = Variant(value);
    // The flag has to accompany the value, since a DataValue marks each of its optional fields as
    // present separately.
    item.value.hasValue = true;
    return item;
}

// read() hands back the DataValue as the server sent it, with the bad status inside, and counts as
// successful. readValue() has only a Variant to return, so the same status must become an error.
TEST_F(AttributeServiceTest, AMissingNodeIsAValueForReadButAnErrorForReadValue) {
    NodeId const missing = node(test::kMissing);

    DataValue const read = facade::read(client, attribute(missing, UA_ATTRIBUTEID_VALUE), TimestampsToReturn::Both);
    EXPECT_TRUE(read.hasStatus);
    EXPECT_EQ(read.status, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_FALSE(read.hasValue);

    Result<Variant, Error> const value = facade::tryReadValue(client, missing);
    ASSERT_TRUE(value.hasError());
    EXPECT_EQ(value.error().code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(value.error().message(), "No value in DataValue");
    EXPECT_EQ(value.error().operation(), "ReadValue");
    // The target is the node id in text form, so an error can be traced to its node without the
    // request at hand.
    EXPECT_EQ(value.error().target(), "ns=1;i=999999");
    try {
        (void)facade::readValue(client, missing);
        FAIL() << "readValue of a missing node returned";
    } catch (StatusCodeException const& exception) {
        // The throwing form carries the same parts as the error above, joined as operation, target
        // in brackets, message and code name.
        EXPECT_STREQ(exception.what(), "ReadValue [ns=1;i=999999]: No value in DataValue: BadNodeIdUnknown");
    }

    Result<Variant, Error> const async = await(client, facade::readValueAsync(client, missing));
    ASSERT_TRUE(async.hasError());
    EXPECT_EQ(async.error().code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
    // The asynchronous error has the status but none of the context that the blocking form adds.
    EXPECT_TRUE(async.error().message().empty());
    EXPECT_TRUE(async.error().operation().empty());
    EXPECT_TRUE(async.error().target().empty());
    Result<DataValue, Error> const asyncRead =
        await(client, facade::readAsync(client, attribute(missing, UA_ATTRIBUTEID_VALUE), TimestampsToReturn::Both));
    // As in the blocking read, the request itself succeeded; the node's failure is found in the
    // DataValue's status.
    ASSERT_TRUE(asyncRead.hasValue());
    EXPECT_EQ(asyncRead.value().status, UA_STATUSCODE_BADNODEIDUNKNOWN);
}

// A value that comes with a Good sub-code or an Uncertain quality is still the node's value;
// only a Bad status means there is none.
TEST_F(AttributeServiceTest, ReadValueFailsOnlyOnBadStatus) {
    struct Case {
        std::uint32_t id;
        std::int32_t expected;
    };
    for (Case const& sample : {Case{test::kLocalOverride, 2}, Case{test::kUncertainValue, 1}}) {
        SCOPED_TRACE(sample.id);
        Result<Variant, Error> const blocking = facade::tryReadValue(client, node(sample.id));
        // The streamed text is evaluated only if the assertion fails, so error() is not called on
        // a successful result.
        ASSERT_TRUE(blocking.hasValue()) << blocking.error().code().name();
        EXPECT_EQ(int32Of(blocking.value()), sample.expected);
        Result<Variant, Error> const async = await(client, facade::readValueAsync(client, node(sample.id)));
        ASSERT_TRUE(async.hasValue());
        EXPECT_EQ(int32Of(async.value()), sample.expected);
    }

    // The server reports a value source that produced nothing as an empty value.
    Result<Variant, Error> const empty = facade::tryReadValue(client, node(test::kNoValue));
    // An empty Variant is a success here, so callers must test isEmpty() before they take a typed
    // pointer from the value.
    ASSERT_TRUE(empty.hasValue());
    EXPECT_TRUE(empty.value().isEmpty());
}

// Two good and two failing reads alternate with different causes, so a dropped, merged or
// reordered element would show up at its index.
TEST_F(AttributeServiceTest, ListReadsKeepEachElementsStatusInRequestOrder) {
    ReadValueId const items[] = {
        attribute(node(test::kWritable), UA_ATTRIBUTEID_VALUE),
        attribute(node(test::kMissing), UA_ATTRIBUTEID_VALUE),
        attribute(node(test::kPaged), UA_ATTRIBUTEID_VALUE),  // an object has no Value
        attribute(node(test::kPaged), UA_ATTRIBUTEID_BROWSENAME),
    };
    // Both forms go through the same checks. A failed ASSERT inside the lambda returns from the
    // lambda only, which still keeps the indexing below it from running on a short array.
    auto const check = [](array<DataValue> const& results) {
        ASSERT_EQ(results.size, 4u);
        // The writable node starts out holding its own numeric id as its value.
        EXPECT_EQ(int32Of(results.data[0].value), static_cast<std::int32_t>(test::kWritable));
        EXPECT_EQ(results.data[1].status, UA_STATUSCODE_BADNODEIDUNKNOWN);
        EXPECT_EQ(results.data[2].status, UA_STATUSCODE_BADATTRIBUTEIDINVALID);
        EXPECT_EQ(results.data[3].value.scalarData<QualifiedName>()->toString().toStdString(), "1:Paged");
    };
    check(facade::read(client, items, TimestampsToReturn::Neither));
    Result<array<DataValue>, Error> const async =
        await(client, facade::readAsync(client, std::span<ReadValueId const>(items), TimestampsToReturn::Neither));
    ASSERT_TRUE(async.hasValue());
    check(async.value());
}

// A single write has one status, which becomes the error of the call. A list write returns a
// status for each element, and the call succeeds even if some elements were refused.
TEST_F(AttributeServiceTest, RefusedWritesFailAloneButStayInsideLists) {
    NodeId const readOnly = node(test::kReadOnly);

    Result<void, Error> const one = facade::tryWrite(client, int32Write(readOnly, 1));
    ASSERT_TRUE(one.hasError());
    EXPECT_EQ(one.error().code(), UA_STATUSCODE_BADNOTWRITABLE);
    EXPECT_EQ(one.error().message(), "Write failed");
    EXPECT_EQ(one.error().operation(), "Write");
    EXPECT_EQ(one.error().target(), "ns=1;i=300");
    EXPECT_THROW(facade::writeValue(client, readOnly, Variant(std::int32_t{1})), StatusCodeException);

    // The DataValue form is refused for the same reason but reports its own message and operation,
    // which tells the two calls apart in a log.
    DataValue stamped;
    stamped.value = Variant(std::int32_t{1});
    stamped.hasValue = true;
    Result<void, Error> const dataValue = facade::tryWriteDataValue(client, readOnly, stamped);
    ASSERT_TRUE(dataValue.hasError());
    EXPECT_EQ(dataValue.error().message(), "DataValue write failed");
    EXPECT_EQ(dataValue.error().operation(), "WriteDataValue");

    WriteValue const items[] = {int32Write(node(test::kWritable), 41), int32Write(readOnly, 1)};
    array<StatusCode> const statuses = facade::write(client, items);
    ASSERT_EQ(statuses.size, 2u);
    EXPECT_EQ(statuses.data[0], UA_STATUSCODE_GOOD);
    EXPECT_EQ(statuses.data[1], UA_STATUSCODE_BADNOTWRITABLE);
    // The accepted element took effect although its neighbour was refused, so a list write is not
    // all or nothing.
    EXPECT_EQ(int32Of(facade::readValue(client, node(test::kWritable))), 41);

    Result<void, Error> const async = await(client, facade::writeAsync(client, int32Write(readOnly, 1)));
    ASSERT_TRUE(async.hasError());
    EXPECT_EQ(async.error().code(), UA_STATUSCODE_BADNOTWRITABLE);
    Result<array<StatusCode>, Error> const asyncList =
        await(client, facade::writeAsync(client, std::span<WriteValue const>(items)));
    // The list call succeeds as a whole, and the refusal at index 1 has to be looked up by the
    // caller.
    ASSERT_TRUE(asyncList.hasValue());
    EXPECT_EQ(asyncList.value().data[1], UA_STATUSCODE_BADNOTWRITABLE);

    // 42 differs from the 41 left by both list writes, so the read below proves that this write
    // arrived.
    ASSERT_TRUE(
        await(client, facade::writeValueAsync(client, node(test::kWritable), Variant(std::int32_t{42}))).hasValue());
    EXPECT_EQ(int32Of(facade::readValue(client, node(test::kWritable))), 42);
}

TEST_F(AttributeServiceTest, CancellingAPendingReadReportsTheCancellation) {
    AsyncResult<Variant, Error> pending = facade::readValueAsync(client, node(test::kSlowValue));
    // Nothing drives the client between the call and cancel(), so the read is still pending and
    // the cancellation is accepted.
    EXPECT_TRUE(pending.cancel());
    // A cancelled result still has to be collected: it completes with an error instead of staying
    // open.
    Result<Variant, Error> const outcome = await(client, std::move(pending));
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(outcome.error().code(), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
}

TEST(AttributeServiceWithoutServer, AsynchronousCallsRefuseOrFailAtOnce) {
    // This client is never connected, so no session exists that could carry the request.
    Client idle("opc.tcp://127.0.0.1:1");
    AsyncResult<Variant, Error> refused = facade::readValueAsync(idle, NodeId(0, 2258));
    // The result must be ready without any iteration of the client, which is why get() is used
    // here and not await().
    ASSERT_TRUE(refused.isReady());
    Result<Variant, Error> const outcome = refused.get();
    ASSERT_TRUE(outcome.hasError());
    EXPECT_TRUE(outcome.error().code().isBad());
    EXPECT_TRUE(outcome.error().message().empty());

    // The move leaves idle as an empty handle, and the call on it below is deliberate. Where the
    // unconnected client returned a failed result, the moved-from one throws from the call itself.
    Client moved(std::move(idle));
    try {
        (void)facade::readValueAsync(idle, NodeId(0, 2258));
        FAIL() << "a moved-from client took an asynchronous call";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADSHUTDOWN);
    }
}

}  // namespace
}  // namespace xq
