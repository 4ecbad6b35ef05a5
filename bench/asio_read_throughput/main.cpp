// Asynchronous Read throughput of xq::Client on the two asio event loops (standalone asio and
// Boost.Asio) next to the GLib loop and the stack's own POSIX loop, against one in-process server
// (its own thread, 127.0.0.1, free port), in the same run. Each client keeps 100 requests of 100
// reads outstanding; one thread drives all clients of a loop kind, every loop busy-polling
// without blocking. All four client sets connect once and are warmed up before measuring; every
// benchmark iteration then runs one round per loop kind back to back, starting with a different
// kind each time, so drifting machine load hits all alike. The goal is an asio/POSIX ratio of at
// least 0.9 for both asio loops; the summary after the benchmark table prints, per client count
// and loop, requests/s, reads/s, the ratio of the summed rates to POSIX and the median of the
// per-iteration ratios.
#include "read_rounds.hpp"

#include <xq/client/client.hpp>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace throughput {

namespace {

// Requests per round, shared among the clients: a round lasts a few hundred milliseconds.
constexpr int kRequestsPerRound = 8000;
constexpr int kWarmUpRequestsPerClient = 1000;

std::uint16_t freePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool const bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

// The stack's server on its own thread. The port is picked before the server binds it, so
// another process may take it in between: a failed start-up tries again on a fresh port.
class Server {
public:
    Server() {
        static UA_Logger quiet = UA_Log_Stdout_withLevel(UA_LOGLEVEL_FATAL);
        for (int attempt = 0; attempt < 5 && server_ == nullptr; ++attempt) {
            UA_ServerConfig config{};
            config.logging = &quiet;
            std::uint16_t const port = freePort();
            UA_ServerConfig_setMinimal(&config, port, nullptr);
            config.maxNodesPerRead = 1000;
            server_ = UA_Server_newWithConfig(&config);
            if (server_ != nullptr && UA_Server_run_startup(server_) != UA_STATUSCODE_GOOD) {
                UA_Server_delete(server_);
                server_ = nullptr;
            }
            url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
        }
        if (server_ == nullptr) throw std::runtime_error("the server did not start");
        thread_ = std::thread([this] {
            while (running_) UA_Server_run_iterate(server_, true);
        });
    }
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    ~Server() {
        running_ = false;
        thread_.join();
        UA_Server_run_shutdown(server_);
        UA_Server_delete(server_);
    }
    std::string const& url() const { return url_; }

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

Server& server() {
    static Server instance;
    return instance;
}

xq::ReadRequest readRequest() {
    xq::ReadRequest request;
    for (int i = 0; i < kReadsPerRequest; ++i) {
        xq::ReadValueId item;
        item.nodeId = xq::NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        request.nodesToRead.push_back(std::move(item));
    }
    return request;
}

// One client that keeps kOutstanding requests in flight until it has sent `total`.
struct Load {
    xq::Client* client;
    int total;
    xq::ReadRequest request = readRequest();
    int sent = 0;
    int done = 0;
    int failed = 0;

    void sendOne() {
        ++sent;
        client->serviceCalls.readAsync(request).then([this](xq::Result<xq::ReadResponse> read) {
            ++done;
            if (!read.hasValue() ||
                reinterpret_cast<UA_ResponseHeader const*>(&read.value().responseHeader)->serviceResult !=
                    UA_STATUSCODE_GOOD) {
                ++failed;
            }
            if (sent < total) sendOne();
        });
    }
};

}  // namespace

ClientRounds::ClientRounds(std::string const& url, int count, MakeConfig const& makeConfig, Drive drive,
                           std::shared_ptr<void> keepAlive)
    : keepAlive_(std::move(keepAlive)), drive_(std::move(drive)) {
    for (int i = 0; i < count; ++i) {
        xq::ClientConfig config = makeConfig();
        config.logging(xq::Logger());
        clients_.push_back(std::make_unique<xq::Client>(url.c_str(), std::move(config)));
    }
    int connected = 0;
    for (auto& client : clients_) {
        client->connectAsync().then([&](xq::Result<void> result) { connected += result.hasValue(); });
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connected < count && std::chrono::steady_clock::now() < deadline) drive_(clients_);
    if (connected < count) {
        // Ending the clients completes their pending connects, which still count into `connected`.
        clients_.clear();
        throw std::runtime_error("the clients did not connect to " + url + " within ten seconds");
    }
    round(kWarmUpRequestsPerClient);
}

ClientRounds::~ClientRounds() = default;

double ClientRounds::round(int perClient) {
    std::vector<std::unique_ptr<Load>> loads;
    for (auto& client : clients_) loads.push_back(std::make_unique<Load>(Load{client.get(), perClient}));
    auto const start = std::chrono::steady_clock::now();
    for (auto& load : loads) {
        for (int i = 0; i < kOutstanding && load->sent < perClient; ++i) load->sendOne();
    }
    auto finished = [&] {
        return std::all_of(loads.begin(), loads.end(), [&](auto const& load) { return load->done >= perClient; });
    };
    while (!finished()) drive_(clients_);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& load : loads) {
        if (load->failed != 0) throw std::runtime_error("a read failed");
    }
    return seconds;
}

