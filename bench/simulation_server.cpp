// The simulation server under load and at rest, same run.
//
// Reads: the distillery simulation (distillery::runServer with the companion models and the
// process model running at speed 1, served on a thread of this process) against a plain stack
// server with the same number of Double variables (21), both on 127.0.0.1. The load is the
// stack's own client, one connection per server: asynchronous Reads of all 21 variables each,
// 100 requests outstanding; rounds alternate between the servers, rotating which goes first.
// Goal: simulation/plain read rate of at least 0.9.
//
// Idle: the CPU time of the simulation child (the built xq-torvan with --simulation-server
// --sim --quiet at speed 1, as the workbench starts it) over five seconds with no client.
// Goal: under 2 % of one core.
#include "support/median.hpp"
#include "support/stack_read_load.hpp"
#include "support/stack_server.hpp"

#include "simulation/distillery_server.hpp"
#include "simulation/simulation_model.hpp"

#include <benchmark/benchmark.h>
#include <open62541/server.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ids = xq::torvan::distillery::ids;

// One read request covers this whole list. The plain server's variables and its read list take
// their length from here, so adding or removing an id changes both sides of the comparison alike.
std::vector<std::uint32_t> const kSimulationVariables{1101,
                                                      1102,
                                                      1103,
                                                      ids::State,
                                                      ids::Cycle,
                                                      ids::Operating,
                                                      ids::Setpoint,
                                                      ids::ManualControl,
                                                      ids::SimulationSpeed,
                                                      ids::KettleLevel,
                                                      ids::Temperature,
                                                      ids::WashStart,
                                                      ids::DistillateLevel,
                                                      ids::FillValve,
                                                      ids::DrainValve,
                                                      ids::Heater,
                                                      ids::EventCount,
                                                      ids::LastEventTime,
                                                      ids::LastEventMessage,
                                                      ids::LastEventState};

constexpr int kOutstanding = 100;
// Both servers get the same number of requests per round, which is what lets main turn a ratio of
// times directly into a ratio of rates.
constexpr int kRequestsPerRound = 4000;
constexpr int kWarmUpRequests = 500;

// There is no log callback and no context here. It is not const because the plain server and both
// loads take its address.
UA_Logger silentLogger{nullptr, nullptr, nullptr};

// Reads the CPU clock of another thread, so the benchmark thread can sample a server while that
// server runs. The thread must not have been joined yet. Seconds and nanoseconds are added as
// doubles: 2 s and 500,000,000 ns give 2.5.
double threadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0)
        throw std::runtime_error("no CPU clock for the serving thread");
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// The distillery simulation served on a thread of this process until destroyed.
class SimulationServer {
public:
    // The port is fixed before the thread starts, because the thread reads it to build its
    // arguments. The constructor returns only after the ready callback has run, so url() and
    // cpuSeconds() can be used at once.
    SimulationServer() : port_(bench::freePort()) {
        thread_ = std::thread([this] {
            std::string const portText = std::to_string(port_);
            std::vector<std::string> args{"simulation", "--sim", "--quiet", "--localhost-only", "--port", portText};
            std::vector<char*> argv;
            // The pointers refer to the strings' own buffers, so args must not grow or change
            // after this loop and must outlive runServer. The closing null follows the convention
            // of main and is not counted in the size passed on.
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            status_ = xq::torvan::distillery::runServer(
                static_cast<int>(args.size()), argv.data(),
                [this] {
                    // Stored before ready_ is set: the constructor waits on that atomic, so
                    // whoever sees it true also sees the thread handle. Swapping the two lines
                    // would let cpuSeconds() use an unset handle.
                    serving_ = pthread_self();
                    ready_ = true;
                },
                [this] { return stop_.load(); }, xq::torvan::prepareSimulationModel,
                xq::torvan::completeSimulationModel);
            ended_ = true;
        });
        while (!ready_ && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait also ends when runServer returns without ever having called the ready callback.
        // The destructor does not run for a constructor that throws, so the thread is joined here;
        // destroying a joinable std::thread would terminate the process.
        if (!ready_) {
            thread_.join();
            throw std::runtime_error("the simulation server did not start");
        }
    }
    // The flag must be set before the join, since the serving thread learns through the stop
    // callback that it should return. The join also keeps the members alive for as long as the
    // thread's lambda uses them.
    ~SimulationServer() {
        stop_ = true;
        thread_.join();
    }
    std::string url() const { return bench::loopbackUrl(port_); }
    // Counts only the thread that ran the ready callback, not the benchmark thread that drives the
    // clients in the same process.
    double cpuSeconds() { return threadCpuSeconds(serving_); }

private:
    std::uint16_t port_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> stop_{false};
    pthread_t serving_{};
    int status_ = 0;
    std::thread thread_;
};

// The stack's server with as many Double variables, ns=1;i=1..n.
void addPlainVariables(UA_Server* server) {
    // Ids start at 1 to match the list that the benchmark fills with std::iota. The values differ
    // per node, for example 1.5 for id 3.
    for (std::uint32_t id = 1; id <= kSimulationVariables.size(); ++id) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        double const value = id * 0.5;
        // The variant only points at the local value and the name below is borrowed in the same
        // way. Both live until the add call has returned, and the attributes own nothing that
        // would need clearing.
        UA_Variant_setScalar(&attributes.value, const_cast<double*>(&value), &UA_TYPES[UA_TYPES_DOUBLE]);
        attributes.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        attributes.valueRank = UA_VALUERANK_SCALAR;
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
        std::string const name = "V" + std::to_string(id);
        if (UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                      UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr,
                                      nullptr) != UA_STATUSCODE_GOOD)
            throw std::runtime_error("plain server: adding a variable failed");
    }
}

