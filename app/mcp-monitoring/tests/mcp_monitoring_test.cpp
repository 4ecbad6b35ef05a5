// MCP monitoring end to end over streamable HTTP: the tools, the monitoring log, the
// deliveries of the monitoring service, connection losses, the inactivity lease and session
// clean-up, against a fake monitoring service.
#include "monitoring_harness.hpp"

#include "mcp-monitoring/monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>
#include <xq/types/status_code.hpp>

namespace xq::torvan::testing {
namespace {

using json = mcp::json;
using namespace std::chrono_literals;

// The subscription itself takes 2^48, so the first item of a fresh harness gets 2^48 + 1 and each
// further creation the next number. Tests address a monitor by its place in the creation order, so
// an extra creation placed earlier shifts every later handle.
constexpr std::uint64_t firstHandle = monitoring::subscriptionHandle + 1;
constexpr char kSpeed[] = "ns=2;s=Motor.Speed";

// Returns a copy, because callers often pass the temporary answer of a tool call and a reference
// into it would dangle. An answer without the member throws, which ends the test as failed.
json structured(json const& callResult) { return callResult.at("structuredContent"); }

// Every update of the log, in order, across its batches.
json updatesOf(json const& log) {
    // Starts as an array, so a log without batches dumps as [] and not as null.
    json all = json::array();
    for (auto const& batch : log.at("batches")) {
        for (auto const& u : batch.at("updates")) all.push_back(u);
    }
    return all;
}

// Polls every 20 ms for effects that the ticker thread brings about after the request has been
// answered. The predicate runs on the test's thread and may run many times, so it must not change
// anything.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the limit, so a condition that came true during the final sleep still
    // counts.
    return predicate();
}

TEST(McpMonitoringTools, MonitorAttributeReturnsTheRevisedEffectiveSettings) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    // Only the node is given; the other settings in the expected text are defaults or values
    // revised by the server.
    json answer = client.tool("monitor_attribute", json{{"nodeId", kSpeed}});
    ASSERT_FALSE(answer.at("isError").get<bool>()) << answer.dump();
    json result = structured(answer);
    std::string id = result.at("monitorId").get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("mon_[0-9a-f]{32}"))) << id;
    // Comparing the dumped text checks the key order as well as the values. The interval 500.0 is
    // the fake's revisedSamplingInterval, while the queue size is the requested one echoed back,
    // so the text shows that the answer to the create operation was taken over.
    EXPECT_EQ(result.dump(),
              R"({"monitorId":")" + id +
                  R"(","kind":"attribute","settings":{"nodeId":"ns=2;s=Motor.Speed",)"
                  R"("queueSize":1,"discardOldest":true,"monitoringMode":"Reporting","attributeId":13,)"
                  R"("samplingIntervalMs":500.0,"timestampsToReturn":"Both",)"
                  R"("dataChangeFilter":{"trigger":"StatusValue","deadbandType":"None","deadbandValue":0}}})");
    // The same JSON also travels as plain text, for clients that do not read structured content.
    EXPECT_EQ(answer.at("content").at(0).at("text"), result.dump());

    json second = structured(client.tool("monitor_events", json{{"nodeId", "i=2253"}}));
    EXPECT_NE(second.at("monitorId"), id);
    // The fake answers one 0 per requested field path, so six zeros mean that six select fields
    // were sent although the agent named none.
    EXPECT_EQ(second.at("filterResult").dump(), R"({"selectClauseResults":[0,0,0,0,0,0]})");
    // One shared subscription, created by the first monitor only; handles rise from 2^48 + 1.
    EXPECT_EQ(harness.fake.invokedNames(),
              (std::vector<std::string>{"CreateSubscription", "CreateMonitoredItems", "CreateEventMonitoredItem"}));
    // The fake keys its items by client handle, so this also proves that the event monitor took
    // the handle right after the attribute monitor's.
    EXPECT_EQ(harness.fake.items(), (std::set<std::uint64_t>{firstHandle, firstHandle + 1}));
}

