/*
 * Deletes a callback context once both the dispatching call and the callback are done, in
 * whichever order they end. Each side sets its own flag and reads the other's under one lock, so
 * exactly one of them sees both set.
 */
#include "xq/types/detail/async_result_callback_context.hpp"

namespace xq::detail {

AsyncResultCallbackContext::AsyncResultCallbackContext(std::shared_ptr<AsyncResultControl> control, void* userContext)
    : control_(std::move(control)), userContext_(userContext) {}

void AsyncResultCallbackContext::dispatchFailed() { delete this; }

void AsyncResultCallbackContext::dispatchFinished() {
    bool callbackDone = false;
    {
        std::lock_guard lock(mutex_);
        dispatching_ = false;
        callbackDone = callbackDone_;
    }
    // Outside the lock, since the mutex is a member and dies with the object.
    if (callbackDone) delete this;
}

void AsyncResultCallbackContext::callbackFinished() {
    bool dispatching = true;
    {
        std::lock_guard lock(mutex_);
        callbackDone_ = true;
        dispatching = dispatching_;
    }
    if (!dispatching) delete this;
}

}  // namespace xq::detail
