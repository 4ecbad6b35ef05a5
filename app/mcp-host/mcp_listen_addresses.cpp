/*
 * Lists the machine's network interface addresses and turns the ones other machines can use into
 * MCP URLs. mcpInterfaceAddresses copies what getifaddrs reports into McpInterfaceAddress values,
 * and mcpRemoteUrls filters such a list, formats it and sorts it, with IPv4 ahead of IPv6. Neither
 * keeps state between calls.
 */
#include "mcp-host/mcp_listen_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <set>
#include <utility>

namespace xq::torvan {

std::vector<std::string> mcpRemoteUrls(std::vector<McpInterfaceAddress> const& addresses, std::int32_t port) {
    // A set drops an address that two interfaces share and sorts as text, so within one subnet an
    // address ending in .10 comes before one ending in .2.
    std::set<std::string> v4;
    std::set<std::string> v6;
    for (McpInterfaceAddress const& address : addresses) {
        if (!address.up || address.loopback) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.family == AF_INET && address.bytes.size() == 4) {
            std::uint8_t const first = address.bytes[0];
            if (first < 1 || first > 223 || first == 127) continue;
            if (first == 169 && address.bytes[1] == 254) continue;
            if (inet_ntop(AF_INET, address.bytes.data(), text, sizeof text) != nullptr) v4.insert(text);
        } else if (address.family == AF_INET6 && address.bytes.size() == 16) {
            std::uint8_t const first = address.bytes[0];
            // The masks keep 2000::/3 and fc00::/7: 0x20 & 0xE0 is 0x20, and 0xFD & 0xFE is 0xFC.
            // A link-local first byte 0xFE gives 0xE0 and 0xFE, so it is skipped.
            if ((first & 0xE0) != 0x20 && (first & 0xFE) != 0xFC) continue;
            if (inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text) != nullptr) {
                // Brackets keep the colons of the address apart from the one before the port.
                v6.insert(std::string("[") + text + "]");
            }
        }
    }
    std::vector<std::string> urls;
    std::string const suffix = ":" + std::to_string(port) + "/mcp";
    for (std::string const& address : v4) urls.push_back("http://" + address + suffix);
    for (std::string const& address : v6) urls.push_back("http://" + address + suffix);
    return urls;
}

std::vector<McpInterfaceAddress> mcpInterfaceAddresses() {
    std::vector<McpInterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs const* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address.
        if (entry->ifa_addr == nullptr) continue;
        McpInterfaceAddress address;
        address.family = entry->ifa_addr->sa_family;
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (address.family == AF_INET) {
            auto const* in = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(&in->sin_addr);
            // Copied, as the list is freed before the function returns.
            address.bytes.assign(bytes, bytes + 4);
        } else if (address.family == AF_INET6) {
            auto const* in = reinterpret_cast<sockaddr_in6 const*>(entry->ifa_addr);
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(&in->sin6_addr);
            address.bytes.assign(bytes, bytes + 16);
        } else {
            continue;
        }
        out.push_back(std::move(address));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace xq::torvan
