/*
 * Starts a stack server on a loopback port the kernel picks and hands it to a ServingThread. The
 * constructor builds a fresh configuration and server for each attempt, in the order configure,
 * create, populate, start up, and only a started server gets a thread. Destruction goes the other
 * way: thread, shutdown, delete.
 */
#include "support/stack_server.hpp"

#include <open62541/plugin/log_stdout.h>
#include <open62541/server_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {

std::uint16_t freePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel to pick a free one at bind; getsockname then
    // writes the choice back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool const bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

std::string loopbackUrl(std::uint16_t port) { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

UA_Logger* quietLogger() {
    static UA_Logger quiet = UA_Log_Stdout_withLevel(UA_LOGLEVEL_FATAL);
    return &quiet;
}

StackServer::StackServer(char const* name, Configure const& configure, Populate const& populate, UA_Logger* logger) {
    std::string const prefix = std::string(name) + ": ";
    for (int attempt = 0; attempt < 5 && server_ == nullptr; ++attempt) {
        UA_ServerConfig config{};
        config.logging = logger;
        std::uint16_t const port = freePort();
        if (UA_ServerConfig_setMinimal(&config, port, nullptr) != UA_STATUSCODE_GOOD) {
            throw std::runtime_error(prefix + "the server configuration failed");
        }
        url_ = loopbackUrl(port);
        // Only the loopback address: the URL names the one interface the server listens on.
        UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
        // Allocated with the stack's own allocator, because the configuration owns the array and
        // frees it with the stack's functions.
        config.serverUrls = UA_String_new();
        *config.serverUrls = UA_String_fromChars(url_.c_str());
        config.serverUrlsSize = 1;
        if (configure) configure(config);
        server_ = UA_Server_newWithConfig(&config);
        if (server_ == nullptr) continue;
        try {
            if (populate) populate(server_);
        } catch (...) {
            // The rethrow leaves the constructor, so the destructor will not run and the server is
            // deleted here.
            UA_Server_delete(server_);
            server_ = nullptr;
            throw;
        }
        if (UA_Server_run_startup(server_) != UA_STATUSCODE_GOOD) {
            UA_Server_delete(server_);
            server_ = nullptr;
        }
    }
    if (server_ == nullptr) throw std::runtime_error(prefix + "the server did not start");
    serving_ = std::make_unique<ServingThread>(name, [server = server_] { UA_Server_run_iterate(server, true); });
}

StackServer::~StackServer() {
    // The thread must have ended before shutdown, or it could still be iterating the server being
    // shut down.
    serving_.reset();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

}  // namespace bench