TEST(McpMonitoringTools, RefusalsAreToolErrorsAndSendNothing) {
    MonitoringHarness harness;
    // Must come before the calls: the denied node is used below to show that a policy refusal
    // reaches the agent in the same error form as a bad argument.
    harness.deny("ns=2;s=Secret");
    McpTestClient client(harness.port());
    std::string id = structured(client.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");
    // Counted after the one successful creation, which itself invoked two operations, so the
    // comparison at the end sees only what the refused calls sent.
    std::size_t sentBefore = harness.fake.invoked().size();

    struct Case {
        char const* tool;
        json arguments;
        std::string error;
    };
    // The expected errors are whole texts, so their key order matters and differs by category:
    // not_found and mcp_policy put the message before the operation, invalid_arguments puts the
    // operation first. Each one ends with the id or node the call was about.
    Case const cases[] = {
        {"update_monitoring", json{{"monitorId", "mon_unknown"}, {"changes", json{{"queueSize", 5}}}},
         R"({"category":"not_found","message":"Monitor not found","operation":"update_monitoring","monitorId":"mon_unknown"})"},
        {"update_monitoring",
         json{{"monitorId", id}, {"changes", json{{"monitoringMode", "Disabled"}, {"queueSize", 5}}}},
         R"({"category":"invalid_arguments","operation":"update_monitoring","message":"Change mode separately from parameters","monitorId":")" +
             id + R"("})"},
        {"update_monitoring", json{{"monitorId", id}, {"changes", json{{"nodeId", kSpeed}}}},
         R"({"category":"invalid_arguments","operation":"update_monitoring","message":"Monitor identity is immutable","monitorId":")" +
             id + R"("})"},
        {"remove_monitoring", json{{"monitorId", id}, {"changes", json::object()}},
         R"({"category":"invalid_arguments","operation":"remove_monitoring","message":"Unknown argument","monitorId":")" +
             id + R"("})"},
        {"monitor_attribute", json{{"nodeId", "ns=2;s=Secret"}},
         R"({"category":"mcp_policy","message":"Read access denied","operation":"monitor_attribute","nodeId":"ns=2;s=Secret"})"},
        {"monitor_events", json{{"nodeId", "i=2253"}, {"attributeId", 13}},
         R"({"category":"invalid_arguments","operation":"monitor_events","message":"Unknown setting: attributeId","nodeId":"i=2253"})"},
    };
    for (auto const& c : cases) {
        json answer = client.tool(c.tool, c.arguments);
        EXPECT_TRUE(answer.at("isError").get<bool>());
        EXPECT_EQ(structured(answer).at("error").dump(), c.error);
    }
    // Removing an unknown monitor is an ordinary answer with removed false, whereas updating one
    // is a not_found error. An agent can therefore repeat a removal without handling a failure.
    json absent = client.tool("remove_monitoring", json{{"monitorId", "mon_unknown"}});
    EXPECT_EQ(structured(absent).dump(), R"({"monitorId":"mon_unknown","removed":false})");
    // Another session cannot see the monitor.
    McpTestClient stranger(harness.port());
    // A second client has an MCP session of its own. It gets the same answer as for an id that
    // never existed, so the answer does not reveal that another session owns the monitor.
    EXPECT_EQ(structured(stranger.tool("remove_monitoring", json{{"monitorId", id}})).at("removed"), false);
    EXPECT_EQ(harness.fake.invoked().size(), sentBefore);
}

TEST(McpMonitoringTools, AFailedCreationCleansUpAndNamesTheServersStatus) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    // With failWith the fake answers the status without applying the operation, so the
    // subscription exists at this point but the item does not.
    harness.fake.failWith("CreateMonitoredItems", UA_STATUSCODE_BADNODEIDUNKNOWN);
    json answer = client.tool("monitor_attribute", json{{"nodeId", "ns=2;s=Missing"}});
    // The status appears in three spellings: 0x80340000 is 2150891520 in decimal. The last piece
    // needs the delimiter x because its text contains a closing parenthesis followed by a quote,
    // which would end a plain raw string.
    EXPECT_EQ(structured(answer).at("error").dump(),
              R"({"operation":"monitor_attribute","statusCode":2150891520,"statusName":"BadNodeIdUnknown",)"
              R"("statusHex":"0x80340000","nodeId":"ns=2;s=Missing","category":"opcua",)"
              R"x("message":"BadNodeIdUnknown (0x80340000)","uaOperation":"CreateMonitoredItems"})x");
    // The item's delete is posted although the create was refused. The fake finds no such item and
    // ignores it. The subscription follows because this was the only monitor and nothing else uses
    // it.
    EXPECT_EQ(harness.fake.postedNames(), (std::vector<std::string>{"DeleteMonitoredItems", "DeleteSubscriptions"}));
    EXPECT_EQ(harness.counters().at("uaMonitoredItems"), 0);
    EXPECT_EQ(harness.counters().at("uaSubscriptions"), 0);
}

TEST(McpMonitoringTools, UpdateAndRemoveLeaveStatusUpdatesInTheLog) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    std::string id = structured(client.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");

    json changed =
        client.tool("update_monitoring", json{{"monitorId", id}, {"changes", json{{"monitoringMode", "Disabled"}}}});
    EXPECT_EQ(structured(changed).at("settings").at("monitoringMode"), "Disabled");
    // A change of mode alone goes out as SetMonitoringMode. Parameters need a modify operation,
    // which is why one update may not mix the two.
    EXPECT_EQ(harness.fake.invokedNames().back(), "SetMonitoringMode");
    json removed = client.tool("remove_monitoring", json{{"monitorId", id}});
    EXPECT_EQ(structured(removed).dump(), R"({"monitorId":")" + id + R"(","removed":true})");

    json log = client.readLog();
    json updates = updatesOf(log);
    // The test never calls flush here, so both status updates must reach the log without a
    // delivery from the monitoring service. The creation itself leaves no update.
    ASSERT_EQ(updates.size(), 2u) << log.dump();
    EXPECT_EQ(updates[0].at("state"), "disabled");
    EXPECT_EQ(updates[0].at("reason"), "settingsChanged");
    EXPECT_EQ(updates[0].at("kind"), "attribute");
    // A removal carries only state and reason; kind and settings are added just for
    // settingsChanged, as in the update before it.
    EXPECT_EQ(updates[1].dump(),
              R"({"type":"status","monitorId":")" + id + R"(","state":"removed","reason":"removedByClient"})");
    // The last monitor gone takes the shared subscription with it, once.
    EXPECT_EQ(harness.fake.postedNames(), (std::vector<std::string>{"DeleteSubscriptions"}));
    // The repeated removal finds no monitor, so it must not run the clean-up of the empty
    // subscription a second time.
    EXPECT_EQ(structured(client.tool("remove_monitoring", json{{"monitorId", id}})).at("removed"), false);
    EXPECT_EQ(harness.fake.postedNames().size(), 1u);
}

