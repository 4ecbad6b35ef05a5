#pragma once
// PairedRounds: a peer's round and ours, measured once each per benchmark iteration in
// alternating order (so neither always runs on a warmer machine), with their summed times and
// the per-iteration ratios ours/peer.
//
//   bench::PairedRounds rounds;
//   for (auto _ : state) state.SetIterationTime(rounds.run([&] { return rawRound(server); },
//                                                          [&] { return sdkRound(server); }));
//   rounds.setCounters(state, notificationsPerRound, "raw_ns_per_notification", "sdk_ns_per_notification");
//   ...
//   rounds.printRatio("sdk/raw client CPU time per notification", 1.2);  // after the benchmarks ran

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/median.hpp"

namespace bench {

class PairedRounds {
public:
    // Runs both rounds (each returns its seconds) and returns ours.
    double run(std::function<double()> const& peerRound, std::function<double()> const& ourRound) {
        double peer = 0;
        double ours = 0;
        if (peerFirst_) {
            peer = peerRound();
            ours = ourRound();
        } else {
            ours = ourRound();
            peer = peerRound();
        }
        peerFirst_ = !peerFirst_;
        peerSeconds += peer;
        ourSeconds += ours;
        ratios_.push_back(ours / peer);
        return ours;
    }

    // Both sides' time per unit (a notification, an update) in ns as the benchmark's counters.
    void setCounters(benchmark::State& state, std::uint64_t unitsPerRound, char const* peerCounter,
                     char const* ourCounter) const {
        double const units = static_cast<double>(unitsPerRound) * static_cast<double>(state.iterations());
        state.counters[peerCounter] = peerSeconds / units * 1e9;
        state.counters[ourCounter] = ourSeconds / units * 1e9;
    }
    // "ratio <what>: R (median of N rounds M; goal <= G)", once any round ran.
    void printRatio(char const* what, double goal) const {
        if (count() == 0) return;
        std::printf("ratio %s: %.2f (median of %zu rounds %.2f; goal <= %.2f)\n", what, ratio(), count(), medianRatio(),
                    goal);
    }

    double ratio() const { return ourSeconds / peerSeconds; }
    double medianRatio() const { return median(ratios_); }
    std::size_t count() const { return ratios_.size(); }

    double peerSeconds = 0;
    double ourSeconds = 0;

private:
    std::vector<double> ratios_;
    bool peerFirst_ = true;
};

}  // namespace bench
