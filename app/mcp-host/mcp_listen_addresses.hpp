// The addresses under which the MCP host is reached from other machines: the machine's
// interface addresses and the remote URLs chosen from them for the "mcpState". Which servers the
// host itself listens on (loopback pair or one wildcard) is decided by McpHost::start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xq::torvan {

// One address of a network interface as getifaddrs reports it.
struct McpInterfaceAddress {
    int family = 0;                   // AF_INET or AF_INET6
    std::vector<std::uint8_t> bytes;  // 4 or 16 bytes, network order
    bool up = false;
    bool loopback = false;
};

// The URLs under which remote agents reach the host: usable IPv4 addresses (first octet 1 to
// 223 except 127, not 169.254/16) in text order, then global unicast and unique local IPv6
// addresses in brackets, each as "http://" address ":" port "/mcp". Pure.
std::vector<std::string> mcpRemoteUrls(std::vector<McpInterfaceAddress> const& addresses, std::int32_t port);

// The machine's interface addresses; empty when they cannot be listed.
std::vector<McpInterfaceAddress> mcpInterfaceAddresses();

}  // namespace xq::torvan
