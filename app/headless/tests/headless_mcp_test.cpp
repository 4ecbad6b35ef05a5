// The MCP server end to end: xq-torvan-headless runs as a child, connected to the MCP tests'
// plant server in this process, and starts its MCP server by the page's commands; real MCP
// clients (a raw Python client, the official TypeScript SDK client and Python monitoring
// agents) then work against it over HTTP, while the plant server's own log and monitored-item
// count show what reached it, and the driver's output shows what the page is told.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <open62541/types.h>

#include "child_process.hpp"
#include "free_port.hpp"
#include "mcp-host/tests/host_fixture.hpp"
#include "mcp-monitoring/tests/monitoring_harness.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::HeadlessProcess;
using test::TempFolder;

std::string const kHostPeers = std::string(XQ_SOURCE_DIR) + "/app/mcp-host/tests/peers";
std::string const kOwnPeers = std::string(XQ_SOURCE_DIR) + "/app/headless/tests/peers";
std::string const kNodeModules = std::string(XQ_SOURCE_DIR) + "/test-peers/node_modules";

std::string command(std::uint64_t handle, std::string const& name, Json params = Json::object()) {
    return Json{{"kind", "command"}, {"payload", {{"handle", handle}, {"command", name}, {"params", params}}}}.dump();
}

Json rule(std::string const& mode, std::vector<std::string> const& nodes = {}) {
    Json listed = Json::array();
    for (auto const& node : nodes) listed.push_back({{"nodeId", node}, {"recursive", false}});
    return {{"mode", mode}, {"nodes", listed}};
}

// The page's "startMcpServer" params: reads everywhere, writes to Setpoint only, methods on
// Pump1's Start (not on Pump2, which shares the method) and on Motor's Fail and Estimate.
Json plantSettings(std::uint16_t port, bool requireToken = true) {
    return {{"port", port},
            {"access",
             {{"read", rule("everywhere")},
              {"write", rule("whitelist", {"ns=2;s=Setpoint"})},
              {"methods",
               rule("whitelist", {"ns=2;s=Pump1", "ns=2;s=Start", "ns=2;s=Motor", "ns=2;s=Fail", "ns=2;s=Estimate"})}}},
            {"allowRemote", false},
            {"requireToken", requireToken}};
}

std::vector<std::string> keysOf(Json const& object) {
    std::vector<std::string> keys;
    for (auto const& item : object.items()) keys.push_back(item.key());
    return keys;
}

