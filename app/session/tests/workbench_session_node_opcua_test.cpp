// The workbench session against node-opcua, a server no one here wrote, driven as the native
// bridge drives it: operations and commands in, answers and deliveries out through tasks posted
// to a GLib main context. The peer advertises its endpoints under the machine's host name, so
// the session must stay on the address it was given.
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <string>

#include "node_opcua_server.hpp"
#include "session/tests/session_harness.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// The "Value" of a data value ({"UaType":6,"Value":42,...}), also inside the "valueText" that
// a Read answers; null when there is none.
Json valueIn(Json value) {
    if (value.is_object() && value.contains("valueText") && value["valueText"].is_string())
        value = Json::parse(value["valueText"].get<std::string>(), nullptr, false);
    return value.is_object() && value.contains("Value") ? value["Value"] : Json();
}

class WorkbenchSessionNodeOpcuaTest : public torvan::testing::SessionHarness {
protected:
    // True once the item has delivered `value`.
    bool delivered(std::uint64_t item, int value) const {
        for (auto const& change : writtenItems())
            if (change["type"] == "dataChange" && change["monitoredItem"] == item && valueIn(change["value"]) == value)
                return true;
        return false;
    }
};

Json readValue() {
    return {{"operation", "Read"},
            {"maxAge", 0},
            {"timestampsToReturn", 3},
            {"nodeToRead", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}}};
}

Json writeValue(int value) {
    return {{"operation", "WriteTypedValue"},
            {"nodeId", "ns=1;i=50001"},
            {"dataTypeId", "i=6"},
            {"valueJson", R"({"UaType":6,"Value":)" + std::to_string(value) + "}"}};
}

TEST_F(WorkbenchSessionNodeOpcuaTest, ConnectsBrowsesReadsWritesMonitorsAndDisconnects) {
    xq::test::NodeOpcuaServer peer;  // "Value" ns=1;i=50001, writable, starts at 7
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();

    connect(peer.url());
    ASSERT_FALSE(notificationsOf<ClientStateChanged>().empty());
    EXPECT_EQ(notificationsOf<ClientStateChanged>().back().state, "connected");

    OperationResult const browse =
        run({{"operation", "Browse"},
             {"view", Json::object()},
             {"requestedMaxReferencesPerNode", 0},
             {"nodeToBrowse",
              {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"browseDirection", 0}, {"resultMask", 63}}}});
    ASSERT_EQ(browse.statusCode, UA_STATUSCODE_GOOD) << browse.resultJson().dump();
    EXPECT_NE(browse.resultJson().dump().find("ns=1;i=50001"), std::string::npos) << browse.resultJson().dump();

    OperationResult const initial = run(readValue());
    ASSERT_EQ(initial.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(valueIn(initial.resultJson()), 7) << initial.resultJson().dump();
    OperationResult const write = run(writeValue(42));
    EXPECT_EQ(write.statusCode, UA_STATUSCODE_GOOD) << write.resultJson().dump();
    OperationResult const written = run(readValue());
    EXPECT_EQ(valueIn(written.resultJson()), 42) << written.resultJson().dump();

    OperationResult const subscription = run({{"operation", "CreateSubscription"},
                                              {"subscription", 1},
                                              {"requestedPublishingInterval", 50},
                                              {"requestedLifetimeCount", 1000},
                                              {"requestedMaxKeepAliveCount", 10},
                                              {"maxNotificationsPerPublish", 0},
                                              {"publishingEnabled", true},
                                              {"priority", 3}});
    ASSERT_EQ(subscription.statusCode, UA_STATUSCODE_GOOD) << subscription.resultJson().dump();
    OperationResult const item =
        run({{"operation", "CreateMonitoredItems"},
             {"subscription", 1},
             {"monitoredItem", 7},
             {"timestampsToReturn", 2},
             {"monitoringMode", 2},
             {"itemToMonitor", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}},
             {"requestedParameters", {{"samplingInterval", 100}, {"queueSize", 1}, {"discardOldest", true}}}});
    ASSERT_EQ(item.statusCode, UA_STATUSCODE_GOOD) << item.resultJson().dump();
    // The first notification carries the value the item found; the next one the change.
    EXPECT_TRUE(pumpUntil([&] { return delivered(7, 42); }));
    EXPECT_EQ(run(writeValue(99)).statusCode, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(pumpUntil([&] { return delivered(7, 99); }));

    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    EXPECT_EQ(notificationsOf<ClientStateChanged>().back().state, "disconnected");
    EXPECT_FALSE(session->hasActiveClient());
    EXPECT_EQ(run(readValue()).statusCode, UA_STATUSCODE_BADNOTCONNECTED);

    // Whatever was still on its way has arrived: nothing is answered twice.
    settle();
    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].size(), 1u) << "operation " << i;
}

}  // namespace
}  // namespace xq::torvan
