#pragma once
// Test servers listen on 127.0.0.1 alone. A stack server told only its port listens on every
// address, and it starts even when another test already holds that port on 127.0.0.1 (it then
// gets the IPv6 socket alone), so its clients would talk to the other test's server. Bound to
// 127.0.0.1 it would still start beside another server of this stack on the same port (both
// listen with SO_REUSEPORT): freePort gives each port to one test process only.

#include <open62541/server.h>

#include <cstdint>
#include <string>

namespace xq::test {

// Replaces the configuration's server URLs with opc.tcp://127.0.0.1:<port>; returns that URL.
std::string listenOnLoopbackOnly(UA_ServerConfig& config, std::uint16_t port);

}  // namespace xq::test
