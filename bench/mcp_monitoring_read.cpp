// resources/read of "opcua://monitoring" holding a full retention window (8 MiB of batches, the
// most one session keeps): the monitoring handler through the MCP server's request processing,
// and the whole HTTP round trip, against the plain way of serialising the same batches as JSON
// on every read, in the same run. Goal: the read under 5 ms. Prints the medians and the ratio.
#include "mcp-monitoring/mcp_monitoring.hpp"

#include "mcp/json.hpp"
#include "mcp/request.hpp"
#include "mcp/server.hpp"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using json = mcp::json;
using Clock = std::chrono::steady_clock;

struct Fixture {
    Fixture()
        : monitoring([](std::string const& op) { return reply(op); },
                     [](std::string const&) { return std::string("{}"); }, [](std::string const&) { return true; },
                     [] {}, std::chrono::milliseconds(600000)),
          server(configuration()) {
        monitoring.attach(server, true);
        if (!server.start(false)) throw std::runtime_error("the MCP server did not start");
        http = std::make_unique<httplib::Client>("127.0.0.1", server.listening_port());
        httplib::Client& http = *this->http;
        http.set_read_timeout(std::chrono::seconds(30));
        auto init = http.Post(
            "/mcp",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
            "application/json");
        session = init->get_header_value("Mcp-Session-Id");
        headers = {{"Mcp-Session-Id", session}};
        http.Post("/mcp", headers, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
        http.Post(
            "/mcp", headers,
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"monitor_attribute","arguments":{"nodeId":"ns=2;s=Motor.Speed"}}})",
            "application/json");
        // About 2 KiB per batch: 4096 of them fill the 8 MiB a session may retain.
        std::string text = R"({"type":"attribute","dataValue":{"Value":{"UaType":12,"Value":")" +
                           std::string(1900, 'v') +
                           R"("},"Status":{"Code":0},"SourceTimestamp":"2026-01-01T11:59:59Z"}})";
        for (int i = 0; i < 4200; ++i) {
            monitoring.sample((std::uint64_t{1} << 48) + 1, text);
            monitoring.flush();
        }
        // The answer as a client receives it: its text member is written straight into the answer.
        json answer = json::parse(mcp::dump(read()));
        json log = json::parse(answer.at("result").at("contents").at(0).at("text").get<std::string>());
        batches = log.at("batches");
        std::printf("retained: %zu batches, %zu bytes of log text\n", batches.size(), mcp::dump(log).size());
    }
    ~Fixture() {
        monitoring.stop();
        server.stop();
    }

    static std::string reply(std::string const& op) {
        json request = json::parse(op);
        json answer = json::object();
        answer["serviceResult"] = 0;
        answer["result"] = request.at("operation") == "CreateMonitoredItems"
                               ? json{{"samplingInterval", 250.0}, {"queueSize", 1}}
                               : json::object();
        return mcp::dump(answer);
    }
    static mcp::server::configuration configuration() {
        mcp::server::configuration config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.threadpool_size = 2;
        return config;
    }

    json read() {
        return server.process_request(mcp::request{"2.0", 3, "resources/read", json{{"uri", "opcua://monitoring"}}},
                                      session);
    }

    xq::torvan::McpMonitoring monitoring;
    mcp::server server;
    std::unique_ptr<httplib::Client> http;
    httplib::Headers headers;
    std::string session;
    json batches;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::vector<double> handlerMs, httpMs, plainMs;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Work>
void timed(benchmark::State& state, std::vector<double>& samples, Work work) {
    for (auto _ : state) {
        auto start = Clock::now();
        work();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

// The monitoring handler with the JSON-RPC answer around it, as the server builds it.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_ReadHandler(benchmark::State& state) {
    Fixture& f = fixture();
    long before = minorFaults();
    timed(state, handlerMs, [&] { benchmark::DoNotOptimize(f.read()); });
    state.counters["pageFaultsPerRead"] =
        static_cast<double>(minorFaults() - before) / static_cast<double>(state.iterations());
}

// The whole read as a client sees it: HTTP, the answer serialised with the log escaped in it.
void BM_ReadOverHttp(benchmark::State& state) {
    Fixture& f = fixture();
    std::string body = R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"opcua://monitoring"}})";
    timed(state, httpMs, [&] {
        auto answer = f.http->Post("/mcp", f.headers, body, "application/json");
        if (!answer || answer->status != 200) throw std::runtime_error("read failed");
        benchmark::DoNotOptimize(answer->body.size());
    });
}

// The plain way: the same batches kept as JSON values and serialised for every read.
void BM_PlainSerialise(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, plainMs, [&] {
        json log = json::object();
        log["version"] = 1;
        log["oldestSequence"] = f.batches.front().at("sequence");
        log["latestSequence"] = f.batches.back().at("sequence");
        log["evictedThroughSequence"] = 0;
        log["batches"] = f.batches;
        json content = json::object();
        content["uri"] = "opcua://monitoring";
        content["mimeType"] = "application/json";
        content["text"] = mcp::dump(log);
        benchmark::DoNotOptimize(content);
    });
}

// The deliveries of one publish of 256 data changes (the most monitors MCP monitoring keeps):
// 256 samples and the flush that cuts them into a batch, on a session of its own.
std::vector<double> sampleNs;

void BM_SampleDelivery(benchmark::State& state) {
    Fixture& f = fixture();
    static bool prepared = false;
    static std::uint64_t first = 0;
    if (!prepared) {
        httplib::Client http("127.0.0.1", f.server.listening_port());
        auto init = http.Post(
            "/mcp",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
            "application/json");
        httplib::Headers headers{{"Mcp-Session-Id", init->get_header_value("Mcp-Session-Id")}};
        http.Post("/mcp", headers, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
        // The fixture's session holds the first monitor; this one takes the other 255.
        first = (std::uint64_t{1} << 48) + 2;
        for (int i = 0; i < 255; ++i) {
            http.Post(
                "/mcp", headers,
                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"monitor_attribute","arguments":{"nodeId":"ns=2;s=Motor.Speed"}}})",
                "application/json");
        }
        prepared = true;
    }
    std::string text =
        R"({"type":"attribute","dataValue":{"Value":{"UaType":11,"Value":21.5},"Status":{"Code":0},)"
        R"("SourceTimestamp":"2026-01-01T11:59:59.1234567Z","ServerTimestamp":"2026-01-01T11:59:59.1234567Z"}})";
    for (auto _ : state) {
        auto start = Clock::now();
        for (std::uint64_t i = 0; i < 255; ++i) f.monitoring.sample(first + i, text);
        f.monitoring.flush();
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        sampleNs.push_back(ns / 255);
        state.SetIterationTime(ns / 1e9);
    }
}

BENCHMARK(BM_SampleDelivery)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ReadHandler)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ReadOverHttp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainSerialise)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double handler = median(handlerMs);
    double plain = median(plainMs);
    std::printf("resources/read of a full retention window: handler median %.3f ms (goal < 5 ms: %s), "
                "over HTTP median %.3f ms, plain JSON serialisation %.3f ms, ratio handler/plain %.2f\n",
                handler, handler < 5.0 ? "met" : "missed", median(httpMs), plain, plain > 0 ? handler / plain : 0.0);
    std::printf("data-change delivery into an MCP session's batches: median %.0f ns per update (255 per publish)\n",
                median(sampleNs));
    return 0;
}
