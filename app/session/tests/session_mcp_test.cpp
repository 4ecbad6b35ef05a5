// The MCP host inside the workbench session: started, reported and stopped by the session's
// commands, its tool calls run as the session's own operations against the stack's server on
// 127.0.0.1, and the session's connection and monitoring events reach the agents' monitors.
// Agents are the official MCP TypeScript SDK client and a small HTTP client; they block, so
// they run on threads of their own while the test thread drives the GLib loop as the window
// does (tasks, client sources, and the bridge pump's iterate()).
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <open62541/types.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "free_port.hpp"
#include "mcp-monitoring/tests/monitoring_harness.hpp"
#include "monitoring/tests/monitoring_test_server.hpp"
#include "session/tests/session_harness.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string const kNodeModules = std::string(XQ_SOURCE_DIR) + "/test-peers/node_modules";
std::string const kAgentScript = std::string(XQ_AREA_TEST_DIR) + "/peers/session_agent.mjs";
constexpr char kValueNode[] = "ns=1;i=50001";

std::string runCommand(std::string const& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    pclose(pipe);
    return out;
}

// Reads everywhere; writes only to the String variable, so the Int32 one is refused.
McpSettings agentSettings(std::int32_t port, bool requireToken) {
    McpSettings settings;
    settings.port = port;
    settings.requireToken = requireToken;
    settings.access.write = McpAccessRule{McpAccessRule::Whitelist, {{"ns=1;i=50002", false}}};
    return settings;
}

class SessionMcpTest : public torvan::testing::SessionHarness {
protected:
    // The loop runs as the window's does: the bridge pump's iterate() on every pass ends each
    // turn's notification batch.
    SessionMcpTest() { iterateSession = true; }
    ~SessionMcpTest() override { endSession(); }

    // Runs a blocking agent call on a thread of its own while the loop answers its operations.
    template <class F>
    auto asAgent(F call) -> decltype(call()) {
        auto pending = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(pumpUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }, 60000));
        return pending.get();
    }

    void connect() { SessionHarness::connect(server->url()); }

    // The MCP items the session delivered, of one "type".
    std::vector<Json> mcpItems(std::string const& type) const {
        std::vector<Json> found;
        for (auto const& notification : notifications)
            if (auto const* item = std::get_if<McpNotification>(&notification))
                if (Json message = item->message(); message["type"] == type) found.push_back(std::move(message));
        return found;
    }
    // The "mcpState" that a "getMcpState" publishes now.
    Json currentState() {
        std::size_t const before = mcpItems("mcpState").size();
        EXPECT_EQ(command(CommandKind::GetMcpState), UA_STATUSCODE_GOOD);
        pumpUntil([&] { return mcpItems("mcpState").size() > before; });
        std::vector<Json> const states = mcpItems("mcpState");
        return states.size() > before ? states.back() : Json();
    }

    Json readLog(testing::McpTestClient& agent) {
        return asAgent([&] { return agent.readLog(); });
    }

    std::optional<test::MonitoringTestServer> server{std::in_place};
};