TEST(McpMonitoringTools, AnItemTheServerAlreadyDroppedCanStillBeRemoved) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    std::string id = structured(client.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");
    // The harness has made one monitor so far, so its item has the first handle. The MCP side is
    // not told and still counts the monitor.
    harness.fake.dropItem(firstHandle);  // the delete now answers BadMonitoredItemIdInvalid
    json removed = client.tool("remove_monitoring", json{{"monitorId", id}});
    EXPECT_FALSE(removed.at("isError").get<bool>()) << removed.dump();
    // The item is gone, which is what the agent asked for, so this one status counts as success.
    // Treating it as a failure would leave a monitor that nobody could ever remove.
    EXPECT_EQ(structured(removed).at("removed"), true);
    EXPECT_EQ(harness.counters().at("uaMonitoredItems"), 0);

    // Any other failure still keeps the monitor.
    std::string other = structured(client.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");
    // The fake refuses without applying, so the item really stays on the server. Forgetting the
    // monitor here would leave an item that keeps sending samples without an owner.
    harness.fake.failWith("DeleteMonitoredItems", UA_STATUSCODE_BADUNEXPECTEDERROR);
    json refused = client.tool("remove_monitoring", json{{"monitorId", other}});
    EXPECT_TRUE(refused.at("isError").get<bool>());
    EXPECT_EQ(harness.counters().at("uaMonitoredItems"), 1);
}

TEST(McpMonitoringTools, ASubscriptionCreatedAfterItsTimeOutIsNeverCreatedTwice) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    // Unlike failWith, timeOut applies the operation and then throws. The fake's subscription
    // therefore exists while the caller only sees an exception.
    harness.fake.timeOut("CreateSubscription");  // the server creates it, the answer is lost
    json first = client.tool("monitor_attribute", json{{"nodeId", kSpeed}});
    EXPECT_TRUE(first.at("isError").get<bool>());
    // The agent reads the text of the thrown exception unchanged.
    EXPECT_EQ(structured(first).at("error").at("message"), "The OPC UA operation timed out");
    // Clears the planned failures only. The subscription made by the timed-out call stays, and
    // that is the state the second creation has to cope with.
    harness.fake.heal();
    // Creating under the same handle again would be refused by the fake as a taken handle.
    json second = client.tool("monitor_attribute", json{{"nodeId", kSpeed}});
    EXPECT_FALSE(second.at("isError").get<bool>()) << second.dump();
    EXPECT_TRUE(harness.fake.subscriptionExists());
    // The first creation ended before it took a handle.
    EXPECT_EQ(harness.fake.items(), (std::set<std::uint64_t>{firstHandle}));
}

