// node-opcua as a server that sends what the workbench must still explain
// (peers/hostile_peer.mjs in a child process, 127.0.0.1 on a free port): a method whose
// InputArguments property is an empty ExtensionObject array, a 16 MiB String variable that
// keeps changing and a small counter beside it. The services and the monitoring tests use it.
//
//   HostilePeer peer;
//   if (peer.url().empty()) GTEST_SKIP() << peer.failure();
#pragma once

#include <cstddef>
#include <string>

#include "node_peer_process.hpp"

namespace xq::torvan::testing {

class HostilePeer {
public:
    static constexpr char const* kMethodObject = "ns=1;i=51001";
    static constexpr char const* kMethodWithoutInputs = "ns=1;i=51002";
    static constexpr char const* kHugeString = "ns=1;i=51010";
    static constexpr char const* kSmallCounter = "ns=1;i=51011";
    static constexpr std::size_t kHugeLength = 16u * 1024u * 1024u;

    std::string const& url() const { return process_.url(); }
    std::string const& failure() const { return process_.failure(); }

private:
    xq::test::NodePeerProcess process_{"app/services/tests/peers/hostile_peer.mjs", {}};
};

}  // namespace xq::torvan::testing
