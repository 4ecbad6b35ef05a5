/*
 * Builds a small fixed address space with plain open62541 calls and serves it from a server on a
 * background thread. addTestNodes fills whatever server it is given, and it adds parents before
 * their children because the stack needs the parent to exist. NodeTestServer configures a server,
 * fills it through addTestNodes, starts it and only then hands it to its thread. Status codes from
 * the set-up calls go through check, which turns a bad one into an exception.
 */
#include "node_test_space.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "stack_server.hpp"

#include <open62541/server_config_default.h>

#include <stdexcept>
#include <string>

namespace xq::test {
namespace {

// Clients may write every attribute of the test nodes.
constexpr UA_UInt32 kAllWritable = 0x03FFFFFF;

// Anything but Good throws, so an uncertain code counts as a failure too. The message joins both
// parts, as in "Speed: BadNodeIdExists".
void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

UA_NodeId ns1(std::uint32_t id) { return UA_NODEID_NUMERIC(1, id); }
UA_NodeId ns0(std::uint32_t id) { return UA_NODEID_NUMERIC(0, id); }
// This helper and the next only borrow the characters: the text must outlive the result, and the
// result must not be cleared. The casts are there because the stack's strings hold non-const
// pointers.
UA_QualifiedName name(char const* text) { return UA_QUALIFIEDNAME(1, const_cast<char*>(text)); }
UA_LocalizedText text(char const* value) { return UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(value)); }

// Add: the sum of its two Int32 inputs, and only when called on Pump, so a test sees which
// object a handle chose.
UA_StatusCode addMethod(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const* objectId, void*,
                        size_t inputSize, UA_Variant const* input, size_t, UA_Variant* output) {
    UA_NodeId const pump = UA_NODEID_NUMERIC(1, kPump);
    if (!UA_NodeId_equal(objectId, &pump)) return UA_STATUSCODE_BADNODEIDINVALID;
    if (inputSize != 2) return UA_STATUSCODE_BADARGUMENTSMISSING;
    // The casts rely on the two Int32 arguments declared in addMethodNode, which the stack checks
    // a call against before it gets here.
    UA_Int32 const sum = *static_cast<UA_Int32*>(input[0].data) + *static_cast<UA_Int32*>(input[1].data);
    // The sum is a local variable, so the output needs its own copy, which the stack releases
    // later.
    return UA_Variant_setScalarCopy(output, &sum, &UA_TYPES[UA_TYPES_INT32]);
}

UA_StatusCode failMethod(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*, size_t,
                         UA_Variant const*, size_t, UA_Variant*) {
    return UA_STATUSCODE_BADINTERNALERROR;
}

// Starts from an all-zero argument, so the description and the array dimensions stay empty. The
// name is borrowed from the caller.
UA_Argument int32Argument(char const* argumentName) {
    UA_Argument argument;
    UA_Argument_init(&argument);
    argument.name = UA_STRING(const_cast<char*>(argumentName));
    argument.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    argument.valueRank = UA_VALUERANK_SCALAR;
    return argument;
}

// A parent id below 1000 is taken as a namespace 0 node, any other as a test node:
// UA_NS0ID_OBJECTSFOLDER is 85 and becomes ns=0, kPlant is 1000 and becomes ns=1. A test node
// numbered below 1000 could not serve as a parent here.
void addObject(UA_Server* server, std::uint32_t id, std::uint32_t parent, char const* browseName) {
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    attributes.displayName = text(browseName);
    attributes.writeMask = kAllWritable;
    check(UA_Server_addObjectNode(server, ns1(id), parent < 1000 ? ns0(parent) : ns1(parent), ns0(UA_NS0ID_ORGANIZES),
                                  name(browseName), ns0(UA_NS0ID_BASEOBJECTTYPE), attributes, nullptr, nullptr),
          browseName);
}

// The parent is fixed, so Pump has to exist first. Without arguments the counts are 0 and the two
// arrays go unused.
void addMethodNode(UA_Server* server, std::uint32_t id, char const* browseName, UA_MethodCallback callback,
                   bool withArguments) {
    UA_MethodAttributes attributes = UA_MethodAttributes_default;
    attributes.displayName = text(browseName);
    attributes.writeMask = kAllWritable;
    attributes.executable = true;
    attributes.userExecutable = true;
    UA_Argument inputs[2] = {int32Argument("a"), int32Argument("b")};
    UA_Argument output = int32Argument("sum");
    check(UA_Server_addMethodNode(server, ns1(id), ns1(kPump), ns0(UA_NS0ID_HASCOMPONENT), name(browseName), attributes,
                                  callback, withArguments ? 2 : 0, inputs, withArguments ? 1 : 0, &output, nullptr,
                                  nullptr),
          browseName);
}

}  // namespace

