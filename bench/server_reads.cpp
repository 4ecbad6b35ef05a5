// Read throughput of xq::Server against a plain stack server, same run. Both serve the same
// 10,000 Double variables (ns=1;i=1..10000, added through xq::Server::addVariable on one side and
// UA_Server_addVariableNode on the other) on 127.0.0.1, each iterated on a thread of its own
// (blocking iterations). A second plain server, identical to the first, runs alongside: its ratio
// to the first is what this machine's noise alone does to the result. The load is the stack's
// own client, one connection per server, driven on the benchmark thread: asynchronous Reads of
// 100 consecutive variables each (walking through all 10,000), 100 requests outstanding. The
// clients connect once and are warmed up; then every benchmark iteration runs one round against
// each server back to back, rotating which goes first, so drifting machine load hits all alike.
// The goal is an SDK/plain ratio of at least 0.95; the last lines print, against the plain
// server, the ratio of the summed read rates, the median of the per-iteration ratios, and the
// ratio of the serving threads' CPU time per read (which the client's own speed cannot hide).
#include "support/median.hpp"
#include "support/serving_thread.hpp"
#include "support/stack_read_load.hpp"
#include "support/stack_server.hpp"

#include <xq/server/server.hpp>
#include <xq/types/logger.hpp>

#include <benchmark/benchmark.h>
#include <open62541/server.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kVariables = 10000;
constexpr std::uint32_t kReadsPerRequest = 100;
constexpr int kOutstanding = 100;
// Requests per round: a round lasts a few hundred milliseconds.
constexpr int kRequestsPerRound = 8000;
constexpr int kWarmUpRequests = 1000;

// A logger that drops everything, for the plain server and the clients (the SDK server gets the
// SDK's empty logger, which does the same).
UA_Logger silentLogger{nullptr, nullptr, nullptr};

double initialValue(std::uint32_t id) { return static_cast<double>(id) * 0.5; }

// The plain stack server with the kVariables variables.
class PlainServer {
public:
    explicit PlainServer(char const* threadName) : server_(threadName, {}, addVariables, &silentLogger) {}
    std::string const& url() const { return server_.url(); }
    double cpuSeconds() { return server_.cpuSeconds(); }

private:
    static void addVariables(UA_Server* server) {
        for (std::uint32_t id = 1; id <= kVariables; ++id) {
            UA_VariableAttributes attributes = UA_VariableAttributes_default;
            double const value = initialValue(id);
            UA_Variant_setScalar(&attributes.value, const_cast<double*>(&value), &UA_TYPES[UA_TYPES_DOUBLE]);
            attributes.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
            attributes.valueRank = UA_VALUERANK_SCALAR;
            attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
            std::string const name = "V" + std::to_string(id);
            attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(name.c_str()));
            UA_StatusCode const status = UA_Server_addVariableNode(
                server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
                UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
            if (status != UA_STATUSCODE_GOOD) throw std::runtime_error("plain server: adding a variable failed");
        }
    }

    bench::StackServer server_;
};

class SdkServer {
public:
    SdkServer() : port_(bench::freePort()), server_(configure(port_)) {
        for (std::uint32_t id = 1; id <= kVariables; ++id) {
            xq::VariableAttributes attributes;
            attributes.value = xq::Variant(initialValue(id));
            attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
            server_.addVariable(xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder),
                                xq::NodeId(xq::NodeId::Namespace0::Organizes),
                                xq::QualifiedName(1, "V" + std::to_string(id)), attributes,
                                xq::NodeId(xq::NodeId::Namespace0::BaseDataVariableType), xq::NodeId(1, id));
        }
        server_.startup();
        serving_ = std::make_unique<bench::ServingThread>("sdk-server", [this] { server_.runIterate(true); });
    }
    ~SdkServer() {
        serving_.reset();
        server_.shutdown();
    }
    std::string url() const { return bench::loopbackUrl(port_); }
    double cpuSeconds() { return serving_->cpuSeconds(); }

private:
    static xq::ServerConfig configure(std::uint16_t port) {
        xq::ServerConfig config(port);
        config.logging(xq::Logger());
        xq::array<xq::String> urls;
        urls.push_back(xq::String(bench::loopbackUrl(port)));
        config.serverUrls(std::move(urls));
        return config;
    }

    std::uint16_t port_;
    xq::Server server_;
    std::unique_ptr<bench::ServingThread> serving_;
};

