#pragma once
// xq::GtkEventLoopOptions: what the GLib event loop's factory creates along with the loop.
//
// The loop that runs OPC UA clients (and, when asked, servers) on a GLib main context can carry
// a TCP connection manager (opc.tcp), a UDP connection manager and an interrupt (POSIX signal)
// manager. The desktop application turns all three on with 64 KiB buffers:
//
//   xq::GtkEventLoopOptions options{true, true, true, 65536, 65536};
//   auto* loop = xq::detail::createGtkEventLoop(config->logging, options);
//
// Plain aggregate; the factory does not validate the sizes (a TCP manager with a zero buffer
// closes every connection at its first read), the configuration hooks do.

#include <cstddef>

namespace xq {

struct GtkEventLoopOptions {
    bool tcp = true;                           // create and register the TCP connection manager
    bool udp = true;                           // create and register the UDP connection manager
    bool interrupt = true;                     // create and register the interrupt manager
    std::size_t tcpReceiveBufferSize = 65536;  // read buffer of every TCP connection
    std::size_t udpReceiveBufferSize = 65536;  // receive buffer of every UDP socket
};

}  // namespace xq
