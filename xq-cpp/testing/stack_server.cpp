/*
 * Runs an open62541 server inside the test process. The constructor builds the configuration, adds
 * one writable Int32 variable, starts the server and only then hands it to a background thread
 * that iterates it. The test steers that thread through flags: running_ ends its loop, paused_
 * makes it skip iterations, and idle_ is its answer to a pause. The stack's log messages come back
 * through a callback on the same object, which can also block the server thread in mid-request.
 */
#include "stack_server.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server_config_default.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace xq::test {
namespace {

// Turns a bad status into an exception naming the step, for example "variable node:
// BadNodeIdExists".
void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

}  // namespace

UA_Logger* quietStackLogger() {
    static UA_Logger logger = UA_Log_Stdout_withLevel(UA_LOGLEVEL_ERROR);
    return &logger;
}

StackServer::StackServer(ServerOptions const& options) {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    // Set before the default configuration is made, so that messages logged meanwhile also arrive
    // here. The stack keeps this pointer, so the object must stay at its address while the server
    // lives.
    logger_.log = &StackServer::log;
    logger_.context = this;
    config->logging = &logger_;
    std::uint16_t const port = freePort();
    if (options.identity != nullptr) {
        ByteString const certificate = options.identity->certificateDer();
        ByteString const key = options.identity->privateKeyDer();
        // Borrows the bytes of the two locals above, which must therefore outlive the
        // configuration call.
        UA_ByteString const cert{certificate.length, certificate.data};
        UA_ByteString const privateKey{key.length, key.data};
        check(UA_ServerConfig_setDefaultWithSecurityPolicies(config, port, &cert, &privateKey, nullptr, 0, nullptr, 0,
                                                             nullptr, 0),
              "server configuration");
        // Clients are not what these servers examine: every client certificate is accepted.
        for (UA_CertificateVerification* pki : {&config->secureChannelPKI, &config->sessionPKI}) {
            // Frees what the default configuration installed before it is overwritten.
            if (pki->clear != nullptr) pki->clear(pki);
            UA_CertificateVerification_AcceptAll(pki);
        }
        if (options.userNameLoginOnly) {
            UA_UsernamePasswordLogin login{UA_STRING(const_cast<char*>(kUserName)),
                                           UA_STRING(const_cast<char*>(kPassword))};
            if (config->accessControl.clear != nullptr) config->accessControl.clear(&config->accessControl);
            check(UA_AccessControl_default(config, false, nullptr, 1, &login), "access control");
        }
    } else {
        check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    }
    config->maxNodesPerRead = 1000;
    config->maxNodesPerWrite = 500;
    config->maxNodesPerBrowse = 200;
    config->maxNodesPerMethodCall = 50;
    // Zero keeps the stack's default lifetime.
    if (options.maxSecurityTokenLifetimeMs != 0) config->maxSecurityTokenLifetime = options.maxSecurityTokenLifetimeMs;
    if (!options.reverseConnectUrl.empty()) config->reverseReconnectInterval = 100;

    url_ = listenOnLoopbackOnly(*config, port);
    UA_String_clear(&config->applicationDescription.applicationUri);
    config->applicationDescription.applicationUri = UA_String_fromChars(options.applicationUri);

    // Moves the configuration's contents into the server, so UA_Server_delete frees them and the
    // local struct may go out of scope.
    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");

    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Int32 initial = 7;
    UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Value"));
    try {
        check(UA_Server_addVariableNode(
                  server_, UA_NODEID_NUMERIC(1, kValueNode), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Value")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr),
              "variable node");
        // Gets index 2: 0 is the OPC UA namespace and 1 the application's own.
        UA_Server_addNamespace(server_, "urn:xq:test:extra");
        check(UA_Server_run_startup(server_), "server start-up");
        if (!options.reverseConnectUrl.empty()) {
            UA_String const target{options.reverseConnectUrl.size(),
                                   reinterpret_cast<UA_Byte*>(const_cast<char*>(options.reverseConnectUrl.data()))};
            check(UA_Server_addReverseConnect(server_, target, nullptr, nullptr, nullptr), "reverse connect");
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the server is deleted here.
        UA_Server_delete(server_);
        throw;
    }
    thread_ = std::thread([this] {
        while (running_) {
            if (paused_) {
                idle_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            idle_ = false;
            UA_Server_run_iterate(server_, true);
        }
    });
}

// Blocks until the thread has set idle_, so a call from a callback on the server thread would
// never return.
void StackServer::pause() {
    paused_ = true;
    while (!idle_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StackServer::resume() { paused_ = false; }

void StackServer::log(void* context, UA_LogLevel level, UA_LogCategory category, char const* message, va_list args) {
    auto* const self = static_cast<StackServer*>(context);
    // Matches the unformatted message text. The callback runs inside the server's iteration, so
    // waiting here leaves the request unanswered until the destructor clears running_.
    if (self->holdFindServers_ && std::strstr(message, "Processing FindServersRequest") != nullptr) {
        self->running_.wait(true);
        return;
    }
    UA_Logger* const quiet = quietStackLogger();
    quiet->log(quiet->context, level, category, message, args);
}

StackServer::~StackServer() {
    // The flag is cleared before the notification, which releases a thread held in log; shutdown
    // follows the join, so nothing iterates the server any more.
    running_ = false;
    running_.notify_all();
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

std::int32_t StackServer::value() {
    UA_Variant read;
    UA_Variant_init(&read);
    UA_Server_readValue(server_, UA_NODEID_NUMERIC(1, kValueNode), &read);
    // Gives -1 when the read fails or the value is no Int32 scalar; the number is copied out
    // before the variant's memory is freed.
    std::int32_t const result =
        UA_Variant_hasScalarType(&read, &UA_TYPES[UA_TYPES_INT32]) ? *static_cast<UA_Int32*>(read.data) : -1;
    UA_Variant_clear(&read);
    return result;
}

}  // namespace xq::test
