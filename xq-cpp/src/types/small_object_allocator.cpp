#include "xq/types/detail/small_object_allocator.hpp"

namespace xq::detail {

std::pmr::memory_resource& smallObjectMemory() noexcept {
    // Never destroyed: records may be released by other static objects' destructors at exit.
    // The standard pool keeps per-thread pools, so clients on different threads do not contend.
    static auto* const pool =
        new std::pmr::synchronized_pool_resource(std::pmr::pool_options{0, 1024}, std::pmr::new_delete_resource());
    return *pool;
}

}  // namespace xq::detail
