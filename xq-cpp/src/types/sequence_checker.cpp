/*
 * Binds an unbound object to the first thread that calls a check on it, and aborts the process
 * when check is then called on a different one; compiled only when NDEBUG is not defined.
 */
#include "xq/types/sequence_checker.hpp"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace xq {

bool SequenceChecker::calledOnValidSequence() const noexcept {
    std::thread::id const current = std::this_thread::get_id();
    // A default-constructed id names no thread and stands for unbound.
    std::thread::id expected{};
    // Bind when unbound; otherwise `expected` receives the owner.
    if (owner_.compare_exchange_strong(expected, current, std::memory_order_acq_rel)) return true;
    return expected == current;
}

void SequenceChecker::check(char const* where) const noexcept {
    if (calledOnValidSequence()) return;
    std::fprintf(stderr, "xq: %s: called on another thread than the one the object belongs to\n",
                 where != nullptr ? where : "SequenceChecker");
    std::fflush(stderr);
    std::abort();
}

}  // namespace xq

#endif
