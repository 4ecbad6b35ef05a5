// Client CPU time per data-change update delivered into an MCP session's monitoring batches
// against the monitoring service's own UI delivery of the same items, same in-process server
// (127.0.0.1, free port), same run.
//
// The MCP path is driven through McpMonitoring's public API with the real MonitoringService
// feeding it, as the session wires them: the agent's monitors are created with the
// "monitor_attribute" tool (tools/call processed by an MCP server whose session was opened over
// HTTP), their operations run on the monitoring service, and the service hands every data
// change of an item in [2^48, 2^49) to McpMonitoring::sample (its `isImmediate` and `sample`
// hooks); McpMonitoring::flush runs once per loop turn, as the session's end of a service turn
// does. Only the delivery phase is measured: the stack's notification, the service's value
// text, the sample and the batch text kept for a polling agent (not subscribed, so no
// "notifications/resources/updated" is sent). The UI path is that of bench-monitoring_delivery:
// the service's batch, posted to the loop, turned into the bridge's notification envelope.
//
// A host holds at most 256 monitors ("MonitoredItem limit reached"), so both paths watch 256
// items rather than a thousand: the same item count on both sides keeps the comparison about
// the path alone. Both use the subscription settings MCP monitoring asks for (500 ms
// publishing) and its monitors' (100 ms sampling, queue size 1) on a variable the server
// changes every 100 ms. Both run their client on a GLib main context and count the calling
// thread's CPU time while a fixed number of updates arrives; each benchmark iteration measures
// one round of each, in alternating order, on fresh clients. The goal is an MCP/UI ratio of at
// most 1.5; the last line prints it.
#include "support/glib_loop.hpp"
#include "support/paired_rounds.hpp"

#include "bridge/deliver_to_page.hpp"
#include "mcp-monitoring/mcp_monitoring.hpp"
#include "monitoring/monitoring_service.hpp"
#include "session/notification_batch.hpp"

#include "mcp/json.hpp"
#include "mcp/request.hpp"
#include "mcp/server.hpp"

#include <xq/client/client.hpp>
#include <xq/types/logger.hpp>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <httplib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kItems = 256;
constexpr double kChangeMs = 100.0;
constexpr double kPublishingMs = 500.0;
constexpr std::uint64_t kUpdatesPerRound = 8 * kItems;
constexpr std::uint64_t kFirstAgentItem = std::uint64_t{1} << 48;
constexpr std::uint64_t kEndAgentItems = std::uint64_t{1} << 49;

// The server changes its counter as often as the items sample it.
class Server : public bench::CounterServer {
public:
    Server() : bench::CounterServer(kChangeMs) {}
};

using Loop = bench::GlibLoop;
using bench::threadCpuSeconds;

std::unique_ptr<xq::Client> connect(Server const& server, Loop& loop) {
    return bench::connectOnLoop(server.url(), loop);
}

// The client, the operation runtime and the monitoring service of one round, on its loop.
struct Workbench {
    Workbench(Server const& server, xq::torvan::MonitoringService::PublishFunction publish,
              xq::torvan::MonitoringService::Hooks hooks)
        : client(connect(server, loop)),
          connection{&client, &state, &generation},
          runtime(loop.post()),
          service(connection, runtime, loop.post(), std::move(publish), std::make_shared<xq::torvan::NullLogSink>(),
                  std::move(hooks)) {}
    ~Workbench() {
        runtime.shutdown();
        bench::disconnectOnLoop(*client, loop);
    }

    // Starts one operation; `answered` is called with its result on the loop.
    void start(Json operation, std::function<void(xq::torvan::OperationResult)> answered) {
        auto request = xq::torvan::OperationRequest::decode(std::move(operation));
        service.execute(runtime.add(std::move(answered)), request);
    }

    Loop loop;
    std::unique_ptr<xq::Client> client;
    xq::torvan::ConnectionPhase state = xq::torvan::ConnectionPhase::Connected;
    std::shared_ptr<int> generation = std::make_shared<int>(0);
    xq::torvan::ConnectionServices connection;
    xq::torvan::OperationRuntime runtime;
    xq::torvan::MonitoringService service;
};

