/*
 * Converts a request to and from its JSON-RPC message: reading fills absent members with defaults,
 * and writing leaves out empty params and a null id, the form of a notification.
 */
#include "mcp/request.hpp"

namespace mcp {

json request::to_json() const {
  json out = json::object();
  out["jsonrpc"] = jsonrpc;
  out["method"] = method;
  if (!is_empty(params)) out["params"] = params;
  if (!id.is_null()) out["id"] = id;
  return out;
}

request request::from_json(json const& message) {
  request out;
  out.jsonrpc = message.value("jsonrpc", std::string("2.0"));
  out.id = message.contains("id") ? message.at("id") : json(nullptr);
  out.method = message.value("method", std::string());
  out.params = message.contains("params") ? message.at("params") : json::object();
  return out;
}

}  // namespace mcp
