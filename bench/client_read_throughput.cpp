// Asynchronous Read throughput of xq::Client on the GLib event loop against the stack's own
// POSIX event loop, same in-process server (127.0.0.1, free port), same run. Each client keeps
// 100 requests of 100 reads outstanding; one thread drives all clients. The goal is a GLib/POSIX
// ratio of at least 0.9; the last lines print the ratios of requests per second.
#include <xq/client/client.hpp>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kReadsPerRequest = 100;
constexpr int kOutstanding = 100;
constexpr int kRequestsPerClient = 2000;

std::uint16_t freePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// The stack's server on its own thread.
class Server {
public:
    Server() {
        static UA_Logger quiet = UA_Log_Stdout_withLevel(UA_LOGLEVEL_FATAL);
        UA_ServerConfig config{};
        config.logging = &quiet;
        std::uint16_t const port = freePort();
        UA_ServerConfig_setMinimal(&config, port, nullptr);
        config.maxNodesPerRead = 1000;
        url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
        server_ = UA_Server_newWithConfig(&config);
        UA_Server_run_startup(server_);
        thread_ = std::thread([this] {
            while (running_) UA_Server_run_iterate(server_, true);
        });
    }
    ~Server() {
        running_ = false;
        thread_.join();
        UA_Server_run_shutdown(server_);
        UA_Server_delete(server_);
    }
    std::string const& url() const { return url_; }

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

Server& server() {
    static Server instance;
    return instance;
}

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

// One client that keeps kOutstanding requests in flight until it has sent kRequestsPerClient.
struct Load {
    xq::Client* client;
    xq::ReadRequest request = readRequest();
    int sent = 0;
    int done = 0;
    int failed = 0;

    void sendOne() {
        ++sent;
        client->serviceCalls.readAsync(request).then([this](xq::Result<xq::ReadResponse> read) {
            ++done;
            if (!read.hasValue() ||
                reinterpret_cast<UA_ResponseHeader const*>(&read.value().responseHeader)->serviceResult != UA_STATUSCODE_GOOD) {
                ++failed;
            }
            if (sent < kRequestsPerClient) sendOne();
        });
    }
};

std::map<std::string, double> requestRates;

void readThroughput(benchmark::State& state, bool glib) {
    int const clientCount = static_cast<int>(state.range(0));
    GMainContext* context = nullptr;
    if (glib) {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
    }
    std::vector<std::unique_ptr<xq::Client>> clients;
    for (int i = 0; i < clientCount; ++i) {
        xq::ClientConfig config;
        if (glib) config.useGtkEventLoop(65536);
        config.logging(xq::Logger());
        clients.push_back(std::make_unique<xq::Client>(server().url().c_str(), std::move(config)));
    }
    auto drive = [&] {
        if (glib) {
            g_main_context_iteration(context, FALSE);
        } else {
            for (auto& client : clients) UA_Client_run_iterate(client->nativeHandle(), 0);
        }
    };
    int connected = 0;
    for (auto& client : clients) client->connectAsync().then([&](xq::Result<void> result) { connected += result.hasValue(); });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connected < clientCount && std::chrono::steady_clock::now() < deadline) drive();
    if (connected < clientCount) {
        state.SkipWithError("clients did not connect");
    } else {
        double seconds = 0;
        long requests = 0;
        for (auto _ : state) {
            std::vector<std::unique_ptr<Load>> loads;
            for (auto& client : clients) loads.push_back(std::make_unique<Load>(Load{client.get()}));
            auto const start = std::chrono::steady_clock::now();
            for (auto& load : loads) {
                for (int i = 0; i < kOutstanding; ++i) load->sendOne();
            }
            auto finished = [&] {
                for (auto& load : loads) {
                    if (load->done < kRequestsPerClient) return false;
                }
                return true;
            };
            while (!finished()) drive();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            requests += static_cast<long>(clientCount) * kRequestsPerClient;
            for (auto& load : loads) {
                if (load->failed != 0) state.SkipWithError("reads failed");
            }
        }
        double const rate = requests / seconds;
        state.counters["requests/s"] = rate;
        state.counters["reads/s"] = rate * kReadsPerRequest;
        requestRates[std::string(glib ? "glib" : "posix") + "/" + std::to_string(clientCount)] = rate;
    }
    clients.clear();
    if (glib) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
}

void glibReads(benchmark::State& state) { readThroughput(state, true); }
void posixReads(benchmark::State& state) { readThroughput(state, false); }

BENCHMARK(posixReads)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(glibReads)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int clients : {1, 4}) {
        std::string const suffix = "/" + std::to_string(clients);
        if (requestRates.count("glib" + suffix) && requestRates.count("posix" + suffix)) {
            std::printf("ratio glib/posix, %d client%s: %.2f (goal >= 0.90)\n", clients, clients == 1 ? "" : "s",
                        requestRates["glib" + suffix] / requestRates["posix" + suffix]);
        }
    }
    return 0;
}
