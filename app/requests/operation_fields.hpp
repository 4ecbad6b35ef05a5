// The operation-field table and the check of an operation's arguments against it.
//
// The table names, for each of the 47 operations in kind order, every argument it accepts,
// whether it is required and which JSON types it may have:
//
//   {"DeleteNode":{"nodeId":{"required":true,"types":["string"]}, ...}, ...}
//
// Its text lives in operation_fields.json beside this header, the one copy that the web
// application's build reads too; the build embeds it here as operationFieldTable.
// validateOperationFields is the check that decides; the web application's copy only spares
// the round trip.
//
//   validateOperationFields(OperationKind::DeleteNode, arguments); // throws on a bad field
//
// The table is parsed once per process under the guarded initialisation of a function-local
// static and then only read, so validation may run on any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "requests/operation_kind.hpp"

namespace xq::torvan {

// The table as compact JSON text, exactly as operation_fields.json holds it.
extern std::string_view const operationFieldTable;

// Checks the arguments (the request object without "operation" and "handle") and throws
// std::invalid_argument on the first failure:
//   "Operation arguments must be an object"
//   "Invalid operation field <field>"   a present field of a type the table does not admit
//   "Missing operation field <field>"   an absent required field
//   "Unknown operation field <member>"  a member the table does not list
// The table's fields are checked first, in table order, so a wrong or missing field is
// reported before any unknown member wherever that stands. Type words are per JSON kind only:
// "number" admits -1 and 2.5, which the record's whole-number fields refuse later.
void validateOperationFields(OperationKind kind, nlohmann::ordered_json const& arguments);

}  // namespace xq::torvan
