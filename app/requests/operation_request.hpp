// OperationRequest: one decoded operation of the web application or of an MCP tool.
//
// decode takes the request object as it arrived ({"operation":"Browse","handle":7,...}),
// finds the kind, drops "operation" and "handle", checks the arguments against the
// operation-field table and builds the record. Any failure is an exception (the native
// bridge answers each with BadDecodingError; the MCP host passes it to its tool layer).
//
//   auto request = xq::torvan::OperationRequest::decode(std::move(json));
//   switch (request.kind()) { case OperationKind::Browse: ... }
//
// The record is immutable and shared: copies of an OperationRequest cost a reference count
// and may be handed between threads.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "requests/operation_kind.hpp"
#include "requests/request.hpp"

namespace xq::torvan {

struct OperationRequest {
    std::shared_ptr<requests::Request const> request;

    // Throws the JSON library's out_of_range 403 when "operation" is missing, its type_error
    // 304 when the request is no object and 302 when "operation" is no string;
    // std::invalid_argument for an unknown operation, a table violation or a bad field.
    static OperationRequest decode(nlohmann::ordered_json request);

    // The alternative the record holds, which is its kind.
    OperationKind kind() const { return static_cast<OperationKind>(request->index()); }
};

}  // namespace xq::torvan
