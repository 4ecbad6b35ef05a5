// xq::torvan::DiscoveredEndpoints: what the connection session needs of the discovery
// service: the endpoint descriptions of its last successful GetEndpoints, in the server's
// order. The session matches the connection form against them (URL, security mode, policy;
// an endpoint a server advertises under another host name matches by port and path) to hand
// the client the endpoint and its user token policies.
//
//     class DiscoveryService : public DiscoveredEndpoints { ... };
//     ConnectionSession session(post, postDelayed, bind, sink, preferences, discovery, hooks);
//
// The discovery service builds on the connection layer (its clients use the configuration
// functions and the application logger), so the session knows it only through this view.
// GTK main thread only.
#pragma once

#include <memory>
#include <vector>

#include <xq/types/endpoint_description.hpp>

namespace xq::torvan {

class DiscoveredEndpoints {
public:
    using EndpointList = std::vector<std::shared_ptr<xq::EndpointDescription>>;

    DiscoveredEndpoints() = default;
    DiscoveredEndpoints(DiscoveredEndpoints const&) = delete;
    DiscoveredEndpoints& operator=(DiscoveredEndpoints const&) = delete;
    virtual ~DiscoveredEndpoints() = default;

    virtual EndpointList const& discoveredEndpoints() const = 0;
};

}  // namespace xq::torvan
