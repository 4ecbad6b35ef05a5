/*
 * Implements the shared plumbing of the server tests: a loopback configuration, a background
 * thread that serves a server, a native client as the peer, a polling wait and a set of sample
 * nodes. A test usually takes a configuration and its port, builds the server, adds nodes, and
 * then starts a ServingThread before it connects. ServingThread and RawClient tie start and stop
 * to their lifetime, so a client should end before the thread that serves it.
 */
#include "server_test_support.hpp"

#include <xq/types/logger.hpp>

#include <open62541/client_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace xq::test {

ServerConfig loopbackConfig(std::uint16_t& port) {
    port = freePort();
    ServerConfig config(port);
    config.logging(Logger::stdOut(LogLevel::Warning));
    array<String> urls;
    urls.push_back(String("opc.tcp://127.0.0.1:" + std::to_string(port)));
    config.serverUrls(std::move(urls));
    return config;
}

// Startup runs on the calling thread, so an exception from it reaches the caller, and the server
// is listening by the time a client tries to connect. The thread starts in the body, when running_
// is already initialised.
ServingThread::ServingThread(Server& server) : server_(server) {
    server_.startup();
    thread_ = std::thread([this] {
        while (running_.load()) server_.runIterate(true);
    });
}

// The order matters: the loop must have ended before shutdown, or runIterate and shutdown could
// run at the same time. The flag is looked at between iterations, so join waits for the current
// one to return.
ServingThread::~ServingThread() {
    running_.store(false);
    thread_.join();
    server_.shutdown();
}

RawClient::RawClient(std::uint16_t port) : client_(UA_Client_new()) {
    UA_ClientConfig* const config = UA_Client_getConfig(client_);
    UA_ClientConfig_setDefault(config);
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_StatusCode const status = UA_Client_connect(client_, url.c_str());
    if (status != UA_STATUSCODE_GOOD) {
        // A constructor that throws gets no destructor call, so the client has to be deleted here.
        UA_Client_delete(client_);
        throw std::runtime_error(std::string("connect failed: ") + UA_StatusCode_name(status));
    }
}

RawClient::~RawClient() {
    UA_Client_disconnect(client_);
    UA_Client_delete(client_);
}

UA_Variant RawClient::read(UA_NodeId const& node, UA_AttributeId attribute, UA_StatusCode& status) const {
    UA_Variant value;
    UA_Variant_init(&value);
    UA_ReadValueId item;
    UA_ReadValueId_init(&item);
    // A shallow copy: item borrows the caller's node id, and request borrows item. Neither is
    // cleared, since that would free memory owned by the caller.
    item.nodeId = node;
    item.attributeId = attribute;
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.nodesToRead = &item;
    request.nodesToReadSize = 1;
    UA_ReadResponse response = UA_Client_Service_read(client_, request);
    status = response.responseHeader.serviceResult;
    if (status == UA_STATUSCODE_GOOD && response.resultsSize == 1) {
        UA_DataValue& result = response.results[0];
        // A good service result only says that the request was handled; the attribute's own status
        // replaces it. A result without a status counts as Good.
        status = result.hasStatus ? result.status : UA_STATUSCODE_GOOD;
        value = result.value;
        // The value was copied shallowly just above, so the response must give it up before it is
        // cleared. Ownership passes to the caller, who clears the variant.
        UA_Variant_init(&result.value);
    }
    UA_ReadResponse_clear(&response);
    return value;
}

UA_StatusCode RawClient::writeValue(UA_NodeId const& node, UA_Variant const& value) const {
    return UA_Client_writeValueAttribute(client_, node, &value);
}

bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The time is checked after the condition has failed, so a condition that already holds
        // succeeds even with a zero limit.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ids are handed out in order of creation, and the object takes none. With firstId 100 the
// variable gets 100, the object type 101, the variable type 102, the view 103, the reference type
// 104 and the data type 105, so objectId must lie outside that range.
NodesOfEveryClass addNodesOfEveryClass(Server& server, std::uint16_t ns, std::uint32_t firstId,
                                       NodeId const& objectId) {
    std::uint32_t next = firstId;
    NodesOfEveryClass nodes;
    VariableAttributes level;
    level.value = Variant(std::int32_t{42});
    level.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    nodes.variable = server.addVariable(objects(), organizes(), QualifiedName(ns, "Level"), level,
                                        NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(ns, next++));
    nodes.object = server.addObject(objects(), organizes(), QualifiedName(ns, "Tank"), ObjectAttributes(),
                                    NodeId(NodeId::Namespace0::BaseObjectType), objectId);
    nodes.objectType = server.addObjectType(NodeId(NodeId::Namespace0::BaseObjectType), hasSubtype(),
                                            QualifiedName(ns, "TankType"), ObjectTypeAttributes(), NodeId(ns, next++));
    VariableTypeAttributes levelType;
    levelType.isAbstract = true;
    nodes.variableType = server.addVariableType(NodeId(NodeId::Namespace0::BaseDataVariableType), hasSubtype(),
                                                QualifiedName(ns, "LevelType"), levelType,
                                                NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(ns, next++));
    ViewAttributes overview;
    overview.containsNoLoops = true;
    nodes.view = server.addView(NodeId(NodeId::Namespace0::ViewsFolder), organizes(), QualifiedName(ns, "Overview"),
                                overview, NodeId(ns, next++));
    ReferenceTypeAttributes feeds;
    feeds.inverseName = LocalizedText(String(), String("FedBy"));
    nodes.referenceType = server.addReferenceType(NodeId(NodeId::Namespace0::NonHierarchicalReferences), hasSubtype(),
                                                  QualifiedName(ns, "Feeds"), feeds, NodeId(ns, next++));
    nodes.dataType = server.addDataType(NodeId(NodeId::Namespace0::Structure), hasSubtype(),
                                        QualifiedName(ns, "Recipe"), DataTypeAttributes(), NodeId(ns, next++));
    return nodes;
}

}  // namespace xq::test