bool contains(std::vector<std::string> const& list, std::string const& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// A client run to its end: what it printed, or why it did not finish.
std::string runClient(std::vector<std::string> argv, std::vector<std::string> const& environment = {}) {
    ChildProcess client(std::move(argv), environment);
    client.closeInput();
    if (client.exitStatus(60s) == std::nullopt) return "the client did not finish within 60 s";
    client.outputEnded(5s);
    std::string out;
    for (auto const& line : client.lines()) out += line + "\n";
    return out;
}

class HeadlessMcpTest : public ::testing::Test {
protected:
    HeadlessMcpTest() { std::filesystem::create_directories(folder.path() + "/pki"); }

    // The status of the answer to `handle`.
    std::optional<std::uint32_t> status(std::uint64_t handle) {
        std::optional<std::string> const line = driver.answer(handle);
        if (!line) return std::nullopt;
        return Json::parse(*line)["payload"]["statusCode"].get<std::uint32_t>();
    }

    void connect() {
        Json const form = {{"endpointUrl", server->url()},
                           {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
        driver.send(command(1, "setClientConfiguration", {{"jsonConfig", form.dump()}}));
        ASSERT_EQ(status(1), 0u);
        driver.send(command(2, "connect"));
        ASSERT_EQ(status(2), 0u);
    }

    // Starts the MCP server and returns the state that reports it running.
    Json start(Json const& settings) {
        std::size_t const from = driver.lineCount();
        std::uint64_t const handle = nextHandle++;
        driver.send(command(handle, "startMcpServer", settings));
        EXPECT_EQ(status(handle), 0u);
        std::optional<Json> const state = driver.item(
            "mcpState", [](Json const& item) { return item["running"] == true; }, 20s, from);
        EXPECT_TRUE(state) << "no running mcpState";
        return state.value_or(Json());
    }

    // The "mcpState" that "getMcpState" publishes now.
    Json currentState() {
        std::size_t const from = driver.lineCount();
        std::uint64_t const handle = nextHandle++;
        driver.send(command(handle, "getMcpState"));
        EXPECT_EQ(status(handle), 0u);
        return driver
            .item(
                "mcpState", [](Json const&) { return true; }, 20s, from)
            .value_or(Json());
    }

    // The current state once it satisfies `holds` (within 5 s), or the last one.
    Json stateEventually(std::function<bool(Json const&)> const& holds) {
        Json state = currentState();
        for (int attempt = 0; attempt < 100 && !holds(state); ++attempt) {
            std::this_thread::sleep_for(50ms);
            state = currentState();
        }
        return state;
    }

    // The end of input closes the session, a running MCP server with it, and the program ends
    // cleanly with every command answered once.
    void finish() {
        driver.closeInput();
        EXPECT_EQ(driver.exitStatus(5s), std::optional<int>(0));
        EXPECT_TRUE(driver.outputEnded(1s));
        for (auto const& [handle, count] : driver.answerCounts()) EXPECT_EQ(count, 1) << "handle " << handle;
    }

    // What reached the plant server since `before` entries.
    std::vector<std::string> logSince(std::size_t before) {
        std::vector<std::string> log = server->log();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.size())));
        return log;
    }

    std::optional<test::PlantServer> server{std::in_place};
    TempFolder folder;
    HeadlessProcess driver{folder.path()};
    std::uint64_t nextHandle = 10;
};

