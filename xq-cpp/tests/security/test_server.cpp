/*
 * Runs an open62541 server inside the test process for clients to connect to. The constructor
 * picks a loopback port, fills a configuration from the given identity, starts the server and
 * hands its event loop to a thread. The destructor stops that thread before it shuts the server
 * down.
 */
#include "test_server.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <open62541/plugin/log_stdout.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server_config_default.h>

namespace xq::test {

namespace {

// A port that was free a moment ago on loopback.
UA_UInt16 freePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // The port stays zero, which asks the system to choose one; `getsockname` then reads back the
    // choice.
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
    // The port is stored in network byte order: the bytes 0x12 0x34 mean 4660 on any machine.
    return ntohs(address.sin_port);
}

// Turns a bad status into an exception that names the step, such as "server start-up:
// BadOutOfMemory".
void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

}  // namespace

UA_Logger* quietStackLogger() {
    // Static, so the returned pointer stays valid after the call and all callers share one logger.
    static UA_Logger logger = UA_Log_Stdout_withLevel(UA_LOGLEVEL_ERROR);
    return &logger;
}

TestServer::TestServer(Identity const& identity) {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    config->logging = quietStackLogger();
    UA_UInt16 const port = freePort();
    ByteString const certificate = identity.certificateDer();
    ByteString const key = identity.privateKeyDer();
    // Borrows the bytes without copying; `certificate` and `key` must stay alive during the
    // configuration call.
    UA_ByteString const cert{certificate.length, certificate.data};
    UA_ByteString const privateKey{key.length, key.data};
    check(UA_ServerConfig_setDefaultWithSecurityPolicies(config, port, &cert, &privateKey, nullptr,
                                                         0, nullptr, 0, nullptr, 0),
          "server configuration");

    // Clients are not what these tests examine: accept every client certificate.
    for (UA_CertificateVerification* pki : {&config->secureChannelPKI, &config->sessionPKI}) {
        // The default verification has to be released before it is overwritten, or its memory
        // would leak.
        if (pki->clear != nullptr) pki->clear(pki);
        UA_CertificateVerification_AcceptAll(pki);
    }

    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config->serverUrls = UA_String_new();
    *config->serverUrls = UA_String_fromChars(url_.c_str());
    config->serverUrlsSize = 1;
    UA_String_clear(&config->applicationDescription.applicationUri);
    config->applicationDescription.applicationUri = UA_String_fromChars("urn:xq:test:server");

    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");
    check(UA_Server_run_startup(server_), "server start-up");
    // Started last because the loop uses `server_`, which must already be running.
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

TestServer::~TestServer() {
    running_ = false;
    // `UA_Server_run_iterate` may still be working on the server, so the thread must end before
    // shutdown and deletion.
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

}  // namespace xq::test
