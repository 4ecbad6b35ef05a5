// OperationRequest: one decoded operation of the web application or of an MCP tool.
//
// decode reads the request object as it arrived ({"operation":"Browse","handle":7,...}):
// it finds the kind, passes over "operation" and "handle", checks the arguments against the
// operation-field table and builds the record; the object itself is left as it is. Any
// failure is an exception (the native bridge answers each with BadDecodingError; the MCP host
// passes it to its tool layer).
//
//   auto request = xq::torvan::OperationRequest::decode(json);
//   if (request.kind() == OperationKind::Browse) browse(request.record<OperationKind::Browse>());
//
// A service dispatches the rows of its route in operations.def with XQ_OPERATION_CASE, which
// hands each record to the row's handler, so no service unpacks the variant by hand:
//
//   switch (request.kind()) {
//   #define XQ_VALUE_OPERATION(kind, Name, Record, decoding, handler) XQ_OPERATION_CASE(Name, handler, id, request)
//   #include "requests/operations.def"
//       default: return refuse(id);
//   }
//
// The record is immutable and shared: copies of an OperationRequest cost a reference count
// and may be handed between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "requests/operation_kind.hpp"
#include "requests/request.hpp"

namespace xq::torvan {

struct OperationRequest {
    std::shared_ptr<requests::Request const> request;

    // Throws the JSON library's out_of_range 403 when "operation" is missing, its type_error
    // 304 when the request is no object and 302 when "operation" is no string;
    // std::invalid_argument for an unknown operation, a table violation or a bad field.
    static OperationRequest decode(nlohmann::ordered_json const& request);

    // The same from the request's JSON text, as the bridge receives it, with the same outcome
    // as decode(parse(text)): a flat object of plain strings, whole numbers, booleans and
    // nulls (what most requests are) is read straight from the text, anything else is parsed
    // and decoded as above.
    static OperationRequest decode(std::string_view text);

    // The alternative the record holds, which is its kind.
    OperationKind kind() const { return static_cast<OperationKind>(request->index()); }

    // The record of `Kind`, by index (kinds 30 and 31 share a type). Throws
    // std::bad_variant_access when the request is of another kind.
    template <OperationKind Kind>
    auto const& record() const {
        return std::get<static_cast<std::size_t>(Kind)>(*request);
    }
};

}  // namespace xq::torvan

// One case of a dispatch switch over OperationRequest::kind(): calls
// handler(operationId, record) for the operation `Name` and returns what it returns.
#define XQ_OPERATION_CASE(Name, handler, operationId, request)                                                         \
    case ::xq::torvan::OperationKind::Name:                                                                            \
        return handler(operationId, (request).template record<::xq::torvan::OperationKind::Name>());
