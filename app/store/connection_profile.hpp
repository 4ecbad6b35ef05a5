// One saved connection: endpoint, name, security choices, the connection's own MCP settings,
// its workspace and the id under which its password is kept in the password store.
//
//     ConnectionProfile profile;              // default security, default MCP settings
//     profile.endpointUrl = "opc.tcp://localhost:4840";
//     bool hasPassword = !profile.credentialId.empty();
//
// A plain value record; the password itself is never a member.
#pragma once

#include <string>

#include "store/connection_security_settings.hpp"
#include "store/mcp_settings.hpp"

namespace xq::torvan {

struct ConnectionProfile {
    std::string id;  // random version-4 UUID text, unique within a store
    std::string name;
    std::string endpointUrl;
    std::string lastConnectedAt;  // UTC "%Y-%m-%dT%H:%M:%SZ", empty when never connected
    ConnectionSecuritySettings security;
    std::string mcp = McpSettings{}.json();  // canonical MCP settings text, never empty
    std::string workspace;                   // JSON object text, verbatim; empty when none
    std::string credentialId;                // empty when no password is stored
};

}  // namespace xq::torvan
