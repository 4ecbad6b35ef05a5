// Read throughput of the workbench's performance run (xq::torvan::PerformanceRun: one thread
// and one xq::Client on the stack's own loop per client) against two peers doing the same,
// same plain server (the stack's, 127.0.0.1, in a child process of its own), same run:
//   - raw open62541 clients on threads of their own (UA_Client_sendAsyncReadRequest, the
//     callback sending the next request);
//   - node-opcua (test-peers/), all sessions in one node process, as its users run it
//     (bench/node_opcua_read_client.mjs).
// All keep 100 requests of 10 Value reads (maxAge 0, no timestamps) in flight per client.
// Every benchmark iteration runs one round of each, rotating which goes first; a round
// connects its clients, then counts the responses of a one-second window. Goals: run/raw at
// least 0.9 and run/node-opcua at least 5; the last lines print both per client count, for the
// summed windows and as the median of the per-iteration ratios. The clients are CPU-bound at
// one client, so the CPU their threads spend per response is printed too: it shows what the
// rate does not when the machine is busy with other work. Without node or test-peers/
// the node-opcua rounds are skipped and said so.
#include "support/median.hpp"
#include "support/stack_server.hpp"

#include "session/performance_run.hpp"

#include <xq/types/status_code.hpp>

#include <benchmark/benchmark.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel_async.h>
#include <open62541/server.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kReadsPerRequest = 10;
constexpr std::uint32_t kOutstanding = 100;
constexpr std::uint32_t kVariables = 10;
constexpr auto kWindow = std::chrono::seconds(1);

void populate(UA_Server* server) {
    for (std::uint32_t i = 1; i <= kVariables; ++i) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        UA_Int32 value = static_cast<UA_Int32>(i);
        UA_Variant_setScalar(&attributes.value, &value, &UA_TYPES[UA_TYPES_INT32]);
        std::string const name = "Value" + std::to_string(i);
        UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, i), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                  UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
    }
}

// The server as a child process, so that the clients measured share no process (allocator,
// scheduling) with it. Forked before anything else starts a thread; it serves until this
// process closes the pipe or ends.
class ServerProcess {
public:
    ServerProcess() {
        int url[2];
        int alive[2];
        if (pipe2(url, O_CLOEXEC) != 0 || pipe2(alive, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the server process");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("the server process did not start");
        if (pid_ == 0) {
            close(url[0]);
            close(alive[1]);
            serve(url[1], alive[0]);
        }
        close(url[1]);
        close(alive[0]);
        alive_ = alive[1];
        char c = 0;
        while (read(url[0], &c, 1) == 1 && c != '\n') url_ += c;
        close(url[0]);
        if (url_.empty()) throw std::runtime_error("the server process did not start its server");
    }
    ~ServerProcess() {
        close(alive_);
        waitpid(pid_, nullptr, 0);
    }
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;

    std::string const& url() const { return url_; }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void serve(int urlOut, int aliveIn) {
        int status = 0;
        try {
            bench::StackServer server(
                "perf-server", [](UA_ServerConfig& config) { config.maxNodesPerRead = 1000; }, &populate);
            std::string const line = server.url() + "\n";
            if (write(urlOut, line.data(), line.size()) != static_cast<ssize_t>(line.size())) status = 1;
            close(urlOut);
            char c = 0;
            while (read(aliveIn, &c, 1) > 0) {}
        } catch (std::exception const& error) {
            std::fprintf(stderr, "%s\n", error.what());
            status = 1;
        }
        _exit(status);
    }

    pid_t pid_ = -1;
    int alive_ = -1;
    std::string url_;
};

ServerProcess* serverProcess = nullptr;

std::string const& serverUrl() { return serverProcess->url(); }

// The CPU time so far of the threads of process `tasks` (a /proc/<pid>/task folder) whose
// name starts with `prefix`, from the scheduler's own account (schedstat, nanoseconds on a CPU).
double threadsCpuSeconds(std::filesystem::path const& tasks, std::string_view prefix) {
    double seconds = 0;
    for (auto const& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind(prefix, 0) != 0) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) seconds += nanoseconds / 1e9;
    }
    return seconds;
}

double threadsCpuSeconds(std::string_view prefix) { return threadsCpuSeconds("/proc/self/task", prefix); }

// The server process's CPU time so far, all its threads.
double serverCpuSeconds() {
    return threadsCpuSeconds(std::filesystem::path("/proc") / std::to_string(serverProcess->pid()) / "task", "");
}

// What a window that opens once `ready` holds saw: responses per second, and the CPU time the
// clients' threads (named `threads`...) spent per response, which the machine's other load
// changes far less than the rate. The server's share of a CPU over the window tells whether
// the rate was the server's to give: near 1, the clients waited for a saturated server, and
// the rate follows the CPU time the machine left the server in that window.
struct Window {
    double rate = 0;
    double cpuMicrosPerResponse = 0;
    double serverBusy = 0;
};

