#pragma once
// Free loopback ports for test peers. Tests run in parallel, so every server a test starts
// takes a port the system has just handed out instead of a fixed one.

#include <cstdint>

namespace xq::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read back, released)
// and that no other test process has been given: the stack's servers listen with
// SO_REUSEPORT, so two servers handed the same port would both start and share its
// connections, and a client would reach the other test's server now and then.
std::uint16_t freePort();

}  // namespace xq::test
