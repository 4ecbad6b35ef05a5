// The host's OPC UA tools as agents see them in tools/list, chosen by the access policy, the
// server instructions, and the frame around every tool call that checks the argument names
// and turns every failure into a tool error result.
//
//     server.set_instructions(hostInstructions(policy));
//     for (mcp::tool const& tool : hostToolDefinitions(policy)) {
//         nlohmann::ordered_json schema = tool.input_schema;
//         server.register_tool(tool, [name = tool.name, schema, handler](auto const& args, auto const&) {
//             return runToolFrame(name, schema, args, handler);
//         });
//     }
//
// get_access_policy, get_connection_info, read_nodes and read_node are always offered (the
// NamespaceArray stays readable); browse_node and resolve_node need reads, write_node writes,
// read_method_signature and call_method methods. Pure; any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp/tool.hpp"
#include "store/mcp_settings.hpp"

namespace xq::torvan {

// The published definitions in registration order: the declared tool, its input schema
// completed with the shared bounds ("additionalProperties": false, string lengths, the
// attribute id range), its output schema and its examples.
std::vector<mcp::tool> hostToolDefinitions(McpAccessPolicy const& policy);

// The general instructions, followed by the monitoring workflow unless reads are denied.
std::string hostInstructions(McpAccessPolicy const& policy);

// The string value of a required argument of 1 to 1024 bytes. Throws std::invalid_argument
// "Expected string: " + name when it is absent or not a string, "Invalid length: " + name
// when it is empty or longer.
std::string requiredStringArgument(nlohmann::ordered_json const& arguments, std::string const& name);

// Runs one tool call: refuses arguments that are not an object ("Expected arguments object")
// or hold a key the input schema does not declare ("Unknown argument: " + key), runs the
// handler, and answers every std::exception as a tool error result: a ToolError with its own
// category ("operation" becomes the tool's name, the failed OPC UA operation moves to
// "uaOperation"), std::invalid_argument and JSON errors as "invalid_arguments", anything else
// as "internal"; "nodeId", "methodId" and "monitorId" string arguments are copied in when the
// error lacks them.
using ToolHandler = std::function<nlohmann::ordered_json(nlohmann::ordered_json const& arguments)>;
nlohmann::ordered_json runToolFrame(std::string const& toolName, nlohmann::ordered_json const& inputSchema,
                                    nlohmann::ordered_json const& arguments, ToolHandler const& handler);

}  // namespace xq::torvan
