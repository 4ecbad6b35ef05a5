// Asynchronous Read throughput of xq::Client on the GLib event loop against the stack's own
// POSIX event loop, same in-process server (127.0.0.1, free port), same run. Each client keeps
// 100 requests of 100 reads outstanding; one thread drives all clients, both loops busy-polling
// without blocking. Both client sets connect once and are warmed up before measuring; then every
// benchmark iteration runs one POSIX round and one GLib round back to back (alternating which goes
// first), so drifting machine load hits both alike. The goal is a GLib/POSIX ratio of at least
// 0.9; the last lines print, per client count, the ratio of the summed request rates and the
// median of the per-iteration ratios.
#include "support/client_rounds.hpp"
#include "support/median.hpp"
#include "support/stack_server.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Requests per round, shared among the clients: a round lasts a few hundred milliseconds.
constexpr int kRequestsPerRound = 8000;

bench::StackServer& server() {
    static bench::StackServer instance("stack-server", [](UA_ServerConfig& config) { config.maxNodesPerRead = 1000; });
    return instance;
}

struct Comparison {
    double posixSeconds = 0;
    double glibSeconds = 0;
    std::vector<double> ratios;
};
std::map<int, Comparison> comparisons;

void glibVersusPosix(benchmark::State& state) {
    int const clientCount = static_cast<int>(state.range(0));
    int const perClient = kRequestsPerRound / clientCount;
    try {
        // Connected once and kept for the whole run, so that every round measures the same
        // connections and no round pays for connecting.
        std::unique_ptr<bench::ClientRounds> const posix = bench::posixClients(server().url(), clientCount);
        std::unique_ptr<bench::ClientRounds> const glib = bench::glibClients(server().url(), clientCount);
        Comparison& result = comparisons[clientCount];
        bool posixFirst = true;
        for (auto _ : state) {
            double posixSeconds = 0;
            double glibSeconds = 0;
            if (posixFirst) {
                posixSeconds = posix->round(perClient);
                glibSeconds = glib->round(perClient);
            } else {
                glibSeconds = glib->round(perClient);
                posixSeconds = posix->round(perClient);
            }
            posixFirst = !posixFirst;
            result.posixSeconds += posixSeconds;
            result.glibSeconds += glibSeconds;
            result.ratios.push_back(posixSeconds / glibSeconds);
        }
        double const requests = static_cast<double>(clientCount) * perClient * static_cast<double>(state.iterations());
        state.counters["posix requests/s"] = requests / result.posixSeconds;
        state.counters["glib requests/s"] = requests / result.glibSeconds;
        state.counters["glib/posix"] = result.posixSeconds / result.glibSeconds;
    } catch (std::exception const& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(glibVersusPosix)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The GLib clients run on this context; the POSIX clients never look at it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [clients, result] : comparisons) {
        if (result.ratios.empty()) continue;
        std::printf("ratio glib/posix, %d client%s: %.2f (median of %zu rounds %.2f; goal >= 0.90)\n", clients,
                    clients == 1 ? "" : "s", result.posixSeconds / result.glibSeconds, result.ratios.size(),
                    bench::median(result.ratios));
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return 0;
}
