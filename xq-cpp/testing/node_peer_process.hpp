#pragma once
// A node-opcua test peer in a child process: `node <script> <port> <arguments...>`, started on a
// free port of 127.0.0.1 and ready once the script prints a line beginning "READY" (it listens
// then); stopped with SIGTERM and reaped on destruction.
//
//   xq::test::NodePeerProcess peer("app/services/tests/peers/hostile_peer.mjs", {});
//   if (peer.url().empty()) FAIL() << peer.failure();
//
// The script is named relative to the repository. The constructor blocks until the peer is
// ready or has died. Not copyable; use from one thread.

#include <string>
#include <vector>

namespace xq::test {

class NodePeerProcess {
public:
    NodePeerProcess(std::string const& script, std::vector<std::string> const& arguments);
    ~NodePeerProcess();
    NodePeerProcess(NodePeerProcess const&) = delete;
    NodePeerProcess& operator=(NodePeerProcess const&) = delete;

    // "opc.tcp://127.0.0.1:<port>", or empty when the peer did not start; failure() says why.
    std::string const& url() const { return url_; }
    std::string const& failure() const { return failure_; }

private:
    int pid_ = -1;
    std::string url_;
    std::string failure_;
};

}  // namespace xq::test
