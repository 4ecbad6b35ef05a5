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
#include "support/stack_server.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

namespace {

// Requests per round, shared among the clients: a round lasts a few hundred milliseconds.
constexpr int kRequestsPerRound = 8000;

// The peer every client set reads from.
StackServer& server() {
    static StackServer instance("stack-server", [](UA_ServerConfig& config) { config.maxNodesPerRead = 1000; });
    return instance;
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
    double requests = 0;                                    // per loop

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
            if (k != 0)
                state.counters[std::string(kLoops[k].counter) + "/posix"] = result.seconds[0] / result.seconds[k];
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

}  // namespace bench

int main(int argc, char** argv) {
    // The GLib clients run on this context; the others never look at it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::printSummary();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return 0;
}
