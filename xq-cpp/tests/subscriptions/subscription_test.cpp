// Subscriptions against the in-process stack server: creation (blocking and asynchronous),
// revised parameters, the client's registry, modification, removal and the fate of handles
// when their client is destroyed or moved.
#include "subscription_test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace xq::test {
namespace {

// Records state calls in order. The callback keeps a pointer to this log, so the log must outlive
// the last call. Destroying a client reports Deleted for a live subscription, so tests that leave
// one alive declare the log before the client; those that declare it later remove the subscription
// first.
struct StateLog {
    std::vector<HandleState> states;
    Subscription::StateChangeCallback callback() {
        return [this](std::shared_ptr<Subscription> subscription, HandleState state) {
            EXPECT_NE(subscription, nullptr);
            states.push_back(state);
        };
    }
};

// Expects the exception from the call itself. For the asynchronous methods this means that a dead
// handle is refused at once and not through the pending result.
void expectInvalidHandle(std::function<void()> const& call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), StatusCode(StatusCode::Code::BadInvalidState));
        EXPECT_EQ(error.message(), "invalid subscription handle");
    }
}

TEST(Subscription, BlockingCreationIsAliveWithRevisedParametersAndRegistered) {
    StateLog log;
    EventServer server;
    Client client = connectedClient(server.url());
    Subscription::Parameters requested;
    requested.publishingInterval = 250.0;
    // The server's answer to a creation request carries no value for this limit or for the
    // priority, so both must be kept from the request.
    requested.maxNotificationsPerPublish = 7;
    requested.priority = 3;
    auto subscription = client.createSubscription(requested, true, log.callback());

    // Alive was announced before the call returned.
    EXPECT_EQ(log.states, std::vector<HandleState>{HandleState::Alive});
    EXPECT_TRUE(subscription->isAlive());
    EXPECT_NE(subscription->subscriptionId(), 0u);
    Subscription::Parameters const current = subscription->parameters();
    // The interval comes back unchanged because 250 ms lies above the server's minimum of 10 ms.
    // The lifetime count is only checked for being non-zero, as the server may revise it.
    EXPECT_EQ(current.publishingInterval, 250.0);
    EXPECT_GT(current.lifetimeCount, 0u);
    EXPECT_EQ(current.maxNotificationsPerPublish, 7u);  // not revised: the request's value
    EXPECT_EQ(current.priority, 3);
    EXPECT_EQ(client.subscription(subscription->subscriptionId()), subscription);
    EXPECT_EQ(client.subscriptions().size(), 1u);
}

// Fixes the order of an asynchronous creation: nothing happens inside the call, then the loop
// delivers the answer, Alive is announced, and the continuation runs last with the same handle.
TEST(Subscription, AsynchronousCreationAnnouncesAliveBeforeTheContinuation) {
    std::vector<std::string> order;
    std::shared_ptr<Subscription> seen;
    EventServer server;
    Client client = connectedClient(server.url());
    Subscription::Parameters requested;
    requested.publishingInterval = 100.0;
    auto pending = client.createSubscriptionAsync(requested, true,
                                                  [&](std::shared_ptr<Subscription> subscription, HandleState state) {
                                                      seen = subscription;
                                                      order.push_back(state == HandleState::Alive ? "alive" : "other");
                                                  });
    // The handle enters the registry only once the server has answered, so a pending creation is
    // not listed.
    EXPECT_TRUE(client.subscriptions().empty());
    std::optional<Result<std::shared_ptr<Subscription>, Error>> outcome;
    std::move(pending).then([&](Result<std::shared_ptr<Subscription>, Error> result) {
        order.push_back("continuation");
        outcome.emplace(std::move(result));
    });
    EXPECT_EQ(seen, nullptr) << "no state call before the answer";
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->hasValue());
    EXPECT_EQ(order, (std::vector<std::string>{"alive", "continuation"}));
    EXPECT_EQ(outcome->value(), seen);
    EXPECT_TRUE(seen->isAlive());
    EXPECT_EQ(seen->parameters().publishingInterval, 100.0);
    EXPECT_EQ(client.subscription(seen->subscriptionId()), seen);
}

// Takes the interval from 500 to 120 with the blocking call and on to 80 with the asynchronous
// one. All three lie above the server's 10 ms minimum, so the revised value equals the requested
// one.
TEST(Subscription, ModifyStoresRevisedValuesAndRemoveEndsDeletedOnce) {
    EventServer server;
    Client client = connectedClient(server.url());
    StateLog log;
    auto subscription = client.createSubscription(500.0, log.callback());
    Subscription::Parameters changed;
    changed.publishingInterval = 120.0;
    changed.priority = 9;
    subscription->modify(changed);
    EXPECT_EQ(subscription->parameters().publishingInterval, 120.0);
    EXPECT_EQ(subscription->parameters().priority, 9);

    changed.publishingInterval = 80.0;
    auto modified = await(client, subscription->modifyAsync(changed));
    ASSERT_TRUE(modified && modified->hasValue());
    EXPECT_EQ(subscription->parameters().publishingInterval, 80.0);

    // Read before the removal, to show that the handle keeps its id afterwards although the
    // registry no longer finds it.
    std::uint32_t const id = subscription->subscriptionId();
    subscription->remove();
    EXPECT_EQ(log.states, (std::vector<HandleState>{HandleState::Alive, HandleState::Deleted}));
    EXPECT_EQ(subscription->state(), HandleState::Deleted);
    EXPECT_EQ(subscription->subscriptionId(), id);
    EXPECT_EQ(client.subscription(id), nullptr);
    // A second removal must throw and must not reach the callback, which has already seen its one
    // Deleted.
    expectInvalidHandle([&] { subscription->remove(); });
    expectInvalidHandle([&] { (void)subscription->modifyAsync(changed); });
}

