// OperationService: what accepts decoded operations and answers each one exactly once.
//
// The native bridge and the MCP host know a workbench session only through this interface:
//
//   service.execute(OperationRequest::decode(json), [](OperationResult result) { send(result); });
//
// The completion is called later, on the GTK main thread, never inside execute(). Thread:
// GTK main thread only.
//
// A caller whose completion only hands the result over to another thread (the MCP host's
// waiting tool calls) uses executeHandingOver: its completion may run in the frame that answers
// the operation, even inside the call itself, which saves the waiting thread a turn of the loop.
#pragma once

#include <functional>
#include <utility>

#include "requests/operation_request.hpp"
#include "requests/operation_result.hpp"

namespace xq::torvan {

class OperationService {
public:
    virtual ~OperationService() = default;
    virtual void execute(OperationRequest request, std::function<void(OperationResult)> completion) = 0;
    // `completion` must be safe to call from any frame on the main thread: it may touch nothing
    // of the service. A service that has no faster path answers as execute does.
    virtual void executeHandingOver(OperationRequest request, std::function<void(OperationResult)> completion) {
        execute(std::move(request), std::move(completion));
    }
};

}  // namespace xq::torvan
