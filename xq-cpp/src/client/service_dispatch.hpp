#pragma once
// The one road of every service request of a client: the blocking call and the asynchronous
// dispatch with its completion. The SDK's request and response types share the stack's
// layout, so requests go to the stack by address and responses are taken over or copied as
// they are.

#include "client/client_impl.hpp"

#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/client.h>

#include <cstring>
#include <exception>
#include <new>

namespace xq::detail {

// The stack's decoder leaves a marker pointer in arrays of length 0; the SDK's responses hold
// no storage for them.
void dropEmptyArrayMarkers(void* structure, UA_DataType const* type) noexcept;

template <typename Request, typename Response>
Response callService(Client& client, Request const& request) {
    Response response{};
    UA_StatusCode refusal = UA_STATUSCODE_GOOD;
    UA_Client* native = nullptr;
    try {
        ensureClientAcceptsAsync(client);
        native = client.nativeHandle();
    } catch (StatusCodeException const&) {
        refusal = UA_STATUSCODE_BADSHUTDOWN;
    }
    // The GLib loop cannot wait: the stack would hand the request to the connection and then
    // fail the wait, so the server could act on a request reported as failed. Refuse first.
    if (refusal == UA_STATUSCODE_GOOD && isGtkEventLoop(UA_Client_getConfig(native)->eventLoop)) {
        refusal = UA_STATUSCODE_BADNOTSUPPORTED;
    }
    if (refusal != UA_STATUSCODE_GOOD) {
        reinterpret_cast<UA_ResponseHeader*>(&response.responseHeader)->serviceResult = refusal;
        return response;
    }
    __UA_Client_Service(native, &request, UATypeInfo<Request>::uaType, &response, UATypeInfo<Response>::uaType);
    return response;
}

// What travels with one asynchronous request as the callback context's user data.
template <typename Value, typename Response>
struct ConversionCell {
    Result<Value, Error> (*convert)(Response&&);
    std::shared_ptr<OutstandingRequests> outstanding;
};

// Writes the outcome of `response` (the stack's, or one made to end the request; null when
// the stack delivered none) into the pending control. Runs under the client lock.
template <typename Value, typename Response>
void deliverServiceOutcome(AsyncResultControl& control, ConversionCell<Value, Response>& cell,
                           void* response) noexcept {
    using ResultType = Result<Value, Error>;
    auto result = ResultType(StatusCode(StatusCode::Code::BadUnexpectedError));
    try {
        if (control.isCancelling()) {
            result = ResultType(StatusCode(StatusCode::Code::BadRequestCancelledByClient));
        } else if (response != nullptr) {
            // The stack clears its response once the callback returns: take the contents over
            // and leave it an empty response to clear, instead of copying them.
            Response copy{};
            std::memcpy(static_cast<void*>(&copy), response, sizeof(Response));
            UA_init(response, UATypeInfo<Response>::uaType);
            dropEmptyArrayMarkers(&copy, UATypeInfo<Response>::uaType);
            result = cell.convert(std::move(copy));
        }
    } catch (StatusCodeException const& exception) {
        result = ResultType(exception);
    } catch (...) {
        reportCaughtException("service_dispatch: deliverServiceOutcome");
        result = ResultType(StatusCode(StatusCode::Code::BadUnexpectedError));
    }
    try {
        if (auto* slot = static_cast<ResultType*>(control.value())) *slot = std::move(result);
    } catch (...) {
        reportCaughtException("service_dispatch: deliverServiceOutcome outcome");
    }
}

template <typename Value, typename Response>
void serviceResponseCallback(UA_Client*, void* userdata, UA_UInt32 requestId, void* response) {
    auto* context = static_cast<AsyncResultCallbackContext*>(userdata);
    auto* cell = static_cast<ConversionCell<Value, Response>*>(context->userContext());
    std::shared_ptr<AsyncResultControl> const control = context->control();
    // Complete already (cancelled at once, or ended with the connection): the late answer is
    // dropped. Both run under the client lock, so the check holds until the end.
    if (!control->isReady()) deliverServiceOutcome<Value, Response>(*control, *cell, response);
    if (cell->outstanding) cell->outstanding->remove(requestId);
    delete cell;
    control->complete();
    context->callbackFinished();
}

// OutstandingRequests::End of a service request.
template <typename Value, typename Response>
void endServiceRequest(void* userdata, StatusCode status) noexcept {
    auto* context = static_cast<AsyncResultCallbackContext*>(userdata);
    std::shared_ptr<AsyncResultControl> const control = context->control();
    if (control->isReady()) return;
    Response ended{};
    reinterpret_cast<UA_ResponseHeader*>(&ended.responseHeader)->serviceResult = status;
    deliverServiceOutcome<Value, Response>(
        *control, *static_cast<ConversionCell<Value, Response>*>(context->userContext()), &ended);
    // The continuation runs here and may free the context: nothing of it is used after.
    control->complete();
}

// Sends `request` asynchronously; the handle completes with `convert` applied to a copy of the
// response. Throws BadShutdown for a stopping client and std::bad_alloc; every other outcome
// arrives through the handle.
template <typename Request, typename Value, typename Response>
AsyncResult<Value, Error> dispatchServiceAsync(Client& client, Request const& request,
                                               Result<Value, Error> (*convert)(Response&&)) {
    ensureClientAcceptsAsync(client);
    auto control =
        AsyncResultControl::create<Result<Value, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    AsyncResult<Value, Error> handle = control->template result<Value, Error>();
    std::shared_ptr<OutstandingRequests> outstanding = clientOutstandingRequests(client);
    auto* cell = new ConversionCell<Value, Response>{convert, outstanding};
    AsyncResultCallbackContext* context = nullptr;
    try {
        context = new AsyncResultCallbackContext(control, cell);
    } catch (...) {
        delete cell;
        throw;
    }
    UA_UInt32 requestId = 0;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    {
        // Sent and listed under one lock: no answer can come before the entry exists.
        ClientLockGuard guard(client);
        status = __UA_Client_AsyncService(client.nativeHandle(), &request, UATypeInfo<Request>::uaType,
                                          &serviceResponseCallback<Value, Response>, UATypeInfo<Response>::uaType,
                                          context, &requestId);
        if (status == UA_STATUSCODE_GOOD) {
            // The stack wrote the request handle it used into the caller's request header; a
            // Cancel request names that handle.
            outstanding->add(requestId,
                             {reinterpret_cast<UA_RequestHeader const*>(&request.requestHeader)->requestHandle,
                              &endServiceRequest<Value, Response>, context});
        }
    }
    if (status != UA_STATUSCODE_GOOD) {
        delete cell;
        if (auto* slot = static_cast<Result<Value, Error>*>(control->value())) {
            *slot = Result<Value, Error>(StatusCode(status));
        }
        control->complete();
        context->dispatchFailed();
        return handle;
    }
    try {
        control->setCancellationHandler(
            clientCancelAtOnceHandler(client, requestId, completeCancelled<Value>(control)));
    } catch (...) {
        reportCaughtException("service_dispatch: dispatchServiceAsync");
        // Without a handler the request still completes normally.
    }
    context->dispatchFinished();
    return handle;
}

// The stack's callback of a request sent by sendServiceAsync: the stack hands every request
// it dispatched back once, with its answer or with an empty response carrying the end's
// status, and clears the response after the call.
template <typename Response>
void serviceCompletionCallback(UA_Client*, void* userdata, UA_UInt32, void* response) {
    auto* completion = static_cast<ServiceCompletion<Response>*>(userdata);
    if (response != nullptr) {
        completion->answered(*static_cast<Response const*>(response));
        return;
    }
    Response ended{};
    reinterpret_cast<UA_ResponseHeader*>(&ended.responseHeader)->serviceResult = UA_STATUSCODE_BADUNEXPECTEDERROR;
    completion->answered(ended);
}

// Sends `request` asynchronously with `completion` as the stack's own user data: nothing is
// allocated, listed or locked by the SDK for it (the stack takes its client lock itself).
template <typename Request, typename Response>
void sendServiceAsync(Client& client, Request const& request, ServiceCompletion<Response>& completion) {
    ensureClientAcceptsAsync(client);
    UA_StatusCode const status =
        __UA_Client_AsyncService(client.nativeHandle(), &request, UATypeInfo<Request>::uaType,
                                 &serviceCompletionCallback<Response>, UATypeInfo<Response>::uaType, &completion,
                                 nullptr);
    if (status != UA_STATUSCODE_GOOD) throw StatusCodeException(StatusCode(status), "asynchronous request not sent");
}

}  // namespace xq::detail