TEST_F(SessionMcpTest, AgentsWorkThroughTheSessionAndRefusedWritesNeverReachTheServer) {
    ASSERT_EQ(access((kNodeModules + "/@modelcontextprotocol/sdk/package.json").c_str(), R_OK), 0)
        << "run scripts/setup.sh to install the test peers";
    // Every access record reaches the page in one message with the state that counts it.
    int recordBatches = 0;
    observe = [&](Delivery const& delivery) {
        auto const* batch = std::get_if<NotificationBatch>(&delivery);
        if (batch == nullptr) return;
        bool records = false;
        for (auto const& notification : batch->notifications)
            if (auto const* item = std::get_if<McpNotification>(&notification))
                records = records || item->message()["type"] == "mcpAccess";
        if (!records) return;
        ++recordBatches;
        auto const* last = std::get_if<McpNotification>(&batch->notifications.back());
        EXPECT_TRUE(last != nullptr && last->message()["type"] == "mcpState") << "a batch of records ends with the state";
    };
    connect();
    server->writeInt32(4711);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_EQ(command(StartMcpCommand{agentSettings(port, true)}), UA_STATUSCODE_GOOD);

    // The settings are stored and published before the host reports itself running.
    Json const saved = Json::parse(session->applicationSettingsJson());
    EXPECT_EQ(saved["mcp"]["port"], port) << saved.dump();
    EXPECT_EQ(saved["mcp"]["access"]["write"]["mode"], "whitelist") << saved.dump();
    ASSERT_TRUE(pumpUntil([&] { return !mcpItems("mcpState").empty(); }));
    Json const started = mcpItems("mcpState").back();
    EXPECT_EQ(started["running"], true) << started.dump();
    EXPECT_EQ(started["port"], port);
    std::string const token = started["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(command(StartMcpCommand{agentSettings(port, true)}), UA_STATUSCODE_BADINVALIDSTATE);

    std::string const out = asAgent([&] {
        return runCommand("MCP_NODE_MODULES='" + kNodeModules + "' node '" + kAgentScript +
                          "' http://127.0.0.1:" + std::to_string(port) + "/mcp " + token);
    });
    EXPECT_EQ(out, "OK\n");

    // One access record per node tool call, in call order; the refused write is recorded as such.
    std::vector<std::string> const expected = {"read_node:ok", "write_node:denied", "read_node:ok"};
    pumpUntil([&] { return mcpItems("mcpAccess").size() >= expected.size(); });
    std::vector<std::string> outcomes;
    for (Json const& entry : mcpItems("mcpAccess")) {
        EXPECT_EQ(entry["nodeId"], kValueNode) << entry.dump();
        outcomes.push_back(entry["tool"].get<std::string>() + ":" + entry["outcome"].get<std::string>());
    }
    EXPECT_EQ(outcomes, expected);
    EXPECT_GE(recordBatches, 1);
    // The server still holds its value: the refused write never left the session.
    OperationResult const value = run({{"operation", "Read"},
                                       {"maxAge", 0},
                                       {"timestampsToReturn", 3},
                                       {"nodeToRead", {{"nodeId", kValueNode}, {"attributeId", 13}}}});
    EXPECT_NE(value.resultJson().dump().find("4711"), std::string::npos) << value.resultJson().dump();

    Json const state = currentState();
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["requests"], 3) << state.dump();
    EXPECT_EQ(state["failures"], 1);
    // The agent ended its MCP session: its monitored item went with it.
    EXPECT_EQ(state["uaMonitoredItems"], 0) << state.dump();
    ASSERT_TRUE(pumpUntil([&] { return !mcpItems("mcpHistory").empty(); }));
    EXPECT_EQ(mcpItems("mcpHistory").back()["entries"].size(), 3u);

    ASSERT_EQ(command(CommandKind::StopMcpServer), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(pumpUntil([&] { return mcpItems("mcpState").back()["running"] == false; }));
    EXPECT_EQ(mcpItems("mcpState").back()["token"], "");
    // Stopped: the stored settings as the state, then the last run's history.
    std::size_t const histories = mcpItems("mcpHistory").size();
    Json const stopped = currentState();
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["port"], port);
    EXPECT_EQ(stopped["requests"], 0);
    ASSERT_TRUE(pumpUntil([&] { return mcpItems("mcpHistory").size() > histories; }));
    EXPECT_EQ(mcpItems("mcpHistory").back()["entries"].size(), 3u);
    observe = nullptr;
}

TEST_F(SessionMcpTest, StartsThatCannotHappenAreAnsweredWithTheirReasons) {
    EXPECT_EQ(command(StartMcpCommand{agentSettings(xq::test::freePort(), false)}), UA_STATUSCODE_BADNOTCONNECTED);
    connect();
    std::string const before = session->applicationSettingsJson();
    // A port the settings refuse is not stored and nothing starts.
    EXPECT_EQ(command(StartMcpCommand{agentSettings(80, false)}), UA_STATUSCODE_BADNOTWRITABLE);
    EXPECT_EQ(session->applicationSettingsJson(), before);

    // A port another listener holds: the settings are kept, the state says why.
    int const holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::int32_t const taken = ntohs(address.sin_port);
    EXPECT_EQ(command(StartMcpCommand{agentSettings(taken, false)}), UA_STATUSCODE_BADINTERNALERROR);
    close(holder);
    ASSERT_TRUE(pumpUntil([&] { return !mcpItems("mcpState").empty(); }));
    Json const failed = mcpItems("mcpState").back();
    EXPECT_EQ(failed["running"], false);
    EXPECT_EQ(failed["error"], "Could not listen on the selected IPv4 and IPv6 port") << failed.dump();
    EXPECT_EQ(Json::parse(session->applicationSettingsJson())["mcp"]["port"], taken);
    // A page that mounts again asks for the state and still learns why.
    EXPECT_EQ(currentState()["error"], "Could not listen on the selected IPv4 and IPv6 port");

    // The same host starts again once the port is free.
    EXPECT_EQ(command(StartMcpCommand{agentSettings(xq::test::freePort(), false)}), UA_STATUSCODE_GOOD);
    EXPECT_EQ(currentState()["running"], true);
}