// The load pointer and the CPU function refer to locals of the benchmark function and hold only
// while it runs. The two vectors get one entry per round and stay behind for main to evaluate.
struct Contender {
    char const* name;
    bench::StackReadLoad* load = nullptr;
    std::function<double()> serverCpu;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
};

std::vector<Contender> contenders;
// Negative means not measured, for instance when a filter leaves the idle benchmark out; main then
// prints no line for it.
double idleCpuPercent = -1;

void simulationVersusPlainReads(benchmark::State& state) {
    try {
        // The servers are declared before the loads, so destruction in reverse order takes down
        // the clients while their servers still run.
        bench::StackServer plainServer("plain-server", {}, addPlainVariables, &silentLogger);
        SimulationServer simulationServer;
        std::vector<std::uint32_t> plainIds(kSimulationVariables.size());
        std::iota(plainIds.begin(), plainIds.end(), 1u);
        bench::StackReadLoad plain(plainServer.url(), {bench::valueReads(plainIds)}, &silentLogger, kOutstanding,
                                   kWarmUpRequests);
        bench::StackReadLoad simulation(simulationServer.url(), {bench::valueReads(kSimulationVariables)},
                                        &silentLogger, kOutstanding, kWarmUpRequests);
        contenders = {{"plain", &plain, [&] { return plainServer.cpuSeconds(); }, {}, {}},
                      {"simulation", &simulation, [&] { return simulationServer.cpuSeconds(); }, {}, {}}};
        std::size_t first = 0;
        for (auto _ : state) {
            for (std::size_t i = 0; i < contenders.size(); ++i) {
                Contender& c = contenders[(first + i) % contenders.size()];
                // The serving CPU is sampled right around the round, so start-up, warm-up and the
                // other server's rounds stay out of the difference.
                double const before = c.serverCpu();
                c.seconds.push_back(c.load->round(kRequestsPerRound));
                c.cpuSeconds.push_back(c.serverCpu() - before);
            }
            // With two contenders the starting index goes 0, 1, 0, 1, so neither server always
            // runs first and a drift in machine load falls on both.
            first = (first + 1) % contenders.size();
        }
        // Drops the references to locals that are about to be destroyed, while the contenders
        // themselves remain global with their measured times.
        for (Contender& c : contenders) {
            c.load = nullptr;
            c.serverCpu = {};
        }
    } catch (std::exception const& error) {
        // Emptying the list makes main skip the ratio, so a run that failed halfway prints no
        // figure from partial rounds.
        contenders.clear();
        state.SkipWithError(error.what());
    }
}

