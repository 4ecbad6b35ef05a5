// The process-wide space of request handles. Every window's page numbers its requests upward
// from its own base + 1 and stays below base + 2^32, so handles of different windows never
// meet and the largest one stays below 2^53, an exact integer in a JavaScript number.
//
//     std::uint64_t base = reserveHandleBase();  // 0, 4294967296, 8589934592, ...
//
// Bases are never given back. Any thread may reserve; concurrent callers get distinct bases.
#pragma once

#include <atomic>
#include <cstdint>

namespace xq::torvan {

inline constexpr std::uint64_t kHandleBaseStep = std::uint64_t{1} << 32;
// The last base handed out: 2^53 - 2^33, the 2,097,151st.
inline constexpr std::uint64_t kLastHandleBase = (std::uint64_t{1} << 53) - (std::uint64_t{1} << 33);

// Throws std::overflow_error "xq\Torvan bridge handle space exhausted" past the last base;
// once it has thrown, every later call throws too.
std::uint64_t reserveHandleBase();

// The same on a counter of the caller's (tests start it near the end of the space).
std::uint64_t reserveHandleBase(std::atomic<std::uint64_t>& nextHandleBase);

}  // namespace xq::torvan
