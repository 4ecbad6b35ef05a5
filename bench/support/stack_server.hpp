#pragma once
// StackServer: the stack's own server on 127.0.0.1 at a free port, iterated on a thread of its
// own (blocking iterations) from construction to destruction; the peer the benchmarks measure
// against or read from. A benchmark shapes it with two hooks:
//
//   bench::StackServer server("browse-server", {}, [](UA_Server* s) { /* add nodes */ });
//   xq::Client client(server.url().c_str());
//
// The port is picked before the server binds it, so another process may take it in between: a
// failed start-up tries again on a fresh port, calling both hooks again for the new server.
//
// Threads: made and destroyed on one thread; the hooks run on it, inside the constructor. What
// the populate hook hands the server (callback data) must outlive the StackServer.

#include "support/serving_thread.hpp"

#include <open62541/server.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking. Throws
// std::runtime_error when there is none.
std::uint16_t freePort();

// "opc.tcp://127.0.0.1:<port>".
std::string loopbackUrl(std::uint16_t port);

// A logger on standard output that writes only fatal messages; lives for the whole process.
UA_Logger* quietLogger();

class StackServer {
public:
    // Changes the minimal configuration (limits) before the server is made.
    using Configure = std::function<void(UA_ServerConfig& config)>;
    // Adds the nodes and callbacks a benchmark needs, before start-up; may throw.
    using Populate = std::function<void(UA_Server* server)>;

    // Starts the server listening on 127.0.0.1 only, logging to `logger` (which must live as
    // long as the server). `name` names the serving thread and the errors. Throws
    // std::runtime_error when it does not start.
    explicit StackServer(char const* name, Configure const& configure = {}, Populate const& populate = {},
                         UA_Logger* logger = quietLogger());
    ~StackServer();
    StackServer(StackServer const&) = delete;
    StackServer& operator=(StackServer const&) = delete;

    std::string const& url() const { return url_; }
    // The CPU time the serving thread has used so far.
    double cpuSeconds() { return serving_->cpuSeconds(); }

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::unique_ptr<ServingThread> serving_;
};

}  // namespace bench
