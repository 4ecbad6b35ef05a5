// What agents read about how to call the tools: worked examples attached to each tool's
// schemas and description, the server instructions, and the example monitoring log.
//
//     mcp::tool tool = ...;                        // name, description, schemas set
//     tool.output_schema = mcp_contract::hostOutput(tool.name);
//     mcp_description::describe(tool);             // adds "examples" and the example lines
//
// The example ids ("ns=2;s=Motor...", "monitor-example") are illustrative; i=85, i=2253,
// i=2255, i=11 and i=12 are real standard nodes. Pure, apart from `describe` changing the tool
// it is given; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mcp/tool.hpp"

namespace xq::torvan::mcp_description {

// The example arguments of one of the thirteen tools; any other name throws
// std::invalid_argument "Missing MCP tool example: " + name.
nlohmann::ordered_json inputExample(std::string const& toolName);

// An example structuredContent for read_node and read_nodes; null for every other name.
nlohmann::ordered_json outputExample(std::string const& toolName);

// Puts the examples into the schemas ("examples": [example]) and appends them to the
// description as compact JSON lines. Throws like `inputExample`, leaving the tool unchanged.
void describe(mcp::tool& tool);

// The server instructions: `general`, followed by `monitoring` when agents may read.
std::string const& general();
std::string const& monitoring();

// A decoded monitoring log with one batch of one attribute update.
nlohmann::ordered_json monitoringExample();

}  // namespace xq::torvan::mcp_description
