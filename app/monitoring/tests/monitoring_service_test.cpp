// The monitoring service against the stack's own server on 127.0.0.1, its client on the GLib
// loop as in the program: operation answers, coalesced data changes, capped event batches and
// the faults that once stopped delivery or left objects on the server.
#include "monitoring/monitoring_service.hpp"

#include "glib_client_pump.hpp"
#include "monitoring_test_server.hpp"
#include "node_opcua_server.hpp"
#include "services/tests/hostile_peer.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <xq/types/logger.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kMcpBase = std::uint64_t{1} << 48;

class RecordingLog final : public LogSink {
public:
    void append(xq::LogLevel, xq::LogCategory, std::string message) override { messages.push_back(std::move(message)); }
    void clear() override { messages.clear(); }
    std::vector<std::string> messages;
};

class MonitoringServiceTest : public ::testing::Test {
protected:
    MonitoringServiceTest() {
        connectTo(server.url());
        service.emplace(
            connection, runtime, postFunction(), [this](std::string batch) { batches.push_back(readBatch(batch)); },
            log,
            MonitoringService::Hooks{
                [](std::uint64_t id) { return id >= kMcpBase && id < (kMcpBase << 1); },
                [this](std::uint64_t id, std::string const& text) { samples.emplace_back(id, text); },
                [this](std::uint64_t id) { deletedSubscriptions.push_back(id); },
            });
    }

    ~MonitoringServiceTest() override {
        service.reset();
        runtime.shutdown();
        client.reset();
    }

    // A new client on the pump's context; the service sees it as a new connection.
    void connectTo(std::string const& url) {
        xq::ClientConfig config;
        config.useGtkEventLoop(65536);
        config.logging(xq::Logger());  // quiet
        client = std::make_unique<xq::Client>(url.c_str(), std::move(config));
        generation = std::make_shared<int>(0);
        auto connected = pump.wait(client->connectAsync());
        if (!connected.hasValue()) throw std::runtime_error("connect failed");
    }

    MonitoringService::PostFunction postFunction() { return xq::test::postToGlib(pump.context()); }

    // Starts an operation; its answer lands in `results`.
    std::uint64_t start(Json operation) {
        auto request = OperationRequest::decode(std::move(operation));
        std::uint64_t const id = runtime.add([this](OperationResult result) { results.push_back(std::move(result)); });
        service->execute(id, request);
        return id;
    }

    // Runs one operation to its answer.
    OperationResult run(Json operation) {
        std::size_t const before = results.size();
        start(std::move(operation));
        EXPECT_TRUE(iterate([&] { return results.size() > before; }));
        return results.empty() ? OperationResult{} : results.back();
    }

    bool iterate(std::function<bool()> const& done, int timeoutMs = 10000) {
        return xq::test::iterateGlibUntil(done, timeoutMs, pump.context());
    }
    // A few loop turns, for checks that something does not happen.
    void settle(int milliseconds = 300) {
        xq::test::iterateGlibUntil([] { return false; }, milliseconds, pump.context());
    }

    Json subscriptionOperation(std::uint64_t id) {
        return {{"operation", "CreateSubscription"}, {"subscription", id},
                {"requestedPublishingInterval", 20}, {"requestedLifetimeCount", 1000},
                {"requestedMaxKeepAliveCount", 10},  {"maxNotificationsPerPublish", 0},
                {"publishingEnabled", true},         {"priority", 3}};
    }
    Json dataItemOperation(std::uint64_t subscription, std::uint64_t item, std::uint32_t node) {
        return {{"operation", "CreateMonitoredItems"},
                {"subscription", subscription},
                {"monitoredItem", item},
                {"timestampsToReturn", 2},
                {"monitoringMode", 2},
                {"itemToMonitor", {{"nodeId", "ns=1;i=" + std::to_string(node)}, {"attributeId", 13}}},
                {"requestedParameters", {{"samplingInterval", 10}, {"queueSize", 1}, {"discardOldest", true}}}};
    }
    Json eventItemOperation(std::uint64_t subscription, std::uint64_t item) {
        return {{"operation", "CreateEventMonitoredItem"},
                {"subscription", subscription},
                {"monitoredItem", item},
                {"nodeId", "i=2253"},
                {"filterJson", "{}"},
                {"fieldPaths", {"/Message", "/Severity"}},
                {"eventType", "i=2041"},
                {"minimumSeverity", 0},
                {"whereClause", ""},
                {"queueSize", 1000},
                {"discardOldest", true}};
    }

    // A batch is a run of complete items joined by commas, the payload array without its
    // brackets, written exactly as the compact JSON writer writes it, so that splicing values
    // into it changed no byte the page receives.
    static std::vector<Json> readBatch(std::string const& text) {
        std::string const payload = "[" + text + "]";
        Json array = Json::parse(payload, nullptr, false);
        EXPECT_TRUE(array.is_array()) << text;
        if (!array.is_array()) return {};
        EXPECT_EQ(array.dump(), payload);
        EXPECT_FALSE(array.empty());
        return array.get<std::vector<Json>>();
    }

    std::vector<Json> allItems() const {
        std::vector<Json> items;
        for (auto const& batch : batches) items.insert(items.end(), batch.begin(), batch.end());
        return items;
    }

