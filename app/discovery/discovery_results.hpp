// The result JSON of the discovery operations, written from the records a response was taken
// apart into. Pure: the service's result writers complete an operation with these when its
// status is Good, and with {} otherwise.
//
//     runtime.complete(id, OperationResult{status, endpointsResultJson(entries)});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/discovery_service.hpp"

namespace xq::torvan {

// {"applicationUri","productUri","applicationName","applicationNameLocale","applicationType",
// "gatewayServerUri","discoveryProfileUri","discoveryUrls"}.
nlohmann::ordered_json applicationJson(DiscoveryService::ApplicationEntry const& entry);

// GetEndpoints: an array of endpoint objects in the server's order.
nlohmann::ordered_json endpointsResultJson(std::vector<DiscoveryService::EndpointEntry> const& entries);

// FindServers: an array of application objects in the server's order.
nlohmann::ordered_json findServersResultJson(std::vector<DiscoveryService::ApplicationEntry> const& applications);

// FindServersOnNetwork: {"lastCounterResetTime","servers":[{"recordId","serverName",
// "discoveryUrl","serverCapabilities"}]}.
nlohmann::ordered_json findServersOnNetworkResultJson(std::vector<DiscoveryService::NetworkServerEntry> const& records,
                                                      std::string const& lastCounterResetTime);

// RegisterServer and RegisterServer2: {"configurationResults":[...]}, empty without results.
nlohmann::ordered_json registerServerResultJson(std::vector<std::uint32_t> const* configurationResults);

}  // namespace xq::torvan
