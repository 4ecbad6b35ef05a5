#pragma once
// Helpers for the server tests: a free loopback port, a configuration bound to it, a thread
// that serves an xq::Server, and the stack's own client as the peer.

#include "free_port.hpp"

#include <xq/server/server.hpp>

#include <open62541/client.h>
#include <open62541/client_highlevel.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace xq::test {

// The stack's minimal configuration on a free port, listening on 127.0.0.1 only, logging
// warnings and worse.
ServerConfig loopbackConfig(std::uint16_t& port);

// Namespace-0 nodes the tests add under and reference by.
inline NodeId objects() { return NodeId(NodeId::Namespace0::ObjectsFolder); }
inline NodeId organizes() { return NodeId(NodeId::Namespace0::Organizes); }
inline NodeId hasComponent() { return NodeId(NodeId::Namespace0::HasComponent); }
inline NodeId hasSubtype() { return NodeId(NodeId::Namespace0::HasSubtype); }

// Serves `server` on a thread of its own (startup, iterate, shutdown) for the object's life.
class ServingThread {
public:
    explicit ServingThread(Server& server);
    ~ServingThread();
    ServingThread(ServingThread const&) = delete;
    ServingThread& operator=(ServingThread const&) = delete;

private:
    Server& server_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The stack's client, connected to 127.0.0.1:port (throws std::runtime_error otherwise).
class RawClient {
public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    UA_Client* get() const { return client_; }
    // Reads one attribute; the status goes to `status`.
    UA_Variant read(UA_NodeId const& node, UA_AttributeId attribute, UA_StatusCode& status) const;
    UA_StatusCode writeValue(UA_NodeId const& node, UA_Variant const& value) const;

private:
    UA_Client* client_ = nullptr;
};

// Polls `done` every few milliseconds until it holds or the time runs out.
bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// One node of each class but Method, added for the tests to read back: the variable "Level"
// (Int32 42, readable and writable) and the object "Tank" under Objects, the types "TankType",
// "LevelType", "Feeds" and "Recipe" in their hierarchies, the view "Overview". The object gets
// `objectId` (null: the stack chooses); the others get ns;firstId, ns;firstId+1 and so on.
struct NodesOfEveryClass {
    NodeId variable;
    NodeId object;
    NodeId objectType;
    NodeId variableType;
    NodeId view;
    NodeId referenceType;
    NodeId dataType;
};
NodesOfEveryClass addNodesOfEveryClass(Server& server, std::uint16_t ns, std::uint32_t firstId, NodeId const& objectId);

}  // namespace xq::test
