#pragma once
// xq::AsioEventLoopOptions: what an asio-based event loop is created with, for the client
// configuration's asio constructors (client_config.hpp).
//
//   xq::AsioEventLoopOptions options{true, false, true, 65536, 0};  // TCP and signals only
//
// Plain aggregate. The configuration checks the sizes: a manager that is turned on needs a
// receive buffer larger than 0.

#include <cstdint>

namespace xq {

struct AsioEventLoopOptions {
    bool tcp = true;        // add a TCP connection manager
    bool udp = true;        // add a UDP connection manager
    bool interrupt = true;  // add an interrupt (signal) manager
    std::uint64_t tcpReceiveBufferSize = 65536;
    std::uint64_t udpReceiveBufferSize = 65536;
};

}  // namespace xq
