// The MCP host end to end: real MCP clients (a raw Python client and the official TypeScript
// SDK) over HTTP, the host, the hand-over to a main thread, and the SDK client against an
// in-process OPC UA server whose own log shows what reached it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <xq/types/status_code.hpp>

#include "eventually.hpp"
#include "free_port.hpp"
#include "host_fixture.hpp"
#include "mcp-host/mcp_host.hpp"
#include "mcp-monitoring/tests/monitoring_harness.hpp"
#include "mcp-monitoring/tool_error.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string const kPeers = std::string(XQ_AREA_TEST_DIR) + "/peers";
std::string const kNodeModules = std::string(XQ_SOURCE_DIR) + "/test-peers/node_modules";

std::string runCommand(std::string const& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    pclose(pipe);
    return out;
}

McpAccessRule whitelist(std::vector<std::string> const& ids) {
    McpAccessRule rule{McpAccessRule::Whitelist, {}};
    for (std::string const& id : ids) rule.nodes.push_back({id, false});
    return rule;
}

// Writes are allowed on Setpoint only; methods on the Start method of Pump1 (not Pump2, which
// shares it) and on Motor's methods.
McpAccessPolicy plantPolicy() {
    McpAccessPolicy policy;
    policy.write = whitelist({"ns=2;s=Setpoint"});
    policy.methods = whitelist({"ns=2;s=Pump1", "ns=2;s=Start", "ns=2;s=Motor", "ns=2;s=Fail", "ns=2;s=Estimate"});
    return policy;
}

// The main thread of every host in this process. The suite's one client checks that it is
// always used from the same thread, and a fresh thread per host gets the id of the last one only
// when the system happens to reuse it.
test::MainThread& sharedMain() {
    static test::MainThread* const thread = new test::MainThread();  // lives until the process ends
    return *thread;
}

// A host on the main thread, its notifications collected. With `heldTimers` the host's delayed
// tasks wait in `timers` until the test runs them (runTimers), as a timer that has not fired.
class HostRig {
public:
    explicit HostRig(test::PlantOperations& operations, McpHostLimits limits = {}, bool heldTimers = false) {
        McpHost::PostDelayedCallback postDelayed;
        if (heldTimers) {
            postDelayed = [this](std::chrono::milliseconds delay, McpHost::Task task) {
                std::lock_guard lock(mutex);
                timers.push_back({delay, std::move(task)});
            };
        }
        main.run([&] {
            host.emplace(
                [this](McpHost::Task task) {
                    ++posts;
                    main.post(std::move(task));
                },
                operations,
                [this](std::vector<std::string> texts) {
                    std::lock_guard lock(mutex);
                    messages.push_back(texts.size());
                    for (std::string& text : texts) notifications.push_back(std::move(text));
                },
                limits, std::move(postDelayed));
        });
    }
    // Fires every held timer on the main thread; how many there were.
    std::size_t runTimers() {
        std::vector<std::pair<std::chrono::milliseconds, McpHost::Task>> due;
        {
            std::lock_guard lock(mutex);
            due.swap(timers);
        }
        main.run([&] {
            for (auto& timer : due) timer.second();
        });
        return due.size();
    }
    std::size_t heldTimers() {
        std::lock_guard lock(mutex);
        return timers.size();
    }
    ~HostRig() {
        main.run([&] { host.reset(); });
    }

    bool start(std::int32_t port, McpAccessPolicy policy, bool allowRemote, bool requireToken) {
        bool started = false;
        main.run([&] { started = host->start(port, std::move(policy), allowRemote, requireToken); });
        main.run([] {});  // the state notification posted by start has been delivered
        return started;
    }
    void stop() {
        main.run([&] { host->stop(); });
        main.run([] {});
    }
    Json lastState() {
        main.run([] {});
        std::lock_guard lock(mutex);
        for (auto it = notifications.rbegin(); it != notifications.rend(); ++it) {
            Json parsed = Json::parse(*it);
            if (parsed["type"] == "mcpState") return parsed;
        }
        return nullptr;
    }
    std::vector<Json> ofType(std::string const& type) {
        main.run([] {});
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (std::string const& text : notifications) {
            Json parsed = Json::parse(text);
            if (parsed["type"] == type) out.push_back(std::move(parsed));
        }
        return out;
    }

    test::MainThread& main = sharedMain();
    std::optional<McpHost> host;
    std::mutex mutex;
    std::vector<std::string> notifications;
    // Tasks the host posted to the main thread.
    std::atomic<std::size_t> posts{0};
    // How many of the notifications each message to the page carried, in order.
    std::vector<std::size_t> messages;
    std::vector<std::pair<std::chrono::milliseconds, McpHost::Task>> timers;
};

class McpHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new test::PlantServer();
        operations = new test::PlantOperations(server->url());
    }
    static void TearDownTestSuite() {
        delete operations;
        delete server;
    }
    static test::PlantServer* server;
    static test::PlantOperations* operations;
};

test::PlantServer* McpHostTest::server = nullptr;
test::PlantOperations* McpHostTest::operations = nullptr;

