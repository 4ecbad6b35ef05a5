#pragma once
// The address space the node-handle tests walk, built with the stack's own calls so that the
// same nodes serve both owners: a stack server on its own thread for client handles, and the
// native server inside an xq::Server for server handles. All nodes are in namespace 1.
//
//   Objects ─Organizes→ Plant ─Organizes→ Pump ─HasComponent→ Speed (Int32 7, read/write)
//                            │                 ├HasComponent→ Add (Int32 a, b → a + b; only on Pump)
//                            │                 └HasComponent→ Fail (answers BadInternalError)
//                            ├Organizes→ Twin, and again ─HasComponent→ Twin
//   Views ─Organizes→ Overview (a View)
//   BaseObjectType ─HasSubtype→ PumpType (an ObjectType); References ─HasSubtype→ Feeds

#include <open62541/server.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace xq::test {

enum TestNode : std::uint32_t {
    kPlant = 1000,
    kPump = 1001,
    kSpeed = 1002,
    kAdd = 1003,
    kFail = 1004,
    kTwin = 1010,
    kOverview = 1020,
    kPumpType = 1030,
    kFeeds = 1040,
};

// Adds the nodes above; throws std::runtime_error when the stack refuses one.
void addTestNodes(UA_Server* server);

// A stack server with the test nodes on 127.0.0.1 (free port), served on its own thread.
class NodeTestServer {
public:
    NodeTestServer();
    ~NodeTestServer();
    NodeTestServer(NodeTestServer const&) = delete;
    NodeTestServer& operator=(NodeTestServer const&) = delete;

    std::string const& url() const { return url_; }

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace xq::test