// An even number of iterations lets each server go first six times. Wall time is used because the
// servers' work happens on other threads; one iteration spans a round of both, so the ratio comes
// from main and not from this figure.
BENCHMARK(simulationVersusPlainReads)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// User plus system CPU seconds of a process, from /proc/<pid>/stat.
double processCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses and may itself contain spaces or
    // parentheses, so splitting starts after the last closing one. Skipping that and the following
    // space makes the state letter, field 3, the first token.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The index follows the field numbers of the stat format. Only fields 14 and 15 are converted;
    // the earlier ones are read just to step over them, and the state letter is not a number.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Both counts are in clock ticks. At 100 ticks per second, 7 user and 3 system ticks give 0.10
    // s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void idleSimulationChild(benchmark::State& state) {
    std::string const port = std::to_string(bench::freePort());
    // The first pipe becomes the child's standard input and the second its standard output. The
    // child closes its copy of the input's write end; if it kept it, it would never see the end of
    // input that stops it.
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    // The port text is built before the fork, so the child only rearranges descriptors and
    // executes. If that fails it leaves through _exit, which neither flushes the parent's copied
    // stdio buffers nor runs its exit handlers.
    pid_t const child = ::fork();
    if (child == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[1]);
        ::close(output[0]);
        ::execl(XQ_TORVAN_EXECUTABLE, XQ_TORVAN_EXECUTABLE, "--simulation-server", "--sim", "--quiet",
                "--localhost-only", "--port", port.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    std::string seen;
    char buffer[512];
    // The marker may arrive split over two reads, so the search covers everything received so far
    // and not just the last buffer. The parent has closed its write end, so a child that exits
    // early ends the loop instead of blocking it.
    while (seen.find("XQ_SIMULATION_READY") == std::string::npos) {
        ssize_t const got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start-up work
    for (auto _ : state) {
        double const before = processCpuSeconds(child);
        auto const start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Divides by the measured wall time, since the sleep can overrun. The goal of 2 % over
        // five seconds is 0.1 s of CPU; at 100 ticks per second that is 10 ticks, so one tick
        // moves the result by 0.2 points.
        idleCpuPercent = 100.0 * (processCpuSeconds(child) - before) / wall;
    }
    state.counters["cpu % of one core"] = idleCpuPercent;
    ::close(input[1]);  // end of input: the child stops
    ::waitpid(child, nullptr, 0);
    ::close(output[0]);
}

// One iteration is one five-second window. The reported time is therefore just the length of the
// sleep, and the result is in the counter.
BENCHMARK(idleSimulationChild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The list is empty when the read benchmark was filtered out or failed. Otherwise both
    // contenders have equally many rounds, as each iteration adds one to each, and can be paired
    // by index.
    if (contenders.size() == 2 && !contenders[0].seconds.empty()) {
        Contender const& plain = contenders[0];
        Contender const& simulation = contenders[1];
        std::vector<double> perRound;
        // Plain time goes on top because the rate is the inverse of the time for equal work: 1.0 s
        // plain against 1.25 s simulation is a rate ratio of 0.8.
        for (std::size_t i = 0; i < plain.seconds.size(); ++i)
            perRound.push_back(plain.seconds[i] / simulation.seconds[i]);
        // Summing first weights long rounds more than short ones, so this can differ from the
        // median of the per-round ratios printed beside it.
        double const total = std::accumulate(plain.seconds.begin(), plain.seconds.end(), 0.0) /
                             std::accumulate(simulation.seconds.begin(), simulation.seconds.end(), 0.0);
        // Here the simulation is on top, so above 1 means it spends more CPU per read. The number
        // of reads is equal on both sides and cancels out.
        double const cpu = std::accumulate(simulation.cpuSeconds.begin(), simulation.cpuSeconds.end(), 0.0) /
                           std::accumulate(plain.cpuSeconds.begin(), plain.cpuSeconds.end(), 0.0);
        // The rounds' spread shows how much of a low total is the machine's load in this run.
        auto const [lowest, highest] = std::minmax_element(perRound.begin(), perRound.end());
        std::printf("ratio simulation/plain reads per second: %.3f (median of %zu rounds %.3f, rounds %.3f to %.3f; "
                    "goal >= 0.9); serving CPU per read %.3f\n",
                    total, perRound.size(), bench::median(perRound), *lowest, *highest, cpu);
    }
    if (idleCpuPercent >= 0)
        std::printf("idle simulation child at speed 1: %.2f %% of one core (goal < 2 %%)\n", idleCpuPercent);
    return 0;
}
