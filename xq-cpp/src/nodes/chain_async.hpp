/*
 * Joins two asynchronous results behind one control, from which the caller's result is made. When
 * the source completes, its continuation either settles that control with an error or calls `next`
 * and attaches a second continuation, which settles it with the final outcome. Each path settles
 * the control first and then marks the shared cancellation state complete.
 */
#pragma once
// chainAsync: an asynchronous result whose second stage starts from the value of the first
// (a NodeClass read, then the read it allows). Cancelling cancels whichever stage runs.
// Errors of either stage, and exceptions of `next`, complete the chained result.

#include "xq/nodes/map_async.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/detail/async_chain_cancellation.hpp"

#include <optional>

namespace xq::detail {

// Has no definition, so R can be deduced only when `next` returns an AsyncResult whose error type
// is Error.
template <typename>
struct AsyncValue;
template <typename V>
struct AsyncValue<AsyncResult<V, Error>> {
    using type = V;
};

template <typename S, typename F, typename R = typename AsyncValue<std::invoke_result_t<F&, S&&>>::type>
AsyncResult<R, Error> chainAsync(AsyncResult<S, Error> source, F next) {
    auto control = AsyncResultControl::create<Result<R, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    AsyncResult<R, Error> chained = control->template result<R, Error>();
    std::shared_ptr<AsyncChainCancellation> chain = asyncChainCancellationCreate(controlOf(source));
    std::weak_ptr<AsyncChainCancellation> weakChain = chain;
    // The handler holds the chain weakly because the continuations are its owners. Once they are
    // gone, the lock fails and a cancel request returns false.
    control->setCancellationHandler([weakChain] {
        auto running = weakChain.lock();
        return running && asyncChainCancellationCancel(*running);
    });
    std::move(source).then([control, chain, next = std::move(next)](Result<S, Error> first) mutable {
        if (first.hasError()) {
            completeControl<R>(*control, Result<R, Error>(first.error()));
            asyncChainCancellationComplete(*chain);
            return;
        }
        // Declared outside the try so that only `next` and the activation are guarded, not the
        // attaching of the second continuation.
        std::optional<AsyncResult<R, Error>> stage;
        try {
            stage.emplace(next(std::move(first).value()));
            // Must come before the second continuation is attached: a stage that is already
            // finished could otherwise mark the chain complete before it was activated.
            asyncChainCancellationActivate(*chain, controlOf(*stage));
        } catch (StatusCodeException const& failure) {
            completeControl<R>(*control, Result<R, Error>(failure));
            asyncChainCancellationComplete(*chain);
            return;
        } catch (...) {
            reportCaughtException("chain_async: chainAsync");
            completeControl<R>(*control, Result<R, Error>(StatusCode(StatusCode::Code::BadUnexpectedError)));
            asyncChainCancellationComplete(*chain);
            return;
        }
        std::move(*stage).then([control, chain](Result<R, Error> second) {
            completeControl<R>(*control, std::move(second));
            asyncChainCancellationComplete(*chain);
        });
    });
    return chained;
}

}  // namespace xq::detail
