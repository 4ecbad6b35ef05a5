#pragma once
// xq::detail::AsyncResultCallbackContext: the user data that carries an asynchronous
// result's control through one request to the stack and back (see async_result_control.hpp
// for the producer's road).

#include "xq/types/detail/async_result_control.hpp"
#include "xq/types/detail/small_object_allocator.hpp"

#include <memory>
#include <mutex>

namespace xq::detail {

// The user data of one request handed to the stack. It keeps the control alive while the
// request is outstanding and frees itself exactly once: at dispatchFailed, or at the later of
// dispatchFinished (the dispatching code is done) and callbackFinished (the stack callback is
// done), whichever thread that happens on. Allocate with new; never delete it yourself.
class AsyncResultCallbackContext : public SmallObject {
public:
    AsyncResultCallbackContext(std::shared_ptr<AsyncResultControl> control, void* userContext);
    AsyncResultCallbackContext(AsyncResultCallbackContext const&) = delete;
    AsyncResultCallbackContext& operator=(AsyncResultCallbackContext const&) = delete;

    // The control this context keeps alive (not a new owner).
    std::shared_ptr<AsyncResultControl> const& control() const noexcept { return control_; }
    void* userContext() const noexcept { return userContext_; }

    // The stack refused the request; no callback will come. Frees the context.
    void dispatchFailed();
    // The dispatching code is done; frees the context if the callback already finished.
    void dispatchFinished();
    // The stack callback is done; frees the context if dispatching already finished.
    void callbackFinished();

private:
    ~AsyncResultCallbackContext() = default;

    std::shared_ptr<AsyncResultControl> control_;
    void* userContext_;
    std::mutex mutex_;
    bool dispatching_ = true;
    bool callbackDone_ = false;
};

}  // namespace xq::detail
