#pragma once
// Peers of the facade tests: an in-process stack server (own thread, 127.0.0.1, free port)
// with nodes made for the cases, a loopback proxy that counts the browse requests a client
// sends, node-opcua as a child process (node_opcua_server.hpp), and helpers that drive a client
// until an answer.

#include "node_opcua_server.hpp"
#include "stack_client_pump.hpp"

#include <xq/client/client.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct UA_Server;

namespace xq::test {

// Nodes of FacadeServer, all in namespace 1.
enum Nodes : std::uint32_t {
    kPaged = 100,           // object with five HasComponent children "Child1".."Child5" (101..105)
    kChildless = 200,       // object without HasComponent children
    kReadOnly = 300,        // Int32 variable, read access only
    kWritable = 301,        // Int32 variable, read and write
    kUncertainValue = 310,  // value 1 with status UncertainLastUsableValue
    kLocalOverride = 311,   // value 2 with status GoodLocalOverride
    kNoValue = 312,         // a DataValue with neither value nor status
    kSlowValue = 313,       // answers after 300 ms
    kMethods = 500,         // object holding the methods
    kAdd = 501,             // Int32 a, Int32 b -> Int32 sum
    kSlow = 502,            // no arguments, runs 300 ms
    kMissing = 999999,      // no such node
};

class FacadeServer {
public:
    FacadeServer();
    ~FacadeServer();
    FacadeServer(FacadeServer const&) = delete;
    FacadeServer& operator=(FacadeServer const&) = delete;

    std::string const& url() const { return url_; }
    std::uint16_t port() const { return port_; }
    // Adds `count` HasComponent children to a new object ns=1;i=900 (for large browses).
    void addWideNode(std::uint32_t count);

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::uint16_t port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<bool> serving_{false};
    std::thread thread_;
};

// Forwards one loopback port to the server and counts the client's Browse and BrowseNext
// requests, telling apart BrowseNext requests that release their continuation points.
class BrowseCountingProxy {
public:
    explicit BrowseCountingProxy(std::uint16_t targetPort);
    ~BrowseCountingProxy();
    BrowseCountingProxy(BrowseCountingProxy const&) = delete;
    BrowseCountingProxy& operator=(BrowseCountingProxy const&) = delete;

    std::string url() const;
    int browses() const { return browses_.load(); }
    int browseNexts() const { return browseNexts_.load(); }
    int releases() const { return releases_.load(); }

private:
    void run();
    void inspect(std::vector<std::uint8_t>& pending);

    std::uint16_t targetPort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> browses_{0};
    std::atomic<int> browseNexts_{0};
    std::atomic<int> releases_{0};
    std::thread thread_;
};

NodeId node(std::uint32_t id);

// Drives the client for a while (lets late answers and releases arrive).
void drive(Client& client, int milliseconds);

template <typename T>
Result<T, Error> await(Client& client, AsyncResult<T, Error>&& pending, int timeoutMs = 10000) {
    std::optional<Result<T, Error>> outcome;
    std::move(pending).then([&](Result<T, Error> result) { outcome.emplace(std::move(result)); });
    iterateUntil(
        client, [&] { return outcome.has_value(); }, timeoutMs);
    if (!outcome) return Result<T, Error>(StatusCode(StatusCode::Code::BadTimeout));
    return std::move(*outcome);
}

}  // namespace xq::test