TEST_F(SessionMcpTest, AgentMonitorsFollowTheSessionsConnection) {
    connect();
    std::uint16_t const port = xq::test::freePort();
    ASSERT_EQ(command(StartMcpCommand{agentSettings(port, false)}), UA_STATUSCODE_GOOD);
    auto agent = asAgent([&] { return std::make_unique<testing::McpTestClient>(port); });
    Json const created = asAgent([&] { return agent->tool("monitor_attribute", Json{{"nodeId", kValueNode}}); });
    ASSERT_FALSE(created["isError"].get<bool>()) << created.dump();
    std::string const monitorId = created["structuredContent"]["monitorId"];

    // Data changes of the agent's item reach its batches, never the page's notifications.
    server->writeInt32(2024);
    auto logHas = [&](std::string const& text) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (readLog(*agent).dump().find(text) != std::string::npos) return true;
            pumpUntil([] { return false; }, 50);
        }
        return false;
    };
    EXPECT_TRUE(logHas("2024")) << readLog(*agent).dump();
    // Events of the Server object likewise.
    Json const events = asAgent([&] { return agent->tool("monitor_events", Json{{"nodeId", "i=2253"}}); });
    ASSERT_FALSE(events["isError"].get<bool>()) << events.dump();
    server->triggerEvent(300, "boiler pressure");
    EXPECT_TRUE(logHas("boiler pressure")) << readLog(*agent).dump();
    for (auto const& notification : notifications) {
        EXPECT_FALSE(std::holds_alternative<DataChanged>(notification));
        EXPECT_FALSE(std::holds_alternative<EventsReceived>(notification));
    }
    Json const watching = currentState();
    EXPECT_EQ(watching["uaMonitoredItems"], 2) << watching.dump();

    // The server goes away: the session will reconnect, so the MCP server keeps running and
    // only its monitors are invalidated.
    server.reset();
    EXPECT_TRUE(logHas(R"("state":"invalidated")")) << readLog(*agent).dump();
    EXPECT_TRUE(logHas("uaDisconnected")) << readLog(*agent).dump();
    EXPECT_EQ(currentState()["running"], true);

    // The user's disconnect ends the MCP server with the connection.
    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    EXPECT_EQ(currentState()["running"], false);
}

TEST_F(SessionMcpTest, ShutdownFailsWaitingAgentCallsAndRunsNothingOfTheHostLater) {
    connect();
    std::uint16_t const port = xq::test::freePort();
    ASSERT_EQ(command(StartMcpCommand{agentSettings(port, false)}), UA_STATUSCODE_GOOD);
    pumpUntil([] { return false; }, 100);
    auto agent = asAgent([&] { return std::make_unique<testing::McpTestClient>(port); });
    // A monitor: stopping the host then also sends the deletion of its subscription.
    Json const created = asAgent([&] { return agent->tool("monitor_attribute", Json{{"nodeId", kValueNode}}); });
    ASSERT_FALSE(created["isError"].get<bool>()) << created.dump();
    pumpUntil([] { return false; }, 100);
    std::size_t const delivered = notifications.size();

    // The loop is not run: the call waits in the hand-over when the window closes. It is there
    // once it has posted its operation to the loop. The host's monitoring ticker posts its state
    // once a second: its thread is learnt first, so that only another thread's post counts.
    std::size_t const quiet = postCount();
    xq::test::eventually([&] { return postCount() > quiet; }, 2500ms);
    std::vector<std::thread::id> const ticker = postersSince(quiet);
    std::size_t const postedBefore = postCount();
    auto call = std::async(std::launch::async, [&]() -> std::string {
        try {
            return agent->tool("read_node", Json{{"nodeId", kValueNode}}).dump();
        } catch (std::exception const& failed) {
            return failed.what();
        }
    });
    ASSERT_TRUE(xq::test::eventually(
        [&] {
            for (std::thread::id const poster : postersSince(postedBefore))
                if (std::find(ticker.begin(), ticker.end(), poster) == ticker.end()) return true;
            return false;
        },
        20s))
        << "the call never reached the hand-over";
    session->shutdown();
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready) << "the call waited past the shutdown";
    EXPECT_EQ(call.get().find(R"("isError":false)"), std::string::npos);

    // The hand-over and the host's notifications posted meanwhile find the session gone. The
    // call has returned, so they are all queued; a task queued after them runs after them.
    session.reset();
    bool drained = false;
    xq::test::postToGlib(pump.context())([&] { drained = true; });
    ASSERT_TRUE(xq::test::iterateGlibUntil([&] { return drained; }, 10000, pump.context()));
    EXPECT_EQ(notifications.size(), delivered);
}

}  // namespace
}  // namespace xq::torvan