// Waits for the warm-up (every item's initial value).
void warmUp(Loop& loop, std::uint64_t const& count, std::function<void()> const& turnEnd = {}) {
    loop.iterateUntil([&] { return count >= kItems; }, turnEnd);
}

// The CPU time of a fixed number of updates.
double measure(Loop& loop, std::uint64_t const& count, std::function<void()> const& turnEnd = {}) {
    std::uint64_t const base = count;
    double const start = threadCpuSeconds();
    loop.iterateUntil([&] { return count >= base + kUpdatesPerRound; }, turnEnd);
    return threadCpuSeconds() - start;
}

// The data changes in a bridge message. Counting is the harness's work, not the delivery's:
// its CPU time is taken off the round's.
std::uint64_t countDataChanges(std::string_view message, double& harnessSeconds) {
    double const start = threadCpuSeconds();
    constexpr std::string_view kItem = R"({"type":"dataChange",)";
    std::uint64_t found = 0;
    for (std::size_t at = message.find(kItem); at != std::string_view::npos; at = message.find(kItem, at + 1)) ++found;
    harnessSeconds += threadCpuSeconds() - start;
    return found;
}

// The monitoring service's UI delivery: items created through its operations with the
// settings MCP monitoring uses, its batches posted to the loop and turned into the bridge
// message there; updates counted in the messages.
double uiRound(Server const& server) {
    std::uint64_t count = 0;
    double harnessSeconds = 0;
    auto anchor = std::make_shared<int>(0);
    std::function<void(std::function<void()>)> post;
    auto publish = [&, alive = std::weak_ptr<int>(anchor)](std::string items) {
        xq::torvan::NotificationBatch batch;
        batch.notifications.emplace_back(xq::torvan::WrittenNotifications{std::move(items)});
        post([&count, &harnessSeconds, alive, batch = std::move(batch)]() mutable {
            if (alive.expired()) return;
            std::string const message = xq::torvan::bridgeMessage(std::move(batch)).text;
            benchmark::DoNotOptimize(message.data());
            count += countDataChanges(message, harnessSeconds);
        });
    };
    Workbench bench(server, publish, {});
    post = bench.loop.post();
    std::size_t answered = 0;
    auto answer = [&](xq::torvan::OperationResult) { ++answered; };
    bench.start({{"operation", "CreateSubscription"},
                 {"subscription", 1},
                 {"requestedPublishingInterval", kPublishingMs},
                 {"requestedLifetimeCount", 10000},
                 {"requestedMaxKeepAliveCount", 10},
                 {"maxNotificationsPerPublish", 0},
                 {"publishingEnabled", true},
                 {"priority", 0}},
                answer);
    bench.loop.iterateUntil([&] { return answered == 1; });
    for (std::size_t i = 0; i < kItems; ++i) {
        bench.start({{"operation", "CreateMonitoredItems"},
                     {"subscription", 1},
                     {"monitoredItem", 100 + i},
                     {"timestampsToReturn", 2},
                     {"monitoringMode", 2},
                     {"itemToMonitor", {{"nodeId", "ns=1;i=1"}, {"attributeId", 13}}},
                     {"requestedParameters",
                      {{"samplingInterval", kChangeMs},
                       {"queueSize", 1},
                       {"discardOldest", true},
                       {"filter", {{"deadbandType", 0}, {"deadbandValue", 0}}}}}},
                    answer);
    }
    bench.loop.iterateUntil([&] { return answered == kItems + 1; });
    warmUp(bench.loop, count);
    double const harnessBefore = harnessSeconds;
    double const seconds = measure(bench.loop, count) - (harnessSeconds - harnessBefore);
    anchor.reset();
    return seconds;
}

