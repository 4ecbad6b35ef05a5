/*
 * Directs a cancel request to whichever stage of an asynchronous chain is current. Activation
 * installs the next stage, and a request still on record is repeated on it; completion drops the
 * stage and refuses later requests. The mutex guards the shared state, while stages are cancelled
 * outside it.
 */
#include "xq/types/detail/async_chain_cancellation.hpp"

namespace xq::detail {

AsyncChainCancellation::AsyncChainCancellation(std::shared_ptr<AsyncResultControl> first)
    : current_(std::move(first)) {}

std::shared_ptr<AsyncChainCancellation> asyncChainCancellationCreate(std::shared_ptr<AsyncResultControl> first) {
    return std::make_shared<AsyncChainCancellation>(std::move(first));
}

void asyncChainCancellationActivate(AsyncChainCancellation& chain, std::shared_ptr<AsyncResultControl> next) {
    bool cancelNow = false;
    {
        std::lock_guard lock(chain.mutex_);
        chain.current_ = next;
        cancelNow = chain.cancelRequested_ && !chain.completed_;
    }
    if (cancelNow && next) next->cancel();
}

bool asyncChainCancellationCancel(AsyncChainCancellation& chain) {
    std::shared_ptr<AsyncResultControl> stage;
    {
        std::lock_guard lock(chain.mutex_);
        if (chain.completed_ || chain.cancelRequested_) return false;
        chain.cancelRequested_ = true;
        stage = chain.current_;
    }
    // Called unlocked, because cancelling runs a handler that may itself activate the next stage
    // or complete the chain.
    if (stage && stage->cancel()) return true;
    std::lock_guard lock(chain.mutex_);
    // The stage refused and is still the current one, or the chain has ended: the request is
    // withdrawn, so a later cancel can try again.
    if (chain.completed_ || (stage && stage == chain.current_)) {
        chain.cancelRequested_ = false;
        return false;
    }
    // No stage ran, or a later one has been activated since: the request waits for it.
    return true;
}

void asyncChainCancellationComplete(AsyncChainCancellation& chain) {
    std::shared_ptr<AsyncResultControl> released;
    {
        std::lock_guard lock(chain.mutex_);
        chain.completed_ = true;
        released = std::move(chain.current_);
    }
    // Dropped unlocked: the last owner's destruction may reach back into the chain.
}

}  // namespace xq::detail