    test::MonitoringTestServer server;
    xq::test::GlibClientPump pump;
    std::unique_ptr<xq::Client> client;
    ConnectionPhase state = ConnectionPhase::Connected;
    std::shared_ptr<int> generation = std::make_shared<int>(0);
    ConnectionServices connection{&client, &state, &generation};
    OperationRuntime runtime{postFunction()};
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::vector<OperationResult> results;
    std::vector<std::vector<Json>> batches;
    std::vector<std::pair<std::uint64_t, std::string>> samples;
    std::vector<std::uint64_t> deletedSubscriptions;
    std::optional<MonitoringService> service;
};

TEST_F(MonitoringServiceTest, SubscriptionAndDataItemOperationsAnswerTheirResultJson) {
    OperationResult created = run(subscriptionOperation(7));
    ASSERT_EQ(created.statusCode, 0u);
    std::vector<std::string> keys;
    for (auto const& [key, value] : created.result.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"subscriptionId", "publishingEnabled", "publishingInterval", "lifetimeCount",
                                        "maxKeepAliveCount", "maxNotificationsPerPublish", "priority"}));
    EXPECT_EQ(created.result["publishingInterval"], 20.0);
    EXPECT_EQ(created.result["publishingEnabled"], true);
    EXPECT_EQ(created.result["priority"], 3);

    OperationResult paused =
        run({{"operation", "SetPublishingMode"}, {"subscription", 7}, {"publishingEnabled", false}});
    EXPECT_EQ(paused.statusCode, 0u);
    EXPECT_EQ(paused.result["publishingEnabled"], false);

    OperationResult item = run(dataItemOperation(7, 70, test::kInt32Node));
    ASSERT_EQ(item.statusCode, 0u);
    keys.clear();
    for (auto const& [key, value] : item.result.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"monitoredItemId", "samplingInterval", "queueSize", "discardOldest",
                                        "deadbandType", "deadbandValue", "timestampsToReturn", "monitoringMode"}));
    EXPECT_EQ(item.result["timestampsToReturn"], 2);
    EXPECT_EQ(item.result["monitoringMode"], 2);

    // The wrong subscription does not find the item; the right one modifies it.
    Json modify = {{"operation", "ModifyMonitoredItems"},
                   {"subscription", 8},
                   {"monitoredItem", 70},
                   {"timestampsToReturn", 0},
                   {"requestedParameters",
                    {{"samplingInterval", 50},
                     {"queueSize", 4},
                     {"discardOldest", false},
                     {"filter", {{"trigger", 0}, {"deadbandType", 1}, {"deadbandValue", 2.5}}}}}};
    EXPECT_EQ(run(modify).statusCode, UA_STATUSCODE_BADNOTFOUND);
    modify["subscription"] = 7;
    OperationResult modified = run(modify);
    ASSERT_EQ(modified.statusCode, 0u);
    EXPECT_EQ(modified.result["samplingInterval"], 50.0);
    EXPECT_EQ(modified.result["queueSize"], 4);
    EXPECT_EQ(modified.result["discardOldest"], false);
    EXPECT_EQ(modified.result["deadbandType"], 1);
    EXPECT_EQ(modified.result["deadbandValue"], 2.5);
    EXPECT_EQ(modified.result["timestampsToReturn"], 0);

    OperationResult deleted = run({{"operation", "DeleteMonitoredItems"}, {"subscription", 7}, {"monitoredItem", 70}});
    EXPECT_EQ(deleted.statusCode, 0u);
    EXPECT_EQ(deleted.result.dump(), "0");
    EXPECT_EQ(run(modify).statusCode, UA_STATUSCODE_BADNOTFOUND);

    OperationResult gone = run({{"operation", "DeleteSubscriptions"}, {"subscription", 7}});
    EXPECT_EQ(gone.statusCode, 0u);
    EXPECT_EQ(gone.result.dump(), "0");
    EXPECT_TRUE(deletedSubscriptions.empty() || deletedSubscriptions == std::vector<std::uint64_t>{7});
}

