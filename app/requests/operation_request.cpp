#include "requests/operation_request.hpp"

#include <string>
#include <utility>

#include "requests/operation_fields.hpp"

namespace xq::torvan {

OperationRequest OperationRequest::decode(nlohmann::ordered_json const& request) {
    nlohmann::ordered_json const& operation = request.at("operation");
    // The name is looked up where it stands; anything but a string throws as get() does.
    if (!operation.is_string()) (void)operation.get<std::string>();
    auto const kind = operationKind(operation.get_ref<std::string const&>());

    // "operation" and "handle" carry the request, they are no arguments: never validated,
    // never read. They are passed over where they stand rather than erased, which would move
    // the members after them.
    validateOperationRequestFields(kind, request);
    return OperationRequest{std::make_shared<requests::Request const>(requests::decode(kind, request))};
}

}  // namespace xq::torvan
