#pragma once
// xq::detail::AsyncChainCancellation: one cancellation request carried across the successive
// stages of a chained operation, each stage with its own control:
//
//   auto chain = asyncChainCancellationCreate(firstStage);
//   ...                                               // the user cancels at any time:
//   asyncChainCancellationCancel(*chain);             //   cancels the running stage, or
//   asyncChainCancellationActivate(*chain, nextStage); //   the next one once it starts
//   asyncChainCancellationComplete(*chain);           // the chain is done

#include "xq/types/detail/async_result_control.hpp"

#include <memory>
#include <mutex>

namespace xq::detail {

// One cancellation request carried across the stages of a chained operation, each stage
// with its own control. Owned through asyncChainCancellationCreate's shared pointer. The
// chain's mutex and a stage's mutex are never held together.
class AsyncChainCancellation {
public:
    explicit AsyncChainCancellation(std::shared_ptr<AsyncResultControl> first);

private:
    friend void asyncChainCancellationActivate(AsyncChainCancellation&, std::shared_ptr<AsyncResultControl>);
    friend bool asyncChainCancellationCancel(AsyncChainCancellation&);
    friend void asyncChainCancellationComplete(AsyncChainCancellation&);

    std::mutex mutex_;
    std::shared_ptr<AsyncResultControl> current_;
    bool cancelRequested_ = false;
    bool completed_ = false;
};

std::shared_ptr<AsyncChainCancellation> asyncChainCancellationCreate(std::shared_ptr<AsyncResultControl> first);
// Makes `next` the running stage; cancels it at once when a request is in force.
void asyncChainCancellationActivate(AsyncChainCancellation& chain, std::shared_ptr<AsyncResultControl> next);
// True when the request was accepted by the running stage or is kept for the next one.
bool asyncChainCancellationCancel(AsyncChainCancellation& chain);
void asyncChainCancellationComplete(AsyncChainCancellation& chain);

}  // namespace xq::detail