TEST_F(MonitoringServiceTest, RefusedArgumentsAnswerWithStatusAndEmptyObject) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    struct Case {
        char const* name;
        Json operation;
        std::uint32_t status;
    };
    Json priority = subscriptionOperation(2);
    priority["priority"] = 256;
    Json count = subscriptionOperation(2);
    count["requestedLifetimeCount"] = 4294967296ull;
    Json modifyNegative = subscriptionOperation(1);
    modifyNegative["operation"] = "ModifySubscription";
    modifyNegative.erase("publishingEnabled");
    modifyNegative["requestedPublishingInterval"] = -1;
    Json deadband = dataItemOperation(1, 5, test::kInt32Node);
    deadband["requestedParameters"]["filter"] = {{"deadbandType", 2}, {"deadbandValue", 100.5}};
    Json halfFilter = dataItemOperation(1, 5, test::kInt32Node);
    halfFilter["requestedParameters"]["filter"] = {{"deadbandType", 1}};
    Json timestamps = dataItemOperation(1, 5, test::kInt32Node);
    timestamps["timestampsToReturn"] = 4;
    Json badNode = dataItemOperation(1, 5, test::kInt32Node);
    badNode["itemToMonitor"]["nodeId"] = "ns=1;x=1";
    Json queue = eventItemOperation(1, 9);
    queue["queueSize"] = 100001;
    Json rawWithSeverity = eventItemOperation(1, 9);
    rawWithSeverity.erase("eventType");
    Case const cases[] = {
        {"subscription id 0", subscriptionOperation(0), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"subscription id in use", subscriptionOperation(1), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"priority 256", priority, UA_STATUSCODE_BADDECODINGERROR},
        {"count above 32 bits", count, UA_STATUSCODE_BADDECODINGERROR},
        {"modify with negative interval", modifyNegative, UA_STATUSCODE_BADDECODINGERROR},
        {"percent deadband above 100", deadband, UA_STATUSCODE_BADDECODINGERROR},
        {"filter without deadband value", halfFilter, UA_STATUSCODE_BADDECODINGERROR},
        {"timestamps 4", timestamps, UA_STATUSCODE_BADDECODINGERROR},
        {"item id 0", dataItemOperation(1, 0, test::kInt32Node), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"unknown subscription", dataItemOperation(3, 5, test::kInt32Node), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"node id that does not parse", badNode, UA_STATUSCODE_BADNODEIDINVALID},
        {"unknown subscription for delete",
         {{"operation", "DeleteSubscriptions"}, {"subscription", 3}},
         UA_STATUSCODE_BADNOTFOUND},
        {"other route", {{"operation", "GetConnectionInfo"}}, UA_STATUSCODE_BADSERVICEUNSUPPORTED},
    };
    for (auto const& row : cases) {
        OperationResult answer = run(row.operation);
        EXPECT_EQ(answer.statusCode, row.status) << row.name;
        EXPECT_EQ(answer.result.dump(), "{}") << row.name;
    }
    // Event operations always answer an object with "filterResult".
    OperationResult eventQueue = run(queue);
    EXPECT_EQ(eventQueue.statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(eventQueue.result.dump(), R"({"filterResult":{}})");
    EXPECT_EQ(run(rawWithSeverity).statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);

    state = ConnectionPhase::WaitingToReconnect;
    OperationResult offline = run(eventItemOperation(1, 9));
    EXPECT_EQ(offline.statusCode, UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(offline.result.dump(), R"({"filterResult":{}})");
}

TEST_F(MonitoringServiceTest, ValuesOfOneTurnArriveAsOneBatchWithTheLatestValue) {
    service->sendDataChange(11, R"({"UaType":6,"Value":1})");
    service->sendDataChange(11, R"({"UaType":6,"Value":2})");
    service->sendDataChange(11, R"({"UaType":6,"Value":3})");
    service->sendDataChange(kMcpBase + 5, R"({"UaType":6,"Value":4})");
    service->sendDataChange(kMcpBase << 1, R"({"UaType":6,"Value":5})");
    service->sendDataChange(12, std::string("{\"UaType\":12,\"Value\":\"A\xff\"}"));
    // A later value of another length, and one more of the first length.
    service->sendDataChange(14, R"({"UaType":6,"Value":1})");
    service->sendDataChange(14, R"({"UaType":6,"Value":1000})");
    service->sendDataChange(14, R"({"UaType":6,"Value":2})");
    // Numbers the codec spells differently from the JSON writer; readBatch holds every item
    // to the writer's bytes.
    service->sendDataChange(13, R"({"UaType":11,"Value":[3e+10,1e-04,-0,18446744073709552000,0.5,-7,"1e5 \"-0\""]})");
    ASSERT_TRUE(iterate([&] { return !batches.empty(); }));
    settle(50);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 5u);
    for (auto const& item : batches[0]) {
        if (item["monitoredItem"] == 14) {
            EXPECT_EQ(item["value"]["Value"], 2);
        } else if (item["monitoredItem"] == 11) {
            EXPECT_EQ(item.dump(), R"({"type":"dataChange","monitoredItem":11,"value":{"UaType":6,"Value":3}})");
        } else if (item["monitoredItem"] == 13) {
            EXPECT_EQ(item["value"]["Value"].dump(),
                      R"([30000000000.0,0.0001,0,1.8446744073709552e+19,0.5,-7,"1e5 \"-0\""])");
        } else if (item["monitoredItem"] == 12) {
            EXPECT_EQ(item["value"]["Value"], "A\xEF\xBF\xBD");
        } else {
            EXPECT_EQ(item["monitoredItem"], kMcpBase << 1);
        }
    }
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].first, kMcpBase + 5);
    EXPECT_EQ(samples[0].second, R"({"type":"attribute","dataValue":{"UaType":6,"Value":4}})");
}

// A turn may bring many values of one item (a stalled loop catching up): the batch keeps one
// item per monitored item, however many values and lengths went by.
TEST_F(MonitoringServiceTest, ManyValuesOfOneItemInOneTurnLeaveOneItem) {
    service->sendDataChange(21, R"({"UaType":6,"Value":-1})");
    for (int value = 0; value < 40000; ++value) {
        service->sendDataChange(20, R"({"UaType":12,"Value":")" + std::string(value % 97, 'v') + R"("})");
    }
    service->sendDataChange(22, R"({"UaType":6,"Value":-2})");
    ASSERT_TRUE(iterate([&] { return !batches.empty(); }));
    settle(50);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 3u);
    EXPECT_EQ(batches[0][0]["monitoredItem"], 21);
    EXPECT_EQ(batches[0][1]["value"]["Value"], std::string(39999 % 97, 'v'));
    EXPECT_EQ(batches[0][2]["monitoredItem"], 22);
}