Window measureWindow(std::function<bool()> const& ready, std::function<std::uint64_t()> const& completed,
                     std::string_view threads) {
    auto const give_up = Clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (Clock::now() > give_up) throw std::runtime_error("the clients did not connect within ten seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t const first = completed();
    double const firstCpu = threadsCpuSeconds(threads);
    double const firstServerCpu = serverCpuSeconds();
    auto const start = Clock::now();
    std::this_thread::sleep_for(kWindow);
    std::uint64_t const last = completed();
    double const lastCpu = threadsCpuSeconds(threads);
    double const lastServerCpu = serverCpuSeconds();
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double const responses = static_cast<double>(last - first);
    return {responses / seconds, responses > 0 ? (lastCpu - firstCpu) * 1e6 / responses : 0,
            (lastServerCpu - firstServerCpu) / seconds};
}

Window runRound(int clients) {
    xq::torvan::PerformanceSettings workload;
    for (std::uint32_t i = 1; i <= kVariables; ++i) workload.nodeIds.push_back("ns=1;i=" + std::to_string(i));
    workload.readsPerRequest = kReadsPerRequest;
    workload.clients = static_cast<std::uint32_t>(clients);
    workload.outstandingPerClient = kOutstanding;
    std::vector<std::unique_ptr<xq::ClientConfig>> configs;
    for (int i = 0; i < clients; ++i) configs.push_back(std::make_unique<xq::ClientConfig>());
    xq::torvan::PerformanceRun run(serverUrl(), workload, std::move(configs), 0);
    Window const window =
        measureWindow([&] { return run.snapshot().connectedClients == static_cast<std::uint32_t>(clients); },
                      [&] { return run.snapshot().completed; }, "xq-perf-");
    xq::torvan::PerformanceRun::Snapshot const end = run.snapshot();
    if (end.errors != 0)
        throw std::runtime_error(std::string("a read of the run failed: ") + xq::StatusCode(end.statusCode).name());
    return window;
}

// Raw stack clients, one per thread, each keeping kOutstanding reads in flight: every answer
// sends the next request from its callback.
class RawReaders {
public:
    RawReaders(std::string const& url, int clients) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, url, i] { read(url, static_cast<std::uint32_t>(i)); });
    }
    ~RawReaders() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    bool connected(int clients) const { return connected_.load() == clients; }
    std::uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }
    bool failed() const { return failed_.load(); }

private:
    struct Reader {
        RawReaders* owner;
        UA_Client* client;
        UA_ReadRequest request;
    };

    static void answered(UA_Client*, void* userdata, UA_UInt32, UA_ReadResponse* response) {
        auto* reader = static_cast<Reader*>(userdata);
        if (response->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
            reader->owner->failed_ = true;
            return;
        }
        reader->owner->completed_.fetch_add(1, std::memory_order_relaxed);
        if (!reader->owner->stop_) send(reader);
    }

    static void send(Reader* reader) {
        UA_Client_sendAsyncReadRequest(reader->client, &reader->request, &answered, reader, nullptr);
    }

    void read(std::string const& url, std::uint32_t index) {
        char name[16];
        std::snprintf(name, sizeof name, "raw-read-%u", index);
        pthread_setname_np(pthread_self(), name);
        UA_Client* client = UA_Client_new();
        UA_ClientConfig* config = UA_Client_getConfig(client);
        UA_ClientConfig_setDefault(config);
        config->logging->log = nullptr;
        config->timeout = 2000;
        Reader reader{this, client, {}};
        UA_ReadRequest_init(&reader.request);
        reader.request.maxAge = 0;
        reader.request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
        std::vector<UA_ReadValueId> items(kReadsPerRequest);
        std::uint32_t seed = index + 402753;
        for (UA_ReadValueId& item : items) {
            UA_ReadValueId_init(&item);
            seed = seed * 1664525u + 1013904223u;
            item.nodeId = UA_NODEID_NUMERIC(1, 1 + seed % kVariables);
            item.attributeId = UA_ATTRIBUTEID_VALUE;
        }
        reader.request.nodesToRead = items.data();
        reader.request.nodesToReadSize = items.size();
        if (UA_Client_connect(client, url.c_str()) != UA_STATUSCODE_GOOD) {
            failed_ = true;
        } else {
            ++connected_;
            for (std::uint32_t i = 0; i < kOutstanding; ++i) send(&reader);
            while (!stop_ && !failed_) UA_Client_run_iterate(client, 20);
        }
        // Deleting the client answers what is still in flight; those answers must not resend.
        stop_ = true;
        UA_Client_delete(client);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> connected_{0};
    std::atomic<std::uint64_t> completed_{0};
    std::vector<std::thread> threads_;
};

Window rawRound(int clients) {
    RawReaders readers(serverUrl(), clients);
    Window const window = measureWindow([&] { return readers.connected(clients) || readers.failed(); },
                                        [&] { return readers.completed(); }, "raw-read-");
    if (readers.failed()) throw std::runtime_error("a raw read failed");
    return window;
}

