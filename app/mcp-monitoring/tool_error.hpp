// ToolError: the failure of an MCP tool as the agent reads it, one JSON error object with a
// category that tells the agent what to do next.
//
//     throw mcp_contract::ToolError("capacity", "Too many concurrent OPC UA requests", {});
//     if (mcp_contract::failsTool(status)) throw mcp_contract::uaError(status, "Browse", nodeId, {});
//
// Only a Bad status fails a tool: a Good or Uncertain code (a write answered GoodClamped, a
// call with an uncertain result) took effect, so the tool succeeds and reports the code in its
// result; failing it would invite an agent to repeat a write or a method call.
//
// Pure values; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace xq::torvan::mcp_contract {

class ToolError : public std::runtime_error {
public:
    // Sets "category" and then "message" in details: an existing key keeps its place, a new
    // one is appended. Null details become an object; details must be an object or null.
    ToolError(std::string category, std::string message, nlohmann::ordered_json details);

    nlohmann::ordered_json error;
};

// The error of a failed OPC UA service or operation: {"operation", "statusCode",
// "statusName", "statusHex"[, "nodeId"][, "diagnostics"], "category", "message"} with the
// category "opcua_permission" for BadUserAccessDenied, "connection" for the five codes of a
// lost connection (all 32 bits compared) and "opcua" for every other code.
ToolError uaError(std::uint32_t statusCode, std::string const& operation, std::string const& nodeId,
                  nlohmann::ordered_json diagnostics);

// "0x" and eight upper-case hexadecimal digits.
std::string statusHex(std::uint32_t statusCode);

// True for a Bad status only.
constexpr bool failsTool(std::uint32_t statusCode) noexcept { return (statusCode >> 31) != 0; }

}  // namespace xq::torvan::mcp_contract
