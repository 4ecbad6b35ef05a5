#pragma once
// countAllocations: the heap allocations (malloc, calloc, realloc, new; the stack's and ours
// alike) the calling thread makes in one run of `work`, the profile figure beside a time
// ratio: an extra allocation per operation shows in it on any machine load.
//
//   std::optional<std::uint64_t> const made = bench::countAllocations([&] { readRound(); });
//   if (made) std::printf("%.1f allocations per read\n", double(*made) / reads);
//
// Counted through tcmalloc's allocation hook, which is there only while `work` runs: with a
// hook, every allocation of the process leaves tcmalloc's fast path, so a timed round must
// never run counted. A build without tcmalloc (the sanitized one, or XQ_PROGRAM_ALLOCATOR=OFF)
// counts nothing: nullopt. Other threads' allocations, the server's among them, are not
// counted. One count at a time per process.

#include <cstdint>
#include <functional>
#include <optional>

namespace bench {

std::optional<std::uint64_t> countAllocations(std::function<void()> const& work);

}  // namespace bench
