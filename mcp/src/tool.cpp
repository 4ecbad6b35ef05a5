/*
 * Turns a tool into its JSON description, leaving out empty annotations and a null output schema.
 */
#include "mcp/tool.hpp"

namespace mcp {

json tool::to_json() const {
  json out = json::object();
  out["name"] = name;
  out["description"] = description;
  out["inputSchema"] = input_schema;
  if (!is_empty(annotations)) out["annotations"] = annotations;
  if (!output_schema.is_null()) out["outputSchema"] = output_schema;
  return out;
}

}  // namespace mcp