// The node-opcua peer as a child process; its rate, or 0 when it cannot run.
double nodeRound(int clients) {
    std::filesystem::path const here = std::filesystem::path(XQ_SOURCE_DIR) / "bench";
    std::string const script = (here / "node_opcua_read_client.mjs").string();
    std::string const modules = (here.parent_path() / "test-peers" / "node_modules").string();
    std::string const url = serverUrl();
    std::string const count = std::to_string(clients);
    std::string const reads = std::to_string(kReadsPerRequest);
    std::string const outstanding = std::to_string(kOutstanding);
    std::string const window = std::to_string(std::chrono::milliseconds(kWindow).count());
    int out[2];
    if (pipe(out) != 0) return 0;
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("XQ_NODE_MODULES", modules.c_str(), 1);
        execlp("node", "node", script.c_str(), url.c_str(), count.c_str(), reads.c_str(), outstanding.c_str(),
               window.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // node-opcua writes its own warnings to standard output too: the answer is the first line
    // that starts with "rate " or "error ".
    std::string line;
    std::string answer;
    char c = 0;
    pollfd waiting{out[0], POLLIN, 0};
    while (answer.empty() && poll(&waiting, 1, 30000) > 0 && read(out[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("rate ", 0) == 0 || line.rfind("error ", 0) == 0) answer = line;
        line.clear();
    }
    close(out[0]);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (answer.rfind("rate ", 0) == 0) return std::stod(answer.substr(5));
    std::fprintf(stderr, "node-opcua round not counted: %s\n", answer.empty() ? "no answer" : answer.c_str());
    return 0;
}

struct Comparison {
    double runRate = 0;
    double rawRate = 0;
    double nodeRate = 0;
    double runRateBesideNode = 0;  // the run's rate in the rounds in which node-opcua ran
    std::vector<double> ratios;
    std::vector<double> nodeRatios;
    std::vector<double> runCpu;  // client CPU microseconds per response, per round
    std::vector<double> rawCpu;
    std::vector<double> runServerBusy;  // the server's share of a CPU, per round
    std::vector<double> rawServerBusy;
};
std::map<int, Comparison> comparisons;

void performanceRunVersusRaw(benchmark::State& state) {
    int const clients = static_cast<int>(state.range(0));
    try {
        Comparison& result = comparisons[clients];
        int first = 0;
        for (auto _ : state) {
            Window rawWindow;
            Window runWindow;
            double node = 0;
            for (int step = 0; step < 3; ++step) {
                switch ((first + step) % 3) {
                    case 0: rawWindow = rawRound(clients); break;
                    case 1: runWindow = runRound(clients); break;
                    default: node = nodeRound(clients); break;
                }
            }
            double const raw = rawWindow.rate;
            double const run = runWindow.rate;
            result.rawCpu.push_back(rawWindow.cpuMicrosPerResponse);
            result.runCpu.push_back(runWindow.cpuMicrosPerResponse);
            result.rawServerBusy.push_back(rawWindow.serverBusy);
            result.runServerBusy.push_back(runWindow.serverBusy);
            first = (first + 1) % 3;
            result.rawRate += raw;
            result.runRate += run;
            result.ratios.push_back(run / raw);
            if (node > 0) {
                result.nodeRate += node;
                result.runRateBesideNode += run;
                result.nodeRatios.push_back(run / node);
            }
        }
        double const rounds = static_cast<double>(state.iterations());
        state.counters["raw responses/s"] = result.rawRate / rounds;
        state.counters["run responses/s"] = result.runRate / rounds;
        state.counters["run/raw"] = result.runRate / result.rawRate;
        if (!result.nodeRatios.empty()) state.counters["node-opcua responses/s"] = result.nodeRate / rounds;
    } catch (std::exception const& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(performanceRunVersusRaw)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<ServerProcess> server;
    try {
        server = std::make_unique<ServerProcess>();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    serverProcess = server.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [clients, result] : comparisons) {
        if (result.ratios.empty()) continue;
        std::printf("ratio run/raw open62541, %d client%s: %.2f (median of %zu rounds %.2f; goal >= 0.90)\n", clients,
                    clients == 1 ? "" : "s", result.runRate / result.rawRate, result.ratios.size(),
                    bench::median(result.ratios));
        double const runCpu = bench::median(result.runCpu);
        double const rawCpu = bench::median(result.rawCpu);
        std::printf("client CPU per response, %d client%s: run %.2f us, raw open62541 %.2f us (medians; ratio raw/run "
                    "%.2f)\n",
                    clients, clients == 1 ? "" : "s", runCpu, rawCpu, runCpu > 0 ? rawCpu / runCpu : 0.0);
        std::printf("server's share of a CPU during the window, %d client%s: run %.2f, raw open62541 %.2f (medians)\n",
                    clients, clients == 1 ? "" : "s", bench::median(result.runServerBusy),
                    bench::median(result.rawServerBusy));
        if (result.nodeRatios.empty()) {
            std::printf("ratio run/node-opcua, %d client%s: not measured (node or test-peers/ missing)\n", clients,
                        clients == 1 ? "" : "s");
            continue;
        }
        std::printf("ratio run/node-opcua, %d client%s: %.2f (median of %zu rounds %.2f; goal >= 5.00)\n", clients,
                    clients == 1 ? "" : "s", result.runRateBesideNode / result.nodeRate, result.nodeRatios.size(),
                    bench::median(result.nodeRatios));
    }
    return 0;
}
