#pragma once
// The asynchronous road shared by every client facade (attribute access, method calls,
// browse paths, paged browsing, and the subscription facades built on top): accept the call,
// create the control, hand the request to the stack with a callback context, and complete the
// control from the stack's callback with the facade's own conversion of the answer.
//
// What differs between facades is only the conversion and how a cancellation that is under
// way colours the outcome, so both are parameters here.
//
// Threads: dispatch runs on the caller's thread and sends under the client lock; the
// completion runs in the stack's callback on the thread that drives the client's event loop.
// Nothing throws out of the callback.

#include "client/service_dispatch.hpp"

#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace xq::detail {

// How a cancellation in progress decides the outcome when the answer comes back.
enum class CancelledReply {
    // The outcome is BadRequestCancelledByClient whatever the server answered (reads,
    // translations: nothing happened on the server that the caller needs to hear about).
    Cancelled,
    // An answer that arrives is delivered as it is: the server may have executed a write or a
    // method call, and reporting that as cancelled would hide a change the caller caused.
    AnswerWins,
    // Cancellation never changes the outcome (browse pages and releases, whose state must see
    // every answer).
    Ignored,
};

// Turns the copied response (null when the stack delivered none) into the outcome. It may
// throw: StatusCodeException keeps its texts, anything else becomes BadUnexpectedError.
template <typename Value, typename Response>
using FacadeCompletion = std::function<Result<Value, Error>(Response*)>;

template <typename Value, typename Response>
struct FacadeCell {
    FacadeCompletion<Value, Response> complete;
    CancelledReply cancelled;
    std::shared_ptr<OutstandingRequests> outstanding;
};

// Writes the outcome of `response` (the stack's, or one made to end the request; null when the
// stack delivered none) into the pending control. Runs under the client lock.
template <typename Value, typename Response>
void deliverFacadeOutcome(AsyncResultControl& control, FacadeCell<Value, Response>& cell, void* response) noexcept {
    using ResultType = Result<Value, Error>;
    auto outcome = ResultType(StatusCode(StatusCode::Code::BadUnexpectedError));
    try {
        bool const cancelling = control.isCancelling();
        if (cancelling && (cell.cancelled == CancelledReply::Cancelled ||
                           (cell.cancelled == CancelledReply::AnswerWins && response == nullptr))) {
            outcome = ResultType(StatusCode(StatusCode::Code::BadRequestCancelledByClient));
        } else if (response == nullptr) {
            outcome = cell.complete(nullptr);
        } else {
            // The stack clears its response once the callback returns: take the contents over
            // and leave it an empty response to clear, instead of copying them.
            Response copy{};
            std::memcpy(static_cast<void*>(&copy), response, sizeof(Response));
            UA_init(response, UATypeInfo<Response>::uaType);
            dropEmptyArrayMarkers(&copy, UATypeInfo<Response>::uaType);
            outcome = cell.complete(&copy);
        }
    } catch (StatusCodeException const& exception) {
        outcome = ResultType(exception);
    } catch (...) {
        reportCaughtException("facade_dispatch: deliverFacadeOutcome");
        outcome = ResultType(StatusCode(StatusCode::Code::BadUnexpectedError));
    }
    try {
        if (auto* slot = static_cast<ResultType*>(control.value())) *slot = std::move(outcome);
    } catch (...) {
        reportCaughtException("facade_dispatch: deliverFacadeOutcome outcome");
    }
}

template <typename Value, typename Response>
void facadeResponseCallback(UA_Client*, void* userdata, UA_UInt32 requestId, void* response) noexcept {
    auto* context = static_cast<AsyncResultCallbackContext*>(userdata);
    auto* cell = static_cast<FacadeCell<Value, Response>*>(context->userContext());
    std::shared_ptr<AsyncResultControl> control = context->control();
    // Complete already (cancelled at once, only for CancelledReply::Cancelled, or ended with the
    // connection): the late answer is dropped. Both run under the client lock.
    if (!control->isReady()) deliverFacadeOutcome<Value, Response>(*control, *cell, response);
    if (cell->outstanding) cell->outstanding->remove(requestId);
    delete cell;
    control->complete();
    context->callbackFinished();
}

