#include "eventloop/install_event_loop.hpp"

#include "xq/types/status_code_exception.hpp"

namespace xq::detail {

void installEventLoop(UA_EventLoop*& slot, UA_Boolean& external, UA_EventLoop* loop) {
    UA_EventLoop* const old = slot;
    if (old != nullptr && !external) {
        if (old->state != UA_EVENTLOOPSTATE_FRESH && old->state != UA_EVENTLOOPSTATE_STOPPED) {
            old->stop(old);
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
    slot = loop;
    external = false;
}

}  // namespace xq::detail