// One request per slice of kReadsPerRequest consecutive variables, walking through all of them.
std::vector<std::vector<UA_ReadValueId>> allVariableSlices() {
    std::vector<std::vector<UA_ReadValueId>> slices;
    for (std::uint32_t first = 1; first <= kVariables; first += kReadsPerRequest) {
        std::vector<std::uint32_t> ids(kReadsPerRequest);
        std::iota(ids.begin(), ids.end(), first);
        slices.push_back(bench::valueReads(ids));
    }
    return slices;
}

// One server under load: its wall time and serving-thread CPU time per round.
struct Contender {
    char const* name;
    std::function<double()> serverCpu;
    bench::StackReadLoad* load = nullptr;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;

    void runRound() {
        double const before = serverCpu();
        seconds.push_back(load->round(kRequestsPerRound));
        cpuSeconds.push_back(serverCpu() - before);
    }
    double totalSeconds() const { return std::accumulate(seconds.begin(), seconds.end(), 0.0); }
    double totalCpu() const { return std::accumulate(cpuSeconds.begin(), cpuSeconds.end(), 0.0); }
};

// Filled by the benchmark, printed by main: the plain server, the SDK server and a second plain
// server identical to the first, whose ratio to it shows how far this machine's noise alone
// moves the result.
std::vector<Contender> contenders;

// `other` against the plain server: summed read rates, median of the per-round rate ratios,
// serving-thread CPU per read.
void printRatio(Contender const& plain, Contender const& other, char const* goal) {
    std::vector<double> perRound;
    for (std::size_t i = 0; i < plain.seconds.size(); ++i) perRound.push_back(plain.seconds[i] / other.seconds[i]);
    std::printf("ratio %s/plain reads per second: %.3f (median of %zu rounds %.3f%s); serving CPU per read %.3f\n",
                other.name, plain.totalSeconds() / other.totalSeconds(), perRound.size(), bench::median(perRound), goal,
                other.totalCpu() / plain.totalCpu());
}

void sdkVersusPlainServer(benchmark::State& state) {
    try {
        PlainServer plainServer("plain-server");
        SdkServer sdkServer;
        PlainServer plainAgainServer("plain-server");
        bench::StackReadLoad plain(plainServer.url(), allVariableSlices(), &silentLogger, kOutstanding,
                                   kWarmUpRequests);
        bench::StackReadLoad sdk(sdkServer.url(), allVariableSlices(), &silentLogger, kOutstanding, kWarmUpRequests);
        bench::StackReadLoad plainAgain(plainAgainServer.url(), allVariableSlices(), &silentLogger, kOutstanding,
                                        kWarmUpRequests);
        contenders = {
            {"plain", [&] { return plainServer.cpuSeconds(); }, &plain, {}, {}},
            {"sdk", [&] { return sdkServer.cpuSeconds(); }, &sdk, {}, {}},
            {"plain2", [&] { return plainAgainServer.cpuSeconds(); }, &plainAgain, {}, {}},
        };
        std::size_t first = 0;
        for (auto _ : state) {
            // Each round runs all three back to back; who goes first rotates.
            for (std::size_t i = 0; i < contenders.size(); ++i) contenders[(first + i) % contenders.size()].runRound();
            first = (first + 1) % contenders.size();
        }
        double const requests = static_cast<double>(kRequestsPerRound) * static_cast<double>(state.iterations());
        for (Contender const& c : contenders) {
            state.counters[std::string(c.name) + " reads/s"] = requests * kReadsPerRequest / c.totalSeconds();
            state.counters[std::string(c.name) + " server us/request"] = c.totalCpu() * 1e6 / requests;
        }
        state.counters["sdk/plain"] = contenders[0].totalSeconds() / contenders[1].totalSeconds();
        for (Contender& c : contenders) {  // the servers and loads end with this scope
            c.serverCpu = {};
            c.load = nullptr;
        }
    } catch (std::exception const& error) {
        contenders.clear();
        state.SkipWithError(error.what());
    }
}

BENCHMARK(sdkVersusPlainServer)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (contenders.size() == 3 && !contenders[0].seconds.empty()) {
        printRatio(contenders[0], contenders[1], "; goal >= 0.95");
        printRatio(contenders[0], contenders[2], "; identical servers: the noise floor");
    }
    return 0;
}
