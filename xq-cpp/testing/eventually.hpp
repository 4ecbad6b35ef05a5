#pragma once
// Waiting in a test for something another thread or process makes happen: polls a condition
// until it holds or a deadline passes, so a test never spins forever and never relies on a
// fixed sleep being long enough.
//
//   ASSERT_TRUE(xq::test::eventually([&] { return operations.executed >= 2; }, 10s));
//
// Pick a deadline far beyond what the event needs on a loaded machine: it only bounds how long
// a broken build takes to fail. To show that something did NOT happen, wait for a later event
// that would have come after it instead of sleeping.

#include <chrono>
#include <thread>

namespace xq::test {

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace xq::test