TEST_F(MonitoringServiceTest, ManyItemOperationsOfOneTurnGoInBatchesOfTheServersLimit) {
    struct Case {
        std::uint32_t limit;  // the server's MaxMonitoredItemsPerCall; 0 states none
        std::uint64_t items;
        std::uint32_t requests;
    };
    // A server refuses a request over its limit with BadTooManyOperations, so every item
    // answering Good shows that no request was larger.
    for (Case const c : {Case{4, 10, 3}, Case{0, 30, 1}, Case{1, 3, 3}}) {
        SCOPED_TRACE(c.limit);
        test::MonitoringTestServer limited(c.limit);
        connectTo(limited.url());
        service->clear();
        batches.clear();
        ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
        results.clear();
        auto const expectAllGood = [&](char const* what) {
            ASSERT_TRUE(iterate([&] { return results.size() == c.items; })) << what << " " << results.size();
            for (auto const& result : results) EXPECT_EQ(result.statusCode, 0u) << what << " " << result.result.dump();
            results.clear();
        };

        for (std::uint64_t item = 1; item <= c.items; ++item) start(dataItemOperation(1, item, test::kInt32Node));
        expectAllGood("create");
        EXPECT_EQ(limited.requestCount(test::ItemService::Create), c.requests);
        // The item list is complete: every item delivers.
        limited.writeInt32(99);
        EXPECT_TRUE(iterate([&] {
            std::set<std::uint64_t> seen;
            for (auto const& entry : allItems()) {
                if (entry["type"] == "dataChange") seen.insert(entry["monitoredItem"].get<std::uint64_t>());
            }
            return seen.size() == c.items;
        }));

        for (std::uint64_t item = 1; item <= c.items; ++item) {
            start({{"operation", "ModifyMonitoredItems"},
                   {"subscription", 1},
                   {"monitoredItem", item},
                   {"timestampsToReturn", 2},
                   {"requestedParameters", {{"samplingInterval", 50}, {"queueSize", 1}, {"discardOldest", true}}}});
        }
        expectAllGood("modify");
        EXPECT_EQ(limited.requestCount(test::ItemService::Modify), c.requests);

        for (std::uint64_t item = 1; item <= c.items; ++item) {
            start({{"operation", "DeleteMonitoredItems"}, {"subscription", 1}, {"monitoredItem", item}});
        }
        expectAllGood("delete");
        EXPECT_EQ(limited.requestCount(test::ItemService::Delete), c.requests);
        EXPECT_TRUE(iterate([&] { return client->subscriptions().at(0)->monitoredItems().empty(); }));
        client.reset();
    }
}

TEST_F(MonitoringServiceTest, AnItemWhoseNumbersADoubleSpellsOtherwiseSaysSo) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    std::vector<std::string> texts;
    service.emplace(connection, runtime, postFunction(), [&](std::string batch) { texts.push_back(std::move(batch)); },
                    log, MonitoringService::Hooks{});
    service->sendDataChange(5, R"({"Value":{"UaType":11,"Value":2.5}})");
    service->sendDataChange(6, R"({"Value":{"UaType":11,"Value":2.0}})");
    service->sendDataChange(7, R"({"Value":{"UaType":9,"Value":9007199254740993}})");
    ASSERT_TRUE(iterate([&] { return !texts.empty(); }));
    EXPECT_EQ(texts.at(0),
              R"({"type":"dataChange","monitoredItem":5,"value":{"Value":{"UaType":11,"Value":2.5}}},)"
              R"({"type":"dataChange","monitoredItem":6,"value":{"Value":{"UaType":11,"Value":2.0}},"numberTexts":true},)"
              R"({"type":"dataChange","monitoredItem":7,"value":{"Value":{"UaType":9,"Value":9007199254740993}},"numberTexts":true})");
}

TEST_F(MonitoringServiceTest, ServerValuesAreDeliveredAndInvalidUtf8ArrivesReplaced) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 10, test::kInt32Node)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 20, test::kStringNode)).statusCode, 0u);
    server.writeInt32(42);
    server.writeString(std::string("A\xff\xfe"
                                   "B",
                                   4));
    auto latest = [&](std::uint64_t item) -> std::optional<Json> {
        std::optional<Json> value;
        for (auto const& notification : allItems()) {
            if (notification["monitoredItem"] == item) value = notification["value"];
        }
        return value;
    };
    ASSERT_TRUE(iterate([&] {
        auto number = latest(10);
        auto text = latest(20);
        return number && number->dump().find("42") != std::string::npos && text &&
               text->dump().find("A") != std::string::npos;
    }));
    std::string const text = latest(20)->dump();
    EXPECT_NE(text.find("A\xEF\xBF\xBD"), std::string::npos) << text;
    EXPECT_EQ(text.find('\xff'), std::string::npos);
    // Still running, still delivering.
    server.writeInt32(43);
    EXPECT_TRUE(iterate([&] { return latest(10) && latest(10)->dump().find("43") != std::string::npos; }));
}

// A value over the bound (a String over 64 KiB) crosses as the reads send it: its first 4 KiB
// with the summary beside it, the value's numbers and timestamps as they are; one at the bound
// still crosses whole, in the form it always had.
TEST_F(MonitoringServiceTest, AValueOverTheBoundArrivesAsItsSummaryAndFirstPart) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 20, test::kStringNode)).statusCode, 0u);
    struct Case {
        std::size_t bytes;
        char const* summary;  // none: the whole value crosses
    };
    for (Case const c : {Case{64 * 1024, nullptr}, Case{64 * 1024 + 1, "String, 64 KiB"}, Case{3 << 20, "String, 3 MiB"}}) {
        SCOPED_TRACE(c.bytes);
        batches.clear();
        std::string bytes(c.bytes, 'x');
        bytes.front() = static_cast<char>('a' + c.bytes % 26);
        server.writeString(bytes);
        std::optional<Json> item;
        ASSERT_TRUE(iterate([&] {
            for (auto const& entry : allItems()) {
                if (entry["monitoredItem"] != 20 || !entry["value"]["Value"].is_string()) continue;
                if (entry["value"]["Value"].get<std::string>().front() == bytes.front()) item = entry;
            }
            return item.has_value();
        }));
        Json const& value = (*item)["value"];
        EXPECT_EQ(value["UaType"], 12);
        EXPECT_TRUE(value.contains("SourceTimestamp") || value.contains("ServerTimestamp")) << value.dump().substr(0, 200);
        std::string const text = value["Value"].get<std::string>();
        if (c.summary == nullptr) {
            EXPECT_EQ(text, bytes);
            EXPECT_FALSE(item->contains("preview"));
            continue;
        }
        EXPECT_EQ(text, bytes.substr(0, 4096));
        EXPECT_EQ((*item)["preview"], Json({{"summary", c.summary}, {"length", c.bytes}, {"shown", 4096}}));
        // The summary follows the value, where the page looks for it after the value's text.
        std::vector<std::string> members;
        for (auto const& [key, member] : item->items()) members.push_back(key);
        EXPECT_EQ(members, (std::vector<std::string>{"type", "monitoredItem", "value", "preview"}));
    }
}

