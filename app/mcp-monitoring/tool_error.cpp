#include "mcp-monitoring/tool_error.hpp"

#include <xq/types/status_code.hpp>

#include <array>
#include <cstdio>

namespace xq::torvan::mcp_contract {

using json = nlohmann::ordered_json;

namespace {

json withCategory(json details, std::string const& category, std::string const& message) {
    if (details.is_null()) details = json::object();
    details["category"] = category;
    details["message"] = message;
    return details;
}

char const* categoryOf(std::uint32_t code) {
    switch (code) {
    case 0x801F0000u:
        return "opcua_permission";
    case 0x800D0000u:
    case 0x808A0000u:
    case 0x80260000u:
    case 0x80860000u:
    case 0x80AE0000u:
        return "connection";
    default:
        return "opcua";
    }
}

} // namespace

ToolError::ToolError(std::string category, std::string message, json details)
    : std::runtime_error(message), error(withCategory(std::move(details), category, message)) {}

std::string statusHex(std::uint32_t statusCode) {
    std::array<char, 11> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", statusCode);
    return text.data();
}

ToolError uaError(std::uint32_t statusCode, std::string const& operation, std::string const& nodeId,
                  json diagnostics) {
    std::string name = xq::StatusCode(statusCode).name();
    json details = json::object();
    details["operation"] = operation;
    details["statusCode"] = statusCode;
    details["statusName"] = name;
    details["statusHex"] = statusHex(statusCode);
    if (!nodeId.empty()) details["nodeId"] = nodeId;
    bool emptyDiagnostics = diagnostics.is_null() ||
                            ((diagnostics.is_object() || diagnostics.is_array()) && diagnostics.empty());
    if (!emptyDiagnostics) details["diagnostics"] = std::move(diagnostics);
    return ToolError(categoryOf(statusCode), name + " (" + statusHex(statusCode) + ")", std::move(details));
}

} // namespace xq::torvan::mcp_contract
