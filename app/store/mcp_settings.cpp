/*
 * Converts the MCP settings between their struct and one canonical JSON text. Decoding builds a
 * scratch record, checking the port, then the flags, then the three access rules, and replaces the
 * caller's settings only when every part has passed. Normalizing is a strict decode followed by a
 * write, which is what removes differences in key order and spacing.
 */
#include "store/mcp_settings.hpp"

#include <stdexcept>
#include <utility>

#include "datatype/json_quote.hpp"
#include "xq/types/node_id.hpp"

namespace xq::torvan {
namespace {

// Any value other than Deny and Everywhere is written as "whitelist", so a new mode needs its own
// case here and a branch in decodeMcpAccessRule.
char const* modeName(McpAccessRule::Mode mode) {
    switch (mode) {
        case McpAccessRule::Deny: return "deny";
        case McpAccessRule::Everywhere: return "everywhere";
        default: return "whitelist";
    }
}

char const* literal(bool value) { return value ? "true" : "false"; }

// The nodes are written whatever the mode, in their stored order and with duplicates kept, so two
// rules listing the same nodes in a different order give different texts.
std::string mcpAccessRuleJson(McpAccessRule const& rule) {
    std::string out = "{\"mode\":\"";
    out += modeName(rule.mode);
    out += "\",\"nodes\":[";
    bool first = true;
    for (McpWhitelistNode const& node : rule.nodes) {
        if (!first) out += ',';
        first = false;
        out += "{\"nodeId\":" + json::quote(node.nodeId) + ",\"recursive\":" + literal(node.recursive) + "}";
    }
    out += "]}";
    return out;
}

// The parse serves only as a test and its result is dropped; the caller keeps the text as it was
// given. Only std::runtime_error counts as "not a node id", and any other exception passes through
// to the caller.
bool isNodeIdText(std::string const& text) {
    try {
        NodeId const parsed(text);
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

// Both "mode" and "nodes" are required, even for "deny", where an empty array will do. The mode is
// matched exactly, so "Deny" is refused.
bool decodeMcpAccessRule(json::Value const& value, McpAccessRule& rule) {
    if (!value.isObject()) return false;
    std::string mode;
    if (!value.field("mode").string(mode)) return false;
    McpAccessRule::Mode decodedMode;
    if (mode == "deny") {
        decodedMode = McpAccessRule::Deny;
    } else if (mode == "everywhere") {
        decodedMode = McpAccessRule::Everywhere;
    } else if (mode == "whitelist") {
        decodedMode = McpAccessRule::Whitelist;
    } else {
        return false;
    }
    json::Value const nodes = value.field("nodes");
    if (!nodes.isArray()) return false;
    std::vector<json::Value> const elements = nodes.elements();
    // Checked before any element is decoded: 256 nodes pass, 257 are refused.
    if (elements.size() > kMaxMcpRuleNodes) return false;

    // From here on a refusal can leave rule partly filled, so callers must pass a scratch rule, as
    // decodeMcpSettings does.
    rule.mode = decodedMode;
    rule.nodes.clear();
    for (json::Value const& element : elements) {
        McpWhitelistNode node;
        if (!element.field("nodeId").string(node.nodeId)) return false;
        // The length is counted in bytes and tested before the parse, so the parser is never given
        // an empty or oversized text.
        if (node.nodeId.empty() || node.nodeId.size() > kMaxMcpNodeIdBytes || !isNodeIdText(node.nodeId)) return false;
        if (!element.field("recursive").boolean(node.recursive)) return false;
        rule.nodes.push_back(std::move(node));
    }
    return true;
}

// Leniency covers only an absent member, which reads as false. A member that is present must still
// be read as a boolean, or the settings are refused.
bool readFlag(json::Value const& object, char const* key, bool lenient, bool& out) {
    json::Value const member = object.field(key);
    if (!member.valid() && lenient) {
        out = false;
        return true;
    }
    return member.boolean(out);
}

}  // namespace

std::string McpSettings::json() const {
    std::string out = "{\"port\":";
    // The cast does not alter a decoded port, which lies within 1024..65535. A negative port set
    // directly in the struct would wrap to a large number.
    out += std::to_string(static_cast<std::uint32_t>(port));
    out += ",\"allowRemote\":";
    out += literal(allowRemote);
    out += ",\"requireToken\":";
    out += literal(requireToken);
    out += ",\"access\":{\"read\":" + mcpAccessRuleJson(access.read) + ",\"write\":" + mcpAccessRuleJson(access.write) +
           ",\"methods\":" + mcpAccessRuleJson(access.methods) + "}}";
    return out;
}

bool decodeMcpSettings(json::Value const& value, McpSettings& settings, bool lenientFlags) {
    // The struct's defaults, such as read access everywhere, never stand in for missing input:
    // each field is overwritten below before the record is moved out.
    McpSettings scratch;
    scratch.port = 0;
    if (!value.isObject()) return false;

    json::Value const port = value.field("port");
    double number = 0;
    unsigned long integer = 0;
    if (!port.number(number) || !port.unsignedInteger(integer)) return false;
    // Comparing both readings of the number catches a value the integer cannot represent: were
    // 8765.5 read as 8765, the two would differ and be refused. At the limits, 1023 fails and 1024
    // passes.
    if (static_cast<double>(integer) != number || integer < 1024 || integer > 65535) return false;
    scratch.port = static_cast<std::int32_t>(integer);

    if (!readFlag(value, "allowRemote", lenientFlags, scratch.allowRemote)) return false;
    if (!readFlag(value, "requireToken", lenientFlags, scratch.requireToken)) return false;

    json::Value const access = value.field("access");
    if (!access.isObject()) return false;
    if (!decodeMcpAccessRule(access.field("read"), scratch.access.read)) return false;
    if (!decodeMcpAccessRule(access.field("write"), scratch.access.write)) return false;
    if (!decodeMcpAccessRule(access.field("methods"), scratch.access.methods)) return false;

    settings = std::move(scratch);
    return true;
}

// Strict about both flags, so text kept through this path always names them explicitly.
bool normalizeMcpSettings(json::Value const& value, std::string& out) {
    McpSettings settings;
    if (!decodeMcpSettings(value, settings, false)) return false;
    out = settings.json();
    return true;
}

}  // namespace xq::torvan
