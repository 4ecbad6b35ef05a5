// Subscriptions against node-opcua, an independent server implementation.
#include "subscription_test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace xq::test {
namespace {

TEST(NodeOpcuaPeer, DataChangesArriveAndTheClientsDestructionDeletesEverything) {
    NodeOpcuaServer peer(PeerVariable::Counter);
    // CI installs the peers: a missing one is a broken setup, never a reason to pass.
    if (peer.url().empty()) FAIL() << peer.failure();
    int deleted = 0;
    std::shared_ptr<Subscription> subscription;
    {
        Client client = connectedClient(peer.url());
        subscription = client.createSubscription(100.0, [&](std::shared_ptr<Subscription>, HandleState state) {
            if (state == HandleState::Deleted) ++deleted;
        });
        std::set<std::int32_t> values;
        DataChangeMonitoredItem::MonitoringParameters parameters;
        parameters.samplingInterval = 50.0;
        parameters.queueSize = 10;
        auto pending = client.monitorAsync(
            [] {
                ReadValueId id;
                id.nodeId = NodeId(1, kValueNode);
                id.attributeId = UA_ATTRIBUTEID_VALUE;
                return id;
            }(),
            parameters, TimestampsToReturn::Both,
            [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const& value) {
                if (auto number = int32Of(value)) values.insert(*number);
            },
            subscription, MonitoringMode::Reporting, {});
        auto created = await(client, std::move(pending));
        ASSERT_TRUE(created && created->hasValue());
        EXPECT_TRUE(iterateUntil(client, [&] { return values.size() >= 3; }));
        EXPECT_GT(created->value()->monitoringParameters().samplingInterval, 0.0);
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(subscription->state(), HandleState::Deleted);
}

// This server accepts an event item whose select clause names no field of the event type;
// the item keeps the server's verdict on each clause, blocking and asynchronous alike, so that
// a refused field is not taken for a working one.
TEST(NodeOpcuaPeer, AnAcceptedEventItemKeepsTheServersVerdictOnItsFilter) {
    NodeOpcuaServer peer(PeerVariable::Counter);
    if (peer.url().empty()) FAIL() << peer.failure();
    Client client = connectedClient(peer.url());
    auto subscription = client.createSubscription(20.0, {});
    auto ignore = [](std::shared_ptr<EventMonitoredItem> const&, KeyValueMap const&) {};
    ReadValueId events;
    events.nodeId = NodeId(0, UA_NS0ID_SERVER);
    events.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    EventMonitoredItem::MonitoringParameters parameters;
    parameters.queueSize = 10;
    parameters.filter.selectClauses.push_back(baseEventField("Severity"));
    parameters.filter.selectClauses.push_back(baseEventField("NoSuchField"));
    auto expectVerdict = [](EventFilterResult const& result) {
        ASSERT_EQ(result.selectClauseResults.size, 2u);
        EXPECT_EQ(result.selectClauseResults[0], StatusCode(UA_STATUSCODE_GOOD));
        EXPECT_TRUE(result.selectClauseResults[1].isBad());
    };
    auto item = client.monitor(events, parameters, ignore, subscription, MonitoringMode::Reporting, {});
    expectVerdict(item->creationFilterResult());

    auto outcome = await(client, client.monitorAsync(events, parameters, ignore, subscription,
                                                     MonitoringMode::Reporting, {}));
    ASSERT_TRUE(outcome && outcome->hasValue());
    expectVerdict(outcome->value()->creationFilterResult());
}

}  // namespace
}  // namespace xq::test
