#pragma once
// Hands an event loop to a client or server configuration record, which frees it with itself.
// The client and server configurations keep their loop in the same two fields of their stack
// records; this is the one place that retires the previous loop.

#include "xq/client/asio_event_loop_options.hpp"

#include <open62541/plugin/eventloop.h>
#include <open62541/types.h>

namespace xq::detail {

// Makes `loop` the record's own event loop (`slot`, with `external` cleared so the record frees
// it). A previous loop the record owns is stopped first when it is neither fresh nor stopped
// (stop, then run with 100 ms time-outs until it reads stopped) and then freed; a previous loop
// marked external is left alone. Throws xq::StatusCodeException with the failing status and
// "Stopping the previous event loop failed" or "Freeing the previous event loop failed"; the
// new loop is then freed and the record keeps the previous one.
//
// Call on the thread that drives the previous loop, with no client or server running on it.
void installEventLoop(UA_EventLoop*& slot, UA_Boolean& external, UA_EventLoop* loop);

// The checks the asio constructors of both configurations make before creating a loop: an
// enabled manager needs a receive buffer. Throws std::invalid_argument "The Asio TCP receive
// buffer must not be empty" (or UDP).
void checkAsioEventLoopOptions(AsioEventLoopOptions const& options);

// A new loop from one of the asio factories, or std::bad_alloc when it could not be made.
UA_EventLoop* requireEventLoop(UA_EventLoop* created);

}  // namespace xq::detail