bool logHas(std::vector<std::string> const& log, std::string const& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

TEST(McpRemoteUrls, UsableAddressesInTextOrderIPv4First) {
    auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool loopback = false) {
        return McpInterfaceAddress{AF_INET, {a, b, c, d}, true, loopback};
    };
    auto v6 = [](std::vector<std::uint8_t> bytes) {
        bytes.resize(16, 0);
        bytes[15] |= 1;
        return McpInterfaceAddress{AF_INET6, bytes, true, false};
    };
    McpInterfaceAddress down = v4(192, 168, 9, 9);
    down.up = false;
    std::vector<McpInterfaceAddress> const addresses = {v4(192, 168, 1, 5),     v4(192, 168, 1, 40),
                                                        v4(10, 0, 0, 2),        v4(169, 254, 3, 4),
                                                        v4(127, 0, 0, 1, true), v4(224, 0, 0, 1),
                                                        v4(0, 1, 2, 3),         down,
                                                        v6({0xFE, 0x80}),       v6({0x20, 0x01, 0x0d, 0xb8}),
                                                        v6({0xFD, 0x12}),       v4(10, 0, 0, 2)};
    EXPECT_EQ(mcpRemoteUrls(addresses, 8765),
              (std::vector<std::string>{"http://10.0.0.2:8765/mcp", "http://192.168.1.40:8765/mcp",
                                        "http://192.168.1.5:8765/mcp", "http://[2001:db8::1]:8765/mcp",
                                        "http://[fd12::1]:8765/mcp"}));
    EXPECT_TRUE(mcpRemoteUrls({}, 8765).empty());
}

TEST(McpStoppedState, StoredSettingsWithTheSevenStoppedMembers) {
    McpSettings settings;
    settings.port = 9001;
    settings.requireToken = true;
    Json const state = Json::parse(stoppedMcpStateJson(settings));
    Json const stored = Json::parse(settings.json());
    for (auto const& item : stored.items()) EXPECT_EQ(state[item.key()], item.value()) << item.key();
    EXPECT_EQ(state["type"], "mcpState");
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["token"], "");
    EXPECT_EQ(state["requests"], 0);
    EXPECT_EQ(state["failures"], 0);
    EXPECT_EQ(state["remoteUrls"], Json::array());
    EXPECT_EQ(state["error"], "");
    EXPECT_EQ(state.size(), stored.size() + 7);
}

TEST_F(McpHostTest, PortsOutsideTheRangeAreRefusedWithTheirReason) {
    HostRig rig(*operations);
    for (std::int32_t port : {1023, 65536, -1}) {
        EXPECT_FALSE(rig.start(port, plantPolicy(), false, false));
        Json const state = rig.lastState();
        EXPECT_EQ(state["error"], "Choose a port between 1024 and 65535");
        EXPECT_EQ(state["running"], false);
        EXPECT_EQ(state["port"], 8765);  // the previous port stays
        EXPECT_EQ(state.size(), 11u);
        EXPECT_EQ(state["access"]["read"]["mode"], "everywhere");
    }
}

TEST_F(McpHostTest, APortHeldByAnotherListenerFailsTheStartAndKeepsTheSettings) {
    int const holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    // The holder takes a port the system picks: a port found free first could be taken by
    // another test in between.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::uint16_t const port = ntohs(address.sin_port);

    HostRig rig(*operations);
    EXPECT_FALSE(rig.start(port, plantPolicy(), false, true));
    Json state = rig.lastState();
    EXPECT_EQ(state["error"], "Could not listen on the selected IPv4 and IPv6 port");
    EXPECT_EQ(state["token"], "");
    EXPECT_EQ(state["remoteUrls"], Json::array());
    EXPECT_EQ(state["port"], port);
    EXPECT_EQ(state["requireToken"], true);
    EXPECT_EQ(state["access"]["write"]["mode"], "whitelist");
    EXPECT_EQ(state["requests"], 0);
    close(holder);

    // A later start on the freed port clears the error and draws a fresh token each time.
    ASSERT_TRUE(rig.start(port, plantPolicy(), false, true));
    state = rig.lastState();
    EXPECT_EQ(state["error"], "");
    EXPECT_EQ(state["running"], true);
    std::string const first = state["token"];
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(rig.start(port, plantPolicy(), false, true));  // already running
    rig.stop();
    EXPECT_EQ(rig.lastState()["running"], false);
    EXPECT_EQ(rig.lastState()["token"], "");
    ASSERT_TRUE(rig.start(port, plantPolicy(), false, true));
    EXPECT_NE(rig.lastState()["token"], first);
}

TEST_F(McpHostTest, RemoteAccessAlwaysDrawsAToken) {
    HostRig rig(*operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, plantPolicy(), true, false));
    Json const state = rig.lastState();
    EXPECT_EQ(state["allowRemote"], true);
    // The state says what is enforced: a pane reading the setting would hide the only token
    // agents can use.
    EXPECT_EQ(state["requireToken"], true);
    EXPECT_EQ(state["token"].get<std::string>().size(), 64u);
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    // Without the token the request is refused, with it served.
    std::string const unauthorized = runCommand(
        "python3 -c \"import urllib.request,urllib.error\ntry:\n urllib.request.urlopen(urllib.request.Request('" +
        url +
        "',data=b'{}',headers={'Content-Type':'application/json'}))\nexcept urllib.error.HTTPError as e: "
        "print(e.code)\"");
    EXPECT_EQ(unauthorized, "401\n");
}

