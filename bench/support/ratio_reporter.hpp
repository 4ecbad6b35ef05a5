#pragma once
// RatioReporter: the console reporter that also keeps each benchmark's adjusted real time per
// iteration, so that main can print the ratio of two benchmarks after the run.
//
//   bench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   double const ours = reporter.times["BM_Ours"];
//
// Threads: Google Benchmark reports on the thread that runs the benchmarks.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // By benchmark name, in the benchmark's own time unit.
    std::map<std::string, double> times;
};

}  // namespace bench
