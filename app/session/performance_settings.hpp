// PerformanceSettings: the workload of one performance run, copied into every client thread.
//
//   PerformanceSettings workload{{"ns=1;i=50001"}, 10, 4, 100};
//   PerformanceRun::validate(workload);   // throws when a bound is broken
//
// A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xq::torvan {

struct PerformanceSettings {
    std::vector<std::string> nodeIds;        // 1 to 1024 NodeId texts, each 1 to 4096 characters
    std::uint32_t readsPerRequest = 1;       // 1 to 1000
    std::uint32_t clients = 1;               // 1 to 16
    std::uint32_t outstandingPerClient = 1;  // 1 to 10000
    // Not read by the run, which takes its duration separately; kept so that a workload
    // carries what the user asked for.
    std::uint32_t durationSeconds = 0;
};

}  // namespace xq::torvan