// A server item's callback finds its state by place and serial: a deleted or forgotten item's
// place serves the next item without its values, an item of an ended connection is silent,
// and items that outlive the service find no service.
TEST_F(MonitoringServiceTest, ServerValuesFollowTheirItemUntilItsDeletionReconnectOrTheServicesEnd) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 10, test::kInt32Node)).statusCode, 0u);
    auto valuesOf = [&](std::uint64_t item) {
        std::vector<Json> values;
        for (auto const& notification : allItems()) {
            if (notification["monitoredItem"] == item) values.push_back(notification["value"]["Value"]);
        }
        return values;
    };
    auto lastValueIs = [&](std::uint64_t item, Json const& value) {
        auto const values = valuesOf(item);
        return !values.empty() && values.back() == value;
    };
    server.writeInt32(5);
    ASSERT_TRUE(iterate([&] { return lastValueIs(10, 5); }));

    ASSERT_EQ(run({{"operation", "DeleteMonitoredItems"}, {"subscription", 1}, {"monitoredItem", 10}}).statusCode, 0u);
    settle(100);
    std::size_t const valuesOf10 = valuesOf(10).size();
    ASSERT_EQ(run(dataItemOperation(1, 11, test::kInt32Node)).statusCode, 0u);
    server.writeInt32(6);
    ASSERT_TRUE(iterate([&] { return lastValueIs(11, 6); }));
    settle(100);
    EXPECT_EQ(valuesOf(10).size(), valuesOf10);

    // Forgotten without a server call: a new item takes the place anew, and item 11 delivers
    // nothing more.
    service->clear();
    ASSERT_EQ(run(subscriptionOperation(2)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(2, 13, test::kStringNode)).statusCode, 0u);
    batches.clear();
    server.writeString("text");
    server.writeInt32(7);
    ASSERT_TRUE(iterate([&] { return lastValueIs(13, "text"); }));
    settle(200);
    for (Json const& value : valuesOf(13)) EXPECT_TRUE(value.is_string()) << value.dump();
    EXPECT_TRUE(valuesOf(11).empty());

    // A reconnect the service has not been told of yet: the items of the old one fall silent.
    generation = std::make_shared<int>(1);
    batches.clear();
    server.writeInt32(17);
    server.writeString("more");
    settle(300);
    EXPECT_TRUE(batches.empty());

    // The client goes on publishing to the items of a service that is gone.
    generation = std::make_shared<int>(2);
    ASSERT_EQ(run(dataItemOperation(2, 12, test::kInt32Node)).statusCode, 0u);
    server.writeInt32(8);
    ASSERT_TRUE(iterate([&] { return lastValueIs(12, 8); }));
    std::size_t const delivered = allItems().size();
    service.reset();
    server.writeInt32(9);
    settle(300);
    EXPECT_EQ(allItems().size(), delivered);
}

// An agent's monitoring deletes its emptied subscription without waiting and may create the next
// one under the same id at once: the creation waits for the deletion's answer instead of being
// refused, and a second creation of that id meanwhile is refused.
TEST_F(MonitoringServiceTest, ACreationOfAnIdWhoseDeletionIsOnItsWayWaitsForIt) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 10, test::kInt32Node)).statusCode, 0u);

    std::map<std::uint64_t, OperationResult> answers;
    auto begin = [&](Json operation) {
        auto request = OperationRequest::decode(std::move(operation));
        auto slot = std::make_shared<std::uint64_t>(0);
        std::uint64_t const id =
            runtime.add([&answers, slot](OperationResult result) { answers.emplace(*slot, std::move(result)); });
        *slot = id;
        service->execute(id, request);
        return id;
    };
    std::uint64_t const deletion = begin({{"operation", "DeleteSubscriptions"}, {"subscription", 1}});
    std::uint64_t const creation = begin(subscriptionOperation(1));
    std::uint64_t const another = begin(subscriptionOperation(1));
    ASSERT_TRUE(iterate([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers.at(deletion).statusCode, 0u);
    EXPECT_EQ(answers.at(creation).statusCode, 0u);
    EXPECT_EQ(answers.at(another).statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);

    // The new subscription is the one that lives on: its item delivers.
    ASSERT_EQ(run(dataItemOperation(1, 11, test::kInt32Node)).statusCode, 0u);
    server.writeInt32(21);
    ASSERT_TRUE(iterate([&] {
        for (auto const& item : allItems()) {
            if (item["monitoredItem"] == 11 && item["value"]["Value"] == 21) return true;
        }
        return false;
    }));
}

TEST_F(MonitoringServiceTest, AFlushWhoseConnectionEndedDoesNotStopLaterValues) {
    service->sendDataChange(3, R"({"UaType":6,"Value":1})");
    generation = std::make_shared<int>(1);  // a reconnect before the flush runs
    settle(50);
    EXPECT_TRUE(batches.empty());
    service->sendDataChange(3, R"({"UaType":6,"Value":2})");
    ASSERT_TRUE(iterate([&] { return !batches.empty(); }));
    EXPECT_EQ(batches[0].at(0).dump(), R"({"type":"dataChange","monitoredItem":3,"value":{"UaType":6,"Value":2}})");
}

TEST_F(MonitoringServiceTest, AReconnectDropsAnswersInFlightAndClearForgetsEverything) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    start(subscriptionOperation(2));
    generation = std::make_shared<int>(1);
    settle(300);
    EXPECT_EQ(results.size(), 1u);  // the second creation is never answered by the service

    service->sendDataChange(4, R"({"UaType":6,"Value":1})");
    service->clear();
    service->sendDataChange(4, R"({"UaType":6,"Value":2})");
    ASSERT_TRUE(iterate([&] { return !batches.empty(); }));
    settle(50);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].at(0)["value"]["Value"], 2);
    // clear dropped the subscription without a server call: its id is free again.
    EXPECT_EQ(run({{"operation", "DeleteSubscriptions"}, {"subscription", 1}}).statusCode, UA_STATUSCODE_BADNOTFOUND);
}

