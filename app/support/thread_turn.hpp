// startInTurn: work run on a thread of its own once the work started before it has ended, so
// that answers leave in the order their requests came and one thread at a time is left to join.
//
//     std::thread last;                        // the owner's; joined before the owner goes
//     startInTurn(last, [] { encode(); });     // after whatever `last` was running
//
// Throws what std::thread throws when no thread can be started, after joining the one before
// (a thread left unjoined would end the program in the owner's destructor).
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace xq::torvan {

inline void startInTurn(std::thread& last, std::function<void()> work) {
    // Held by the new thread and here: the new thread joins it before its own work.
    auto previous = std::make_shared<std::thread>(std::move(last));
    try {
        last = std::thread([previous, work = std::move(work)]() mutable {
            if (previous->joinable()) previous->join();
            previous.reset();
            work();
        });
    } catch (...) {
        if (previous->joinable()) previous->join();
        throw;
    }
}

}  // namespace xq::torvan
