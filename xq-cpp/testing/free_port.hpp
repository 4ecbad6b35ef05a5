#pragma once
// Free loopback ports for test peers. Tests run in parallel, so every server a test starts
// takes a port found free instead of a fixed one.

#include <cstdint>

namespace xq::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound, then released). It lies below
// the range the system takes the ports of outgoing connections from, so that no connection
// takes it before the test's server binds it, and no other test process is given it: this
// stack's servers listen with SO_REUSEPORT, so two servers handed one port would both start
// and share its connections, and a client would now and then reach the other test's server.
std::uint16_t freePort();

}  // namespace xq::test