// Both real clients call every tool through the driver's session; the refused write and call
// never reach the server, and the page is told of every call with its outcome.
TEST_F(HeadlessMcpTest, RealClientsCallEveryToolAndRefusalsNeverReachTheServer) {
    ASSERT_EQ(access((kNodeModules + "/@modelcontextprotocol/sdk/package.json").c_str(), R_OK), 0)
        << "run scripts/setup.sh to install the test peers";
    connect();
    std::uint16_t const port = xq::test::freePort();
    Json const state = start(plantSettings(port));
    EXPECT_EQ(state["port"], port);
    EXPECT_EQ(state["requireToken"], true);
    EXPECT_EQ(state["access"]["write"], rule("whitelist", {"ns=2;s=Setpoint"}));
    std::string const token = state["token"];
    ASSERT_EQ(token.size(), 64u);
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";

    // The raw client also checks that a POST without the token, or with a wrong one, is
    // answered 401 with a Bearer challenge.
    std::size_t const before = server->log().size();
    EXPECT_EQ(runClient({"python3", kHostPeers + "/raw_client.py", url, token}), "OK\n");
    std::vector<std::string> log = logSince(before);
    EXPECT_TRUE(contains(log, "write ns=2;s=Setpoint"));
    EXPECT_TRUE(contains(log, "call ns=2;s=Pump1 ns=2;s=Start"));
    EXPECT_TRUE(contains(log, "call ns=2;s=Motor ns=2;s=Fail"));
    EXPECT_TRUE(contains(log, "call ns=2;s=Motor ns=2;s=Estimate"));
    EXPECT_FALSE(contains(log, "write ns=2;s=Temperature"));
    EXPECT_FALSE(contains(log, "call ns=2;s=Pump2 ns=2;s=Start"));

    std::size_t const beforeSdk = server->log().size();
    EXPECT_EQ(runClient({"node", kHostPeers + "/sdk_client.mjs", url, token}, {"MCP_NODE_MODULES=" + kNodeModules}),
              "OK\n");
    log = logSince(beforeSdk);
    EXPECT_EQ(log, (std::vector<std::string>{"write ns=2;s=Setpoint", "call ns=2;s=Pump1 ns=2;s=Start",
                                             "call ns=2;s=Motor ns=2;s=Fail"}));
    // The written value is on the server: the page reads it back.
    driver.send(Json{
        {"kind", "operations"},
        {"payload", Json::array({{{"handle", 9}, {"operation", "ReadTypedValue"}, {"nodeId", "ns=2;s=Setpoint"}}})}}
                    .dump());
    std::string const readBack = driver.answer(9).value_or("");
    EXPECT_NE(readBack.find(R"(\"Value\":7.25)"), std::string::npos) << readBack.substr(0, 300);

    // The page's MCP log: one record per tool call, in call order. Refusals carry no status; the
    // failing method carries the server's; the Uncertain one took effect and is no error.
    std::vector<std::string> const raw = {"get_access_policy  ok",
                                          "get_connection_info  ok",
                                          "browse_node ns=2;s=Plant ok",
                                          "resolve_node  ok",
                                          "read_nodes ns=2;s=Setpoint ok",
                                          "read_nodes ns=2;s=Missing error",
                                          "read_node ns=2;s=Setpoint ok",
                                          "write_node ns=2;s=Setpoint ok",
                                          "read_node ns=2;s=Setpoint ok",
                                          "write_node ns=2;s=Temperature denied",
                                          "read_method_signature ns=2;s=Start ok",
                                          "call_method ns=2;s=Start ok",
                                          "call_method ns=2;s=Start denied",
                                          "call_method ns=2;s=Fail error",
                                          "call_method ns=2;s=Estimate ok"};
    std::vector<std::string> const sdk = {"get_access_policy  ok",
                                          "get_connection_info  ok",
                                          "browse_node i=85 ok",
                                          "resolve_node  ok",
                                          "read_nodes ns=2;s=Temperature ok",
                                          "read_nodes i=2255 ok",
                                          "read_node ns=2;s=Temperature ok",
                                          "write_node ns=2;s=Setpoint ok",
                                          "write_node ns=2;s=Temperature denied",
                                          "read_method_signature ns=2;s=Start ok",
                                          "call_method ns=2;s=Start ok",
                                          "call_method ns=2;s=Start denied",
                                          "call_method ns=2;s=Fail error"};
    std::vector<std::string> expected = raw;
    expected.insert(expected.end(), sdk.begin(), sdk.end());
    // Records go to the page in turns of their own, shortly after the calls' answers: the
    // last one has arrived once every call's has.
    EXPECT_TRUE(driver.item(
        "mcpAccess", [&](Json const& item) { return item["id"] == expected.size(); }, 20s));
    Json const latest = currentState();
    std::vector<Json> const records = driver.items("mcpAccess");
    ASSERT_FALSE(records.empty());
    std::vector<std::string> outcomes;
    for (std::size_t index = 0; index < records.size(); ++index) {
        Json const& record = records[index];
        EXPECT_EQ(keysOf(record), (std::vector<std::string>{"type", "id", "timestamp", "tool", "nodeId", "outcome",
                                                            "durationMs", "statusCode"}))
            << record.dump();
        EXPECT_EQ(record["id"], index + 1);
        outcomes.push_back(record["tool"].get<std::string>() + " " + record["nodeId"].get<std::string>() + " " +
                           record["outcome"].get<std::string>());
    }
    EXPECT_EQ(outcomes, expected);
    for (Json const& record : records) {
        if (record["outcome"] == "denied") {
            EXPECT_EQ(record["statusCode"], 0) << record.dump();
        }
        if (record["outcome"] == "error" && record["tool"] == "call_method") {
            EXPECT_EQ(record["statusCode"], UA_STATUSCODE_BADINVALIDSTATE) << record.dump();
        }
    }
    EXPECT_EQ(latest["requests"], records.size()) << latest.dump();
    EXPECT_EQ(latest["failures"], 7) << latest.dump();  // the missing node, and per client two refusals and Fail
    // "getMcpState" also repeats the run's records as the history, byte for byte; the history
    // is the host's own notification and may arrive after the state and the command's answer.
    std::optional<Json> const history = driver.item(
        "mcpHistory", [&](Json const& item) { return item["entries"].size() == records.size(); }, 20s);
    ASSERT_TRUE(history);
    EXPECT_EQ((*history)["entries"], Json(records));
    EXPECT_EQ(latest["running"], true);

    // Stopping ends the service and forgets the token.
    std::uint64_t const stop = nextHandle++;
    std::size_t const from = driver.lineCount();
    driver.send(command(stop, "stopMcpServer"));
    EXPECT_EQ(status(stop), 0u);
    std::optional<Json> const stopped = driver.item(
        "mcpState", [](Json const& item) { return item["running"] == false; }, 20s, from);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["token"], "");
    EXPECT_EQ(runClient({"python3", kHostPeers + "/raw_client.py", url, token}).rfind("FAIL: ", 0), 0u);
    finish();
}