TEST_F(McpHostTest, RawPythonClientCallsEveryToolAndRefusedOperationsNeverReachTheServer) {
    HostRig rig(*operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, plantPolicy(), false, true));
    std::string const token = rig.lastState()["token"];
    std::size_t const before = server->log().size();
    std::string const out =
        runCommand("python3 '" + kPeers + "/raw_client.py' http://127.0.0.1:" + std::to_string(port) + "/mcp " + token);
    EXPECT_EQ(out, "OK\n");

    std::vector<std::string> log = server->log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(logHas(log, "write ns=2;s=Setpoint"));
    EXPECT_TRUE(logHas(log, "call ns=2;s=Pump1 ns=2;s=Start"));
    EXPECT_TRUE(logHas(log, "call ns=2;s=Motor ns=2;s=Fail"));
    EXPECT_FALSE(logHas(log, "write ns=2;s=Temperature"));
    EXPECT_FALSE(logHas(log, "call ns=2;s=Pump2 ns=2;s=Start"));

    // One record per call that reached execute, in order, the refusals marked as such.
    std::vector<Json> const records = rig.ofType("mcpAccess");
    ASSERT_FALSE(records.empty());
    std::vector<std::string> outcomes;
    for (Json const& record : records) {
        EXPECT_EQ(std::vector<std::string>(
                      {"type", "id", "timestamp", "tool", "nodeId", "outcome", "durationMs", "statusCode"}),
                  [&] {
                      std::vector<std::string> keys;
                      for (auto const& item : record.items()) keys.push_back(item.key());
                      return keys;
                  }());
        outcomes.push_back(record["tool"].get<std::string>() + ":" + record["outcome"].get<std::string>());
    }
    EXPECT_TRUE(std::count(outcomes.begin(), outcomes.end(), "write_node:denied") == 1);
    EXPECT_TRUE(std::count(outcomes.begin(), outcomes.end(), "call_method:denied") == 1);
    EXPECT_TRUE(std::count(outcomes.begin(), outcomes.end(), "call_method:error") == 1);
    auto const failed = std::find_if(records.begin(), records.end(), [](Json const& r) {
        return r["tool"] == "call_method" && r["outcome"] == "error";
    });
    EXPECT_EQ((*failed)["statusCode"], UA_STATUSCODE_BADINVALIDSTATE);
    Json const state = rig.lastState();
    EXPECT_EQ(state["requests"], records.size());
    EXPECT_EQ(state["failures"], 4);  // the missing node of read_nodes, two refusals, Fail
}

TEST_F(McpHostTest, TypeScriptSdkClientCallsEveryTool) {
    ASSERT_EQ(access((kNodeModules + "/@modelcontextprotocol/sdk/package.json").c_str(), R_OK), 0)
        << "run scripts/setup.sh to install the test peers";
    HostRig rig(*operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, plantPolicy(), false, true));
    std::string const token = rig.lastState()["token"];
    std::size_t const before = server->log().size();
    std::string const out = runCommand("MCP_NODE_MODULES='" + kNodeModules + "' node '" + kPeers +
                                       "/sdk_client.mjs' http://127.0.0.1:" + std::to_string(port) + "/mcp " + token);
    EXPECT_EQ(out, "OK\n");
    std::vector<std::string> log = server->log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(logHas(log, "call ns=2;s=Pump1 ns=2;s=Start"));
    EXPECT_FALSE(logHas(log, "write ns=2;s=Temperature"));
    EXPECT_FALSE(logHas(log, "call ns=2;s=Pump2 ns=2;s=Start"));
}

std::string const kRead = R"({"operation":"ReadTypedValue","nodeId":"ns=2;s=Temperature","attributeId":13})";

std::string categoryOf(std::future<std::string>& call) {
    try {
        call.get();
        return "answered";
    } catch (mcp_contract::ToolError const& failed) {
        return failed.error["category"];
    } catch (std::exception const& failed) {
        return failed.what();
    }
}

