/*
 * Builds the JSON error object that a failing MCP tool answers with. uaError turns a status code
 * into a category, a name and a hexadecimal text, joins them with the operation and, where given,
 * the node and diagnostics, and passes the object to the ToolError constructor, which puts in
 * category and message last.
 */
#include "mcp-monitoring/tool_error.hpp"

#include <utility>

#include "xq/types/status_code.hpp"

namespace xq::torvan::mcp_contract {

ToolError::ToolError(std::string category, std::string message, nlohmann::ordered_json details)
    : std::runtime_error(message), error(std::move(details)) {
    if (error.is_null()) error = nlohmann::ordered_json::object();
    error["category"] = std::move(category);
    // The base class has made its own copy of the text by now, so what() is not touched by this
    // move.
    error["message"] = std::move(message);
}

std::string statusHex(std::uint32_t statusCode) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    // The top four bits come first: 0x80340000 gives 8, 0, 3, 4 and four zeros, so leading zeros
    // are kept.
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(statusCode >> shift) & 0xFu];
    return out;
}

ToolError uaError(std::uint32_t statusCode, std::string const& operation, std::string const& nodeId,
                  nlohmann::ordered_json diagnostics) {
    char const* category = "opcua";
    switch (statusCode) {
        case UA_STATUSCODE_BADUSERACCESSDENIED: category = "opcua_permission"; break;
        case UA_STATUSCODE_BADSERVERNOTCONNECTED:
        case UA_STATUSCODE_BADSESSIONCLOSED:
        case UA_STATUSCODE_BADSECURECHANNELCLOSED:
        case UA_STATUSCODE_BADNOTCONNECTED:
        case UA_STATUSCODE_BADCONNECTIONCLOSED: category = "connection"; break;
        default: break;
    }
    std::string const hex = statusHex(statusCode);
    std::string const name = StatusCode(statusCode).name();
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    details["operation"] = operation;
    details["statusCode"] = statusCode;
    details["statusName"] = name;
    details["statusHex"] = hex;
    if (!nodeId.empty()) details["nodeId"] = nodeId;
    // Null, {} and [] count as no diagnostics; a scalar such as 0 is kept.
    bool const emptyDiagnostics =
        diagnostics.is_null() || ((diagnostics.is_object() || diagnostics.is_array()) && diagnostics.empty());
    if (!emptyDiagnostics) details["diagnostics"] = std::move(diagnostics);
    return ToolError(category, name + " (" + hex + ")", std::move(details));
}

}  // namespace xq::torvan::mcp_contract