TEST_F(MonitoringServiceTest, EventItemsDeliverEventsAndCountOversizedOnes) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    OperationResult created = run(eventItemOperation(1, 30));
    ASSERT_EQ(created.statusCode, 0u) << created.result.dump();
    std::vector<std::string> keys;
    for (auto const& [key, value] : created.result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"filterResult", "monitoredItemId", "queueSize"}));
    EXPECT_EQ(created.result["filterResult"].dump(), "{}");
    // A data-change item may not take an event item's id.
    EXPECT_EQ(run(eventItemOperation(1, 30)).statusCode, UA_STATUSCODE_BADNOTFOUND);

    server.triggerEvent(300, "first");
    ASSERT_TRUE(iterate([&] { return !allItems().empty(); }));
    Json const event = allItems().at(0);
    EXPECT_EQ(event["type"], "event");
    EXPECT_EQ(event["monitoredItem"], 30);
    EXPECT_EQ(event["fieldNames"].dump(), R"(["/Message","/Severity"])");
    EXPECT_NE(event["fields"].dump().find("first"), std::string::npos);

    batches.clear();
    server.triggerEvent(300, std::string(300000, 'x'));
    ASSERT_TRUE(iterate([&] { return !batches.empty(); }));
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].dump(), R"({"type":"event","monitoredItem":0,"fields":[],"dropped":1})");

    batches.clear();
    server.triggerEvent(300, std::string("bad \xc3\x28 text", 10));
    ASSERT_TRUE(iterate([&] { return !batches.empty(); }));
    std::string const replaced = batches[0].at(0)["fields"].dump();
    EXPECT_NE(replaced.find("bad \xEF\xBF\xBD("), std::string::npos) << replaced;

    // A modification answers the server's verdict on the filter with the revised queue size.
    Json modify = eventItemOperation(1, 30);
    modify["operation"] = "ModifyEventMonitoredItem";
    modify["queueSize"] = 10;
    OperationResult modified = run(modify);
    EXPECT_EQ(modified.statusCode, 0u) << modified.result.dump();
    EXPECT_TRUE(modified.result.contains("filterResult"));
    EXPECT_EQ(modified.result["queueSize"], 10);

    // The MCP monitoring's items never enter a batch.
    ASSERT_EQ(run(eventItemOperation(1, kMcpBase + 1)).statusCode, 0u);
    server.triggerEvent(400, "mcp");
    ASSERT_TRUE(iterate([&] { return !samples.empty(); }));
    EXPECT_EQ(samples[0].first, kMcpBase + 1);
    EXPECT_EQ(samples[0].second.rfind(R"({"type":"event","fields":[)", 0), 0u) << samples[0].second;
    EXPECT_NE(samples[0].second.find(R"("fieldNames":["/Message","/Severity"]})"), std::string::npos);
    settle(100);
    for (auto const& item : allItems()) EXPECT_NE(item["monitoredItem"], kMcpBase + 1);

    OperationResult deleted =
        run({{"operation", "DeleteEventMonitoredItem"}, {"subscription", 1}, {"monitoredItem", 30}});
    EXPECT_EQ(deleted.statusCode, 0u);
    EXPECT_EQ(deleted.result.dump(), R"({"filterResult":{}})");
}

