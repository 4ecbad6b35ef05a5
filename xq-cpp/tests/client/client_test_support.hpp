#pragma once
// Peers and helpers for the client tests: the shared in-process stack server (stack_server.hpp),
// the node-opcua server as a child process (node_opcua_server.hpp), and loop helpers (built on
// stack_client_pump.hpp and glib_client_pump.hpp).

#include "free_port.hpp"
#include "glib_client_pump.hpp"
#include "node_opcua_server.hpp"
#include "stack_client_pump.hpp"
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

// Waits for an asynchronous result while driving the client (stack loop).
template <typename T>
Result<T, Error> await(Client& client, AsyncResult<T, Error>&& pending, int timeoutMs = 10000) {
    std::optional<Result<T, Error>> outcome;
    std::move(pending).then([&](Result<T, Error> result) { outcome.emplace(std::move(result)); });
    iterateUntil(
        client, [&] { return outcome.has_value(); }, timeoutMs);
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
