#include "handle_space.hpp"

#include <stdexcept>

namespace xq::torvan {

std::uint64_t reserveHandleBase(std::atomic<std::uint64_t>& nextHandleBase) {
    // Advanced before the test, so the counter never comes back below the limit (it would
    // take 2^32 failed calls to wrap it).
    std::uint64_t const base = nextHandleBase.fetch_add(kHandleBaseStep, std::memory_order_seq_cst);
    if (base > kLastHandleBase + kHandleBaseStep - 1)
        throw std::overflow_error("xq\\Torvan bridge handle space exhausted");
    return base;
}

std::uint64_t reserveHandleBase() {
    static std::atomic<std::uint64_t> nextHandleBase{0};
    return reserveHandleBase(nextHandleBase);
}

}  // namespace xq::torvan