// The MCP server of the MCP round: one session opened over HTTP as a client opens it; the
// tool calls are then processed on the calling thread, which also runs the loop.
class McpSession {
public:
    explicit McpSession(xq::torvan::McpMonitoring& monitoring) : server_(configuration()) {
        monitoring.attach(server_, true);
        if (!server_.start(false)) throw std::runtime_error("the MCP server did not start");
        httplib::Client http("127.0.0.1", server_.listening_port());
        auto init = http.Post(
            "/mcp",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
            "application/json");
        if (!init || init->status != 200) throw std::runtime_error("MCP initialize failed");
        session_ = init->get_header_value("Mcp-Session-Id");
        http.Post("/mcp", {{"Mcp-Session-Id", session_}}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                  "application/json");
    }
    ~McpSession() { server_.stop(); }
    McpSession(McpSession const&) = delete;
    McpSession& operator=(McpSession const&) = delete;

    void monitorAttribute(std::uint64_t id) {
        mcp::json params = {{"name", "monitor_attribute"},
                            {"arguments", {{"nodeId", "ns=1;i=1"}, {"samplingIntervalMs", kChangeMs}}}};
        mcp::json answer = server_.process_request(mcp::request{"2.0", id, "tools/call", std::move(params)}, session_);
        auto result = answer.find("result");
        if (result == answer.end() || result->value("isError", false)) {
            throw std::runtime_error("monitor_attribute failed: " + mcp::dump(answer));
        }
    }

private:
    static mcp::server::configuration configuration() {
        mcp::server::configuration config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.threadpool_size = 2;
        return config;
    }

    mcp::server server_;
    std::string session_;
};

// The MCP path: the agent's monitors on the monitoring service, their samples into the
// session's batches; updates counted as the service hands them over.
double mcpRound(Server const& server) {
    std::uint64_t count = 0;
    xq::torvan::McpMonitoring* target = nullptr;
    xq::torvan::MonitoringService::Hooks hooks;
    hooks.isImmediate = [](std::uint64_t id) { return id >= kFirstAgentItem && id < kEndAgentItems; };
    hooks.sample = [&](std::uint64_t id, std::string const& text) {
        ++count;
        if (target != nullptr) target->sample(id, text);
    };
    Workbench bench(
        server, [](std::string) {}, std::move(hooks));
    // As the host does: an operation's reply is {"serviceResult","result"}; the tool's thread
    // waits for it, here by running the loop until it comes.
    auto invoke = [&](std::string const& operation) {
        bool done = false;
        std::string reply;
        bench.start(Json::parse(operation), [&](xq::torvan::OperationResult result) {
            Json completion = Json::object();
            completion["serviceResult"] = result.statusCode;
            completion["result"] = result.resultJson();
            reply = completion.dump();
            done = true;
        });
        bench.loop.iterateUntil([&] { return done; });
        return reply;
    };
    auto send = [&](std::string const& operation) {
        bench.start(Json::parse(operation), [](xq::torvan::OperationResult) {});
        return std::string();
    };
    double seconds = 0;
    {
        xq::torvan::McpMonitoring monitoring(
            invoke, send, [](std::string const&) { return true; }, [] {}, std::chrono::minutes(10));
        {
            McpSession session(monitoring);
            for (std::size_t i = 0; i < kItems; ++i) session.monitorAttribute(10 + i);
            target = &monitoring;
            auto turnEnd = [&] { monitoring.flush(); };
            warmUp(bench.loop, count, turnEnd);
            seconds = measure(bench.loop, count, turnEnd);
            target = nullptr;
            monitoring.stop();
        }
    }
    return seconds;
}

bench::PairedRounds rounds;  // the UI's delivery is the peer

void mcpVersusUi(benchmark::State& state) {
    Server server;
    for (auto _ : state)
        state.SetIterationTime(rounds.run([&] { return uiRound(server); }, [&] { return mcpRound(server); }));
    rounds.setCounters(state, kUpdatesPerRound, "ui_ns_per_update", "mcp_ns_per_update");
}

BENCHMARK(mcpVersusUi)->Iterations(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rounds.printRatio("mcp/ui client CPU time per update", 1.5);
    return 0;
}