// Events held back on the server while publishing is off arrive in one publish response, so
// in one loop turn: the turn's caps apply to all of them at once.
TEST_F(MonitoringServiceTest, EventBatchesKeepTheirCapsAndCountWhatTheyDrop) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(eventItemOperation(1, 30)).statusCode, 0u);
    auto publishing = [&](bool enabled) {
        return run({{"operation", "SetPublishingMode"}, {"subscription", 1}, {"publishingEnabled", enabled}});
    };
    auto oneTurn = [&](std::size_t events, std::string const& message) {
        batches.clear();
        EXPECT_EQ(publishing(false).statusCode, 0u);
        for (std::size_t i = 0; i < events; ++i) server.triggerEvent(300, message);
        EXPECT_EQ(publishing(true).statusCode, 0u);
        EXPECT_TRUE(iterate([&] { return !batches.empty(); }));
        settle(100);
    };
    auto const droppedRecord = [](std::uint64_t count) {
        return R"({"type":"event","monitoredItem":0,"fields":[],"dropped":)" + std::to_string(count) + "}";
    };
    struct Case {
        char const* name;
        std::size_t events;
        std::size_t messageBytes;
        std::size_t delivered;  // the rest is counted in the last item
    };
    // An event item of a 150000-byte message is about 150130 bytes: six fit in 1000000.
    Case const cases[] = {
        {"at most 512 events per turn", 600, 5, 512},
        {"at most 1000000 bytes per turn", 8, 150000, 6},
    };
    for (auto const& row : cases) {
        oneTurn(row.events, std::string(row.messageBytes, 'm'));
        ASSERT_EQ(batches.size(), 1u) << row.name;
        auto const& batch = batches[0];
        ASSERT_EQ(batch.size(), row.delivered + 1) << row.name;
        for (std::size_t i = 0; i < row.delivered; ++i) {
            EXPECT_EQ(batch[i]["monitoredItem"], 30) << row.name;
            EXPECT_TRUE(batch[i].contains("fieldNames")) << row.name;
        }
        EXPECT_EQ(batch.back().dump(), droppedRecord(row.events - row.delivered)) << row.name;
    }
    // The count starts again with every batch.
    oneTurn(1, "alone");
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_NE(batches[0][0]["fields"].dump().find("alone"), std::string::npos);
}

// A subscription that ends outside the service's own operations (the SDK lost it, or the
// server ended it) takes its items with it: each event item is reported lost once, the
// subscription through its hook.
TEST_F(MonitoringServiceTest, ItemsOfASubscriptionThatEndedAreReportedLostOnce) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(eventItemOperation(1, 40)).statusCode, 0u);
    ASSERT_EQ(run(eventItemOperation(1, 42)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 41, test::kInt32Node)).statusCode, 0u);
    settle(100);
    batches.clear();

    ASSERT_EQ(client->subscriptions().size(), 1u);
    client->subscriptions().at(0)->removeAsync();
    auto lost = [&] {
        std::vector<std::string> items;
        for (auto const& item : allItems()) {
            if (item["type"] == "resourceLost") items.push_back(item.dump());
        }
        std::sort(items.begin(), items.end());
        return items;
    };
    ASSERT_TRUE(iterate([&] { return lost().size() >= 2 && !deletedSubscriptions.empty(); }));
    settle(200);
    EXPECT_EQ(lost(), (std::vector<std::string>{R"({"type":"resourceLost","resource":40,"status":0})",
                                                R"({"type":"resourceLost","resource":42,"status":0})"}));
    EXPECT_EQ(deletedSubscriptions, std::vector<std::uint64_t>{1});
    Json modify = eventItemOperation(1, 40);
    modify["operation"] = "ModifyEventMonitoredItem";
    EXPECT_EQ(run(modify).statusCode, UA_STATUSCODE_BADNOTFOUND);
}

// On a connection loss the page learns from the client state that everything is gone; the
// items the client drops with its session belong to an ended generation and are not reported
// one by one, even before the session clears the service.
TEST_F(MonitoringServiceTest, AConnectionLossReportsNoItemLost) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(eventItemOperation(1, 40)).statusCode, 0u);
    settle(100);
    batches.clear();
    generation = std::make_shared<int>(1);
    client.reset();  // ends the session: the client reports its subscription and items deleted
    settle(300);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(deletedSubscriptions.empty());
}

// A server that ends the session, its channel kept open, has the stack drop the session's
// subscriptions and items before the session's end is told: that end is the connection's loss,
// which restores them with the next session, and no item is reported lost on its own.
TEST_F(MonitoringServiceTest, ASessionTheServerEndsReportsNoItemLost) {
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    ASSERT_EQ(run(eventItemOperation(1, 40)).statusCode, 0u);
    settle(100);
    batches.clear();
    server.closeSessions();
    ASSERT_TRUE(iterate([&] { return client->subscriptions().empty(); }));
    settle(300);
    for (auto const& item : allItems()) EXPECT_NE(item["type"], "resourceLost") << item.dump();
}