// Ports the settings refuse are answered at once and change nothing; a port that another
// listener holds fails the start with the reason in the state, and a free one starts.
TEST_F(HeadlessMcpTest, StartsThatCannotHappenAreAnsweredWithTheirReasons) {
    driver.send(command(5, "startMcpServer", plantSettings(xq::test::freePort())));
    EXPECT_EQ(status(5), UA_STATUSCODE_BADNOTCONNECTED);
    connect();

    // The page says "Choose a port between 1024 and 65535" before it sends such a port; the
    // session refuses it all the same.
    for (int const port : {1023, 65536}) {
        Json settings = plantSettings(0);
        settings["port"] = port;
        std::uint64_t const refused = nextHandle++;
        driver.send(command(refused, "startMcpServer", settings));
        EXPECT_EQ(status(refused), UA_STATUSCODE_BADINVALIDARGUMENT) << port;
    }
    EXPECT_TRUE(driver.items("mcpState").empty()) << "a refused start publishes no state";
    Json const untouched = currentState();
    EXPECT_EQ(untouched["running"], false);
    EXPECT_EQ(untouched["port"], 8765) << "the refused ports were not stored";

    int const holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::uint16_t const taken = ntohs(address.sin_port);
    std::size_t const from = driver.lineCount();
    std::uint64_t const handle = nextHandle++;
    driver.send(command(handle, "startMcpServer", plantSettings(taken)));
    EXPECT_EQ(status(handle), UA_STATUSCODE_BADINTERNALERROR);
    std::optional<Json> const failed = driver.item(
        "mcpState", [](Json const& item) { return item["error"] != ""; }, 20s, from);
    ::close(holder);
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["error"], "Could not listen on the selected IPv4 and IPv6 port");
    EXPECT_EQ((*failed)["running"], false);
    EXPECT_EQ((*failed)["token"], "");
    EXPECT_EQ((*failed)["port"], taken);

    Json const started = start(plantSettings(xq::test::freePort()));
    EXPECT_EQ(started["error"], "");
    finish();
}