TEST(Subscription, RemoveAsyncCompletesAfterTheHandleTurnedDeleted) {
    EventServer server;
    Client client = connectedClient(server.url());
    StateLog log;
    auto subscription = client.createSubscription(200.0, log.callback());
    std::optional<HandleState> stateAtCompletion;
    auto pending = subscription->removeAsync();
    std::optional<Result<void, Error>> outcome;
    std::move(pending).then([&](Result<void, Error> result) {
        // The state is sampled inside the continuation. Read after the loop, it would be Deleted
        // whichever of the two came first.
        stateAtCompletion = subscription->state();
        outcome.emplace(std::move(result));
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->hasValue());
    EXPECT_EQ(stateAtCompletion, HandleState::Deleted);
    EXPECT_EQ(log.states.back(), HandleState::Deleted);
}

// Handles, log and counter live outside the inner block, because the callbacks run while the
// client is being destroyed at its end and the handles are examined after that.
TEST(Subscription, DestroyingTheClientDeletesEveryHandleExactlyOnce) {
    EventServer server;
    std::shared_ptr<Subscription> subscription;
    std::shared_ptr<DataChangeMonitoredItem> item;
    StateLog log;
    int itemDeleted = 0;
    std::uint32_t id = 0;
    std::uint32_t itemId = 0;
    {
        Client client = connectedClient(server.url());
        subscription = client.createSubscription(100.0, log.callback());
        id = subscription->subscriptionId();
        item = client.monitor(
            NodeId(1, kValueNode), [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {},
            subscription, {},
            [&](std::shared_ptr<MonitoredItem>, HandleState state, MonitoringMode) {
                if (state == HandleState::Deleted) ++itemDeleted;
            });
        itemId = item->monitoredItemId();
    }
    // No explicit removal took place, so the single Deleted for the subscription and for its item
    // both come from the client's destructor.
    EXPECT_EQ(log.states, (std::vector<HandleState>{HandleState::Alive, HandleState::Deleted}));
    EXPECT_EQ(itemDeleted, 1);
    EXPECT_EQ(subscription->state(), HandleState::Deleted);
    EXPECT_FALSE(subscription->isAlive());
    EXPECT_EQ(subscription->subscriptionId(), id);
    EXPECT_EQ(item->state(), HandleState::Deleted);
    EXPECT_EQ(item->monitoredItemId(), itemId);
    // Every later use of a handle without a client is refused, even replacing the callback, which
    // needs no server. The ids stay readable.
    expectInvalidHandle([&] { subscription->setStateChangeCallback({}); });
    expectInvalidHandle([&] { subscription->modify(Subscription::Parameters{}); });
    expectInvalidHandle([&] { (void)subscription->removeAsync(); });
    try {
        item->setStateChangeCallback({});
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.message(), "invalid monitored item handle");
    }
}

// A handle refers to its client by address, so moving the client has to redirect the handles to
// the new object. The modification then shows that requests really travel through the second
// client.
TEST(Subscription, AMovedClientTakesItsHandlesAlong) {
    EventServer server;
    Client first = connectedClient(server.url());
    auto subscription = first.createSubscription(100.0, {});
    Client second(std::move(first));
    EXPECT_EQ(subscription->requireOwner(), &second);
    EXPECT_THROW(subscription->validateOwner(&first), StatusCodeException);
    Subscription::Parameters changed;
    changed.publishingInterval = 150.0;
    subscription->modify(changed);
    EXPECT_EQ(subscription->parameters().publishingInterval, 150.0);
    EXPECT_EQ(second.subscription(subscription->subscriptionId()), subscription);
}

// The registry must not keep a handle alive. While local exists the lookup finds it; once the
// block ends, the last owner is gone and both lookup and listing come back empty.
TEST(Subscription, RegistryDropsExpiredHandles) {
    EventServer server;
    Client client = connectedClient(server.url());
    std::uint32_t id = 0;
    {
        // A handle the stack does not hold (never created): only the registry would know it.
        auto local = std::make_shared<Subscription>(&client);
        client.registerSubscription(local);
        id = local->subscriptionId();
        EXPECT_EQ(client.subscription(id), local);
    }
    EXPECT_EQ(client.subscription(id), nullptr);
    EXPECT_TRUE(client.subscriptions().empty());
}

// An exception from the user's callback must not escape the creation. The same callback throws
// again for Deleted when the client is destroyed at the end of the test, where an escaping
// exception would end the process.
TEST(Subscription, AThrowingStateCallbackDoesNotFailTheCreation) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(
        100.0, [](std::shared_ptr<Subscription>, HandleState) { throw std::runtime_error("callback failure"); });
    EXPECT_TRUE(subscription->isAlive());
}

// The moved-from client has no connection left to queue a request on, so the call throws
// BadShutdown directly instead of returning a result that could never complete.
TEST(Subscription, AsynchronousCallsOnAMovedFromClientAreRefused) {
    EventServer server;
    Client first = connectedClient(server.url());
    Client second(std::move(first));
    try {
        (void)first.createSubscriptionAsync(Subscription::Parameters{}, true, {});
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), StatusCode(StatusCode::Code::BadShutdown));
    }
}

}  // namespace
}  // namespace xq::test