TEST_F(McpHostTest, HandOverIsBoundedInCountAndTime) {
    McpHostLimits limits;
    limits.maxPendingRequests = 2;
    // Long enough that both calls are still waiting when the third comes, however slowly the
    // machine lets them reach the operations.
    limits.handOverTimeout = 2s;
    HostRig rig(*operations, limits);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    McpHost& host = *rig.host;

    operations->stall = true;
    int const executedBefore = operations->executed;
    auto first = std::async(std::launch::async, [&] { return host.invokeBridge(kRead); });
    auto second = std::async(std::launch::async, [&] { return host.invokeBridge(kRead); });
    ASSERT_TRUE(xq::test::eventually([&] { return operations->executed >= executedBefore + 2; }, 20s))
        << "the calls never reached the stalled operations";
    auto third = std::async(std::launch::async, [&] { return host.invokeBridge(kRead); });
    EXPECT_EQ(categoryOf(third), "capacity");
    EXPECT_EQ(categoryOf(first), "timeout");
    EXPECT_EQ(categoryOf(second), "timeout");
    operations->stall = false;

    // Issued handles are known even after their time-out; 0 and unissued ones are not.
    rig.main.run([&] {
        EXPECT_TRUE(host.complete(1, {}));
        EXPECT_FALSE(host.complete(0, {}));
        EXPECT_FALSE(host.complete(1000000, {}));
    });
    // After the time-outs a call is accepted again and answered.
    EXPECT_NE(host.invokeBridge(kRead).find("\"serviceResult\":0"), std::string::npos);

    // Stopping fails the waiting calls at once.
    operations->stall = true;
    auto waiting =
        std::async(std::launch::async, [&] { return host.execute(kRead, "read_node", "ns=2;s=Temperature"); });
    ASSERT_TRUE(xq::test::eventually([&] { return operations->executed >= executedBefore + 4; }, 20s))
        << "the call never reached the stalled operations";
    rig.stop();
    EXPECT_EQ(categoryOf(waiting), "MCP server stopped");
    operations->stall = false;
    auto late = std::async(std::launch::async, [&] { return host.execute(kRead, "read_node", "ns=2;s=Temperature"); });
    EXPECT_EQ(categoryOf(late), "connection");
}

TEST_F(McpHostTest, HandOversQueuedWhileTheMainThreadIsBusyWakeItOnce) {
    HostRig rig(*operations);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.main.post([released] { released.wait(); });
    std::size_t const postsBefore = rig.posts;
    int const executedBefore = operations->executed;
    for (int i = 0; i < 8; ++i) rig.host->sendOperation(kRead);
    EXPECT_EQ(rig.posts - postsBefore, 1u) << "one turn takes every hand-over queued before it";
    release.set_value();
    ASSERT_TRUE(xq::test::eventually([&] { return operations->executed >= executedBefore + 8; }, 20s));
    // A hand-over after that turn posts the next one: it is answered, not left waiting.
    EXPECT_NE(rig.host->invokeBridge(kRead).find("\"serviceResult\":0"), std::string::npos);
    EXPECT_EQ(operations->executed, executedBefore + 9);
}

TEST_F(McpHostTest, AnsweredCallsReachThePageTogetherInTheTurnTheFirstAnswerArms) {
    McpHostLimits limits;
    limits.noticeDelay = 40ms;
    HostRig rig(*operations, limits, true);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    McpHost& host = *rig.host;
    auto read = [&] {
        return std::async(std::launch::async, [&] { return host.execute(kRead, "read_node", "ns=2;s=Temperature"); });
    };
    std::size_t const postsBefore = rig.posts;
    for (int i = 0; i < 5; ++i) {
        auto call = read();
        ASSERT_EQ(categoryOf(call), "answered");
    }
    // One hand-over per call and nothing else: the first answer armed one turn for every record.
    EXPECT_EQ(rig.posts - postsBefore, 5u);
    ASSERT_EQ(rig.heldTimers(), 1u);
    {
        std::lock_guard lock(rig.mutex);
        EXPECT_EQ(rig.timers.front().first, 40ms);
    }
    EXPECT_TRUE(rig.ofType("mcpAccess").empty()) << "a record went out before the armed turn";
    std::size_t const messagesBefore = rig.messages.size();
    EXPECT_EQ(rig.runTimers(), 1u);
    {
        std::lock_guard lock(rig.mutex);
        EXPECT_EQ(rig.messages.size(), messagesBefore + 1);
        EXPECT_EQ(rig.messages.back(), 6u) << "five records and the state that counts them";
    }
    EXPECT_EQ(rig.ofType("mcpAccess").size(), 5u);
    EXPECT_EQ(rig.lastState()["requests"], 5);

    // A call refused before any hand-over arms nothing: its record goes out in a turn of its own.
    auto denied = std::async(std::launch::async, [&] {
        return host.execute(R"({"operation":"Write","nodeId":"ns=2;s=Temperature"})", "write_node",
                            "ns=2;s=Temperature");
    });
    EXPECT_EQ(categoryOf(denied), "mcp_policy");
    EXPECT_EQ(rig.heldTimers(), 0u);
    EXPECT_EQ(rig.ofType("mcpAccess").size(), 6u);
    EXPECT_EQ(rig.lastState()["failures"], 1);

    // After the armed turn has run, the next answer arms the next one.
    auto again = read();
    ASSERT_EQ(categoryOf(again), "answered");
    EXPECT_EQ(rig.runTimers(), 1u);
    EXPECT_EQ(rig.ofType("mcpAccess").size(), 7u);
    rig.stop();
}

