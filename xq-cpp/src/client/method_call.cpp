// Method-call facades of xq::Client.

#include "xq/client/method_call.hpp"

#include "client/facade_dispatch.hpp"

namespace xq::facade {

namespace {

// Both single-call forms build their request here. It holds exactly one entry, so they look for
// their answer at index 0 of the results.
CallRequest oneCall(NodeId const& objectId, NodeId const& methodId, std::span<Variant const> inputs) {
    CallMethodRequest method;
    method.objectId = objectId;
    method.methodId = methodId;
    method.inputArguments = array<Variant>(inputs);
    CallRequest request;
    request.methodsToCall.push_back(std::move(method));
    return request;
}

// Entries keep the order of the span, and an empty span becomes a request without entries.
CallRequest manyCalls(std::span<CallMethodRequest const> requests) {
    CallRequest request;
    request.methodsToCall = array<CallMethodRequest>(requests);
    return request;
}

// Moves the output arguments out of the response, so take each result once. A bad method status is
// returned in the CallResult, not thrown.
CallResult takeResult(CallMethodResult& result) {
    return CallResult{result.statusCode, std::move(result.outputArguments)};
}

// Copies the server's order and count: with three results of which the second failed, index 1
// holds that failure's status.
std::vector<CallResult> takeResults(CallResponse& response) {
    std::vector<CallResult> results;
    results.reserve(response.results.size);
    for (std::size_t i = 0; i < response.results.size; ++i) results.push_back(takeResult(response.results.data[i]));
    return results;
}

CallResponse send(Client& client, CallRequest const& request) {
    CallResponse response = client.serviceCalls.call(request);
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    // Only a failure of the whole service throws; the statuses of the single methods are left for
    // the caller to check.
    if (serviceResult.isBad()) throw StatusCodeException(serviceResult, "Method call service failed");
    return response;
}

}  // namespace

CallResult call(Client& client, NodeId const& objectId, NodeId const& methodId, std::span<Variant const> inputs) {
    CallResponse response = send(client, oneCall(objectId, methodId, inputs));
    // Guards the access to data[0] below; zero results and two results both end here.
    if (response.results.size != 1) {
        throw StatusCodeException(StatusCode::Code::BadUnexpectedError, "Method call returned no result");
    }
    return takeResult(response.results.data[0]);
}

std::vector<CallResult> call(Client& client, std::span<CallMethodRequest const> requests) {
    CallResponse response = send(client, manyCalls(requests));
    return takeResults(response);
}

AsyncResult<CallResult, Error> callAsync(Client& client, NodeId const& objectId, NodeId const& methodId,
                                         std::span<Variant const> inputs) {
    CallRequest const request = oneCall(objectId, methodId, inputs);
    return detail::dispatchFacade<CallResult, CallRequest, CallResponse>(
        client, request, detail::serviceCompletion<CallResult, CallResponse>([](CallResponse& response) {
            // Errors travel in the handle here: no results gives BadNotFound, otherwise the first
            // result is taken.
            if (response.results.size == 0) return Result<CallResult, Error>(StatusCode(StatusCode::Code::BadNotFound));
            return Result<CallResult, Error>(takeResult(response.results.data[0]));
        }),
        detail::CancelledReply::AnswerWins);
}

// Bad statuses of single methods stay inside the vector, and an empty result list completes as an
// empty vector.
AsyncResult<std::vector<CallResult>, Error> callAsync(Client& client, std::span<CallMethodRequest const> requests) {
    CallRequest const request = manyCalls(requests);
    return detail::dispatchFacade<std::vector<CallResult>, CallRequest, CallResponse>(
        client, request, detail::serviceCompletion<std::vector<CallResult>, CallResponse>([](CallResponse& response) {
            return Result<std::vector<CallResult>, Error>(takeResults(response));
        }),
        detail::CancelledReply::AnswerWins);
}

}  // namespace xq::facade
