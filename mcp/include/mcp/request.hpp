// A JSON-RPC 2.0 request or notification.
//
// A request whose `id` is null is a notification: nothing answers it. The serialised form
// leaves out empty parameters and a null id, so the same type describes both:
//
//   mcp::request note{"2.0", nullptr, "notifications/resources/updated", {{"uri", uri}}};
//   server.send_request(session_id, note);   // {"jsonrpc":"2.0","method":...,"params":{...}}
//
// A plain value: copy and move freely.
#pragma once

#include "mcp/json.hpp"

#include <string>

namespace mcp {

struct request {
  std::string jsonrpc = "2.0";
  json id = nullptr;
  std::string method;
  json params = nullptr;

  bool is_notification() const { return id.is_null(); }

  // {"jsonrpc", "method"}, then "params" unless empty, then "id" unless null.
  json to_json() const;

  // Reads a JSON object; absent members take their defaults, except that absent "params"
  // becomes an empty object. A non-string "jsonrpc" or "method", or a value that is not an
  // object, throws the JSON library's type error.
  static request from_json(json const& message);
};

}  // namespace mcp
