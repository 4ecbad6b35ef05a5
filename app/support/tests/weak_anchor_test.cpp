/*
 * Pins down when callbacks and references handed out by a WeakAnchor stop working: once the anchor
 * is destroyed, invalidated or retired. Invalidation cuts off only what was handed out earlier,
 * while retirement also covers what is made afterwards. Calls that must be dropped are detected
 * through counters that have to stay unchanged.
 */
#include "support/weak_anchor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace xq::torvan {
namespace {

TEST(WeakAnchor, ABoundCallbackAndItsCopiesDoNothingOnceTheAnchorIsGone) {
    int calls = 0;
    std::function<void(int)> bound;
    std::function<void(int)> copy;
    {
        WeakAnchor anchor;
        bound = anchor.bind([&calls](int step) { calls += step; });
        copy = bound;
        // Each call adds a different power of ten, so the total tells which ones ran: 1 + 10 gives
        // 11, and a late call below would make it 111 or 1011.
        bound(1);
        copy(10);
        EXPECT_EQ(calls, 11);
    }
    bound(100);
    copy(1000);
    EXPECT_EQ(calls, 11);
}

TEST(WeakAnchor, InvalidateOrphansWhatWasHandedOutAndLeavesTheAnchorUsable) {
    WeakAnchor anchor;
    int earlier = 0;
    int later = 0;
    auto first = anchor.bind([&earlier] { ++earlier; });
    AnchorRef const firstRef = anchor.ref();
    anchor.invalidate();
    auto second = anchor.bind([&later] { ++later; });
    first();
    second();
    EXPECT_EQ(earlier, 0);
    EXPECT_EQ(later, 1);
    EXPECT_FALSE(firstRef.alive());
    EXPECT_TRUE(anchor.ref().alive());
    EXPECT_FALSE(anchor.retired());
}

TEST(WeakAnchor, RetireKillsEveryReferenceMadeBeforeOrAfter) {
    WeakAnchor anchor;
    AnchorRef const before = anchor.ref();
    std::weak_ptr<void> const place = anchor.weak();
    anchor.retire();
    int calls = 0;
    anchor.bind([&calls] { ++calls; })();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(before.alive());
    EXPECT_FALSE(anchor.ref().alive());
    EXPECT_TRUE(place.expired());
    EXPECT_TRUE(anchor.retired());
    EXPECT_FALSE(AnchorRef().alive());
}

TEST(WeakAnchor, BindForwardsArgumentsAndKeepsMoveOnlyState) {
    WeakAnchor anchor;
    std::string received;
    auto owned = std::make_unique<std::string>("kept");
    // The captured unique_ptr makes the lambda move-only; std::function needs a copyable target,
    // so the result stays in an auto variable.
    auto bound = anchor.bind([&received, owned = std::move(owned)](std::string text, std::unique_ptr<int> number) {
        received = *owned + ":" + text + ":" + std::to_string(*number);
    });
    bound(std::string("moved"), std::make_unique<int>(7));
    EXPECT_EQ(received, "kept:moved:7");
}

TEST(WeakAnchor, AReferenceTestedOnAnotherThreadSeesTheOwnerGo) {
    // The optional lets the anchor be destroyed in mid-test while ref lives on.
    std::optional<WeakAnchor> anchor(std::in_place);
    AnchorRef const ref = anchor->ref();
    bool aliveThere = false;
    // Joining before the read puts the thread's write ahead of it, so a plain bool is enough.
    std::thread([&] { aliveThere = ref.alive(); }).join();
    EXPECT_TRUE(aliveThere);
    anchor.reset();
    std::thread([&] { aliveThere = ref.alive(); }).join();
    EXPECT_FALSE(aliveThere);
}

}  // namespace
}  // namespace xq::torvan
