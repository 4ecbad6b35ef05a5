#include "client_test_support.hpp"

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifndef XQ_SOURCE_DIR
#define XQ_SOURCE_DIR ""
#endif

namespace xq::test {
namespace {

void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

UA_Logger* quietLogger() {
    static UA_Logger logger = UA_Log_Stdout_withLevel(UA_LOGLEVEL_FATAL);
    return &logger;
}

std::filesystem::path sourceRoot() {
    // The tests run from the build tree; the source tree is found from this file's path.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

}  // namespace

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

StackServer::StackServer(ServerOptions const& options) {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    config->logging = quietLogger();
    std::uint16_t const port = freePort();
    if (options.identity != nullptr) {
        ByteString const certificate = options.identity->certificateDer();
        ByteString const key = options.identity->privateKeyDer();
        UA_ByteString const cert{certificate.length, certificate.data};
        UA_ByteString const privateKey{key.length, key.data};
        check(UA_ServerConfig_setDefaultWithSecurityPolicies(config, port, &cert, &privateKey, nullptr, 0, nullptr, 0,
                                                             nullptr, 0),
              "server configuration");
        for (UA_CertificateVerification* pki : {&config->secureChannelPKI, &config->sessionPKI}) {
            if (pki->clear != nullptr) pki->clear(pki);
            UA_CertificateVerification_AcceptAll(pki);
        }
        UA_UsernamePasswordLogin login{UA_STRING(const_cast<char*>(kUserName)), UA_STRING(const_cast<char*>(kPassword))};
        if (config->accessControl.clear != nullptr) config->accessControl.clear(&config->accessControl);
        check(UA_AccessControl_default(config, false, nullptr, 1, &login), "access control");
    } else {
        check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    }
    config->maxNodesPerRead = 1000;
    config->maxNodesPerWrite = 500;
    config->maxNodesPerBrowse = 200;
    config->maxNodesPerMethodCall = 50;
    if (options.maxSecurityTokenLifetimeMs != 0) config->maxSecurityTokenLifetime = options.maxSecurityTokenLifetimeMs;

    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config->serverUrls = UA_String_new();
    *config->serverUrls = UA_String_fromChars(url_.c_str());
    config->serverUrlsSize = 1;
    UA_String_clear(&config->applicationDescription.applicationUri);
    config->applicationDescription.applicationUri = UA_String_fromChars(kServerUri);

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
    UA_Server_addNamespace(server_, "urn:xq:test:extra");

    check(UA_Server_run_startup(server_), "server start-up");
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

StackServer::~StackServer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

std::int32_t StackServer::value() {
    UA_Variant read;
    UA_Variant_init(&read);
    UA_Server_readValue(server_, UA_NODEID_NUMERIC(1, kValueNode), &read);
    std::int32_t result = UA_Variant_hasScalarType(&read, &UA_TYPES[UA_TYPES_INT32]) ? *static_cast<UA_Int32*>(read.data) : -1;
    UA_Variant_clear(&read);
    return result;
}

NodeOpcuaServer::NodeOpcuaServer() {
    std::filesystem::path const root = sourceRoot();
    std::filesystem::path const script = root / "xq-cpp/tests/client/peers/node_opcua_server.mjs";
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
    // Wait for the ready line (the server needs a few seconds to load its nodeset).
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

bool iterateUntil(Client& client, std::function<bool()> const& done, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        UA_Client_run_iterate(client.nativeHandle(), 5);
    }
    return true;
}

bool iterateGlibUntil(std::function<bool()> const& done, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    GMainContext* const context = g_main_context_ref_thread_default();
    bool reached = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            reached = false;
            break;
        }
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_main_context_unref(context);
    return reached;
}

ReadRequest valueRead(std::initializer_list<NodeId> nodes) {
    ReadRequest request;
    for (NodeId const& node : nodes) {
        ReadValueId item;
        item.nodeId = node;
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        request.nodesToRead.push_back(std::move(item));
    }
    return request;
}

WriteRequest int32Write(std::int32_t value) {
    WriteRequest request;
    WriteValue item;
    item.nodeId = NodeId(1, kValueNode);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_DataValue& dataValue = *reinterpret_cast<UA_DataValue*>(&item.value);
    UA_Variant_setScalarCopy(&dataValue.value, &value, &UA_TYPES[UA_TYPES_INT32]);
    dataValue.hasValue = true;
    request.nodesToWrite.push_back(std::move(item));
    return request;
}

std::optional<std::int32_t> firstInt32(ReadResponse const& response) {
    if (response.results.size == 0) return std::nullopt;
    auto const& value = *reinterpret_cast<UA_DataValue const*>(&response.results[0]);
    if (UA_StatusCode_isBad(value.status) || !UA_Variant_hasScalarType(&value.value, &UA_TYPES[UA_TYPES_INT32])) {
        return std::nullopt;
    }
    return *static_cast<UA_Int32 const*>(value.value.data);
}

UA_StatusCode serviceResult(ResponseHeader const& header) {
    return reinterpret_cast<UA_ResponseHeader const*>(&header)->serviceResult;
}

}  // namespace xq::test
