#include "support/allocation_counter.hpp"

#include <gperftools/malloc_hook_c.h>

// Weak: a benchmark linked without tcmalloc has no hook to add, and counts nothing.
extern "C" int MallocHook_AddNewHook(MallocHook_NewHook) __attribute__((weak));
extern "C" int MallocHook_RemoveNewHook(MallocHook_NewHook) __attribute__((weak));

namespace bench {

namespace {

// Each thread's own: whether it counts, and what. Constant-initialised, so the hook reads
// them without allocating.
thread_local bool counting = false;
thread_local std::uint64_t allocations = 0;

void onAllocation(void const*, std::size_t) {
    if (counting) ++allocations;
}

}  // namespace

std::optional<std::uint64_t> countAllocations(std::function<void()> const& work) {
    if (MallocHook_AddNewHook == nullptr || MallocHook_RemoveNewHook == nullptr) {
        work();
        return std::nullopt;
    }
    if (MallocHook_AddNewHook(&onAllocation) == 0) {
        work();
        return std::nullopt;
    }
    allocations = 0;
    counting = true;
    try {
        work();
    } catch (...) {
        counting = false;
        MallocHook_RemoveNewHook(&onAllocation);
        throw;
    }
    counting = false;
    MallocHook_RemoveNewHook(&onAllocation);
    return allocations;
}

}  // namespace bench
