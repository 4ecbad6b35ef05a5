// The owner registry under the owners' moves: a move must not allocate (it runs in noexcept
// move operations, where a failed allocation would end the process), and contexts follow,
// expire and are replaced as the owners live and die.

#include "node_owners.hpp"

#include <xq/client/node_owner_registry.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Allocations counted on this thread while `counting` is set.
thread_local bool counting = false;
thread_local int allocations = 0;

}  // namespace

// The compiler cannot see that these replace the global pair and flags the free below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every form replaced, with plain malloc/free underneath, so that every allocation and release
// (and a sanitizer's bookkeeping) sees matching pairs.
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return ::operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (counting) ++allocations;
    std::size_t const align = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    try {
        return ::operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const& tag) noexcept {
    return ::operator new(size, alignment, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, std::nothrow_t const&) noexcept { std::free(memory); }

namespace xq {
namespace {

struct CountAllocations {
    CountAllocations() {
        allocations = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
};

TEST(NodeOwnerRegistry, MovingAnOwnerAllocatesNothing) {
    // Many registered owners, so that an insertion would have had to find room.
    std::vector<std::unique_ptr<Server>> crowd;
    std::vector<Node<Server>> handles;
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(std::make_unique<Server>(static_cast<UA_Server*>(nullptr)));
        handles.push_back(node(*crowd.back(), NodeId(1, 1)));
    }
    Server& from = *crowd.front();
    Server to(static_cast<UA_Server*>(nullptr));
    {
        CountAllocations guard;
        detail::rebindNodeOwner(from, to);
        detail::rebindNodeOwner(to, from);
        detail::invalidateNodeOwner(to);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(handles.front().impl()->context->owner().load(), &from);
}

TEST(NodeOwnerRegistry, MovedOwnersTakeTheirContextAlong) {
    test::ServerSide side;
    auto first = side.make();
    auto handle = node(*first, NodeId(1, test::kSpeed));
    auto context = handle.impl()->context;

    Server second(std::move(*first));
    EXPECT_EQ(context->owner().load(), &second);
    EXPECT_EQ(node(second, NodeId(1, test::kPump)).impl()->context, context) << "one context per owner";
    first.reset();
    EXPECT_EQ(context->owner().load(), &second) << "destroying the moved-from object changes nothing";

    Server third(std::move(second));
    second = std::move(third);
    EXPECT_EQ(context->owner().load(), &second) << "moved away and back";
}

TEST(NodeOwnerRegistry, AnOwnerWithoutHandlesGetsAFreshContextAndOldOnesStayOrphaned) {
    test::ServerSide side;
    auto owner = side.make();
    std::weak_ptr<detail::NodeOwnerContext<Server>> expired;
    {
        auto handle = node(*owner, NodeId(1, test::kSpeed));
        expired = handle.impl()->context;
    }
    EXPECT_TRUE(expired.expired());
    auto fresh = node(*owner, NodeId(1, test::kSpeed));
    EXPECT_EQ(fresh.impl()->context->owner().load(), owner.get());

    owner.reset();
    auto replacement = side.make();  // may take the same address
    auto onReplacement = node(*replacement, NodeId(1, test::kSpeed));
    EXPECT_NE(fresh.impl()->context, onReplacement.impl()->context);
    EXPECT_THROW((void)fresh.displayName(), StatusCodeException);
    EXPECT_NO_THROW((void)onReplacement.displayName());
}

}  // namespace
}  // namespace xq
