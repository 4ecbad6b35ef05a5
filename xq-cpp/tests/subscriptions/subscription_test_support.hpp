#pragma once
// Peers and helpers for the subscription tests: an in-process stack server on 127.0.0.1 and a
// free port (own thread) with one writable Int32 variable and events on demand, the node-opcua
// server as a child process (node_opcua_server.hpp, with its counting variable), and loop
// helpers for clients on the stack's own event loop (built on stack_client_pump.hpp).

#include "node_opcua_server.hpp"
#include "stack_client_pump.hpp"

#include <xq/client/client.hpp>
#include <xq/subscriptions/client_subscriptions.hpp>

#include <open62541/server.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace xq::test {

// ns=1;i=kValueNode: an Int32 variable the tests write on the server side.
inline constexpr std::uint32_t kValueNode = 50001;

class EventServer {
public:
    EventServer();
    ~EventServer();
    EventServer(EventServer const&) = delete;
    EventServer& operator=(EventServer const&) = delete;

    std::string const& url() const { return url_; }
    // Writes the test variable on the server side.
    void writeValue(std::int32_t value);
    // Emits a BaseEventType event from the Server object.
    void triggerEvent(std::uint16_t severity, char const* message);

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A client on the stack's own event loop, connected to `url`.
Client connectedClient(std::string const& url);

// Waits for an asynchronous result while driving the client.
template <typename T, typename E>
std::optional<Result<T, E>> await(Client& client, AsyncResult<T, E>&& pending, int timeoutMs = 10000) {
    std::optional<Result<T, E>> outcome;
    std::move(pending).then([&](Result<T, E> result) { outcome.emplace(std::move(result)); });
    iterateUntil(
        client, [&] { return outcome.has_value(); }, timeoutMs);
    return outcome;
}

// The Int32 held by a data value, or nullopt.
std::optional<std::int32_t> int32Of(DataValue const& value);

// A select clause of BaseEventType for one property.
SimpleAttributeOperand baseEventField(char const* name);

}  // namespace xq::test
