#include "subscription_test_support.hpp"

#include <xq/types/logger.hpp>

#include <open62541/plugin/log_stdout.h>
#include <open62541/server_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace xq::test {
namespace {

void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

// A logger of its own per server: deleting the server clears (frees) it.
UA_Logger* quietLogger() { return UA_Log_Stdout_new(UA_LOGLEVEL_FATAL); }

std::uint16_t freePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::filesystem::path sourceRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

}  // namespace

EventServer::EventServer() {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    config->logging = quietLogger();
    std::uint16_t const port = freePort();
    check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config->serverUrls = UA_String_new();
    *config->serverUrls = UA_String_fromChars(url_.c_str());
    config->serverUrlsSize = 1;
    // Fast sampling and publishing so that the tests do not wait long.
    config->samplingIntervalLimits.min = 10.0;
    config->publishingIntervalLimits.min = 10.0;

    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");

    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Int32 initial = 7;
    UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Value"));
    check(UA_Server_addVariableNode(server_, UA_NODEID_NUMERIC(1, kValueNode), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Value")),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr),
          "variable node");

    check(UA_Server_run_startup(server_), "server start-up");
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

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

NodeOpcuaServer::NodeOpcuaServer() {
    std::filesystem::path const root = sourceRoot();
    std::filesystem::path const script = root / "xq-cpp/tests/subscriptions/peers/node_opcua_server.mjs";
    if (!std::filesystem::exists(root / "test-peers/node_modules/node-opcua")) {
        failure_ = "node-opcua is not installed in test-peers";
        return;
    }
    std::uint16_t const port = freePort();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    pid_t const child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::string const portText = std::to_string(port);
        ::execlp("node", "node", script.c_str(), portText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        failure_ = "fork failed";
        return;
    }
    pid_ = child;
    FILE* output = ::fdopen(pipeFds[0], "r");
    char line[512];
    bool ready = false;
    while (std::fgets(line, sizeof line, output) != nullptr) {
        if (std::strncmp(line, "READY", 5) == 0) {
            ready = true;
            break;
        }
    }
    std::fclose(output);
    if (!ready) {
        failure_ = "node-opcua server did not start";
        return;
    }
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
}

NodeOpcuaServer::~NodeOpcuaServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

Client connectedClient(std::string const& url) {
    ClientConfig config;
    config.logging(Logger());  // quiet
    Client client(url.c_str(), std::move(config));
    client.connect();
    return client;
}

bool iterateUntil(Client& client, std::function<bool()> const& done, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        UA_Client_run_iterate(client.nativeHandle(), 5);
    }
    return true;
}

std::optional<std::int32_t> int32Of(DataValue const& value) {
    auto const& raw = *reinterpret_cast<UA_DataValue const*>(&value);
    if (!raw.hasValue || !UA_Variant_hasScalarType(&raw.value, &UA_TYPES[UA_TYPES_INT32])) return std::nullopt;
    return *static_cast<UA_Int32 const*>(raw.value.data);
}

SimpleAttributeOperand baseEventField(char const* name) {
    SimpleAttributeOperand operand;
    operand.typeDefinitionId = NodeId(0, UA_NS0ID_BASEEVENTTYPE);
    operand.browsePath.push_back(QualifiedName(0, name));
    operand.attributeId = UA_ATTRIBUTEID_VALUE;
    return operand;
}

}  // namespace xq::test
