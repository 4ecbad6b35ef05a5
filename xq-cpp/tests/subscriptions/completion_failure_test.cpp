// A completion that runs out of memory still completes its handle, with BadOutOfMemory, and
// lets nothing cross into the stack. Allocation failures are injected by replacing the
// program's operator new: armed, the next allocation made through it fails.
#include "subscription_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<int> failNextAllocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (failNextAllocations.load() > 0 && failNextAllocations.fetch_sub(1) > 0) throw std::bad_alloc();
    if (size == 0) size = 1;
    void* memory = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (::posix_memalign(&memory, alignment, size) != 0) memory = nullptr;
    } else {
        memory = std::malloc(size);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

// Every form is replaced, so that no allocation meets a foreign deallocation.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(alignment));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(alignment));
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, std::nothrow_t const&) noexcept { std::free(memory); }

namespace xq::test {
namespace {

TEST(CompletionFailure, AnAllocationFailureInsideACompletionCompletesTheHandleWithBadOutOfMemory) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    ReadValueId value;
    value.nodeId = NodeId(1, kValueNode);
    value.attributeId = UA_ATTRIBUTEID_VALUE;
    auto pending =
        client.monitorAsync(value, {}, TimestampsToReturn::Both, {}, subscription, MonitoringMode::Reporting, {});
    std::optional<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>> outcome;
    std::move(pending).then(
        [&](Result<std::shared_ptr<DataChangeMonitoredItem>, Error> result) { outcome.emplace(std::move(result)); });
    // The completion runs on a thread of its own. The SDK's small-object pool keeps its blocks
    // per thread, so the completion entering the item into its subscription's registry is that
    // thread's first allocation from the pool, which takes its memory from operator new; the
    // stack's own processing allocates with malloc. The next operator new thus fails that entry,
    // whatever blocks other threads, or earlier tests of this program, left in the pool.
    bool completed = false;
    std::thread driver([&] {
        failNextAllocations = 1;
        completed = iterateUntil(client, [&] { return outcome.has_value(); });
        failNextAllocations = 0;
    });
    driver.join();
    ASSERT_TRUE(completed);
    ASSERT_TRUE(outcome->hasError());
    EXPECT_EQ(outcome->error().code(), StatusCode(StatusCode::Code::BadOutOfMemory));
}

}  // namespace
}  // namespace xq::test
