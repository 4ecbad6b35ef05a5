// A JSON-RPC 2.0 response: a success carrying "result" or a failure carrying "error".
//
//   auto ok = mcp::response::create_success(id, {{"tools", mcp::json::array()}});
//   auto bad = mcp::response::create_error(id, mcp::error_code::invalid_params,
//                                          "Missing 'name' parameter", mcp::json::object());
//   std::string text = mcp::dump(bad.to_json());
//
// A plain value: copy and move freely.
#pragma once

#include "mcp/error_code.hpp"
#include "mcp/json.hpp"

#include <string>

namespace mcp {

struct response {
  std::string jsonrpc = "2.0";
  json id = nullptr;
  json result = nullptr;
  json error = nullptr;

  // Pass the result as an rvalue when it is not needed after: an answer can be megabytes (a
  // resource's text), and it is then moved, not copied.
  static response create_success(json const& id, json result);
  // The error object is {"code", "message"}, plus "data" only when `data` is not empty.
  static response create_error(json const& id, error_code code, std::string const& message, json const& data);

  // {"jsonrpc", "id"} (id always present), then "error" when it is not empty, else "result".
  json to_json() const&;
  // The same, moving the result or error into the message instead of copying it.
  json to_json() &&;

 private:
  json to_json_moving();
};

}  // namespace mcp
