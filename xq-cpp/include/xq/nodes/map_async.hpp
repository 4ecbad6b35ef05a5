#pragma once
// xq::mapAsync: an xq::AsyncResult of a new type made from a pending one and a function of its
// value. Errors pass through; cancelling the new result cancels the source's request.
//
//   xq::AsyncResult<xq::Variant> value = xq::mapAsync(
//       client.readAsync(item, xq::TimestampsToReturn::Neither),
//       [](xq::DataValue read) { return std::move(read.value); });
//
// The function runs once, on the thread that completes the source (at once when the source is
// already complete). A StatusCodeException it throws becomes the Error with the exception's
// code and texts, any other exception BadUnexpectedError. The new result lives until the
// source completes, whether or not the caller keeps its handle.

#include "xq/types/async_result.hpp"
#include "xq/types/caught_exception.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace xq {

namespace detail {

// The outcome of `function(args...)` as a Result, with the exception rules above.
template <typename R, typename F, typename... Args>
Result<R, Error> invokeAsResult(F& function, Args&&... args) noexcept {
    try {
        if constexpr (std::is_void_v<R>) {
            function(std::forward<Args>(args)...);
            return Result<R, Error>();
        } else {
            return Result<R, Error>(function(std::forward<Args>(args)...));
        }
    } catch (StatusCodeException const& exception) {
        return Result<R, Error>(exception);
    } catch (...) {
        reportCaughtException("map_async: invokeAsResult");
        return Result<R, Error>(StatusCode(StatusCode::Code::BadUnexpectedError));
    }
}

// Writes `outcome` into `control` and completes it.
template <typename R>
void completeControl(AsyncResultControl& control, Result<R, Error>&& outcome) noexcept {
    try {
        if (auto* slot = static_cast<Result<R, Error>*>(control.value())) *slot = std::move(outcome);
    } catch (...) {
        reportCaughtException("map_async: completeControl");
    }
    control.complete();
}

// The control behind a handle; the handle keeps it.
template <typename S>
std::shared_ptr<AsyncResultControl> controlOf(AsyncResult<S, Error> const& handle) {
    return handle.requireControl()->shared_from_this();
}

}  // namespace detail

template <typename S, typename F, typename R = std::invoke_result_t<F&, S&&>>
AsyncResult<R, Error> mapAsync(AsyncResult<S, Error> source, F function) {
    auto control =
        detail::AsyncResultControl::create<Result<R, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    AsyncResult<R, Error> mapped = control->template result<R, Error>();
    auto holder = std::make_shared<AsyncResult<S, Error>>(std::move(source));
    // Weak: the source's continuation holds the new control, which must not keep the source.
    std::weak_ptr<detail::AsyncResultControl> sourceControl = detail::controlOf(*holder);
    control->setCancellationHandler([sourceControl] {
        auto source = sourceControl.lock();
        return source && source->cancel();
    });
    std::move(*holder).then([control, holder, function = std::move(function)](Result<S, Error> outcome) mutable {
        if (outcome.hasError()) {
            detail::completeControl<R>(*control, Result<R, Error>(outcome.error()));
            return;
        }
        detail::completeControl<R>(*control, detail::invokeAsResult<R>(function, std::move(outcome).value()));
    });
    return mapped;
}

}  // namespace xq