TEST_F(McpHostTest, PolicyOutcomesAreRecordedAndTheNamespaceTableStaysReadable) {
    HostRig rig(*operations);
    McpAccessPolicy policy;
    policy.read = McpAccessRule{McpAccessRule::Deny, {}};
    ASSERT_TRUE(rig.start(xq::test::freePort(), policy, false, false));
    McpHost& host = *rig.host;

    auto run = [&](std::string const& operation, std::string const& tool, std::string const& node) {
        auto call = std::async(std::launch::async, [&] { return host.execute(operation, tool, node); });
        return categoryOf(call);
    };
    EXPECT_EQ(run(R"({"operation":"ReadTypedValue","nodeId":"i=2255"})", "read_node", "i=2255"), "answered");
    EXPECT_EQ(
        run(R"({"operation":"ReadTypedValue","nodeId":"ns=0;i=2255","attributeId":13})", "read_node", "ns=0;i=2255"),
        "answered");
    EXPECT_EQ(run(R"({"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":3})", "read_node", "i=2255"),
              "mcp_policy");
    EXPECT_EQ(run(R"({"operation":"ReadTypedValue","nodeId":"ns=2;s=Missing"})", "read_node", "ns=2;s=Missing"),
              "mcp_policy");
    EXPECT_EQ(run(R"({"operation":"GetConnectionInfo"})", "get_connection_info", ""), "answered");

    std::vector<Json> const records = rig.ofType("mcpAccess");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0]["id"], 1);
    EXPECT_EQ(records[2]["outcome"], "denied");
    EXPECT_EQ(records[2]["statusCode"], 0);
    EXPECT_EQ(records[4]["outcome"], "ok");
    EXPECT_EQ(records[4]["nodeId"], "");
    Json const state = rig.lastState();
    EXPECT_EQ(state["requests"], 5);
    EXPECT_EQ(state["failures"], 2);
    // Records reach the page in turns; each turn ends with a state message that counts every
    // record delivered before it, so the pane never shows a record its counters leave out.
    {
        std::lock_guard lock(rig.mutex);
        std::size_t seen = 0;
        bool counted = true;
        for (std::string const& text : rig.notifications) {
            Json const message = Json::parse(text);
            if (message["type"] == "mcpAccess") {
                ++seen;
                EXPECT_EQ(message["id"], seen);
                counted = false;
            } else if (message["type"] == "mcpState") {
                EXPECT_GE(message["requests"].get<std::size_t>(), seen);
                counted = true;
            }
        }
        EXPECT_EQ(seen, 5u);
        EXPECT_TRUE(counted) << "the last record was not followed by a state message";
    }

    // The history repeats the records byte for byte and survives a stop.
    rig.stop();
    rig.main.run([&] { rig.host->publishHistory(); });
    std::vector<Json> const history = rig.ofType("mcpHistory");
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history[0]["entries"].size(), 5u);
    EXPECT_EQ(history[0]["entries"][2], records[2]);
}

TEST_F(McpHostTest, WhitelistWalksBrowseThroughTheHandOverWithinTheirLimits) {
    struct Case {
        std::string root;
        std::size_t maxLevels;
        std::string node;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"ns=2;s=Plant", 16, "ns=2;s=Motor", "answered"},
        {"ns=2;s=Plant", 16, "ns=2;s=Temperature", "mcp_policy"},  // beside Plant, not below
        {"i=85", 16, "ns=2;s=Motor", "answered"},                  // two levels up
        {"i=85", 1, "ns=2;s=Motor", "mcp_policy"},                 // the walk gives up first
    };
    for (Case const& c : cases) {
        McpHostLimits limits;
        limits.walk.maxLevels = c.maxLevels;
        HostRig rig(*operations, limits);
        McpAccessPolicy policy;
        policy.read = McpAccessRule{McpAccessRule::Whitelist, {{c.root, true}}};
        ASSERT_TRUE(rig.start(xq::test::freePort(), policy, false, false));
        std::string const operation = R"({"operation":"ReadTypedValue","nodeId":")" + c.node + R"(","attributeId":1})";
        auto call = std::async(std::launch::async, [&] { return rig.host->execute(operation, "read_node", c.node); });
        EXPECT_EQ(categoryOf(call), c.expected) << c.root << " " << c.maxLevels << " " << c.node;
    }
}

TEST_F(McpHostTest, CompletionsWithInvalidUtf8AreAnsweredWithReplacementCharacters) {
    HostRig rig(*operations);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    operations->stall = true;
    int const executedBefore = operations->executed;
    auto call = std::async(std::launch::async, [&] { return rig.host->invokeBridge(kRead); });
    ASSERT_TRUE(xq::test::eventually([&] { return operations->executed >= executedBefore + 1; }, 20s))
        << "the call never reached the stalled operations";
    operations->stall = false;
    rig.main.run([&] {
        EXPECT_TRUE(rig.host->complete(1, {UA_STATUSCODE_UNCERTAIN, Json{{"text", "bad \xff byte"}}}));
    });
    EXPECT_EQ(call.get(), "{\"serviceResult\":1073741824,\"result\":{\"text\":\"bad \xEF\xBF\xBD byte\"}}");
}

// A result the service wrote as text reaches the tool exactly as a JSON value would have.
TEST_F(McpHostTest, CompletionsWrittenAsTextAreAnsweredAsTheyAre) {
    HostRig rig(*operations);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    operations->stall = true;
    int const executedBefore = operations->executed;
    auto call = std::async(std::launch::async, [&] { return rig.host->invokeBridge(kRead); });
    ASSERT_TRUE(xq::test::eventually([&] { return operations->executed >= executedBefore + 1; }, 20s))
        << "the call never reached the stalled operations";
    operations->stall = false;
    std::string const text = R"({"valueJson":"{\"UaType\":6}","schemas":[{"id":"ns=0;i=6"}],"valueRank":-1})";
    rig.main.run([&] { EXPECT_TRUE(rig.host->complete(1, {0, nullptr, text})); });
    std::string const answer = call.get();
    EXPECT_EQ(answer, R"({"serviceResult":0,"result":)" + text + "}");
    EXPECT_EQ(answer, Json({{"serviceResult", 0}, {"result", Json::parse(text)}}).dump());
}

