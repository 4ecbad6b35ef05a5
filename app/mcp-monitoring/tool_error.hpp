// ToolError: the failure of an MCP tool as the agent reads it, one JSON error object whose
// category tells the agent what to do next.
//
//     throw mcp_contract::ToolError("not_found", "Monitor not found", {});
//     throw mcp_contract::uaError(0x80340000, "CreateMonitoredItems", "ns=2;s=Motor.Speed", {});
//
// Pure values; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace xq::torvan::mcp_contract {

class ToolError : public std::runtime_error {
public:
    // Sets "category" and then "message" in the details: a key the details hold keeps its
    // place, a new one is appended. Null details become an object.
    ToolError(std::string category, std::string message, nlohmann::ordered_json details);

    nlohmann::ordered_json error;
};

// The error of a failed OPC UA service or operation: {"operation", "statusCode", "statusName",
// "statusHex"[, "nodeId"][, "diagnostics"], "category", "message"}; the category is
// "opcua_permission" for BadUserAccessDenied, "connection" for the codes of a lost connection
// and "opcua" for every other code.
ToolError uaError(std::uint32_t statusCode, std::string const& operation, std::string const& nodeId,
                  nlohmann::ordered_json diagnostics);

// "0x" and eight upper-case hexadecimal digits.
std::string statusHex(std::uint32_t statusCode);

} // namespace xq::torvan::mcp_contract
