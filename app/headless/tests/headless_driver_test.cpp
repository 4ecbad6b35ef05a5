// xq-torvan-headless end to end: the program runs as a child process with pipes on standard
// input and output, and the test talks JSON lines to it as the page would, against the stack's
// in-process server (data changes and events on demand) and node-opcua.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <open62541/types.h>

#include "child_process.hpp"
#include "free_port.hpp"
#include "monitoring/tests/monitoring_test_server.hpp"
#include "node_opcua_server.hpp"
#include "silent_listener.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The status texts as the page receives them.
std::string const kBadDecodingError = "2147942400";
std::string const kBadInvalidArgument = std::to_string(UA_STATUSCODE_BADINVALIDARGUMENT);
std::string const kBadNotSupported = std::to_string(UA_STATUSCODE_BADNOTSUPPORTED);

using test::HeadlessProcess;
using test::TempFolder;

std::string command(std::uint64_t handle, std::string const& name, Json params = Json::object()) {
    return Json{{"kind", "command"}, {"payload", {{"handle", handle}, {"command", name}, {"params", params}}}}.dump();
}

std::string operation(std::uint64_t handle, Json request) {
    Json element{{"handle", handle}};
    for (auto const& [key, value] : request.items()) element[key] = value;
    return Json{{"kind", "operations"}, {"payload", Json::array({element})}}.dump();
}

Json payloadOf(std::optional<std::string> const& line) {
    if (!line) return Json();
    return Json::parse(*line)["payload"];
}

Json browseObjects() {
    return {{"operation", "Browse"},
            {"view", Json::object()},
            {"requestedMaxReferencesPerNode", 0},
            {"nodeToBrowse",
             {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"browseDirection", 0}, {"resultMask", 63}}}};
}

Json readVariable() {
    return {{"operation", "Read"},
            {"maxAge", 0},
            {"timestampsToReturn", 3},
            {"nodeToRead", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}}};
}

Json writeVariable(int value) {
    return {{"operation", "WriteTypedValue"},
            {"nodeId", "ns=1;i=50001"},
            {"dataTypeId", "i=6"},
            {"valueJson", R"({"UaType":6,"Value":)" + std::to_string(value) + "}"}};
}

Json createSubscription() {
    return {{"operation", "CreateSubscription"}, {"subscription", 1},
            {"requestedPublishingInterval", 20}, {"requestedLifetimeCount", 1000},
            {"requestedMaxKeepAliveCount", 10},  {"maxNotificationsPerPublish", 0},
            {"publishingEnabled", true},         {"priority", 3}};
}

Json monitorVariable(int item) {
    return {{"operation", "CreateMonitoredItems"},
            {"subscription", 1},
            {"monitoredItem", item},
            {"timestampsToReturn", 2},
            {"monitoringMode", 2},
            {"itemToMonitor", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}},
            {"requestedParameters", {{"samplingInterval", 10}, {"queueSize", 1}, {"discardOldest", true}}}};
}

class HeadlessDriverTest : public ::testing::Test {
protected:
    HeadlessDriverTest() { std::filesystem::create_directories(folder.path() + "/pki"); }

    // Answers with status Good and returns the payload.
    Json good(std::uint64_t handle) {
        std::optional<std::string> const line = driver.answer(handle);
        EXPECT_TRUE(line) << "no answer to " << handle;
        Json const payload = payloadOf(line);
        if (!line) return payload;
        std::uint32_t const status = payload.contains("statusCode") ? payload["statusCode"].get<std::uint32_t>()
                                                                    : payload["serviceResult"].get<std::uint32_t>();
        EXPECT_EQ(status, 0u) << *line;
        return payload;
    }

