// A completion that runs out of memory still completes its handle, with BadOutOfMemory, and
// lets nothing cross into the stack. Allocation failures are injected by replacing the
// program's operator new: armed, the next allocation made through it fails.
#include "subscription_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> failNextAllocations{0};

void* allocate(std::size_t size) {
    if (failNextAllocations.load() > 0 && failNextAllocations.fetch_sub(1) > 0) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace xq::test {
namespace {

TEST(CompletionFailure, AnAllocationFailureInsideACompletionCompletesTheHandleWithBadOutOfMemory) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = createSubscription(client, 20.0, {});
    ReadValueId value;
    value.nodeId = NodeId(1, kValueNode);
    value.attributeId = UA_ATTRIBUTEID_VALUE;
    auto pending = monitorAsync(client, value, {}, TimestampsToReturn::Both, {}, subscription,
                                MonitoringMode::Reporting, {});
    std::optional<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>> outcome;
    std::move(pending).then([&](Result<std::shared_ptr<DataChangeMonitoredItem>, Error> result) {
        outcome.emplace(std::move(result));
    });
    // The stack's own processing allocates with malloc; the first C++ allocation after this
    // point is the completion entering the item into its subscription's registry.
    failNextAllocations = 1;
    bool const completed = iterateUntil(client, [&] { return outcome.has_value(); });
    failNextAllocations = 0;
    ASSERT_TRUE(completed);
    ASSERT_TRUE(outcome->hasError());
    EXPECT_EQ(outcome->error().code(), StatusCode(StatusCode::Code::BadOutOfMemory));
}

}  // namespace
}  // namespace xq::test
