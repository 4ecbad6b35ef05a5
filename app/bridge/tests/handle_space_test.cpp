/*
 * Checks that reserveHandleBase hands out bases 2^32 apart, stops for good at the last one and
 * gives concurrent callers different ones. The tests that exhaust or share a counter pass in their
 * own.
 */
#include "bridge/handle_space.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace xq::torvan {
namespace {

// The only test that touches the process-wide counter; CTest runs each test in a process
// of its own.
TEST(HandleSpace, ProcessBasesStartAtZeroInStepsOfTwoToThe32) {
    EXPECT_EQ(reserveHandleBase(), 0u);
    EXPECT_EQ(reserveHandleBase(), 4294967296u);
}

TEST(HandleSpace, TheLastBaseIsThe2097151stAndLaterCallsAllFail) {
    std::atomic<std::uint64_t> counter{0};
    std::uint64_t last = 0;
    for (int i = 0; i < 2097151; ++i) last = reserveHandleBase(counter);
    // The first call returns 0, so call 2097151 returns 2097150 * 2^32 = 2^53 - 2^33.
    EXPECT_EQ(last, 9007190664806400u);
    EXPECT_EQ(last, kLastHandleBase);
    for (int i = 0; i < 3; ++i) {
        try {
            reserveHandleBase(counter);
            ADD_FAILURE() << "no overflow";
        } catch (std::overflow_error const& e) {
            EXPECT_STREQ(e.what(), "xq\\Torvan bridge handle space exhausted");
        }
    }
}

TEST(HandleSpace, ConcurrentCallersGetDistinctBases) {
    std::atomic<std::uint64_t> counter{0};
    std::vector<std::vector<std::uint64_t>> seen(4);
    std::vector<std::thread> threads;
    // Each thread fills a vector of its own, so only the counter is shared.
    for (auto& out : seen) {
        threads.emplace_back([&counter, &out] {
            for (int i = 0; i < 2000; ++i) out.push_back(reserveHandleBase(counter));
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (auto const& out : seen) all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 8000u);
    // Four threads with 2000 calls each take steps 0 to 7999, so this greatest base shows that
    // none was skipped.
    EXPECT_EQ(*all.rbegin(), 7999 * kHandleBaseStep);
}

}  // namespace
}  // namespace xq::torvan
