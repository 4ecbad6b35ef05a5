#include "monitoring_test_server.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"

#include <open62541/plugin/log_stdout.h>
#include <open62541/server_config_default.h>

#include <stdexcept>

namespace xq::torvan::test {
namespace {

// Plain Good alone passes; another status throws with the step and the status name, such as
// "write: BadTypeMismatch".
void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

void addVariable(UA_Server* server, std::uint32_t id, char const* name, void const* value, UA_DataType const* type) {
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    // The variant borrows the pointer and adding the node copies the value, so callers may pass
    // the address of a local. `type` must match what `value` points to.
    UA_Variant_setScalar(&attributes.value, const_cast<void*>(value), type);
    attributes.dataType = type->typeId;  // typed, so that a client can write a typed value
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(name));
    check(UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                    UA_QUALIFIEDNAME(1, const_cast<char*>(name)),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr),
          "variable node");
}

}  // namespace

MonitoringTestServer::MonitoringTestServer(std::uint32_t maxMonitoredItemsPerCall) {
    UA_ServerConfig config{};
    // Set before the defaults are filled in, because they keep a logger that is already present.
    config.logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
    std::uint16_t const port = xq::test::freePort();
    check(UA_ServerConfig_setMinimal(&config, port, nullptr), "server configuration");
    url_ = xq::test::listenOnLoopbackOnly(config, port);
    config.samplingIntervalLimits.min = 10.0;
    config.publishingIntervalLimits.min = 10.0;
    // More events than one batch takes, kept and sent in one publish response.
    config.queueSizeLimits.max = 1000;
    config.maxNotificationsPerPublish = 1000;
    config.maxMonitoredItemsPerCall = maxMonitoredItemsPerCall;
    // The server takes over the contents of `config`, so settings have to be made before this
    // call.
    server_ = UA_Server_newWithConfig(&config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");
    UA_Int32 initial = 7;
    addVariable(server_, kInt32Node, "Value", &initial, &UA_TYPES[UA_TYPES_INT32]);
    UA_String text = UA_STRING(const_cast<char*>("start"));
    addVariable(server_, kStringNode, "Text", &text, &UA_TYPES[UA_TYPES_STRING]);
    // Starting up here, not on the thread, lets a failure throw from the constructor and has the
    // port listening before it returns.
    check(UA_Server_run_startup(server_), "server start-up");
    // The true argument lets an iteration wait for network or timer work instead of spinning.
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

MonitoringTestServer::~MonitoringTestServer() {
    // The join must come before the shutdown, so that no iteration is still using the server when
    // it is torn down.
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

void MonitoringTestServer::writeInt32(std::int32_t value) {
    UA_Variant variant;
    UA_Variant_setScalar(&variant, &value, &UA_TYPES[UA_TYPES_INT32]);
    check(UA_Server_writeValue(server_, UA_NODEID_NUMERIC(1, kInt32Node), variant), "write");
}

void MonitoringTestServer::writeString(std::string const& bytes) {
    // The explicit length keeps embedded zero bytes, at which UA_STRING would stop.
    UA_String text{bytes.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
    UA_Variant variant;
    UA_Variant_setScalar(&variant, &text, &UA_TYPES[UA_TYPES_STRING]);
    check(UA_Server_writeValue(server_, UA_NODEID_NUMERIC(1, kStringNode), variant), "write");
}

void MonitoringTestServer::triggerEvent(std::uint16_t severity, std::string const& message) {
    UA_NodeId event;
    check(UA_Server_createEvent(server_, UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE), &event), "create event");
    UA_LocalizedText text{UA_STRING(const_cast<char*>("en")),
                          UA_String{message.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(message.data()))}};
    UA_Server_writeObjectProperty_scalar(server_, event, UA_QUALIFIEDNAME(0, const_cast<char*>("Severity")), &severity,
                                         &UA_TYPES[UA_TYPES_UINT16]);
    UA_Server_writeObjectProperty_scalar(server_, event, UA_QUALIFIEDNAME(0, const_cast<char*>("Message")), &text,
                                         &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
    // The event comes from the Server object, so a client has to monitor that node. UA_TRUE
    // deletes the event node once it has been triggered.
    check(UA_Server_triggerEvent(server_, event, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER), nullptr, UA_TRUE), "trigger");
}

void MonitoringTestServer::forEachSession(std::function<void(UA_SessionDiagnosticsDataType const&)> const& visit) {
    UA_Variant value;
    UA_Variant_init(&value);
    check(UA_Server_readValue(
              server_,
              UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SESSIONSDIAGNOSTICSSUMMARY_SESSIONDIAGNOSTICSARRAY),
              &value),
          "session diagnostics");
    if (value.type == &UA_TYPES[UA_TYPES_SESSIONDIAGNOSTICSDATATYPE]) {
        auto const* sessions = static_cast<UA_SessionDiagnosticsDataType const*>(value.data);
        std::size_t const count = UA_Variant_isScalar(&value) ? 1 : value.arrayLength;
        for (std::size_t i = 0; i < count; ++i) visit(sessions[i]);
    }
    UA_Variant_clear(&value);
}

void MonitoringTestServer::closeSessions() {
    forEachSession([&](UA_SessionDiagnosticsDataType const& session) { UA_Server_closeSession(server_, &session.sessionId); });
}

std::uint32_t MonitoringTestServer::requestCount(ItemService service) {
    std::uint32_t total = 0;
    forEachSession([&](UA_SessionDiagnosticsDataType const& session) {
        switch (service) {
            case ItemService::Create: total += session.createMonitoredItemsCount.totalCount; break;
            case ItemService::Modify: total += session.modifyMonitoredItemsCount.totalCount; break;
            case ItemService::Delete: total += session.deleteMonitoredItemsCount.totalCount; break;
        }
    });
    return total;
}

}  // namespace xq::torvan::test