    void connect(std::string const& url) {
        Json const form = {{"endpointUrl", url},
                           {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
        driver.send(command(1, "setClientConfiguration", {{"jsonConfig", form.dump()}}));
        good(1);
        driver.send(command(2, "connect"));
        good(2);
        EXPECT_TRUE(driver.item("clientState", [](Json const& item) { return item["state"] == "connected"; }));
    }

    // Disconnects, ends the input and expects a clean exit within a few seconds, with every
    // handle answered exactly once.
    void finish(std::uint64_t disconnectHandle) {
        driver.send(command(disconnectHandle, "disconnect"));
        good(disconnectHandle);
        EXPECT_TRUE(driver.item("clientState", [](Json const& item) { return item["state"] == "disconnected"; }));
        driver.closeInput();
        EXPECT_EQ(driver.exitStatus(5s), std::optional<int>(0));
        EXPECT_TRUE(driver.outputEnded(1s));
        for (auto const& [handle, count] : driver.answerCounts()) EXPECT_EQ(count, 1) << "handle " << handle;
    }

    TempFolder folder;
    HeadlessProcess driver{folder.path()};
};

TEST_F(HeadlessDriverTest, RunsASessionAgainstTheInProcessServer) {
    test::MonitoringTestServer server;
    connect(server.url());
    // The connection information shows the live session, but never its authentication token
    // or the server nonce, which the page does not need.
    EXPECT_TRUE(driver.item("connectionInfo", [](Json const& item) { return item["session"]["sessionId"] != ""; }));
    for (auto const& text : driver.lines()) {
        Json const line = Json::parse(text);
        if (line["kind"] != "notification") continue;
        for (auto const& item : line["payload"]) {
            if (item["type"] != "connectionInfo") continue;
            EXPECT_EQ(item["session"]["authenticationToken"], "") << text;
            EXPECT_EQ(item["session"]["serverNonceBase64"], "") << text;
        }
    }

    driver.send(operation(3, writeVariable(42)));
    good(3);
    // Two operations in one message, as the page batches them.
    Json batch = Json::parse(operation(4, browseObjects()));
    batch["payload"].push_back(Json::parse(operation(5, readVariable()))["payload"][0]);
    driver.send(batch.dump());
    EXPECT_NE(good(4)["result"].dump().find("Server"), std::string::npos);
    EXPECT_NE(good(5)["result"].dump().find("42"), std::string::npos);

    driver.send(operation(6, createSubscription()));
    good(6);
    driver.send(operation(7, monitorVariable(7)));
    good(7);
    driver.send(operation(8, {{"operation", "CreateEventMonitoredItem"},
                              {"subscription", 1},
                              {"monitoredItem", 8},
                              {"nodeId", "i=2253"},
                              {"filterJson", "{}"},
                              {"fieldPaths", {"/Message", "/Severity"}},
                              {"eventType", "i=2041"},
                              {"minimumSeverity", 0},
                              {"whereClause", ""},
                              {"queueSize", 1000},
                              {"discardOldest", true}}));
    good(8);

    server.writeInt32(1234);
    EXPECT_TRUE(driver.item("dataChange", [](Json const& item) {
        return item["monitoredItem"] == 7 && item["value"].dump().find("1234") != std::string::npos;
    }));
    server.triggerEvent(300, "boiler pressure");
    EXPECT_TRUE(driver.item("event", [](Json const& item) {
        return item["monitoredItem"] == 8 && item["fields"].dump().find("boiler pressure") != std::string::npos;
    }));

    driver.send(command(10, "startPerformance",
                        {{"nodeIds", {"ns=1;i=50001"}},
                         {"readsPerRequest", 5},
                         {"clients", 2},
                         {"outstandingPerClient", 4},
                         {"durationSeconds", 0}}));
    good(10);
    bool completed = false;
    for (std::uint64_t handle = 100; handle < 200 && !completed; ++handle) {
        driver.send(operation(handle, {{"operation", "GetPerformanceStatistics"}}));
        Json const statistics = good(handle)["result"];
        completed = statistics.is_object() && statistics.value("completed", 0) > 0;
        if (!completed) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(completed);
    driver.send(R"({"kind":"command","payload":{"handle":9,"command":"stopPerformance","params":{}}})");
    EXPECT_EQ(driver.answer(9),
              R"({"kind":"commandResult","payload":{"handle":9,"statusCode":0,"statusCodeName":"Good"}})");

    finish(11);
    // Log entries reach the output as the page's log notifications.
    EXPECT_TRUE(driver.item(
        "log", [](Json const& item) { return item.contains("message"); }, 0ms));
}

TEST_F(HeadlessDriverTest, RunsASessionAgainstNodeOpcua) {
    xq::test::NodeOpcuaServer peer;
    ASSERT_FALSE(peer.url().empty()) << peer.failure();
    connect(peer.url());

    driver.send(operation(3, browseObjects()));
    EXPECT_NE(good(3)["result"].dump().find("Server"), std::string::npos);
    driver.send(operation(4, {{"operation", "ReadTypedValue"}, {"nodeId", "ns=1;i=50001"}}));
    Json const typed = good(4)["result"];
    EXPECT_EQ(typed.value("dataTypeId", ""), "ns=0;i=6");
    EXPECT_NE(typed.value("valueJson", "").find(R"("UaType":6,"Value":7)"), std::string::npos) << typed.dump();

    driver.send(operation(5, createSubscription()));
    good(5);
    driver.send(operation(6, monitorVariable(7)));
    good(6);
    driver.send(operation(7, writeVariable(4321)));
    good(7);
    EXPECT_TRUE(driver.item("dataChange", [](Json const& item) {
        return item["monitoredItem"] == 7 && item["value"].dump().find("4321") != std::string::npos;
    }));
    driver.send(operation(8, readVariable()));
    EXPECT_NE(good(8)["result"].dump().find("4321"), std::string::npos);

    finish(9);
}

// The simulation commands reach a simulation server whose child is the driver itself.
TEST_F(HeadlessDriverTest, StartsAndStopsTheSimulationServer) {
    std::uint16_t const port = xq::test::freePort();
    driver.send(command(20, "startSimulationServer", {{"port", port}, {"allowRemote", false}, {"speed", 1}}));
    good(20);
    ASSERT_TRUE(driver.item(
        "simulationState", [](Json const& item) { return item["status"] == "running"; }, 60s));
    connect("opc.tcp://127.0.0.1:" + std::to_string(port));
    driver.send(operation(3, readVariable()));  // no such node there: answered all the same
    EXPECT_TRUE(driver.answer(3));
    driver.send(operation(4, browseObjects()));
    EXPECT_NE(good(4)["result"].dump().find("Server"), std::string::npos);
    driver.send(command(21, "stopSimulationServer"));
    good(21);
    EXPECT_TRUE(driver.item("simulationState", [](Json const& item) { return item["status"] == "stopped"; }));
    finish(22);
}

// What the bridge cannot use is dropped without an answer, what it can use but not decode is
// answered BadDecodingError without "result", and the driver keeps going after either.
TEST_F(HeadlessDriverTest, AnswersOrDropsMalformedLinesAndKeepsRunning) {
    std::string const padding(1'100'000, 'x');
    struct Case {
        std::string line;
        std::uint64_t handle;               // the handle the line carries, 0 for none
        std::optional<std::string> answer;  // the exact answer, none when dropped
    };
    std::vector<Case> const cases = {
        {"this is not JSON", 0, std::nullopt},
        {"", 0, std::nullopt},
        {R"({"kind":"Command","payload":{"handle":20,"command":"stopPerformance","params":{}}})", 20, std::nullopt},
        {R"({"kind":"command","payload":[{"handle":21,"command":"stopPerformance"}]})", 21, std::nullopt},
        {R"({"kind":"command","payload":{"command":"stopPerformance","params":{}}})", 0, std::nullopt},
        {R"({"kind":"command","payload":{"handle":5.5,"command":"stopPerformance","params":{}}})", 5, std::nullopt},
        {R"({"kind":"command","payload":{"handle":-22,"command":"stopPerformance","params":{}}})", 22, std::nullopt},
        {R"({"kind":"operations","payload":[{"operation":"GetApplicationSettings"}]})", 0, std::nullopt},
        {R"({"kind":"operations","payload":[{"handle":23,"operation":"NoSuchOperation"}]})", 23,
         R"({"kind":"result","payload":{"handle":23,"serviceResult":)" + kBadDecodingError + "}}"},
        {R"({"kind":"operations","payload":[{"handle":24,"operation":"Read"}]})", 24,
         R"({"kind":"result","payload":{"handle":24,"serviceResult":)" + kBadDecodingError + "}}"},
        {R"({"kind":"command","payload":{"handle":25,"command":"startPerformance","params":{}}})", 25,
         R"({"kind":"commandResult","payload":{"handle":25,"statusCode":)" + kBadInvalidArgument +
             R"(,"statusCodeName":"BadInvalidArgument"}})"},
        {R"({"kind":"command","payload":{"handle":26,"command":"noSuchCommand","params":{}}})", 26,
         R"({"kind":"commandResult","payload":{"handle":26,"statusCode":)" + kBadNotSupported +
             R"(,"statusCodeName":"BadNotSupported"}})"},
        // Over 1 MiB: only a batch of value-encoding conversions passes the intake.
        {R"({"kind":"operations","payload":[{"handle":27,"operation":"GetApplicationSettings","pad":")" + padding +
             R"("}]})",
         27, std::nullopt},
        {R"({"kind":"operations","payload":[{"handle":28,"operation":"ConvertValueEncoding","pad":")" + padding +
             R"("}]})",
         28, R"({"kind":"result","payload":{"handle":28,"serviceResult":)" + kBadDecodingError + "}}"},
        // Over 32 MiB: dropped before it is read.
        {R"({"kind":"operations","payload":[{"handle":29,"operation":"ConvertValueEncoding","pad":")" +
             std::string(33'554'432, 'y') + R"("}]})",
         29, std::nullopt},
    };
    for (auto const& row : cases) driver.send(row.line);
    // A valid command after all of them is answered, and answers are in order: once it is
    // there, every answer to the lines before it has been written.
    driver.send(R"({"kind":"command","payload":{"handle":9,"command":"stopPerformance","params":{}}})");
    EXPECT_EQ(driver.answer(9),
              R"({"kind":"commandResult","payload":{"handle":9,"statusCode":0,"statusCodeName":"Good"}})");
    driver.send(operation(30, {{"operation", "GetApplicationSettings"}}));
    good(30);

    std::map<std::uint64_t, int> const counts = driver.answerCounts();
    for (auto const& row : cases) {
        if (row.answer) {
            EXPECT_EQ(driver.answer(row.handle, 0ms), row.answer) << row.line.substr(0, 100);
        } else if (row.handle != 0) {
            EXPECT_EQ(counts.count(row.handle), 0u) << row.line.substr(0, 100);
        }
    }
    EXPECT_EQ(counts.count(5), 0u);  // 5.5 is never read as 5

    driver.closeInput();
    EXPECT_EQ(driver.exitStatus(5s), std::optional<int>(0));
}

