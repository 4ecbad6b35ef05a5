// How the application's MCP server runs (port, remote access, access token) and what AI
// agents may read, write and call on the connected server.
//
//     std::string canonical;
//     if (!normalizeMcpSettings(doc.root().field("mcp"), canonical)) return false;
//     McpSettings settings;                       // port 8765, read everywhere, no writes
//     decodeMcpSettings(doc.root(), settings, /*lenientFlags=*/true);
//
// The stores keep these settings only as the canonical text that McpSettings::json writes
// (compact, fixed key order, unknown keys dropped), so equal settings are equal texts.
// Numbers are written locale-independently. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datatype/json_value.hpp"

namespace xq::torvan {

struct McpWhitelistNode {
    std::string nodeId;  // as given: i=85 stays i=85
    bool recursive = false;
};

struct McpAccessRule {
    enum Mode : std::int32_t { Deny = 0, Everywhere = 1, Whitelist = 2 };

    Mode mode = Deny;
    std::vector<McpWhitelistNode> nodes;  // kept and written for every mode
};

struct McpAccessPolicy {
    McpAccessRule read{McpAccessRule::Everywhere, {}};
    McpAccessRule write;
    McpAccessRule methods;
};

struct McpSettings {
    std::int32_t port = 8765;
    McpAccessPolicy access;
    bool allowRemote = false;
    bool requireToken = false;

    std::string json() const;
};

inline constexpr std::size_t kMaxMcpRuleNodes = 256;
inline constexpr std::size_t kMaxMcpNodeIdBytes = 1024;

// True when value holds valid settings; settings is replaced only then. "port" is required
// (1024..65535, integral); without lenientFlags "allowRemote" and "requireToken" are required
// too, with it an absent flag reads as false.
bool decodeMcpSettings(json::Value const& value, McpSettings& settings, bool lenientFlags);

// Validates strictly and sets out to the canonical text; out is untouched on false.
bool normalizeMcpSettings(json::Value const& value, std::string& out);

}  // namespace xq::torvan
