// OperationService: what runs one decoded operation of the workbench session and answers it.
//
//     service.execute(request, [](OperationResult result) { show(result); });
//
// The workbench session implements it; the MCP host hands its tool calls to it. `execute` is
// called on the GLib main thread and returns before the operation is answered; the completion
// runs once, on the same thread, possibly before `execute` returns. A session that has been
// shut down may drop the completion without calling it.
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
