// A resource the server lists and reads by its URI.
//
//   struct counter : mcp::resource {
//     mcp::json get_metadata() const override { return {{"uri", "test://counter"}, {"name", "counter"}}; }
//     mcp::json read() const override { return {{"uri", "test://counter"}, {"text", "1"}}; }
//   };
//   server.register_resource("test://counter", std::make_shared<counter>());
//
// Held by shared pointer; both operations may be called from several request threads at
// once, so an implementation guards its own state.
#pragma once

#include "mcp/json.hpp"

namespace mcp {

class resource {
 public:
  virtual ~resource() = default;
  // The descriptor listed by "resources/list".
  virtual json get_metadata() const = 0;
  // The single content element of "resources/read".
  virtual json read() const = 0;
};

}  // namespace mcp
