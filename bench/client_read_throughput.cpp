// Asynchronous Read throughput of xq::Client on the GLib event loop against the stack's own
// POSIX event loop, same in-process server (127.0.0.1, free port), same run. Each client keeps
// 100 requests of 100 reads outstanding; one thread drives all clients, both loops busy-polling
// without blocking. Both client sets connect once and are warmed up before measuring; then every
// benchmark iteration runs one POSIX round and one GLib round back to back (alternating which goes
// first), so drifting machine load hits both alike. The goal is a GLib/POSIX ratio of at least
// 0.9; the last lines print, per client count, the ratio of the summed request rates and the
// median of the per-iteration ratios.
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

#include <algorithm>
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
// Requests per round, shared among the clients: a round lasts a few hundred milliseconds.
constexpr int kRequestsPerRound = 8000;
constexpr int kWarmUpRequestsPerClient = 1000;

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

// One client that keeps kOutstanding requests in flight until it has sent `total`.
struct Load {
    xq::Client* client;
    int total;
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
            if (sent < total) sendOne();
        });
    }
};

// Connected clients of one kind, kept for the whole run so that every round measures the same
// connections and no round pays for connecting.
class ClientSet {
public:
    ClientSet(bool glib, int count) : glib_(glib) {
        for (int i = 0; i < count; ++i) {
            xq::ClientConfig config;
            if (glib) config.useGtkEventLoop(65536);
            config.logging(xq::Logger());
            clients_.push_back(std::make_unique<xq::Client>(server().url().c_str(), std::move(config)));
        }
        int connected = 0;
        for (auto& client : clients_) client->connectAsync().then([&](xq::Result<void> result) { connected += result.hasValue(); });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (connected < count && std::chrono::steady_clock::now() < deadline) drive();
        if (connected < count) {
            // Ending the clients completes their pending connects, which still count into
            // `connected`: they must go while it exists.
            clients_.clear();
            throw std::runtime_error("clients did not connect");
        }
        round(kWarmUpRequestsPerClient);
    }

    // Runs one round of `perClient` requests on every client; the seconds it took.
    double round(int perClient) {
        std::vector<std::unique_ptr<Load>> loads;
        for (auto& client : clients_) loads.push_back(std::make_unique<Load>(Load{client.get(), perClient}));
        auto const start = std::chrono::steady_clock::now();
        for (auto& load : loads) {
            for (int i = 0; i < kOutstanding && load->sent < perClient; ++i) load->sendOne();
        }
        auto finished = [&] {
            for (auto& load : loads) {
                if (load->done < perClient) return false;
            }
            return true;
        };
        while (!finished()) drive();
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& load : loads) {
            if (load->failed != 0) throw std::runtime_error("reads failed");
        }
        return seconds;
    }

private:
    void drive() {
        if (glib_) {
            g_main_context_iteration(g_main_context_get_thread_default(), FALSE);
        } else {
            for (auto& client : clients_) UA_Client_run_iterate(client->nativeHandle(), 0);
        }
    }

    bool glib_;
    std::vector<std::unique_ptr<xq::Client>> clients_;
};

struct Comparison {
    double posixSeconds = 0;
    double glibSeconds = 0;
    std::vector<double> ratios;
};
std::map<int, Comparison> comparisons;

void glibVersusPosix(benchmark::State& state) {
    int const clientCount = static_cast<int>(state.range(0));
    int const perClient = kRequestsPerRound / clientCount;
    try {
        ClientSet posix(false, clientCount);
        ClientSet glib(true, clientCount);
        Comparison& result = comparisons[clientCount];
        bool posixFirst = true;
        for (auto _ : state) {
            double posixSeconds = 0;
            double glibSeconds = 0;
            if (posixFirst) {
                posixSeconds = posix.round(perClient);
                glibSeconds = glib.round(perClient);
            } else {
                glibSeconds = glib.round(perClient);
                posixSeconds = posix.round(perClient);
            }
            posixFirst = !posixFirst;
            result.posixSeconds += posixSeconds;
            result.glibSeconds += glibSeconds;
            result.ratios.push_back(posixSeconds / glibSeconds);
        }
        double const requests = static_cast<double>(clientCount) * perClient * static_cast<double>(state.iterations());
        state.counters["posix requests/s"] = requests / result.posixSeconds;
        state.counters["glib requests/s"] = requests / result.glibSeconds;
        state.counters["glib/posix"] = result.posixSeconds / result.glibSeconds;
    } catch (std::exception const& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(glibVersusPosix)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The GLib clients run on this context; the POSIX clients never look at it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [clients, result] : comparisons) {
        if (result.ratios.empty()) continue;
        std::sort(result.ratios.begin(), result.ratios.end());
        std::size_t const n = result.ratios.size();
        double const median = n % 2 ? result.ratios[n / 2] : (result.ratios[n / 2 - 1] + result.ratios[n / 2]) / 2;
        std::printf("ratio glib/posix, %d client%s: %.2f (median of %zu rounds %.2f; goal >= 0.90)\n", clients,
                    clients == 1 ? "" : "s", result.posixSeconds / result.glibSeconds, n, median);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return 0;
}