// OutstandingRequests::End of a facade request: the facade's completion sees the response the
// stack would have delivered, so its state (a browse page, a paged walk) ends as the stack's
// own disconnect would end it.
template <typename Value, typename Response>
void endFacadeRequest(void* userdata, StatusCode status) noexcept {
    auto* context = static_cast<AsyncResultCallbackContext*>(userdata);
    std::shared_ptr<AsyncResultControl> const control = context->control();
    if (control->isReady()) return;
    Response ended{};
    reinterpret_cast<UA_ResponseHeader*>(&ended.responseHeader)->serviceResult = status;
    deliverFacadeOutcome<Value, Response>(*control, *static_cast<FacadeCell<Value, Response>*>(context->userContext()),
                                          &ended);
    // The continuation runs here and may free the context: nothing of it is used after.
    control->complete();
}

// Sends `request`; the handle completes with `complete` applied to the answer. Throws
// BadShutdown for a client that cannot take asynchronous calls and std::bad_alloc; a refusal
// by the stack completes the handle at once with the stack's status (after `onRefused`).
template <typename Value, typename Request, typename Response>
AsyncResult<Value, Error> dispatchFacade(Client& client, Request const& request,
                                         FacadeCompletion<Value, Response> complete,
                                         CancelledReply cancelled = CancelledReply::Cancelled,
                                         std::function<void()> const& onRefused = {}) {
    ensureClientAcceptsAsync(client);
    auto control =
        AsyncResultControl::create<Result<Value, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    AsyncResult<Value, Error> handle = control->template result<Value, Error>();
    std::shared_ptr<OutstandingRequests> outstanding = clientOutstandingRequests(client);
    auto cell = std::make_unique<FacadeCell<Value, Response>>(
        FacadeCell<Value, Response>{std::move(complete), cancelled, outstanding});
    auto* context = new AsyncResultCallbackContext(control, cell.get());
    UA_UInt32 requestId = 0;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    {
        ClientLockGuard guard(client);
        status = __UA_Client_AsyncService(client.nativeHandle(), &request, UATypeInfo<Request>::uaType,
                                          &facadeResponseCallback<Value, Response>, UATypeInfo<Response>::uaType,
                                          context, &requestId);
        if (status == UA_STATUSCODE_GOOD) {
            cell.release();
            // The stack wrote the request handle it used into the request header; a Cancel
            // request must name it. Listed under the lock of the send: no answer comes first.
            outstanding->add(requestId,
                             {reinterpret_cast<UA_RequestHeader const*>(&request.requestHeader)->requestHandle,
                              &endFacadeRequest<Value, Response>, context});
        }
    }
    if (status != UA_STATUSCODE_GOOD) {
        cell.reset();
        if (onRefused) {
            try {
                onRefused();
            } catch (...) {
                reportCaughtException("facade_dispatch: dispatchFacade");
            }
        }
        if (auto* slot = static_cast<Result<Value, Error>*>(control->value())) {
            *slot = Result<Value, Error>(StatusCode(status));
        }
        control->complete();
        context->dispatchFailed();
        return handle;
    }
    try {
        // Only an outcome that ignores the answer may be given before the answer is in.
        control->setCancellationHandler(
            cancelled == CancelledReply::Cancelled
                ? clientCancelAtOnceHandler(client, requestId, completeCancelled<Value>(control))
                : clientCancellationHandler(client, requestId));
    } catch (...) {
        reportCaughtException("facade_dispatch: dispatchFacade");
        // Without a handler the request still completes normally.
    }
    context->dispatchFinished();
    return handle;
}

// The usual completion: no answer is BadUnexpectedError, a Bad service result is the outcome,
// anything else goes through `convert`.
template <typename Value, typename Response, typename Convert>
FacadeCompletion<Value, Response> serviceCompletion(Convert convert) {
    return [convert = std::move(convert)](Response* response) -> Result<Value, Error> {
        if (response == nullptr) return Result<Value, Error>(StatusCode(StatusCode::Code::BadUnexpectedError));
        StatusCode const serviceResult = response->responseHeader.serviceResult;
        if (serviceResult.isBad()) return Result<Value, Error>(serviceResult);
        return convert(*response);
    };
}

// An AsyncResult that is complete before anyone sees it.
template <typename Value>
AsyncResult<Value, Error> readyResult(Result<Value, Error> outcome) {
    auto control = AsyncResultControl::create<Result<Value, Error>>(std::move(outcome));
    AsyncResult<Value, Error> handle = control->template result<Value, Error>();
    control->complete();
    return handle;
}

template <typename Value>
AsyncResult<Value, Error> readyError(StatusCode code) {
    return readyResult<Value>(Result<Value, Error>(code));
}

}  // namespace xq::detail