// Creates one attribute monitor and then one event monitor in the same session. The tests rely on
// that order: firstHandle is the attribute item and firstHandle + 1 the event item, and the next
// monitor any client creates gets firstHandle + 2.
class McpMonitoringDelivery : public ::testing::Test {
protected:
    McpMonitoringDelivery() : client(harness.port()) {
        attributeId = structured(client.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");
        eventId =
            structured(client.tool("monitor_events", json{{"nodeId", "i=2253"},
                                                          {"selectFields", json::array({"/EventType", "/Message"})}}))
                .at("monitorId");
    }

    // Hands over one sample, closes the pending batch and returns the updates of the newest batch.
    // Use it only with a sample that leaves an update: otherwise no new batch arises and the last
    // one belongs to an earlier delivery, or there is none at all.
    json deliver(std::uint64_t handle, std::string const& text) {
        EXPECT_TRUE(harness.monitoring.sample(handle, text));
        harness.monitoring.flush();
        json log = client.readLog();
        return log.at("batches").back().at("updates");
    }

    // Declared before the client, which needs its port on construction; members are destroyed in
    // reverse, so the client goes while the server still exists.
    MonitoringHarness harness;
    McpTestClient client;
    std::string attributeId;
    std::string eventId;
};

TEST_F(McpMonitoringDelivery, HandlesOutsideTheRangeBelongToTheUi) {
    // The range is half open. 2^48 - 1 and 2^49 lie just outside it, and false tells the caller to
    // pass the sample on to the UI.
    EXPECT_FALSE(harness.monitoring.sample(monitoring::subscriptionHandle - 1, "{}"));
    EXPECT_FALSE(harness.monitoring.sample(monitoring::handleLimit, "{}"));
    // This handle is in the range but no monitor has it. The sample is still claimed, so it does
    // not reach the UI, and then it is dropped: the log's sequence stays at 0.
    EXPECT_TRUE(harness.monitoring.sample(firstHandle + 5, R"({"type":"attribute","dataValue":{}})"));
    harness.monitoring.flush();
    EXPECT_EQ(client.readLog().at("latestSequence"), 0);
}

TEST_F(McpMonitoringDelivery, AnAttributeOverflowGapFollowsItsValue) {
    // The code 1152 is 0x480, and 0x480 & 0x80 is not zero, so the overflow bit is set. The value
    // is delivered unchanged and the gap comes after it in the same batch.
    json updates = deliver(
        firstHandle, R"({"type":"attribute","dataValue":{"Value":{"UaType":11,"Value":3.5},"Status":{"Code":1152}}})");
    EXPECT_EQ(
        updates.dump(),
        R"([{"type":"attribute","dataValue":{"Value":{"UaType":11,"Value":3.5},"Status":{"Code":1152}},"monitorId":")" +
            attributeId + R"("},{"type":"gap","source":"opcua","reason":"uaQueueOverflow","monitorId":")" +
            attributeId + R"("}])");
    // With code 0 the bit is clear, so the value comes alone.
    EXPECT_EQ(deliver(firstHandle, R"({"type":"attribute","dataValue":{"Status":{"Code":0}}})").size(), 1u);
}

TEST_F(McpMonitoringDelivery, AnOverflowEventIsPrecededByItsGapAndFieldsAreNamed) {
    // The event type i=3035 marks the server's own notice of a queue overflow. Here the gap comes
    // first, the reverse of the attribute case, and the event itself is still delivered.
    json updates = deliver(
        firstHandle + 1,
        R"({"type":"event","fields":[{"UaType":17,"Value":"ns=0;i=3035"},{"UaType":21,"Value":{"Text":"lost"}}],)"
        R"("fieldNames":["/EventType","/Message"]})");
    // Each field value is carried as JSON text inside a string, hence the escaped quotes; an agent
    // has to parse valueJson once more.
    EXPECT_EQ(
        updates.dump(),
        R"([{"type":"gap","source":"opcua","reason":"uaQueueOverflow","monitorId":")" + eventId +
            R"("},{"type":"event","fields":[{"path":"/EventType","valueJson":"{\"UaType\":17,\"Value\":\"ns=0;i=3035\"}"},)"
            R"({"path":"/Message","valueJson":"{\"UaType\":21,\"Value\":{\"Text\":\"lost\"}}"}],"monitorId":")" +
            eventId + R"("}])");
    // Without names the monitor's select fields name the values.
    json named = deliver(firstHandle + 1, R"({"type":"event","fields":[1,2,3]})");
    // The monitor was created with two select fields, yet a third value gets the name /EventId.
    // The effective settings therefore hold more fields than the agent listed, and names go by
    // position.
    EXPECT_EQ(named.at(0).at("fields").at(2).at("path"), "/EventId");
}

TEST_F(McpMonitoringDelivery, UnusableSamplesBecomeGapsAndNeverFailTheCaller) {
    // Each text fails at another point. The one with the code "bad" is well-formed compact JSON:
    // CompactReader accepts it, but overflowBit finds no number and leaves the decision to
    // parsing. The last text is an ordinary string literal because \xff and \xfe must become real
    // bytes, which are not valid UTF-8.
    std::string const unusable[] = {
        "not json",
        R"({"type":"attribute"})",
        R"({"type":"other","dataValue":{}})",
        R"({"type":"attribute","dataValue":{"Status":{"Code":"bad"}}})",
        "{\"type\":\"attribute\",\"dataValue\":{\"Value\":{\"UaType\":12,\"Value\":\"\xff\xfe\"}}}",
    };
    for (auto const& text : unusable) {
        // The counter runs on through the loop, so each text is measured against the count just
        // before it: one gap per sample, neither none nor two.
        auto gapsBefore = harness.counters().at("monitoringGaps").get<int>();
        json updates = deliver(firstHandle, text);
        EXPECT_EQ(updates.dump(),
                  R"([{"type":"gap","source":"stream","reason":"deliveryBufferOverflow","monitorId":")" + attributeId +
                      R"("}])")
            << text;
        EXPECT_EQ(harness.counters().at("monitoringGaps").get<int>(), gapsBefore + 1);
    }
    // Three values with two names cannot be matched by position. The whole event is replaced by a
    // gap, so no partly named event reaches the agent.
    json mismatch =
        deliver(firstHandle + 1, R"({"type":"event","fields":[1,2,3],"fieldNames":["/EventType","/Message"]})");
    EXPECT_EQ(mismatch.at(0).at("reason"), "deliveryBufferOverflow");
    EXPECT_EQ(mismatch.size(), 1u);
}

