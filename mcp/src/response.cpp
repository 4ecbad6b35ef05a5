/*
 * Builds JSON-RPC answers and serializes them; a non-empty error selects the "error" member and
 * otherwise "result" is written, so one message never carries both.
 */
#include "mcp/response.hpp"

#include <utility>

namespace mcp {

response response::create_success(json const& id, json result) {
  response out;
  out.id = id;
  out.result = std::move(result);
  return out;
}

response response::create_error(json const& id, error_code code, std::string const& message, json const& data) {
  response out;
  out.id = id;
  out.error = json::object();
  out.error["code"] = static_cast<int>(code);
  out.error["message"] = message;
  if (!is_empty(data)) out.error["data"] = data;
  return out;
}

// Serializes a copy, because the moving serializer empties the members it reads and this object
// must stay intact.
json response::to_json() const& { return response(*this).to_json_moving(); }

json response::to_json() && { return to_json_moving(); }

json response::to_json_moving() {
  json out = json::object();
  out["jsonrpc"] = std::move(jsonrpc);
  out["id"] = std::move(id);
  if (!is_empty(error)) {
    out["error"] = std::move(error);
  } else {
    out["result"] = std::move(result);
  }
  return out;
}

}  // namespace mcp
