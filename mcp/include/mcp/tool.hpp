// The description of a tool as a client lists it.
//
//   mcp::tool echo{"echo", "Returns its text", schema};
//   server.register_tool(echo, handler);
//
// Build tools with parameters through `mcp::tool_builder`. A plain value.
#pragma once

#include "mcp/json.hpp"

#include <string>

namespace mcp {

struct tool {
  std::string name;
  std::string description;
  json input_schema = nullptr;
  json annotations = nullptr;
  json output_schema = nullptr;

  // {"name", "description", "inputSchema"}, then "annotations" unless empty and
  // "outputSchema" unless null (an empty output schema is still sent).
  json to_json() const;
};

}  // namespace mcp
