/*
 * Swaps the event loop held in a slot and its external flag, and supplies two checks used around
 * making the new one: buffer sizes before, a null test after. From the call on, installEventLoop
 * owns the loop passed in, and either stores it or frees it before throwing.
 */
#include "eventloop/install_event_loop.hpp"

#include "xq/types/status_code_exception.hpp"

#include <new>
#include <stdexcept>

namespace xq::detail {

void installEventLoop(UA_EventLoop*& slot, UA_Boolean& external, UA_EventLoop* loop) {
    UA_EventLoop* const old = slot;
    if (old != nullptr && !external) {
        if (old->state != UA_EVENTLOOPSTATE_FRESH && old->state != UA_EVENTLOOPSTATE_STOPPED) {
            old->stop(old);
            // The stop call only begins the shutdown; the loop must keep iterating until its state
            // reads stopped, and only then may it be freed.
            while (old->state != UA_EVENTLOOPSTATE_STOPPED) {
                UA_StatusCode const status = old->run(old, 100);
                if (status != UA_STATUSCODE_GOOD) {
                    loop->free(loop);
                    throw StatusCodeException(status, "Stopping the previous event loop failed");
                }
            }
        }
        UA_StatusCode const status = old->free(old);
        if (status != UA_STATUSCODE_GOOD) {
            loop->free(loop);
            throw StatusCodeException(status, "Freeing the previous event loop failed");
        }
    }
    // Written last, so that a throw above leaves both fields as they were.
    slot = loop;
    external = false;
}

void checkAsioEventLoopOptions(AsioEventLoopOptions const& options) {
    if (options.tcp && options.tcpReceiveBufferSize == 0) {
        throw std::invalid_argument("The Asio TCP receive buffer must not be empty");
    }
    if (options.udp && options.udpReceiveBufferSize == 0) {
        throw std::invalid_argument("The Asio UDP receive buffer must not be empty");
    }
}

UA_EventLoop* requireEventLoop(UA_EventLoop* created) {
    if (created == nullptr) {
        throw std::bad_alloc();
    }
    return created;
}

}  // namespace xq::detail
