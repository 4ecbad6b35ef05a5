#pragma once
// PairedRounds: a peer's round and ours, measured once each per benchmark iteration in
// alternating order (so neither always runs on a warmer machine), with their summed times and
// the per-iteration ratios ours/peer.
//
//   bench::PairedRounds rounds;
//   for (auto _ : state) state.SetIterationTime(rounds.run([&] { return rawRound(server); },
//                                                          [&] { return sdkRound(server); }));
//   std::printf("ratio: %.2f (median of %zu rounds %.2f)\n", rounds.ratio(), rounds.count(), rounds.medianRatio());

#include <cstddef>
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
