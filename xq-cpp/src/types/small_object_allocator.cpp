#include "xq/types/detail/small_object_allocator.hpp"

namespace xq::detail {

#if defined(__SANITIZE_ADDRESS__)
#define XQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XQ_ADDRESS_SANITIZER 1
#endif
#endif

std::pmr::memory_resource& smallObjectMemory() noexcept {
#if defined(XQ_ADDRESS_SANITIZER)
    // Under AddressSanitizer the records come from the general heap: a pool reuses freed blocks
    // without telling the sanitizer, which would hide a record used after it was freed.
    return *std::pmr::new_delete_resource();
#else
    // Never destroyed: records may be released by other static objects' destructors at exit.
    // The standard pool keeps per-thread pools, so clients on different threads do not contend.
    static auto* const pool =
        new std::pmr::synchronized_pool_resource(std::pmr::pool_options{0, 1024}, std::pmr::new_delete_resource());
    return *pool;
#endif
}

}  // namespace xq::detail
