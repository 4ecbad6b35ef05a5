// What agents read about how to call the monitoring tools: the worked example attached to each
// tool's input schema and description, and the example monitoring log that the resource
// listing embeds.
//
//     mcp::tool tool = ...;                 // name, description, schemas set
//     mcp_description::describe(tool);      // adds "examples" and the example line
//
// "ns=2;s=Motor.Speed" and "monitor-example" are illustrative; i=2253 is the standard Server
// object. Pure, apart from `describe` changing the tool it is given; any thread.
#pragma once

#include "mcp/tool.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace xq::torvan::mcp_description {

// The example arguments of a monitoring tool; any other name throws std::invalid_argument
// "Missing MCP tool example: " + name.
nlohmann::ordered_json inputExample(std::string const& toolName);

// Puts the example into the input schema ("examples": [example], last) and appends it to the
// description as a compact JSON line. Throws like `inputExample`, leaving the tool unchanged.
void describe(mcp::tool& tool);

// A decoded monitoring log with one batch of one attribute update.
nlohmann::ordered_json monitoringExample();

} // namespace xq::torvan::mcp_description
