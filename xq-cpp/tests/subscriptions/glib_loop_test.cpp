// Subscriptions on the SDK's GLib event loop, as the application runs them: the asynchronous
// forms work, the blocking forms are refused before anything reaches the server.
#include "glib_client_pump.hpp"
#include "subscription_test_support.hpp"

#include <xq/types/logger.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace xq::test {
namespace {

// Drives a client from a GLib main context and follows one subscription from connecting to
// removing its item. The fixture owns the loop, and its iterateUntil and await members hide the
// support helpers of the same names, so that waiting turns this context. Each refused blocking
// call is followed by a spell of running the loop, which gives a wrongly sent request time to show
// its effect.
class GlibLoop : public ::testing::Test {
protected:
    bool iterateUntil(std::function<bool()> const& done, int timeoutMs = 10000) {
        return iterateGlibUntil(done, timeoutMs, loop.context());
    }

    // The continuation stores the result in a local while the loop runs. An empty optional means
    // the time ran out, so callers test it before asking whether the result holds a value.
    template <typename T, typename E>
    std::optional<Result<T, E>> await(AsyncResult<T, E>&& pending) {
        std::optional<Result<T, E>> outcome;
        std::move(pending).then([&](Result<T, E> result) { outcome.emplace(std::move(result)); });
        iterateUntil([&] { return outcome.has_value(); });
        return outcome;
    }

    GlibClientPump loop;
};

TEST_F(GlibLoop, AsynchronousFormsDeliverAndBlockingFormsAreRefusedBeforeSending) {
    // Declared before the client, and so destroyed after it, because the data callback writes to
    // it by reference.
    std::vector<std::int32_t> values;
    EventServer server;
    ClientConfig config;
    config.useGtkEventLoop(65536);
    config.logging(Logger());
    auto client = std::make_unique<Client>(server.url().c_str(), std::move(config));
    auto connected = await(client->connectAsync());
    ASSERT_TRUE(connected && connected->hasValue());

    try {
        client->createSubscription(50.0, {});
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), StatusCode(StatusCode::Code::BadNotSupported));
    }
    // The condition is never true, so the loop runs for the full 200 ms before the client's list
    // is checked.
    iterateUntil([] { return false; }, 200);
    EXPECT_TRUE(client->subscriptions().empty());

    Subscription::Parameters parameters;
    parameters.publishingInterval = 20.0;
    auto created = await(client->createSubscriptionAsync(parameters, true, {}));
    ASSERT_TRUE(created && created->hasValue());
    auto subscription = created->value();

    ReadValueId value;
    value.nodeId = NodeId(1, kValueNode);
    value.attributeId = UA_ATTRIBUTEID_VALUE;
    DataChangeMonitoredItem::MonitoringParameters sampling;
    sampling.samplingInterval = 20.0;
    auto monitored =
        await(client->monitorAsync(value, sampling, TimestampsToReturn::Both,
                                   [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const& data) {
                                       if (auto number = int32Of(data)) values.push_back(*number);
                                   },
                                   subscription, MonitoringMode::Reporting, {}));
    ASSERT_TRUE(monitored && monitored->hasValue());
    auto item = monitored->value();
    server.writeValue(23);
    // Waits for the latest value to be 23 rather than for a first notification, which may still
    // carry the value from before the write.
    ASSERT_TRUE(iterateUntil([&] { return !values.empty() && values.back() == 23; }));

    EXPECT_THROW(item->remove(), StatusCodeException);
    iterateUntil([] { return false; }, 200);  // an answer to a request that left would arrive now
    EXPECT_TRUE(item->isAlive()) << "the refused removal reached the server";
    // Uses the same handle as the refused call, showing that the refusal left it usable.
    auto removed = await(item->removeAsync());
    ASSERT_TRUE(removed && removed->hasValue());
    EXPECT_EQ(item->state(), HandleState::Deleted);
}

}  // namespace
}  // namespace xq::test
