#include "mcp/response.hpp"

namespace mcp {

response response::create_success(json const& id, json const& result) {
  response out;
  out.id = id;
  out.result = result;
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

json response::to_json() const {
  json out = json::object();
  out["jsonrpc"] = jsonrpc;
  out["id"] = id;
  if (!is_empty(error)) {
    out["error"] = error;
  } else {
    out["result"] = result;
  }
  return out;
}

}  // namespace mcp