TEST_F(McpHostTest, HistoryKeepsTheLastThousandRecordsOfTheRun) {
    HostRig rig(*operations);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    for (int i = 0; i < 1001; ++i) rig.host->record("read_node", "i=85", true, 1, 0, false);
    rig.main.run([&] { rig.host->publishHistory(); });
    Json const entries = rig.ofType("mcpHistory").at(0)["entries"];
    ASSERT_EQ(entries.size(), 1000u);
    EXPECT_EQ(entries.front()["id"], 2);
    EXPECT_EQ(entries.back()["id"], 1001);

    // Past the first turn of the ring the records still come oldest first, none twice.
    for (int i = 0; i < 1344; ++i) rig.host->record("read_node", "i=85", true, 1, 0, false);
    rig.main.run([&] { rig.host->publishHistory(); });
    Json const later = rig.ofType("mcpHistory").back()["entries"];
    ASSERT_EQ(later.size(), 1000u);
    for (std::size_t i = 0; i < later.size(); ++i) ASSERT_EQ(later[i]["id"], 1346 + i) << "entry " << i;

    // A new run starts counting again with an empty history.
    rig.stop();
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    rig.host->record("read_node", "i=85", false, 0, UA_STATUSCODE_BADNODEIDUNKNOWN, false);
    EXPECT_EQ(rig.ofType("mcpAccess").back()["id"], 1);
    EXPECT_EQ(rig.ofType("mcpAccess").back()["outcome"], "error");
    EXPECT_EQ(rig.lastState()["failures"], 1);
}

// ---- Monitoring through the host ------------------------------------------------------------

// Reads allowed on Setpoint only, writes everywhere, methods by an empty whitelist: no rule
// denies, so every tool is offered.
McpAccessPolicy monitoringPolicy() {
    McpAccessPolicy policy;
    policy.read = whitelist({"ns=2;s=Setpoint"});
    policy.write.mode = McpAccessRule::Everywhere;
    policy.methods = whitelist({});
    return policy;
}

std::string goldenText(char const* file) {
    std::ifstream in(std::filesystem::path(XQ_AREA_TEST_DIR) / "golden" / file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> stateKeys(Json const& state) {
    std::vector<std::string> keys;
    for (auto const& item : state.items()) keys.push_back(item.key());
    return keys;
}

std::vector<std::string> const kElevenMembers = {"type",         "running",    "port",   "allowRemote",
                                                 "requireToken", "remoteUrls", "access", "token",
                                                 "requests",     "failures",   "error"};
std::vector<std::string> const kCounters = {"uaSubscriptions",   "uaMonitoredItems", "monitoringSessions",
                                            "monitoringStreams", "monitoringGaps",   "monitoringBatchesSent"};

// The session's monitoring hooks, pointed at the rig's host (and away again on destruction,
// as the operations outlive the rig).
class MonitoringHooks {
public:
    MonitoringHooks(HostRig& rig, test::PlantOperations& operations) : rig_(rig), operations_(operations) {
        rig.main.run([&] {
            operations.sample = [&rig](std::uint64_t handle, std::string const& text) {
                rig.host->monitoringSample(handle, text);
            };
            operations.flush = [&rig] { rig.host->flushMonitoring(); };
        });
    }
    ~MonitoringHooks() {
        rig_.main.run([&] {
            operations_.sample = nullptr;
            operations_.flush = nullptr;
        });
    }
    // Lets the client take in publish responses until `done` holds (at most 5 s).
    bool pumpUntil(std::function<bool()> const& done) {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            rig_.main.run([&] { operations_.pump(50); });
            if (done()) return true;
        }
        return false;
    }

private:
    HostRig& rig_;
    test::PlantOperations& operations_;
};

Json stateNow(HostRig& rig) {
    rig.main.run([&] { rig.host->publish(); });
    return rig.lastState();
}

TEST_F(McpHostTest, RecordsOfOneMainThreadTurnGoOutOnceEachBeforeOneStateThatCountsThem) {
    HostRig rig(*operations);
    ASSERT_TRUE(rig.start(xq::test::freePort(), plantPolicy(), false, false));
    std::size_t const before = rig.notifications.size();
    std::size_t const messagesBefore = rig.messages.size();
    // The main thread is held while eight workers record: what they post must reach the page as
    // every record once, and one state after them, all in one message.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.main.post([released] { released.wait(); });
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&rig, w] {
            for (int i = 0; i < 200; ++i)
                rig.host->record("read_node", "i=" + std::to_string(w), i % 5 != 0, 1, 0, false);
        });
    }
    for (auto& worker : workers) worker.join();
    release.set_value();
    rig.main.run([] {});

    // The monitoring ticker lets the host republish its state once a second, so on a slow run
    // messages of that state alone may come before and after the turn; one message carries
    // records, all of them. The notifications and the messages are taken at the same moment.
    std::vector<std::string> texts;
    std::vector<std::size_t> sizes;
    {
        std::lock_guard lock(rig.mutex);
        texts.assign(rig.notifications.begin() + static_cast<std::ptrdiff_t>(before), rig.notifications.end());
        sizes.assign(rig.messages.begin() + static_cast<std::ptrdiff_t>(messagesBefore), rig.messages.end());
    }
    std::vector<Json> delivered;
    std::size_t offset = 0;
    for (std::size_t size : sizes) {
        if (size == 1 && Json::parse(texts[offset])["type"] == "mcpState") {
            offset += 1;
            continue;
        }
        ASSERT_TRUE(delivered.empty()) << "the records went out in more than one message";
        for (std::size_t i = offset; i < offset + size; ++i) delivered.push_back(Json::parse(texts[i]));
        offset += size;
    }
    ASSERT_EQ(offset, texts.size());
    ASSERT_EQ(delivered.size(), 1601u) << "every record and one state, in one message";
    std::set<std::uint64_t> ids;
    for (std::size_t i = 0; i < 1600; ++i) {
        ASSERT_EQ(delivered[i]["type"], "mcpAccess");
        ids.insert(delivered[i]["id"].get<std::uint64_t>());
    }
    EXPECT_EQ(ids.size(), 1600u);
    EXPECT_EQ(*ids.rbegin(), 1600u);
    Json const& state = delivered.back();
    EXPECT_EQ(state["type"], "mcpState");
    EXPECT_EQ(stateKeys(state).size(), 17u);
    EXPECT_EQ(state["requests"], 1600);
    EXPECT_EQ(state["failures"], 320);
    EXPECT_EQ(state, stateNow(rig)) << "the coalesced state is the state as the host reports it";

    // Once the run has ended a record is counted and kept, and nothing goes out for it.
    rig.stop();
    std::size_t const stopped = rig.notifications.size();
    rig.host->record("read_node", "i=85", true, 1, 0, false);
    rig.main.run([] {});
    EXPECT_EQ(rig.notifications.size(), stopped);
    rig.main.run([&] { rig.host->publishHistory(); });
    EXPECT_EQ(rig.ofType("mcpHistory").back()["entries"].back()["id"], 1601);
}

