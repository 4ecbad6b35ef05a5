#pragma once
// The two owners the node-handle tests run against, behind one shape so that one typed test
// covers both: a client connected to a stack server with the test nodes, and an xq::Server
// holding the test nodes itself.

#include "node_test_space.hpp"

#include <xq/client/client.hpp>
#include <xq/nodes/node.hpp>
#include <xq/server/server.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace xq::test {

struct ClientSide {
    using Owner = Client;
    // A client's NodeRef read hands a Bad DataValue back as it came.
    static constexpr bool nodeRefReadReportsBadStatus = false;
    static constexpr bool localSession = false;

    std::unique_ptr<Client> make() {
        auto client = std::make_unique<Client>(server.url().c_str());
        client->connect();
        return client;
    }

    template <typename T>
    static Result<T, Error> await(Client& client, AsyncResult<T, Error>&& pending) {
        std::optional<Result<T, Error>> outcome;
        std::move(pending).then([&](Result<T, Error> result) { outcome.emplace(std::move(result)); });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!outcome && std::chrono::steady_clock::now() < deadline) client.runIterate(10);
        if (!outcome) return Result<T, Error>(StatusCode(StatusCode::Code::BadTimeout));
        return std::move(*outcome);
    }

    NodeTestServer server;
};

struct ServerSide {
    using Owner = Server;
    static constexpr bool nodeRefReadReportsBadStatus = true;
    static constexpr bool localSession = true;

    std::unique_ptr<Server> make() {
        auto server = std::make_unique<Server>();
        addTestNodes(server->nativeHandle());
        return server;
    }

    // The server's asynchronous forms are complete when they return.
    template <typename T>
    static Result<T, Error> await(Server&, AsyncResult<T, Error>&& pending) {
        if (!pending.isReady()) return Result<T, Error>(StatusCode(StatusCode::Code::BadWaitingForResponse));
        return pending.get();
    }
};

}  // namespace xq::test
