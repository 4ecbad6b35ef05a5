/*
 * Times a set of clients reading from one server, all turned by the calling thread. The
 * constructor connects the clients and runs a first round whose time is dropped; round() gives
 * each client its own Load, starts a window of requests and turns the loops through drive_ until
 * the replies are in. After that start, sending happens inside the reply callbacks, so traffic
 * moves only while drive_ runs. The two factories share all of this and differ in the
 * configuration and in how a loop is turned.
 */
#include "support/client_rounds.hpp"

#include <xq/client/client.hpp>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

constexpr int kWarmUpRequestsPerClient = 1000;

xq::ReadRequest readRequest() {
    xq::ReadRequest request;
    for (int i = 0; i < kReadsPerRequest; ++i) {
        xq::ReadValueId item;
        item.nodeId = xq::NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        request.nodesToRead.push_back(std::move(item));
    }
    return request;
}

// One client that keeps kOutstanding requests in flight until it has sent `total`.
struct Load {
    xq::Client* client;
    int total;
    xq::ReadRequest request = readRequest();
    int sent = 0;
    int done = 0;
    int failed = 0;

    // The callback keeps a pointer to this Load, so the Load must stay at one address until its
    // last reply; round() therefore holds each one in a unique_ptr.
    void sendOne() {
        ++sent;
        client->serviceCalls.readAsync(request).then([this](xq::Result<xq::ReadResponse> read) {
            ++done;
            if (!read.hasValue() ||
                reinterpret_cast<UA_ResponseHeader const*>(&read.value().responseHeader)->serviceResult !=
                    UA_STATUSCODE_GOOD) {
                ++failed;
            }
            // With a total of 2000 and 100 started by round(), the first 1900 replies each send
            // one more request and the last 100 send none.
            if (sent < total) sendOne();
        });
    }
};

}  // namespace

ClientRounds::ClientRounds(std::string const& url, int count, MakeConfig const& makeConfig, Drive drive,
                           std::shared_ptr<void> keepAlive)
    : keepAlive_(std::move(keepAlive)), drive_(std::move(drive)) {
    for (int i = 0; i < count; ++i) {
        xq::ClientConfig config = makeConfig();
        config.logging(xq::Logger());
        clients_.push_back(std::make_unique<xq::Client>(url.c_str(), std::move(config)));
    }
    int connected = 0;
    for (auto& client : clients_) {
        client->connectAsync().then([&](xq::Result<void> result) { connected += result.hasValue(); });
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connected < count && std::chrono::steady_clock::now() < deadline) drive_(clients_);
    if (connected < count) {
        // Ending the clients completes their pending connects, which still count into `connected`.
        clients_.clear();
        throw std::runtime_error("the clients did not connect to " + url + " within ten seconds");
    }
    round(kWarmUpRequestsPerClient);
}

ClientRounds::~ClientRounds() = default;

double ClientRounds::round(int perClient) {
    std::vector<std::unique_ptr<Load>> loads;
    for (auto& client : clients_) loads.push_back(std::make_unique<Load>(Load{client.get(), perClient}));
    auto const start = std::chrono::steady_clock::now();
    for (auto& load : loads) {
        // A round smaller than the window stops early: perClient 30 starts 30 requests, not 100.
        for (int i = 0; i < kOutstanding && load->sent < perClient; ++i) load->sendOne();
    }
    auto finished = [&] {
        return std::all_of(loads.begin(), loads.end(), [&](auto const& load) { return load->done >= perClient; });
    };
    while (!finished()) drive_(clients_);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Failures are raised only now, with the replies in, because an earlier throw would destroy
    // Loads that pending callbacks still point to.
    for (auto& load : loads) {
        if (load->failed != 0) throw std::runtime_error("a read failed");
    }
    return seconds;
}

std::unique_ptr<ClientRounds> posixClients(std::string const& url, int count) {
    return std::make_unique<ClientRounds>(
        url, count, [] { return xq::ClientConfig(); },
        [](auto const& clients) {
            for (auto& client : clients) UA_Client_run_iterate(client->nativeHandle(), 0);
        });
}

std::unique_ptr<ClientRounds> glibClients(std::string const& url, int count) {
    return std::make_unique<ClientRounds>(
        url, count,
        [] {
            xq::ClientConfig config;
            config.useGtkEventLoop(65536);
            return config;
        },
        [](auto const&) { g_main_context_iteration(g_main_context_get_thread_default(), FALSE); });
}

}  // namespace bench
