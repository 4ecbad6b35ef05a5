// The advertised output schema of each of the host's OPC UA tools: output() of the tool's
// success schema (the error alternative comes with it). Any name that is no other host tool,
// write_node among them, gets the status-only schema. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace xq::torvan::mcp_contract {

nlohmann::ordered_json hostOutput(std::string const& toolName);

}  // namespace xq::torvan::mcp_contract