// The end of input closes the session as closing the main window does: what is still pending
// then is never answered, and the program ends at once.
TEST_F(HeadlessDriverTest, EndOfInputDropsWhatIsStillPending) {
    // A server that never answers: the connection is still being made when the input ends,
    // however long the driver takes to see the end, and the read waits for it.
    xq::test::SilentListener server;
    Json const form = {{"endpointUrl", server.url()},
                       {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
    driver.send(command(1, "setClientConfiguration", {{"jsonConfig", form.dump()}}));
    good(1);
    driver.send(command(2, "connect"));
    driver.send(operation(3, readVariable()));
    driver.closeInput();
    EXPECT_EQ(driver.exitStatus(5s), std::optional<int>(0));
    ASSERT_TRUE(driver.outputEnded(1s));
    EXPECT_EQ(driver.answerCounts(), (std::map<std::uint64_t, int>{{1, 1}}));
}

// A reader that stops taking the output holds up nothing: the session goes on with the next
// line while more answers wait than a pipe holds, and once the reader is back every answer
// arrives whole, once, in order.
TEST_F(HeadlessDriverTest, AReaderThatStopsReadingHoldsUpNeitherTheLoopNorTheAnswers) {
    constexpr std::uint64_t kAnswers = 4000;  // about 270 KB of answers
    Json batch = Json::array();
    for (std::uint64_t handle = 1; handle <= kAnswers; ++handle)
        batch.push_back({{"handle", handle}, {"operation", "NoSuchOperation"}});
    driver.pauseReading();
    driver.send(Json{{"kind", "operations"}, {"payload", batch}}.dump());
    driver.send(command(kAnswers + 1, "setApplicationSettings", {{"settings", {{"historyLimit", 5}}}}));
    std::filesystem::path const settings = std::filesystem::path(folder.path()) / "settings.json";
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(settings) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(settings)) << "the line after the answers was not taken";
    driver.resumeReading();
    ASSERT_TRUE(driver.answer(kAnswers + 1));

    std::uint64_t expected = 1;
    for (auto const& text : driver.lines()) {
        Json const line = Json::parse(text, nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << text.substr(0, 100);
        if (!test::HeadlessProcess::isAnswer(line)) continue;
        EXPECT_EQ(line["payload"]["handle"], expected) << "in order";
        ++expected;
    }
    EXPECT_EQ(expected, kAnswers + 2);
    driver.closeInput();
    EXPECT_EQ(driver.exitStatus(5s), std::optional<int>(0));
}

// SIGINT and SIGTERM close a connected session as the end of input does.
TEST(HeadlessDriverSignalTest, EndsCleanlyOnSigintAndSigterm) {
    test::MonitoringTestServer server;
    for (int const number : {SIGINT, SIGTERM}) {
        TempFolder folder;
        HeadlessProcess driver(folder.path());
        Json const form = {{"endpointUrl", server.url()},
                           {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
        driver.send(command(1, "setClientConfiguration", {{"jsonConfig", form.dump()}}));
        driver.send(command(2, "connect"));
        ASSERT_TRUE(driver.answer(2)) << number;
        EXPECT_EQ(payloadOf(driver.answer(2))["statusCode"], 0) << number;
        driver.signal(number);
        EXPECT_EQ(driver.exitStatus(8s), std::optional<int>(0)) << number;
        EXPECT_TRUE(driver.outputEnded(1s)) << number;
    }
}

}  // namespace
}  // namespace xq::torvan
