// Method-call facades against an in-process stack server.

#include "facade_test_peers.hpp"

#include <xq/client/method_call.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

namespace xq {
namespace {

using test::await;
using test::node;

// Gives each test a fresh server and a connected client that uses the blocking forms as well as
// the asynchronous ones. The server is declared first because the client's initialiser needs its
// url, and so it also outlives the client.
class MethodCallTest : public ::testing::Test {
protected:
    void SetUp() override { client.connect(); }

    test::FacadeServer server;
    Client client{server.url().c_str()};
};

// Builds a call of Add on the Methods object; a test can then change single fields, such as the
// method id, to provoke a failure.
CallMethodRequest addRequest(std::span<Variant const> inputs) {
    CallMethodRequest request;
    request.objectId = node(test::kMethods);
    request.methodId = node(test::kAdd);
    request.inputArguments = array<Variant>(inputs);
    return request;
}

TEST_F(MethodCallTest, AFailedMethodIsAResultNotAnError) {
    Variant const inputs[] = {Variant(std::int32_t{2}), Variant(std::int32_t{3})};
    CallResult const sum = facade::call(client, node(test::kMethods), node(test::kAdd), inputs);
    EXPECT_EQ(sum.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_EQ(sum.outputArguments.size, 1u);
    EXPECT_EQ(*sum.outputArguments.data[0].scalarData<std::int32_t>(), 5);

    // The service call itself succeeds and only the method is refused, so the status arrives
    // inside the CallResult and no exception is thrown.
    CallResult const missing = facade::call(client, node(test::kMethods), node(test::kAdd), {});
    EXPECT_EQ(missing.statusCode, UA_STATUSCODE_BADARGUMENTSMISSING);
    EXPECT_EQ(missing.outputArguments.size, 0u);

    // The outer Result tells whether the service answered; the method's own status is a field of
    // the CallResult within.
    Result<CallResult, Error> const async =
        await(client, facade::callAsync(client, node(test::kMethods), node(test::kAdd), inputs));
    ASSERT_TRUE(async.hasValue());
    EXPECT_EQ(*async.value().outputArguments.data[0].scalarData<std::int32_t>(), 5);

    CallResult const noOutput = facade::call(client, node(test::kMethods), node(test::kSlow), {});
    EXPECT_EQ(noOutput.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(noOutput.outputArguments.size, 0u);
}

TEST_F(MethodCallTest, SeveralCallsKeepTheServersOrder) {
    Variant const inputs[] = {Variant(std::int32_t{20}), Variant(std::int32_t{22})};
    CallMethodRequest requests[] = {addRequest(inputs), addRequest(inputs)};
    // Makes only the second call fail, so a swapped order would show: the first result must hold
    // 20 + 22 = 42 and the second a bad status.
    requests[1].methodId = node(test::kMissing);
    // ASSERT_EQ returns from the lambda alone, which is enough to protect the two index accesses
    // after it.
    auto const check = [](std::vector<CallResult> const& results) {
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(*results[0].outputArguments.data[0].scalarData<std::int32_t>(), 42);
        EXPECT_TRUE(results[1].statusCode.isBad());
    };
    check(facade::call(client, requests));
    Result<std::vector<CallResult>, Error> const async =
        await(client, facade::callAsync(client, std::span<CallMethodRequest const>(requests)));
    ASSERT_TRUE(async.hasValue());
    check(async.value());

    // A request without calls is the server's to refuse.
    try {
        (void)facade::call(client, std::span<CallMethodRequest const>());
        FAIL() << "an empty call request succeeded";
    } catch (StatusCodeException const& exception) {
        // Both forms report the same code, but only the blocking one adds a message that names the
        // service; the asynchronous error below has an empty text.
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADNOTHINGTODO);
        EXPECT_EQ(exception.message(), "Method call service failed");
    }
    Result<std::vector<CallResult>, Error> const empty =
        await(client, facade::callAsync(client, std::span<CallMethodRequest const>()));
    ASSERT_TRUE(empty.hasError());
    EXPECT_EQ(empty.error().code(), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_TRUE(empty.error().message().empty());
}

// The server runs a method once it has the request; a late cancellation cannot undo that, so
// the caller hears what the method did rather than "cancelled".
TEST_F(MethodCallTest, CancellingACallThatTheServerRanReportsItsResult) {
    // Slow runs for 300 ms, so no result can be ready when cancel is called on the next line.
    AsyncResult<CallResult, Error> pending = facade::callAsync(client, node(test::kMethods), node(test::kSlow), {});
    EXPECT_TRUE(pending.cancel());
    // cancel returned true, yet the operation still has to be awaited for its outcome. The default
    // limit of 10000 ms leaves ample room for the method's 300 ms.
    Result<CallResult, Error> const outcome = await(client, std::move(pending));
    ASSERT_TRUE(outcome.hasValue()) << outcome.error().code().name();
    EXPECT_EQ(outcome.value().statusCode, UA_STATUSCODE_GOOD);
}

}  // namespace
}  // namespace xq