TEST_F(McpHostTest, MonitorAttributeDeliversValueChangesThroughTheHost) {
    HostRig rig(*operations);
    MonitoringHooks hooks(rig, *operations);
    EXPECT_EQ(rig.lastState(), nullptr) << "a new host publishes nothing";
    rig.stop();
    EXPECT_EQ(stateKeys(rig.lastState()), kElevenMembers) << "no monitoring before the first start";

    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, monitoringPolicy(), false, false));
    std::vector<std::string> all = kElevenMembers;
    all.insert(all.end(), kCounters.begin(), kCounters.end());
    Json state = rig.lastState();
    EXPECT_EQ(stateKeys(state), all);
    for (std::string const& counter : kCounters) EXPECT_EQ(state[counter], 0) << counter;

    testing::McpTestClient client(port);
    // Host and monitoring tools together, exactly as listed for a policy that denies nothing.
    Json const tools = client.result("tools/list", Json::object()).at("tools");
    EXPECT_EQ(tools.dump(2) + "\n", goldenText("tools_list_everything_permitted.json"));
    Json const resources = client.result("resources/list", Json::object()).at("resources");
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]["uri"], "opcua://monitoring");

    Json const created = client.tool("monitor_attribute", Json{{"nodeId", "ns=2;s=Setpoint"}});
    ASSERT_FALSE(created["isError"].get<bool>()) << created.dump();
    std::string const monitorId = created["structuredContent"]["monitorId"];
    EXPECT_TRUE(created["structuredContent"]["settings"]["samplingIntervalMs"].is_number()) << created.dump();
    EXPECT_EQ(operations->monitoredItems(), 1u);
    // Outside the read whitelist: refused before anything reaches the server.
    Json const refused = client.tool("monitor_attribute", Json{{"nodeId", "ns=2;s=Temperature"}});
    EXPECT_TRUE(refused["isError"].get<bool>()) << refused.dump();
    EXPECT_EQ(operations->monitoredItems(), 1u);

    Json const written = client.tool(
        "write_node",
        Json{{"nodeId", "ns=2;s=Setpoint"}, {"dataTypeId", "i=11"}, {"valueJson", R"({"UaType":11,"Value":73.25})"}});
    ASSERT_FALSE(written["isError"].get<bool>()) << written.dump();
    auto sawValue = [&] {
        Json const log = client.readLog();
        for (Json const& batch : log.at("batches")) {
            for (Json const& update : batch.at("updates")) {
                if (update["type"] == "attribute" && update["monitorId"] == monitorId &&
                    update["dataValue"].dump().find("73.25") != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(hooks.pumpUntil(sawValue)) << client.readLog().dump();

    state = stateNow(rig);
    EXPECT_EQ(state["uaSubscriptions"], 1);
    EXPECT_EQ(state["uaMonitoredItems"], 1);
    EXPECT_EQ(state["monitoringSessions"], 1);

    // Closing the MCP session removes its items from the server.
    EXPECT_EQ(client.close(), 200);
    EXPECT_TRUE(hooks.pumpUntil([&] { return operations->monitoredItems() == 0; }));
    EXPECT_TRUE(hooks.pumpUntil([&] { return stateNow(rig)["uaMonitoredItems"] == 0; })) << stateNow(rig).dump();

    rig.stop();
    EXPECT_EQ(stateKeys(rig.lastState()), kElevenMembers) << "the stopped host has no monitoring";
    // The monitoring deletes its shared subscription as it stops; that send still runs.
    rig.main.run([] {});
}

TEST_F(McpHostTest, ALostConnectionInvalidatesTheAgentsMonitors) {
    HostRig rig(*operations);
    MonitoringHooks hooks(rig, *operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, monitoringPolicy(), false, false));
    testing::McpTestClient client(port);
    Json const created = client.tool("monitor_attribute", Json{{"nodeId", "ns=2;s=Setpoint"}});
    ASSERT_FALSE(created["isError"].get<bool>()) << created.dump();
    std::string const monitorId = created["structuredContent"]["monitorId"];

    bool forwarded = true;
    rig.main.run([&] {
        forwarded = rig.host->monitoringSample(1, "{}");
        // The session reconnected: its monitoring service starts empty, then tells the host.
        operations->clearMonitoring();
        rig.host->connectionLost("uaDisconnected");
    });
    EXPECT_FALSE(forwarded) << "a handle below 2^48 belongs to the UI";
    std::string const log = client.readLog().dump();
    EXPECT_NE(log.find("\"state\":\"invalidated\""), std::string::npos) << log;
    EXPECT_NE(log.find("uaDisconnected"), std::string::npos) << log;
    client.close();
    rig.stop();
}

TEST_F(McpHostTest, AQuietAgentLosesItsMonitorsAfterTheLease) {
    McpHostLimits limits;
    limits.monitoringTimeout = 1500ms;
    HostRig rig(*operations, limits);
    MonitoringHooks hooks(rig, *operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, monitoringPolicy(), false, false));
    testing::McpTestClient client(port);
    Json const created = client.tool("monitor_attribute", Json{{"nodeId", "ns=2;s=Setpoint"}});
    ASSERT_FALSE(created["isError"].get<bool>()) << created.dump();
    ASSERT_EQ(operations->monitoredItems(), 1u);
    // Nothing is read meanwhile: the item goes from the server once the lease has passed.
    EXPECT_TRUE(hooks.pumpUntil([&] { return operations->monitoredItems() == 0; }));
    std::string const log = client.readLog().dump();
    EXPECT_NE(log.find(R"("state":"invalidated","reason":"monitoringTimeout")"), std::string::npos) << log;
    client.close();
    rig.stop();
}

TEST_F(McpHostTest, DeniedReadsOfferNoMonitoring) {
    HostRig rig(*operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, McpAccessPolicy{{McpAccessRule::Deny, {}}, {}, {}}, false, false));
    testing::McpTestClient client(port);
    std::vector<std::string> names;
    Json const tools = client.result("tools/list", Json::object());
    for (Json const& tool : tools.at("tools")) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"get_access_policy", "get_connection_info", "read_node", "read_nodes"}));
    Json const resources = client.call("resources/list", Json::object());
    EXPECT_FALSE(resources.contains("result") && !resources["result"]["resources"].empty()) << resources.dump();
    // The facade exists all the same: its counters stay in the state.
    EXPECT_EQ(stateKeys(rig.lastState()).size(), 17u);
    bool forwarded = true;
    rig.main.run([&] { forwarded = rig.host->monitoringSample(std::uint64_t{1} << 48, "{}"); });
    EXPECT_TRUE(forwarded);
    client.close();
    rig.stop();
}

// The official MCP conformance suite, one scenario after another against one running host, so
// that streams a scenario leaves behind must not starve the next. Only the scenarios that need
// no test tools of the suite's own apply to this host.
TEST_F(McpHostTest, OfficialConformanceScenariosPass) {
    std::string const suite = kNodeModules + "/.bin/conformance";
    ASSERT_EQ(access(suite.c_str(), R_OK), 0) << "run scripts/setup.sh to install the test peers";
    HostRig rig(*operations);
    std::uint16_t const port = xq::test::freePort();
    ASSERT_TRUE(rig.start(port, plantPolicy(), false, false));
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    for (char const* scenario : {"server-initialize", "ping", "tools-list", "resources-list",
                                 "server-sse-multiple-streams", "dns-rebinding-protection"}) {
        // The suite prints its checks and exits non-zero on any failure or warning; `timeout`
        // turns a stalled host into a failure instead of a hung test.
        std::string const out = runCommand("timeout 60 node '" + suite + "' server --url " + url + " --scenario " +
                                           scenario + "; printf '\\nexit %d\\n' $?");
        EXPECT_NE(out.find("\nexit 0\n"), std::string::npos) << scenario << ":\n" << out;
    }
}

}  // namespace
}  // namespace xq::torvan