// Two Python agents watch Setpoint through the driver: the revised settings, numbered
// batches, change notifications (with the batch only for the agent that declared the
// capability), the errors for unknown monitors, and the clean-up when they end their sessions.
TEST_F(HeadlessMcpTest, AgentsMonitorValuesAndTheirItemsGoWithTheirSessions) {
    connect();
    std::uint16_t const port = xq::test::freePort();
    Json const state = start(plantSettings(port));
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    ChildProcess agents({"python3", kOwnPeers + "/monitoring_agent.py", url, state["token"].get<std::string>()}, {});
    auto step = [&](std::string const& name) {
        std::optional<std::string> const line = agents.await(
            [&](Json const& line) { return line.value("step", "") == name || line.contains("fail"); }, 0, 30s);
        Json const parsed = line ? Json::parse(*line) : Json();
        EXPECT_EQ(parsed.value("step", ""), name) << (line ? *line : "no line") << "\n"
                                                  << [&] {
                                                         std::string all;
                                                         for (auto const& text : agents.lines()) all += text + "\n";
                                                         return all;
                                                     }();
        return parsed;
    };

    // The effective settings as the server revised them: 10 ms asked, its fastest given.
    Json const monitored = step("monitored");
    std::string const text = monitored.value("result", "");
    Json const result = Json::parse(text, nullptr, false);
    ASSERT_TRUE(result.is_object()) << text;
    std::string const monitorId = result["monitorId"];
    EXPECT_EQ(text, R"({"monitorId":")" + monitorId +
                        R"(","kind":"attribute","settings":{"nodeId":"ns=2;s=Setpoint",)"
                        R"("queueSize":1,"discardOldest":true,"monitoringMode":"Reporting","attributeId":13,)"
                        R"("samplingIntervalMs":50.0,"timestampsToReturn":"Both",)"
                        R"("dataChangeFilter":{"trigger":"StatusValue","deadbandType":"None","deadbandValue":0}}})");

    Json const batches = step("batches");
    EXPECT_GE(batches["sequences"].size(), 2u) << batches.dump();  // the initial value, then the write
    EXPECT_EQ(step("not_found")["error"].dump(),
              R"({"category":"not_found","message":"Monitor not found","operation":"update_monitoring",)"
              R"("monitorId":"mon_unknown"})");
    EXPECT_EQ(step("mixed")["error"]["message"], "Change mode separately from parameters");
    EXPECT_EQ(step("absent")["result"], R"({"monitorId":"mon_unknown","removed":false})");
    EXPECT_EQ(step("foreign")["result"], R"({"monitorId":")" + monitorId + R"(","removed":false})");
    step("ready");
    EXPECT_EQ(server->monitoredItems(), 2u);
    EXPECT_EQ(stateEventually([](Json const& state) { return state["uaMonitoredItems"] == 2; })["uaMonitoredItems"], 2);
    EXPECT_TRUE(contains(server->log(), "write ns=2;s=Setpoint"));
    EXPECT_TRUE(driver.items("dataChange").empty()) << "the agents' values reached the page";

    // Ending the MCP sessions removes their items from the server within about a second.
    agents.send("delete");
    step("deleted");
    auto const deadline = std::chrono::steady_clock::now() + 1s;
    while (server->monitoredItems() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->monitoredItems(), 0u);
    EXPECT_EQ(agents.exitStatus(5s), std::optional<int>(0));
    // The host's own count follows once the deletions are answered.
    Json const after = stateEventually([](Json const& state) { return state["uaMonitoredItems"] == 0; });
    EXPECT_EQ(after["uaMonitoredItems"], 0) << after.dump();
    EXPECT_EQ(after["monitoringSessions"], 0) << after.dump();
    finish();
}

// The server goes away while an agent watches: the session will reconnect, so the MCP server
// keeps running and only the agent's monitors are invalidated; the user's disconnect then
// ends the MCP server with the connection.
TEST_F(HeadlessMcpTest, ALostServerInvalidatesTheAgentsMonitors) {
    connect();
    std::uint16_t const port = xq::test::freePort();
    start(plantSettings(port, false));
    testing::McpTestClient agent(port);
    Json const created = agent.tool("monitor_attribute", Json{{"nodeId", "ns=2;s=Setpoint"}});
    ASSERT_FALSE(created["isError"].get<bool>()) << created.dump();
    auto logHas = [&](std::string const& text) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (agent.readLog().dump().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    EXPECT_TRUE(logHas("21.5")) << agent.readLog().dump();

    server.reset();
    EXPECT_TRUE(logHas(R"("state":"invalidated","reason":"uaDisconnected")")) << agent.readLog().dump();
    EXPECT_EQ(currentState()["running"], true);
    Json const reading = agent.tool("read_node", Json{{"nodeId", "ns=2;s=Setpoint"}});
    EXPECT_TRUE(reading["isError"].get<bool>()) << reading.dump();

    std::size_t const from = driver.lineCount();
    driver.send(command(3, "disconnect"));
    EXPECT_EQ(status(3), 0u);
    std::optional<Json> const stopped = driver.item(
        "mcpState", [](Json const& item) { return item["running"] == false; }, 20s, from);
    EXPECT_TRUE(stopped);
    finish();
}

}  // namespace
}  // namespace xq::torvan
