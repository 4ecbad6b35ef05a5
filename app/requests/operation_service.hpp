// OperationService: what accepts decoded operations and answers each one exactly once.
//
// The native bridge and the MCP host know a workbench session only through this interface:
//
//   service.execute(OperationRequest::decode(json), [](OperationResult result) { send(result); });
//
// The completion is called later, on the GTK main thread, never inside execute(). Thread:
// GTK main thread only.
#pragma once

#include <functional>

#include "requests/operation_request.hpp"
#include "requests/operation_result.hpp"

namespace xq::torvan {

class OperationService {
public:
    virtual ~OperationService() = default;
    virtual void execute(OperationRequest request, std::function<void(OperationResult)> completion) = 0;
};

}  // namespace xq::torvan
