#pragma once
// Drives a client that runs on the stack's own event loop from a test, on the calling thread:
//
//   bool connected = false;
//   client.connectAsync().then([&](auto result) { connected = result.hasValue(); });
//   ASSERT_TRUE(xq::test::iterateUntil(client, [&] { return connected; }));
//
// For clients on the GLib loop see glib_client_pump.hpp.

#include <xq/client/client.hpp>

#include <functional>

namespace xq::test {

// Iterates `client` until `done` or the time limit; false on time-out.
bool iterateUntil(Client& client, std::function<bool()> const& done, int timeoutMs = 10000);

}  // namespace xq::test
