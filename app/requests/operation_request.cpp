#include "requests/operation_request.hpp"

#include <string>
#include <utility>

#include "requests/operation_fields.hpp"

namespace xq::torvan {

OperationRequest OperationRequest::decode(nlohmann::ordered_json request) {
    auto const kind = operationKind(request.at("operation").get<std::string>());

    // Transport members, not arguments: never validated, never read.
    request.erase("operation");
    request.erase("handle");

    validateOperationFields(kind, request);
    return OperationRequest{std::make_shared<requests::Request const>(requests::decode(kind, request))};
}

}  // namespace xq::torvan