TEST_F(McpMonitoringDelivery, BatchesAreNumberedAndTheRetentionWindowMoves) {
    harness.monitoring.flush();  // nothing pending: no batch, no sequence number used
    json empty = client.readLog();
    // An empty log has no oldest batch, hence null, while the latest and evicted numbers start at
    // 0. The first batch then gets sequence 1.
    EXPECT_EQ(empty.dump(),
              R"({"version":1,"oldestSequence":null,"latestSequence":0,"evictedThroughSequence":0,"batches":[]})");

    std::string const sample = R"({"type":"attribute","dataValue":{"Value":{"UaType":6,"Value":1}}})";
    // A flush after every sample makes 4097 batches, one more than a session keeps. Batch 1 is
    // evicted, so the log holds 2 to 4097, which is 4096 batches.
    for (int i = 0; i < 4097; ++i) {
        harness.monitoring.sample(firstHandle, sample);
        harness.monitoring.flush();
    }
    json log = client.readLog();
    EXPECT_EQ(log.at("latestSequence"), 4097);
    EXPECT_EQ(log.at("evictedThroughSequence"), 1);
    EXPECT_EQ(log.at("oldestSequence"), 2);
    EXPECT_EQ(log.at("batches").size(), 4096u);
    EXPECT_EQ(log.at("batches").at(0).at("sequence"), 2);
    // The time is written in UTC with whole seconds, so batches made in quick succession may carry
    // the same one; only the sequence orders them.
    EXPECT_TRUE(std::regex_match(log.at("batches").at(0).at("receivedAt").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(client.readLog(), log) << "reading removes nothing";

    // 257 updates before a flush: the 257th cuts a batch of the first 256.
    for (int i = 0; i < 257; ++i) harness.monitoring.sample(firstHandle, sample);
    harness.monitoring.flush();
    json after = client.readLog();
    auto const& batches = after.at("batches");
    // Indexed from the end, because the window is already full and the two new batches push out
    // two old ones, leaving the array's length as it was.
    EXPECT_EQ(batches.at(batches.size() - 2).at("updates").size(), 256u);
    EXPECT_EQ(batches.back().at("updates").size(), 1u);
}

TEST_F(McpMonitoringDelivery, TheLogTextIsTheWritersCompactFormInItsKeyOrder) {
    std::string const value = R"({"type":"attribute","dataValue":{"Value":{"UaType":6,"Value":7}}})";
    harness.monitoring.sample(firstHandle, value);
    harness.monitoring.sample(firstHandle, value);
    harness.monitoring.flush();
    // The two samples before the first flush share batch 1. These ten get a batch each, which
    // makes 11 batches and covers the separators both between updates and between batches.
    for (int i = 0; i < 10; ++i) {
        harness.monitoring.sample(firstHandle, value);
        harness.monitoring.flush();
    }
    // Takes the raw text, since comparing parsed JSON would hide differences in white space and
    // number spelling.
    std::string const text = client.readLogText();
    json const log = json::parse(text);
    ASSERT_EQ(log.at("batches").size(), 11u);
    std::string const update = R"({"type":"attribute","dataValue":{"Value":{"UaType":6,"Value":7}},"monitorId":")" +
                               attributeId + R"("})";
    std::string expected =
        R"({"version":1,"oldestSequence":1,"latestSequence":11,"evictedThroughSequence":0,"batches":[)";
    for (std::size_t i = 0; i < 11; ++i) {
        if (i != 0) expected += ',';
        // The receipt time depends on the clock, so it is copied from the log under test.
        // Everything else is built independently of it.
        expected += R"({"sequence":)" + std::to_string(i + 1) + R"(,"receivedAt":")" +
                    log.at("batches").at(i).at("receivedAt").get<std::string>() + R"(","updates":[)" + update;
        if (i == 0) expected += ',' + update;
        expected += "]}";
    }
    expected += "]}";
    EXPECT_EQ(text, expected);
}

