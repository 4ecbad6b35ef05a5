#pragma once
// The TCP connection manager of the GLib event loop (protocol "tcp").
//
// The loop's factory creates it when its options ask for TCP; it can also be made on its own
// and registered with the loop's registerEventSource slot:
//
//   UA_ConnectionManager* cm = xq::detail::createGtkTcpConnectionManager(*loop, 65536);
//   if (!cm || loop->registerEventSource(loop, &cm->eventSource) != UA_STATUSCODE_GOOD) ...
//
// All its state is guarded by the loop's recursive mutex and all its handlers run on the thread
// that iterates the loop's main context. It never blocks and never logs; socket errors reach the
// stack as the closing of the connection concerned (a send that fails at once also returns
// BadConnectionClosed, as the stack's own TCP manager does). Sends go to the socket directly;
// only what the socket does not take at once is queued.

#include "xq/eventloop/gtk_event_loop.hpp"

#include <open62541/plugin/eventloop.h>

namespace xq::detail {

// A fresh manager whose connections read into buffers of `receiveBufferSize` bytes, or null
// when it cannot be allocated. Released through its free slot (the loop does that on free).
UA_ConnectionManager* createGtkTcpConnectionManager(GtkEventLoop& loop, unsigned long receiveBufferSize) noexcept;

}  // namespace xq::detail
