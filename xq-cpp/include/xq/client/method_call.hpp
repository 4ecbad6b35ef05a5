#pragma once
// The OPC UA Call service: one method on one object, or several calls in one request, blocking
// (throws xq::StatusCodeException) or asynchronous (xq::AsyncResult).
//
//   xq::Variant inputs[] = {xq::Variant(std::int32_t{2}), xq::Variant(std::int32_t{3})};
//   xq::CallResult sum = xq::facade::call(client, objectId, methodId, inputs);
//   if (sum.statusCode.isGood()) show(sum.outputArguments);
//
// A method that the server reports as failed is a result (its status in `statusCode`), not an
// error: only a failed service, or an answer without the expected result, is one.
//
// Threads: as for the attribute facades. Cancelling a pending call still reports the server's
// answer when one arrives: the method may have run.

#include "xq/client/client.hpp"
#include "xq/server/call_result.hpp"

#include <span>
#include <vector>

namespace xq::facade {

CallResult call(Client& client, NodeId const& objectId, NodeId const& methodId, std::span<Variant const> inputs);
std::vector<CallResult> call(Client& client, std::span<CallMethodRequest const> requests);
AsyncResult<CallResult, Error> callAsync(Client& client, NodeId const& objectId, NodeId const& methodId,
                                         std::span<Variant const> inputs);
AsyncResult<std::vector<CallResult>, Error> callAsync(Client& client, std::span<CallMethodRequest const> requests);

}  // namespace xq::facade