TEST_F(McpMonitoringDelivery, EveryReadWritesTheLogTextAsTheAnswersStringEscapesIt) {
    // Texts that need escapes in the answer's string, and one that is not in the writer's form.
    std::vector<std::string> const samples = {
        R"({"type":"attribute","dataValue":{"Value":{"UaType":12,"Value":"a \"q\" \\ \n \u0001 \u00e9 \u20ac"}}})",
        "{\"type\":\"attribute\",\"dataValue\":{\"Value\":{\"UaType\":12,\"Value\":\"\xc3\xa9 \xe2\x82\xac\"}}}",
        R"({ "type": "attribute", "dataValue": {"Value": {"UaType": 12, "Value": "tab\t"}}})",
    };
    // Posts the request by hand because the check is about the bytes of the HTTP body, which a
    // parsed answer no longer shows.
    httplib::Client http("127.0.0.1", harness.port());
    auto readBody = [&] {
        std::string const request =
            R"({"jsonrpc":"2.0","id":9,"method":"resources/read","params":{"uri":"opcua://monitoring"}})";
        auto reply = http.Post("/mcp", {{"Mcp-Session-Id", client.sessionId}}, request, "application/json");
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a lambda that returns a string.
        EXPECT_TRUE(reply && reply->status == 200);
        return reply ? reply->body : std::string();
    };
    std::vector<json> logs;
    for (int round = 0; round < 3; ++round) {
        for (std::string const& sample : samples) {
            harness.monitoring.sample(firstHandle, sample);
            harness.monitoring.flush();
        }
        // Batches read before are written from their kept escapes, the new ones escaped now:
        // the answer is byte for byte what writing its text as a string gives.
        std::string const body = readBody();
        json const answer = json::parse(body);
        std::string const text = answer.at("result").at("contents").at(0).at("text").get<std::string>();
        // Parsing and writing again must give the same bytes, first for the whole answer and then
        // for the log text inside it. A wrongly kept or doubled escape shows up in one of the two.
        EXPECT_EQ(body, mcp::dump(answer));
        EXPECT_EQ(text, mcp::dump(json::parse(text)));
        logs.push_back(json::parse(text));
    }
    json const& last = logs.back();
    ASSERT_EQ(last.at("batches").size(), 9u);
    // Three batches arrive per round, so batch i was first read in round i / 3; batch 4, for
    // example, is in logs[1]. Later reads must return it unchanged.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(last.at("batches").at(i), logs[i / 3].at("batches").at(i));
    for (std::size_t i = 0; i < 9; ++i) {
        // The samples repeat every three batches, so batch 7 came from samples[1]. Comparing
        // decoded values shows that the text survived both layers of escaping.
        json const value = json::parse(samples[i % 3]).at("dataValue").at("Value").at("Value");
        EXPECT_EQ(last.at("batches").at(i).at("updates").at(0).at("dataValue").at("Value").at("Value"), value);
    }
}

TEST_F(McpMonitoringDelivery, AnOversizedUpdateBecomesAGapThatOpensANewBatch) {
    std::string const small = R"({"type":"attribute","dataValue":{"Value":{"UaType":6,"Value":1}}})";
    std::string const huge =
        R"({"type":"attribute","dataValue":{"Value":{"UaType":12,"Value":")" + std::string(1047600, 'x') + R"("}}})";
    harness.monitoring.sample(firstHandle, small);
    // Arrives while the small update is still pending, so the batch has to be cut in the middle of
    // a delivery and not only at the flush.
    harness.monitoring.sample(firstHandle, huge);
    harness.monitoring.flush();
    json batches = client.readLog().at("batches");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].at("updates").size(), 1u) << "the updates before the gap form a batch of their own";
    // Nothing of the large value is kept. The gap names the monitor, so the agent knows which one
    // lost data.
    EXPECT_EQ(batches[1].at("updates").dump(),
              R"([{"type":"gap","source":"stream","reason":"deliveryBufferOverflow","monitorId":")" + attributeId +
                  R"("}])");
    EXPECT_EQ(harness.counters().at("monitoringGaps"), 1);
}

TEST_F(McpMonitoringDelivery, TheGloballyOldestBatchesGoFirstBeyondSixteenMebibytes) {
    McpTestClient second(harness.port());
    McpTestClient third(harness.port());
    structured(second.tool("monitor_attribute", json{{"nodeId", kSpeed}}));
    structured(third.tool("monitor_attribute", json{{"nodeId", kSpeed}}));
    // 6 MiB per session in 64 KiB batches, the first session first: 18 MiB in all.
    std::string const sample =
        R"({"type":"attribute","dataValue":{"Value":{"UaType":12,"Value":")" + std::string(65536, 'v') + R"("}}})";
    // The fixture's two monitors hold the first two handles, so the other sessions have + 2 and +
    // 3. Filling one session completely before the next makes all of the first session's batches
    // older than any of the others.
    for (std::uint64_t handle : {firstHandle, firstHandle + 2, firstHandle + 3}) {
        for (int i = 0; i < 96; ++i) {
            harness.monitoring.sample(handle, sample);
            harness.monitoring.flush();
        }
    }
    // Each log is read once: every read of megabytes is slow in a sanitized build.
    std::vector<json> logs;
    for (auto* c : {&client, &second, &third}) logs.push_back(c->readLog());
    // The total is a little over 2 MiB too large, which is some 33 batches of 64 KiB. The first
    // session's 96 can cover that alone, so the other two must lose nothing.
    EXPECT_GT(logs[0].at("evictedThroughSequence").get<int>(), 0);
    // Eviction takes batches from the front without holes, so the oldest one kept directly follows
    // the last one evicted.
    EXPECT_EQ(logs[0].at("oldestSequence").get<int>(), logs[0].at("evictedThroughSequence").get<int>() + 1);
    EXPECT_EQ(logs[1].at("evictedThroughSequence"), 0);
    EXPECT_EQ(logs[2].at("evictedThroughSequence"), 0);
    std::size_t retained = 0;
    for (json const& log : logs) {
        for (auto const& batch : log.at("batches")) retained += mcp::dump(batch).size();
    }
    EXPECT_LE(retained, 16777216u);
    // One batch is 65536 bytes of value plus its JSON frame, less than 70000. The lower bound
    // therefore shows that eviction stopped as soon as the total fitted and did not discard more
    // than needed.
    EXPECT_GT(retained, 16777216u - 70000u);
}

