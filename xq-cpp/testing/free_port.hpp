#pragma once
// Free loopback ports for test peers. Tests run in parallel, so every server a test starts
// takes a port the system has just handed out instead of a fixed one.

#include <cstdint>

namespace xq::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read back, released).
std::uint16_t freePort();

}  // namespace xq::test
