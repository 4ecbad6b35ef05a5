// Batch operations of a subscription against the in-process stack server.
#include "subscription_test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace xq::test {
namespace {

// Exercises batch modify, mode change and removal on one subscription, in blocking and
// asynchronous form, and reads the effect back from the item handles. The fixture gives each test
// a fresh server, client and subscription, and its helper creates items with a requested sampling
// interval of 100, so a later 30, 50 or 60 shows which modification took hold. Blocking calls
// return or throw directly, while accepted asynchronous calls are awaited through the client.
auto const kNoop = [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {};

// Member order matters: the client needs the server's URL and the subscription needs the client,
// and destruction runs in reverse.
struct BatchFixture : ::testing::Test {
    EventServer server;
    Client client = connectedClient(server.url());
    std::shared_ptr<Subscription> subscription = client.createSubscription(20.0, {});

    // Takes the owning subscription as a parameter so that a test can also place an item outside
    // the fixture's subscription.
    std::shared_ptr<DataChangeMonitoredItem> item(std::shared_ptr<Subscription> const& owner) {
        DataChangeMonitoredItem::MonitoringParameters parameters;
        parameters.samplingInterval = 100.0;
        return client.monitor(NodeId(1, kValueNode), kNoop, owner, parameters, {});
    }
};

TEST_F(BatchFixture, AnInvalidElementRefusesTheWholeBatchAndNothingChanges) {
    auto first = item(subscription);
    auto second = item(subscription);
    // Same client and node as the others, so only the owning subscription makes this item invalid
    // for the batch.
    auto foreign = item(client.createSubscription(20.0, {}));
    auto removed = item(subscription);
    // The handle stays non-null after removal, which keeps this case distinct from the null one.
    removed->remove();
    DataChangeMonitoredItem::MonitoringParameters requested;
    requested.samplingInterval = 50.0;
    requested.queueSize = 3;

    struct Case {
        char const* name;
        std::shared_ptr<DataChangeMonitoredItem> third;
    };
    for (Case const& invalid : {Case{"null", nullptr}, Case{"deleted", removed}, Case{"foreign", foreign}}) {
        // The invalid entry comes last on purpose: code that applied entries one by one would
        // already have changed the first two items when it reached it.
        std::vector<DataChangeMonitoredItem::Modification> batch{
            {first, requested}, {second, requested}, {invalid.third, requested}};
        for (bool asynchronous : {false, true}) {
            try {
                // Both forms must throw from the call itself. The returned value is discarded, so
                // an error delivered only through the asynchronous result would end in the
                // ADD_FAILURE below.
                if (asynchronous) {
                    (void)subscription->modifyAsync(batch, TimestampsToReturn::Both);
                } else {
                    (void)subscription->modify(batch, TimestampsToReturn::Both);
                }
                ADD_FAILURE() << invalid.name << ": no exception";
            } catch (StatusCodeException const& error) {
                EXPECT_EQ(error.code(), StatusCode(StatusCode::Code::BadInvalidArgument)) << invalid.name;
                EXPECT_EQ(error.message(), "invalid monitored item in batch modification") << invalid.name;
            }
        }
        // 100 is what the helper requested and 1 is the queue size without any request; an applied
        // batch would show 50 and 3.
        EXPECT_EQ(first->monitoringParameters().samplingInterval, 100.0) << invalid.name;
        EXPECT_EQ(second->monitoringParameters().queueSize, 1u) << invalid.name;
    }

    // A valid item precedes the foreign one, so the checks on it below detect a partly applied
    // mode change or removal.
    std::shared_ptr<MonitoredItem> mixed[] = {first, foreign};
    EXPECT_THROW(subscription->setMonitoringMode(MonitoringMode::Sampling, mixed), StatusCodeException);
    EXPECT_THROW(subscription->remove(mixed), StatusCodeException);
    EXPECT_EQ(first->monitoringMode(), MonitoringMode::Reporting);
    EXPECT_TRUE(first->isAlive());
}

TEST_F(BatchFixture, AcceptedModificationsUpdateTheirHandlesInInputOrder) {
    auto first = item(subscription);
    auto second = item(subscription);
    DataChangeMonitoredItem::MonitoringParameters a;
    a.samplingInterval = 30.0;
    a.queueSize = 2;
    DataChangeMonitoredItem::MonitoringParameters b;
    b.samplingInterval = 60.0;
    b.queueSize = 5;
    // The first item appears twice, with 30 and then 60. Results are counted per entry, not per
    // item, hence three for two items.
    std::vector<DataChangeMonitoredItem::Modification> batch{{first, a}, {second, b}, {first, b}};
    auto const result = subscription->modify(batch, TimestampsToReturn::Server);
    ASSERT_EQ(result.results.size, 3u);
    for (StatusCode const status : result.results) EXPECT_EQ(status, StatusCode(UA_STATUSCODE_GOOD));
    EXPECT_EQ(first->monitoringParameters().samplingInterval, 60.0) << "the later entry decides";
    EXPECT_EQ(second->monitoringParameters().queueSize, 5u);
    EXPECT_EQ(second->timestampsToReturn(), TimestampsToReturn::Server);

    // Moves the second item from 60 back to 30 and from Server to Source, so neither check can
    // pass on values left by the blocking call.
    std::vector<DataChangeMonitoredItem::Modification> again{{second, a}};
    auto modified = await(client, subscription->modifyAsync(again, TimestampsToReturn::Source));
    ASSERT_TRUE(modified && modified->hasValue());
    EXPECT_EQ(modified->value().results.size, 1u);
    EXPECT_EQ(second->monitoringParameters().samplingInterval, 30.0);
    EXPECT_EQ(second->timestampsToReturn(), TimestampsToReturn::Source);
}

TEST_F(BatchFixture, ModeChangeAndRemovalCoverEveryItem) {
    auto first = item(subscription);
    auto second = item(subscription);
    int announced = 0;
    first->setStateChangeCallback([&](std::shared_ptr<MonitoredItem>, HandleState, MonitoringMode) { ++announced; });
    std::shared_ptr<MonitoredItem> both[] = {first, second};
    auto const modes = subscription->setMonitoringMode(MonitoringMode::Sampling, both);
    ASSERT_EQ(modes.results.size, 2u);
    EXPECT_EQ(first->monitoringMode(), MonitoringMode::Sampling);
    EXPECT_EQ(second->monitoringMode(), MonitoringMode::Sampling);
    // Only the first item has a callback, so two changed items give one announcement. The count is
    // checked here, before the later mode change and removal.
    EXPECT_EQ(announced, 1);

    auto asyncModes = await(client, subscription->setMonitoringModeAsync(MonitoringMode::Reporting, both));
    ASSERT_TRUE(asyncModes && asyncModes->hasValue());
    EXPECT_EQ(first->monitoringMode(), MonitoringMode::Reporting);

    // The array still shares ownership of both handles, so their state can be read after the
    // removal.
    auto removed = await(client, subscription->removeAsync(both));
    ASSERT_TRUE(removed && removed->hasValue());
    EXPECT_EQ(removed->value().results.size, 2u);
    EXPECT_EQ(first->state(), HandleState::Deleted);
    EXPECT_EQ(second->state(), HandleState::Deleted);
    EXPECT_TRUE(subscription->monitoredItems().empty());
}

TEST_F(BatchFixture, AnEmptyBatchIsSentAndTheServersVerdictDecides) {
    try {
        (void)subscription->remove(MonitoredItem::Items{});
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), StatusCode(StatusCode::Code::BadNothingToDo));
        EXPECT_EQ(error.message(), "deleteMonitoredItems failed");
    }
    // Here the refusal arrives as an error in the awaited result, whereas an invalid element makes
    // the asynchronous call itself throw.
    auto modes = await(client, subscription->setMonitoringModeAsync(MonitoringMode::Sampling, {}));
    ASSERT_TRUE(modes && modes->hasError());
    EXPECT_EQ(modes->error().code(), StatusCode(StatusCode::Code::BadNothingToDo));
}

}  // namespace
}  // namespace xq::test