TEST_F(McpMonitoringDelivery, AConnectionLossInvalidatesEveryMonitorOfEverySession) {
    McpTestClient other(harness.port());
    std::string otherId = structured(other.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");
    harness.monitoring.lost("uaDisconnected");
    json updates = updatesOf(other.readLog());
    // The gap comes before the status: first the agent learns that data may be lost, then that the
    // monitor has ended.
    EXPECT_EQ(updates.dump(), R"([{"type":"gap","source":"opcua","reason":"uaConnectionLost","monitorId":")" + otherId +
                                  R"("},{"type":"status","monitorId":")" + otherId +
                                  R"(","state":"invalidated","reason":"uaDisconnected"}])");
    // Two monitors with a gap and a status each. Together with the other session's monitor that
    // makes the three gaps counted below.
    EXPECT_EQ(updatesOf(client.readLog()).size(), 4u);
    json counters = harness.counters();
    EXPECT_EQ(counters.at("uaMonitoredItems"), 0);
    EXPECT_EQ(counters.at("uaSubscriptions"), 0);
    EXPECT_EQ(counters.at("monitoringGaps"), 3);
    // A late sample for a vanished monitor is still claimed, because the handle's range decides
    // and not the list of monitors.
    EXPECT_TRUE(harness.monitoring.sample(firstHandle, R"({"type":"attribute","dataValue":{}})"));
    harness.monitoring.lost("subscriptionLost");  // nothing left to lose
    EXPECT_EQ(harness.counters().at("monitoringGaps"), 3);
    // Nothing was deleted on the server: the connection is gone.
    EXPECT_TRUE(harness.fake.postedNames().empty());
}

TEST(McpMonitoringLease, AQuietSessionLosesItsMonitorsAndAReadingOneKeepsThem) {
    // The lease of 700 ms is shorter than the ticker's period of one second, so a quiet session
    // ends at the first pass that finds it 700 ms idle. That falls within about two seconds, and
    // the loop below runs for 2.5.
    MonitoringHarness harness(700ms);
    McpTestClient quiet(harness.port());
    McpTestClient reading(harness.port());
    std::string quietId = structured(quiet.tool("monitor_attribute", json{{"nodeId", kSpeed}})).at("monitorId");
    structured(reading.tool("monitor_attribute", json{{"nodeId", kSpeed}}));
    auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        // Each read counts as activity. At one every 100 ms the session is never near its limit
        // when a pass runs.
        reading.readLog();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(harness.fake.items(), (std::set<std::uint64_t>{firstHandle + 1}));
    json updates = updatesOf(quiet.readLog());
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].dump(), R"({"type":"status","monitorId":")" + quietId +
                                     R"(","state":"invalidated","reason":"monitoringTimeout"})");
    // Only the item is deleted. The reading session still has a monitor on the shared
    // subscription, so that has to stay.
    EXPECT_EQ(harness.fake.postedNames(), (std::vector<std::string>{"DeleteMonitoredItems"}));
    EXPECT_EQ(harness.counters().at("monitoringSessions"), 2) << "the record stays readable";
    EXPECT_GT(harness.changes.load(), 0);
}

TEST(McpMonitoringSessions, DeletingTheMcpSessionRemovesItsItemsAtOnce) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    client.tool("monitor_attribute", json{{"nodeId", kSpeed}});
    client.tool("monitor_events", json{{"nodeId", "i=2253"}});
    // Taken before the close, so the bound also covers the request itself. Closing wakes the
    // ticker at once; waiting for its regular pass could take up to a full second.
    auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(client.close(), 200);
    EXPECT_TRUE(eventually([&] { return !harness.fake.subscriptionExists(); }, 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 1000ms);
    // The items go in monitor-id order (random ids), then the subscription.
    auto posted = harness.fake.postedNames();
    ASSERT_EQ(posted.size(), 3u);
    // Sorts only the two item deletes, whose order is random, so the subscription's delete must
    // still be last. The size was asserted first because begin() + 2 needs that many elements.
    std::sort(posted.begin(), posted.begin() + 2);
    EXPECT_EQ(posted,
              (std::vector<std::string>{"DeleteEventMonitoredItem", "DeleteMonitoredItems", "DeleteSubscriptions"}));
    // expiryPass erases the closed session after it has dealt with the subscription, so the count
    // may still be 1 when the subscription is already gone.
    EXPECT_TRUE(eventually([&] { return harness.counters().at("monitoringSessions") == 0; }));
}

