/*
 * Runs an in-process OPC UA server on its own thread and supplies the small client-side helpers
 * the subscription tests share. The constructor configures the server, adds one Int32 variable
 * with the value 7, starts it and only then hands it to the thread that iterates it. Tests connect
 * through the url with connectedClient, then cause notifications by writing the variable or
 * triggering an event. The destructor stops the thread before it shuts the server down. Failed
 * stack calls passed through check surface as exceptions that name the step.
 */
#include "subscription_test_support.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"

#include <xq/types/logger.hpp>

#include <open62541/plugin/log_stdout.h>
#include <open62541/server_config_default.h>

#include <stdexcept>

namespace xq::test {
namespace {

void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

// A logger of its own per server: deleting the server clears (frees) it.
UA_Logger* quietLogger() { return UA_Log_Stdout_new(UA_LOGLEVEL_FATAL); }

}  // namespace

EventServer::EventServer() {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    // Set before the minimal configuration is applied, which installs a default logger only where
    // none is present.
    config->logging = quietLogger();
    std::uint16_t const port = freePort();
    check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    // The listening address has to be settled on the filled configuration, before the server is
    // created from it.
    url_ = listenOnLoopbackOnly(*config, port);
    // Fast sampling and publishing so that the tests do not wait long.
    config->samplingIntervalLimits.min = 10.0;
    config->publishingIntervalLimits.min = 10.0;

    // The server takes over the content of the configuration, so the local storage may go out of
    // scope afterwards.
    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");

    // The attributes point at local variables and literals; that is enough because adding the node
    // copies them.
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Int32 initial = 7;
    UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Value"));
    check(UA_Server_addVariableNode(
              server_, UA_NODEID_NUMERIC(1, kValueNode), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
              UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Value")),
              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr),
          "variable node");

    check(UA_Server_run_startup(server_), "server start-up");
    // The thread starts last, when nothing in the constructor touches the server any more. It
    // reads running_ between iterations, so a stop takes effect once the current one returns.
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

// The order matters: the join guarantees that no iteration is in progress when the server is shut
// down and freed.
EventServer::~EventServer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

void EventServer::writeValue(std::int32_t value) {
    UA_Variant variant;
    UA_Variant_setScalar(&variant, &value, &UA_TYPES[UA_TYPES_INT32]);
    check(UA_Server_writeValue(server_, UA_NODEID_NUMERIC(1, kValueNode), variant), "write");
}

// An event is first a temporary node whose properties are filled in and then sent from the Server
// object. The final UA_TRUE deletes that node after triggering, so each call creates a new one.
void EventServer::triggerEvent(std::uint16_t severity, char const* message) {
    UA_NodeId event;
    check(UA_Server_createEvent(server_, UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE), &event), "create event");
    UA_LocalizedText text = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(message));
    UA_String source = UA_STRING(const_cast<char*>("Tank"));
    UA_DateTime const now = UA_DateTime_now();
    UA_Server_writeObjectProperty_scalar(server_, event, UA_QUALIFIEDNAME(0, const_cast<char*>("Severity")), &severity,
                                         &UA_TYPES[UA_TYPES_UINT16]);
    UA_Server_writeObjectProperty_scalar(server_, event, UA_QUALIFIEDNAME(0, const_cast<char*>("Message")), &text,
                                         &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
    UA_Server_writeObjectProperty_scalar(server_, event, UA_QUALIFIEDNAME(0, const_cast<char*>("SourceName")), &source,
                                         &UA_TYPES[UA_TYPES_STRING]);
    UA_Server_writeObjectProperty_scalar(server_, event, UA_QUALIFIEDNAME(0, const_cast<char*>("Time")), &now,
                                         &UA_TYPES[UA_TYPES_DATETIME]);
    check(UA_Server_triggerEvent(server_, event, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER), nullptr, UA_TRUE), "trigger");
}

Client connectedClient(std::string const& url) {
    ClientConfig config;
    config.logging(Logger());  // quiet
    Client client(url.c_str(), std::move(config));
    client.connect();
    return client;
}

std::optional<std::int32_t> int32Of(DataValue const& value) {
    // The cast relies on the SDK type having the same layout as the stack's structure.
    auto const& raw = *reinterpret_cast<UA_DataValue const*>(&value);
    // The flag and the type are both checked before the data is read. An array of Int32 or a
    // scalar of another type gives nullopt.
    if (!raw.hasValue || !UA_Variant_hasScalarType(&raw.value, &UA_TYPES[UA_TYPES_INT32])) return std::nullopt;
    return *static_cast<UA_Int32 const*>(raw.value.data);
}

// The name is not checked here, so a test can also build a clause for a field the event type lacks
// and watch the server refuse it.
SimpleAttributeOperand baseEventField(char const* name) {
    SimpleAttributeOperand operand;
    operand.typeDefinitionId = NodeId(0, UA_NS0ID_BASEEVENTTYPE);
    operand.browsePath.push_back(QualifiedName(0, name));
    operand.attributeId = UA_ATTRIBUTEID_VALUE;
    return operand;
}

}  // namespace xq::test
