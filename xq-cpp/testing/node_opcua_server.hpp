#pragma once
// node-opcua (test-peers/node_modules) as an independent OPC UA server in a child process, for
// tests that want a peer no one here wrote: the standard nodeset, namespace URI
// "urn:xq:test:node-opcua", and one Int32 variable ns=1;i=50001 (peers/node_opcua_server.mjs).
//
//   xq::test::NodeOpcuaServer peer;                      // writable variable, starts at 7
//   if (peer.url().empty()) FAIL() << peer.failure();  // a missing peer fails the run
//   xq::Client client(peer.url().c_str());
//
// The constructor blocks until the peer listens (it needs a few seconds to load its nodeset);
// the destructor stops it and waits for it. Its endpoint URLs name the machine's host name, so
// url() names 127.0.0.1 directly. Not copyable; use from one thread.

#include <string>

#include "node_peer_process.hpp"

namespace xq::test {

// What the peer's variable ns=1;i=50001 does.
enum class PeerVariable {
    Writable,  // "Value": read and write, starts at 7
    Counter,   // "Counter": read only, counts up from 0 every 50 ms; the Server object raises
               // a BaseEventType event (Severity 300, Message "tick N") every 200 ms
};

class NodeOpcuaServer {
public:
    explicit NodeOpcuaServer(PeerVariable variable = PeerVariable::Writable);
    NodeOpcuaServer(NodeOpcuaServer const&) = delete;
    NodeOpcuaServer& operator=(NodeOpcuaServer const&) = delete;

    // Empty when the peer could not be started (node or the package missing); failure() says why.
    std::string const& url() const { return process_.url(); }
    std::string const& failure() const { return process_.failure(); }

private:
    NodePeerProcess process_;
};

}  // namespace xq::test
