#pragma once
// The open62541 event loop on a caller's asio io_context, in two flavours built from one
// source: standalone asio (xq::detail::standalone_asio) and Boost.Asio (xq::detail::boost_asio).
//
// The loop owns no thread. Its timers, delayed callbacks, sockets and signal waits are asio
// operations on the caller's io_context, so whoever runs that context (one thread or several)
// drives the stack; the stack may also drive it through the loop's run slot, at the same time.
//
//   asio::io_context io;
//   UA_ClientConfig config{};
//   config.eventLoop = xq::detail::standalone_asio::createAsioEventLoop(io, nullptr, {});
//   if (!config.eventLoop) throw std::bad_alloc();
//   UA_ClientConfig_setDefault(&config);      // keeps the loop, adds the rest
//   UA_Client* client = UA_Client_newWithConfig(&config);
//   ...                                         // connect asynchronously, then
//   io.run();                                   // or run_one / poll from the caller's loop
//
// Threads: every slot may be called from any thread. All completions of the loop and of its
// connection and interrupt managers run on one strand of the io_context, never two at once.
// One recursive mutex guards the loop and its managers and is lent to the stack (lock/unlock
// slots); it is released around every call into the stack.
//
// Ownership: the caller keeps the io_context and must keep it alive until the loop has been
// freed (through its free slot; a client or server configuration does that when it owns the
// loop). Completions still queued on the io_context after free find the loop gone and do
// nothing. The loop owns the managers registered with it. Nothing is logged; every failure is
// a status code, and no exception ever leaves a slot.
//
// The loop follows the event-loop interface of the installed stack (1.4): cyclic callbacks with
// the policies "current time" (0) and "base time" (1), one-shot timed callbacks on the stack's
// monotonic clock, and no cancel slot.

#include "xq/client/asio_event_loop_options.hpp"

#include <open62541/plugin/eventloop.h>

namespace asio {
class io_context;
}
namespace boost::asio {
class io_context;
}

namespace xq::detail::standalone_asio {

// A fresh loop on `context` with the managers chosen in `options` registered (list order:
// interrupt manager, UDP manager, TCP manager). `logger` is stored for the stack and never used
// by the loop. Null when the loop or a chosen manager cannot be made or registered (what was
// made is freed first).
UA_EventLoop* createAsioEventLoop(asio::io_context& context, UA_Logger const* logger,
                                  AsioEventLoopOptions const& options) noexcept;

}  // namespace xq::detail::standalone_asio

namespace xq::detail::boost_asio {

// The same on a Boost.Asio io_context.
UA_EventLoop* createAsioEventLoop(boost::asio::io_context& context, UA_Logger const* logger,
                                  AsioEventLoopOptions const& options) noexcept;

}  // namespace xq::detail::boost_asio