TEST_F(MonitoringServiceTest, DuplicatesConfirmedLateAreRemovedOnTheServer) {
    // Both creations reach the server before either answer is in.
    start(subscriptionOperation(5));
    start(subscriptionOperation(5));
    ASSERT_TRUE(iterate([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0].statusCode, 0u);
    EXPECT_EQ(results[1].statusCode, 0u);
    EXPECT_EQ(results[0].result, results[1].result);  // both describe the subscription kept
    EXPECT_TRUE(iterate([&] { return client->subscriptions().size() == 1; }));
    settle(100);
    EXPECT_TRUE(deletedSubscriptions.empty());  // the kept subscription was not reported lost

    auto kept = client->subscriptions().at(0);
    start(dataItemOperation(5, 50, test::kInt32Node));
    start(dataItemOperation(5, 50, test::kInt32Node));
    Json eventItem = eventItemOperation(5, 60);
    start(eventItem);
    start(eventItem);
    ASSERT_TRUE(iterate([&] { return results.size() == 6; }));
    for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(results[i].statusCode, 0u) << i;
    EXPECT_TRUE(iterate([&] { return kept->monitoredItems().size() == 2; }));
    settle(100);
    // The kept event item still delivers, and nothing was reported lost.
    server.triggerEvent(10, "after");
    EXPECT_TRUE(iterate([&] {
        for (auto const& item : allItems()) {
            if (item["type"] == "event" && item["monitoredItem"] == 60) return true;
        }
        return false;
    }));
    for (auto const& item : allItems()) EXPECT_NE(item["type"], "resourceLost");
}

TEST_F(MonitoringServiceTest, NodeOpcuaValuesArriveOnePerItemAndTurn) {
    xq::test::NodeOpcuaServer peer(xq::test::PeerVariable::Counter);
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    connectTo(peer.url());
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    OperationResult item = run(dataItemOperation(1, 10, 50001));
    ASSERT_EQ(item.statusCode, 0u);
    EXPECT_GT(item.result["monitoredItemId"].get<std::uint32_t>(), 0u);
    ASSERT_TRUE(iterate([&] { return batches.size() >= 5; }));
    std::int64_t previous = -1;
    for (auto const& batch : batches) {
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0]["type"], "dataChange");
        std::int64_t const value = batch[0]["value"]["Value"].get<std::int64_t>();
        EXPECT_GT(value, previous);
        previous = value;
    }
    OperationResult deleted = run({{"operation", "DeleteSubscriptions"}, {"subscription", 1}});
    EXPECT_EQ(deleted.statusCode, 0u);
    EXPECT_EQ(deleted.result.dump(), "0");
}

// A value too large to cross whole (a 16 MiB String from node-opcua) still changes its item:
// each change arrives as its summary and first part, keeps arriving as the server changes the
// value, and the item beside it is not disturbed.
TEST_F(MonitoringServiceTest, AValueTooLargeForThePageArrivesAsItsSummaryOnEachChange) {
    torvan::testing::HostilePeer peer;
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    connectTo(peer.url());
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    std::size_t const answersBefore = results.size();
    ASSERT_EQ(run(dataItemOperation(1, 10, 51010)).statusCode, 0u);
    ASSERT_EQ(run(dataItemOperation(1, 11, 51011)).statusCode, 0u);
    auto changesOf = [&](std::uint64_t item) {
        std::vector<Json> changes;
        for (auto const& notification : allItems())
            if (notification["monitoredItem"] == item) changes.push_back(notification);
        return changes;
    };
    ASSERT_TRUE(iterate([&] { return changesOf(10).size() >= 2 && changesOf(11).size() >= 2; }, 10000))
        << "huge " << changesOf(10).size() << ", small " << changesOf(11).size();
    for (Json const& change : changesOf(10)) {
        Json const& value = change["value"];
        ASSERT_TRUE(value.contains("Value")) << value.dump().substr(0, 200);
        EXPECT_FALSE(value.contains("Status")) << value.dump().substr(0, 200);
        EXPECT_EQ(value["Value"].get<std::string>().size(), 4096u);
        EXPECT_EQ(change["preview"]["summary"], "String, 16 MiB") << change["preview"].dump();
        EXPECT_TRUE(value.contains("SourceTimestamp") || value.contains("ServerTimestamp")) << value.dump().substr(0, 200);
    }
    for (Json const& change : changesOf(11)) {
        EXPECT_TRUE(change["value"].contains("Value")) << change.dump();
        EXPECT_FALSE(change.contains("preview")) << change.dump();
    }
    for (auto const& message : log->messages) EXPECT_EQ(message.find("Could not encode"), std::string::npos) << message;
    EXPECT_EQ(results.size(), answersBefore + 2) << "each operation answered once";
}

TEST_F(MonitoringServiceTest, NodeOpcuaEventsArriveWithTheirSelectedFields) {
    xq::test::NodeOpcuaServer peer(xq::test::PeerVariable::Counter);
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    connectTo(peer.url());
    ASSERT_EQ(run(subscriptionOperation(1)).statusCode, 0u);
    OperationResult created = run(eventItemOperation(1, 40));
    ASSERT_EQ(created.statusCode, 0u) << created.resultJson().dump();
    auto events = [&] {
        std::vector<Json> found;
        for (auto const& item : allItems())
            if (item["type"] == "event" && item["monitoredItem"] == 40) found.push_back(item);
        return found;
    };
    ASSERT_TRUE(iterate([&] { return events().size() >= 2; }));
    for (auto const& event : events()) {
        EXPECT_EQ(event["fieldNames"].dump(), R"(["/Message","/Severity"])");
        ASSERT_EQ(event["fields"].size(), 2u) << event.dump();
        EXPECT_NE(event["fields"][0].dump().find("tick "), std::string::npos) << event.dump();
        EXPECT_NE(event["fields"][1].dump().find("300"), std::string::npos) << event.dump();
    }
    // This server creates an item whose select clause names no field and says so only in the
    // filter result; the answer carries that verdict instead of an empty object.
    Json unknownField = eventItemOperation(1, 41);
    unknownField["fieldPaths"] = {"/Message", "/NoSuchField"};
    OperationResult refused = run(unknownField);
    ASSERT_EQ(refused.statusCode, 0u) << refused.resultJson().dump();
    Json const& verdict = refused.result["filterResult"]["SelectClauseResults"];
    ASSERT_EQ(verdict.size(), 2u) << refused.resultJson().dump();
    EXPECT_FALSE(verdict[0].contains("Code")) << verdict.dump();
    EXPECT_NE(verdict[1].value("Code", 0u), 0u) << verdict.dump();
    EXPECT_EQ(run({{"operation", "DeleteSubscriptions"}, {"subscription", 1}}).statusCode, 0u);
}

}  // namespace
}  // namespace xq::torvan
