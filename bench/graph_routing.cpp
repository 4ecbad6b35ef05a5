// The graph router on layouts like the graph view's: nodes in a grid of columns, each with
// ports on all four sides, and twice as many edges as nodes, most running from a right port
// to a left port further on. Measures one whole request (JSON in, routes out) per layout
// size and prints how the time grows with the graph; the goal for 200 nodes and 400 edges is
// under 200 ms. There is no peer to compare with: the library the router stands in for is
// not installable here.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bridge/graph_route_json.hpp"
#include "support/ratio_reporter.hpp"

namespace {

constexpr int kSizes[] = {50, 100, 200, 400};

std::string layoutRequest(int nodes) {
    std::mt19937 random(static_cast<unsigned>(nodes));
    int const columns = static_cast<int>(std::ceil(std::sqrt(nodes)));
    std::string text = R"({"id":1,"nodes":[)";
    for (int i = 0; i < nodes; ++i) {
        if (i) text += ',';
        double const x = (i % columns) * 280 + static_cast<double>(random() % 40);
        double const y = (i / columns) * 130 + static_cast<double>(random() % 30);
        text +=
            R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"width":160,"height":56,"ports":[)";
        // Ports 1-4 right, 5-8 left, 9-10 top, 11-12 bottom.
        for (int p = 0; p < 4; ++p) {
            std::string const y = std::to_string(8 + p * 13);
            text += R"({"id":)" + std::to_string(1 + p) + R"(,"x":160,"y":)" + y + R"(,"direction":8},)";
            text += R"({"id":)" + std::to_string(5 + p) + R"(,"x":0,"y":)" + y + R"(,"direction":4},)";
        }
        text += R"({"id":9,"x":50,"y":0,"direction":1},{"id":10,"x":110,"y":0,"direction":1},)"
                R"({"id":11,"x":50,"y":56,"direction":2},{"id":12,"x":110,"y":56,"direction":2}]})";
    }
    text += R"(],"edges":[)";
    for (int e = 0; e < 2 * nodes; ++e) {
        if (e) text += ',';
        int const source = static_cast<int>(random() % static_cast<unsigned>(nodes));
        int target = static_cast<int>(random() % static_cast<unsigned>(nodes));
        if (target == source) target = (target + 1) % nodes;
        bool const vertical = e % 5 == 4;
        int const sourcePort = vertical ? 11 + static_cast<int>(random() % 2) : 1 + static_cast<int>(random() % 4);
        int const targetPort = vertical ? 9 + static_cast<int>(random() % 2) : 5 + static_cast<int>(random() % 4);
        text += R"({"source":)" + std::to_string(source) + R"(,"target":)" + std::to_string(target) +
                R"(,"sourcePort":)" + std::to_string(sourcePort) + R"(,"targetPort":)" + std::to_string(targetPort) +
                "}";
    }
    return text + "]}";
}

void BM_RouteGraph(benchmark::State& state) {
    std::string const request = layoutRequest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string reply = xq::torvan::routeGraphJson(request, [] { return false; });
        if (reply.find("\"routes\"") == std::string::npos) state.SkipWithError(reply.c_str());
        benchmark::DoNotOptimize(reply);
    }
    state.counters["edges"] = static_cast<double>(2 * state.range(0));
}
BENCHMARK(BM_RouteGraph)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double previous = 0;
    std::printf("nodes  edges  ms per layout  growth\n");
    for (int const n : kSizes) {
        auto const it = reporter.times.find("BM_RouteGraph/" + std::to_string(n));
        if (it == reporter.times.end()) continue;
        if (previous > 0)
            std::printf("%5d  %5d  %13.1f  x%.2f\n", n, 2 * n, it->second, it->second / previous);
        else
            std::printf("%5d  %5d  %13.1f\n", n, 2 * n, it->second);
        previous = it->second;
        if (n == 200)
            std::printf("       (goal for 200 nodes and 400 edges: under 200 ms: %s)\n",
                        it->second < 200 ? "met" : "missed");
    }
    return 0;
}
