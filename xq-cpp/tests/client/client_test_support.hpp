#pragma once
// Peers and helpers for the client tests: an in-process stack server on 127.0.0.1 and a free
// port (own thread, operation limits, short channel lifetime, optional encryption and
// user-name login), the node-opcua server as a child process, and loop helpers.

#include "test_certificates.hpp"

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

// A port that was free a moment ago on loopback.
std::uint16_t freePort();

struct ServerOptions {
    Identity const* identity = nullptr;  // with one: every policy, and user-name login only
    std::uint32_t maxSecurityTokenLifetimeMs = 0;  // 0: the stack's default
};

// The numeric node ns=1;i=kValueNode is an Int32 variable the tests read and write.
inline constexpr std::uint32_t kValueNode = 50001;
inline constexpr char const* kServerUri = "urn:xq:test:client-server";
inline constexpr char const* kUserName = "operator";
inline constexpr char const* kPassword = "secret-42";

class StackServer {
public:
    explicit StackServer(ServerOptions const& options = {});
    ~StackServer();
    StackServer(StackServer const&) = delete;
    StackServer& operator=(StackServer const&) = delete;

    std::string const& url() const { return url_; }
    // The current value of the test variable, read on the server side.
    std::int32_t value();

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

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