TEST(McpMonitoringSessions, ANinthMonitoringSessionIsRefused) {
    MonitoringHarness harness;
    std::vector<std::unique_ptr<McpTestClient>> clients;
    // All nine connect without trouble: the limit applies to sessions that use monitoring, not to
    // MCP sessions as such.
    for (int i = 0; i < 9; ++i) clients.push_back(std::make_unique<McpTestClient>(harness.port()));
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(clients[i]->tool("monitor_attribute", json{{"nodeId", kSpeed}}).at("isError").get<bool>());
    }
    json refused = clients[8]->tool("monitor_attribute", json{{"nodeId", kSpeed}});
    EXPECT_EQ(
        structured(refused).at("error").dump(),
        R"({"category":"internal","operation":"monitor_attribute","message":"Monitoring session limit reached","nodeId":"ns=2;s=Motor.Speed"})");
    // Reading the log is refused to the ninth session too. Here the refusal is a protocol error of
    // the request, not a tool result with isError.
    json read = clients[8]->call("resources/read", json{{"uri", "opcua://monitoring"}});
    EXPECT_NE(read.at("error").at("message").get<std::string>().find("Monitoring session limit reached"),
              std::string::npos);
    EXPECT_EQ(harness.counters().at("uaMonitoredItems"), 8) << "the eight sessions keep their monitors";
}

TEST(McpMonitoringResource, ReadsRefuseOtherUris) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    EXPECT_NE(client.call("resources/read", json{{"uri", "opcua://other"}})
                  .at("error")
                  .at("message")
                  .get<std::string>()
                  .find("Resource not found"),
              std::string::npos);
    EXPECT_NE(
        client.call("resources/read", json::object()).at("error").at("message").get<std::string>().find("Invalid uri"),
        std::string::npos);
    json list = client.result("resources/list", json::object()).at("resources").at(0);
    EXPECT_EQ(list.at("uri"), "opcua://monitoring");
    std::string description = list.at("description");
    // The label is 21 characters long, so it must begin at 568 and the example itself at 589. Any
    // change to the wording before it moves the example and has to be matched here.
    EXPECT_EQ(description.find("Example decoded log: "), 589u - std::string("Example decoded log: ").size());
}

TEST(McpMonitoringStop, StopTwiceDeletesTheSubscriptionOnce) {
    MonitoringHarness harness;
    McpTestClient client(harness.port());
    client.tool("monitor_attribute", json{{"nodeId", kSpeed}});
    harness.monitoring.stop();
    harness.monitoring.stop();
    // No delete is posted for the item: deleting a subscription takes its items with it. The
    // second stop finds nothing left to delete.
    EXPECT_EQ(harness.fake.postedNames(), (std::vector<std::string>{"DeleteSubscriptions"}));
    json counters = harness.counters();
    EXPECT_EQ(counters.at("uaMonitoredItems"), 0);
    EXPECT_EQ(counters.at("monitoringSessions"), 0);
    // The HTTP server still answers after the stop, so a late call gets a tool error and does not
    // create a new subscription.
    EXPECT_TRUE(client.tool("monitor_attribute", json{{"nodeId", kSpeed}}).at("isError").get<bool>());
}

}  // namespace
}  // namespace xq::torvan::testing

namespace xq::torvan::testing {
namespace {

// Runs a command through the shell and returns what it writes to standard output. The caller
// judges success by that text, and the same text explains a failure.
std::string runScript(std::string const& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "could not start: " + command;
    // fgets takes at most 511 characters at a time; longer lines arrive in pieces and are joined
    // again by the appending.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

// A raw standard-library Python client: subscribed agents are notified per batch, with the
// batch in "_meta" only when they declared the monitoring capability in version 1.
TEST(McpMonitoringResource, RawClientsSeeNotificationsByTheirCapability) {
    // The set-up callback is handed over while the harness is still being constructed, yet its
    // tool needs the finished harness. The lambdas therefore capture this pointer by reference and
    // see the value assigned later. It is declared first so that it outlives the harness.
    MonitoringHarness* self = nullptr;
    MonitoringHarness harness(std::chrono::milliseconds(60000), [&self](mcp::server& server) {
        // The script runs in another process and cannot call sample() itself. This tool lets it
        // choose the moment, for instance only after it has subscribed.
        server.register_tool(mcp::tool{"emit_sample", "Hands one sample to MCP monitoring", json{{"type", "object"}}},
                             [&self](json const& arguments, std::string const&) {
                                 self->monitoring.sample(arguments.at("handle").get<std::uint64_t>(),
                                                         arguments.at("text").get<std::string>());
                                 // Closes the batch within the call, so every call of the tool
                                 // yields a batch of its own to notify about.
                                 self->monitoring.flush();
                                 return json{{"content", json::array()}, {"structuredContent", json::object()}};
                             });
    });
    // Must precede the start of the script, since a call of the tool before it would go through a
    // null pointer.
    self = &harness;
    std::string script = MONITORING_CLIENT_SCRIPT;
    // Sends the script's error output into the pipe as well, so a Python traceback appears in the
    // failure message.
    std::string output = runScript("python3 " + script + " " + std::to_string(harness.port()) + " 2>&1");
    EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

}  // namespace
}  // namespace xq::torvan::testing