void addTestNodes(UA_Server* server) {
    addObject(server, kPlant, UA_NS0ID_OBJECTSFOLDER, "Plant");
    addObject(server, kPump, kPlant, "Pump");
    addObject(server, kTwin, kPlant, "Twin");
    // addObject has already linked Twin to Plant by Organizes. This adds a forward HasComponent
    // reference between the same two nodes, so a browse of Plant can meet Twin twice.
    check(UA_Server_addReference(server, ns1(kPlant), ns0(UA_NS0ID_HASCOMPONENT), UA_EXPANDEDNODEID_NUMERIC(1, kTwin),
                                 true),
          "second reference to Twin");

    UA_VariableAttributes speed = UA_VariableAttributes_default;
    UA_Int32 initial = 7;
    // The variant points at the local value without copying it, which is enough because adding the
    // node copies the attributes.
    UA_Variant_setScalar(&speed.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
    speed.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    speed.valueRank = UA_VALUERANK_SCALAR;
    speed.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    speed.userAccessLevel = speed.accessLevel;
    speed.minimumSamplingInterval = 250.0;
    speed.displayName = text("Speed");
    speed.writeMask = kAllWritable;
    check(UA_Server_addVariableNode(server, ns1(kSpeed), ns1(kPump), ns0(UA_NS0ID_HASCOMPONENT), name("Speed"),
                                    ns0(UA_NS0ID_BASEDATAVARIABLETYPE), speed, nullptr, nullptr),
          "Speed");

    addMethodNode(server, kAdd, "Add", addMethod, true);
    addMethodNode(server, kFail, "Fail", failMethod, false);

    UA_ViewAttributes view = UA_ViewAttributes_default;
    view.displayName = text("Overview");
    view.writeMask = kAllWritable;
    check(UA_Server_addViewNode(server, ns1(kOverview), ns0(UA_NS0ID_VIEWSFOLDER), ns0(UA_NS0ID_ORGANIZES),
                                name("Overview"), view, nullptr, nullptr),
          "Overview");

    UA_ObjectTypeAttributes type = UA_ObjectTypeAttributes_default;
    type.displayName = text("PumpType");
    type.writeMask = kAllWritable;
    check(UA_Server_addObjectTypeNode(server, ns1(kPumpType), ns0(UA_NS0ID_BASEOBJECTTYPE), ns0(UA_NS0ID_HASSUBTYPE),
                                      name("PumpType"), type, nullptr, nullptr),
          "PumpType");

    UA_ReferenceTypeAttributes feeds = UA_ReferenceTypeAttributes_default;
    feeds.displayName = text("Feeds");
    feeds.inverseName = text("FedBy");
    feeds.writeMask = kAllWritable;
    check(UA_Server_addReferenceTypeNode(server, ns1(kFeeds), ns0(UA_NS0ID_NONHIERARCHICALREFERENCES),
                                         ns0(UA_NS0ID_HASSUBTYPE), name("Feeds"), feeds, nullptr, nullptr),
          "Feeds");
}

NodeTestServer::NodeTestServer() {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    // Set before the defaults are filled in, so that messages from the configuration itself
    // already go to this logger.
    config->logging = quietStackLogger();
    std::uint16_t const port = freePort();
    check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    // Has to come after the minimal configuration, which it adjusts, and before the server takes
    // the configuration over.
    url_ = listenOnLoopbackOnly(*config, port);
    // The stack moves the configuration into the server, so the local storage may go out of scope
    // afterwards.
    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");
    // The destructor does not run for an object whose constructor throws, so the server has to be
    // deleted here.
    try {
        addTestNodes(server_);
        check(UA_Server_run_startup(server_), "server start-up");
    } catch (...) {
        UA_Server_delete(server_);
        throw;
    }
    // Started last, when nodes and start-up are done, so that the server is not touched from two
    // threads. The flag is read between iterations, and an iteration may wait for network events.
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

// The order matters: the flag ends the loop, the join waits for the iteration in progress, and
// only then is it this thread's turn to shut down and delete the server.
NodeTestServer::~NodeTestServer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

}  // namespace xq::test
