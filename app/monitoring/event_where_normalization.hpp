// The answer to "NormalizeEventWhere": one WHERE condition, as query text or as the visual
// block tree in JSON, turned into everything the event editor needs: the compiled
// ContentFilter as JSON, the canonical query, the visual tree, the block id of every element,
// and why either form could not be produced.
//
//   requests::NormalizeEventWhere request;
//   request.query.value = "(/Severity GREATERTHAN 500)";
//   OperationResult answer = normalizeEventWhere(request, client.config().rawCustomDataTypes());
//   // Good, {"filterJson":"{\"Elements\":[...]}","query":"...","model":{"id":"q0",...},
//   //        "elementIds":["q0"],"visualError":"","queryError":""}
//
// A block is {"id","operator","operands"}; an operand {"kind":"field","operandJson"},
// {"kind":"literal","valueJson"} or {"kind":"expression","node"}. Failures answer
// BadFilterOperandInvalid with {"message","blockId"} for a WhereError, the status with
// {"message":"Invalid Where-Clause: <status text>"} for a status (a syntax error adds ": " and
// where it is), BadDecodingError with {} for anything else. `customTypes` (may be null) are the
// server's data types for literals of such types. Stateless; never throws.
#pragma once

#include "monitoring/where_node.hpp"

#include "requests/monitoring_requests.hpp"
#include "requests/operation_result.hpp"

#include <open62541/types.h>

#include <memory>
#include <string>

namespace xq::torvan::eventfilter {

OperationResult normalizeEventWhere(requests::NormalizeEventWhere const& request, UA_DataTypeArray const* customTypes);

// The JSON text of a visual tree ("null" for none), with the stack values in canonical JSON.
std::string serializeWhereTree(std::shared_ptr<WhereNode> const& root);

}  // namespace xq::torvan::eventfilter
