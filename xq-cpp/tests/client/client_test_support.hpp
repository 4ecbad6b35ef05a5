#pragma once
// Peers and helpers for the client tests: the shared in-process stack server (stack_server.hpp),
// the node-opcua server as a child process, and loop helpers.

#include "free_port.hpp"
#include "stack_server.hpp"

#include <xq/client/client.hpp>

#include <glib.h>
#include <open62541/server.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace xq::test {

// The node-opcua server (test-peers/node_modules) in a child process; its endpoint URLs name
// the machine's host name, the tests connect through 127.0.0.1.
class NodeOpcuaServer {
public:
    NodeOpcuaServer();
    ~NodeOpcuaServer();
    NodeOpcuaServer(NodeOpcuaServer const&) = delete;
    NodeOpcuaServer& operator=(NodeOpcuaServer const&) = delete;

    // Empty when the server could not be started (node or the package missing).
    std::string const& url() const { return url_; }
    std::string const& failure() const { return failure_; }

private:
    int pid_ = -1;
    std::string url_;
    std::string failure_;
};

// Drives `client` (on the stack's own loop) until `done` or the time limit.
bool iterateUntil(Client& client, std::function<bool()> const& done, int timeoutMs = 10000);
// Iterates the calling thread's default GLib main context until `done` or the time limit.
bool iterateGlibUntil(std::function<bool()> const& done, int timeoutMs = 10000);

// Waits for an asynchronous result while driving the client (stack loop).
template <typename T>
Result<T, Error> await(Client& client, AsyncResult<T, Error>&& pending, int timeoutMs = 10000) {
    std::optional<Result<T, Error>> outcome;
    std::move(pending).then([&](Result<T, Error> result) { outcome.emplace(std::move(result)); });
    iterateUntil(client, [&] { return outcome.has_value(); }, timeoutMs);
    if (!outcome) return Result<T, Error>(StatusCode(StatusCode::Code::BadTimeout));
    return std::move(*outcome);
}

// The same on the GLib main context.
template <typename T>
Result<T, Error> awaitGlib(AsyncResult<T, Error>&& pending, int timeoutMs = 10000) {
    std::optional<Result<T, Error>> outcome;
    std::move(pending).then([&](Result<T, Error> result) { outcome.emplace(std::move(result)); });
    iterateGlibUntil([&] { return outcome.has_value(); }, timeoutMs);
    if (!outcome) return Result<T, Error>(StatusCode(StatusCode::Code::BadTimeout));
    return std::move(*outcome);
}

// A read request for the Value attribute of the given nodes.
ReadRequest valueRead(std::initializer_list<NodeId> nodes);
// A write request setting the test variable to `value`.
WriteRequest int32Write(std::int32_t value);
// The Int32 in the first result of a read response (nullopt when absent or Bad).
std::optional<std::int32_t> firstInt32(ReadResponse const& response);

UA_StatusCode serviceResult(ResponseHeader const& header);

}  // namespace xq::test