namespace {

// The stack's own loop, which a configuration has by default: every client iterated in turn.
std::unique_ptr<ClientRounds> posixClients(std::string const& url, int count) {
    return std::make_unique<ClientRounds>(url, count, [] { return xq::ClientConfig(); }, [](auto const& clients) {
        for (auto& client : clients) UA_Client_run_iterate(client->nativeHandle(), 0);
    });
}

// The GLib loop on this thread's default main context (pushed by main).
std::unique_ptr<ClientRounds> glibClients(std::string const& url, int count) {
    return std::make_unique<ClientRounds>(
        url, count,
        [] {
            xq::ClientConfig config;
            config.useGtkEventLoop(65536);
            return config;
        },
        [](auto const&) { g_main_context_iteration(g_main_context_get_thread_default(), FALSE); });
}

struct LoopKind {
    char const* name;     // in the summary
    char const* counter;  // prefix of the benchmark's counters
    std::unique_ptr<ClientRounds> (*clients)(std::string const& url, int count);
};

// POSIX first: the others are compared with it.
constexpr std::array<LoopKind, 4> kLoops{{
    {"POSIX", "posix", posixClients},
    {"GLib", "glib", glibClients},
    {"standalone asio", "asio", standaloneAsioClients},
    {"Boost.Asio", "boost", boostAsioClients},
}};

struct Measured {
    std::array<double, kLoops.size()> seconds{};
    std::array<std::vector<double>, kLoops.size()> ratios;  // per iteration, POSIX seconds / seconds
    double requests = 0;                                     // per loop

    void add(Measured const& other) {
        for (std::size_t k = 0; k < kLoops.size(); ++k) {
            seconds[k] += other.seconds[k];
            ratios[k].insert(ratios[k].end(), other.ratios[k].begin(), other.ratios[k].end());
        }
        requests += other.requests;
    }
};
// Per client count, over all repetitions of the run.
std::map<int, Measured> measured;

void readThroughput(benchmark::State& state) {
    int const clientCount = static_cast<int>(state.range(0));
    int const perClient = kRequestsPerRound / clientCount;
    try {
        std::array<std::unique_ptr<ClientRounds>, kLoops.size()> sets;
        for (std::size_t k = 0; k < kLoops.size(); ++k) sets[k] = kLoops[k].clients(server().url(), clientCount);
        Measured result;
        std::size_t first = 0;
        for (auto _ : state) {
            std::array<double, kLoops.size()> seconds{};
            for (std::size_t i = 0; i < kLoops.size(); ++i) {
                std::size_t const k = (first + i) % kLoops.size();
                seconds[k] = sets[k]->round(perClient);
            }
            first = (first + 1) % kLoops.size();
            for (std::size_t k = 0; k < kLoops.size(); ++k) {
                result.seconds[k] += seconds[k];
                result.ratios[k].push_back(seconds[0] / seconds[k]);
            }
        }
        result.requests = static_cast<double>(clientCount) * perClient * static_cast<double>(state.iterations());
        for (std::size_t k = 0; k < kLoops.size(); ++k) {
            state.counters[std::string(kLoops[k].counter) + " req/s"] = result.requests / result.seconds[k];
            if (k != 0) state.counters[std::string(kLoops[k].counter) + "/posix"] = result.seconds[0] / result.seconds[k];
        }
        measured[clientCount].add(result);
    } catch (std::exception const& error) {
        state.SkipWithError(error.what());
    }
}

// A multiple of the number of loop kinds: every kind starts a round equally often.
BENCHMARK(readThroughput)->Arg(1)->Arg(4)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printSummary() {
    for (auto const& [clients, result] : measured) {
        if (result.ratios[0].empty()) continue;
        std::printf("\n%d client%s, %d reads per request, %d outstanding per client, %zu rounds per loop:\n", clients,
                    clients == 1 ? "" : "s", kReadsPerRequest, kOutstanding, result.ratios[0].size());
        std::printf("  %-16s %12s %12s %10s %10s\n", "loop", "requests/s", "reads/s", "vs POSIX", "median");
        for (std::size_t k = 0; k < kLoops.size(); ++k) {
            double const requestsPerSecond = result.requests / result.seconds[k];
            std::printf("  %-16s %12.0f %12.0f %10.2f %10.2f%s\n", kLoops[k].name, requestsPerSecond,
                        requestsPerSecond * kReadsPerRequest, result.seconds[0] / result.seconds[k],
                        median(result.ratios[k]), k >= 2 ? "   (goal >= 0.90)" : "");
        }
    }
}

}  // namespace

}  // namespace throughput

int main(int argc, char** argv) {
    // The GLib clients run on this context; the others never look at it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    throughput::printSummary();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return 0;
}
