// tools/call read_node through the whole MCP host of a workbench session (HTTP → access
// policy → hand-over to the session's GLib thread → the session's value service → OPC UA Read
// → JSON) at 8 concurrent MCP sessions, against the same reads done directly with the SDK
// client by 8 threads, each with a client of its own, in the same run. A typed value read is
// one Read of five attributes (what the node declares for its Value, and the Value), so the
// direct path makes that Read too. Prints calls/s, p50 and p99 of each and the host's overhead
// per call at p50 in µs (goal: under 200 µs).
//
// Three more paths show what of that overhead the prescribed structure costs by itself: the same
// reads by 8 threads through one SDK client on one GLib thread, each handed over and waited for
// as the host hands over its tool calls (which all go through the session's one client on its
// one main thread); the HTTP round trip alone, a bare cpp-httplib server answering each POST
// with a text as long as the host's answer; and a ping to the host's MCP server, which the
// library answers on the connection thread (its HTTP path without the hand-over).
//
// The session runs as in the program: one thread iterates a GLib main context, the session's
// client and every posted task run there.
//
// Every step from one thread to another that finds the other asleep costs a wake-up, and the
// host's path has four the direct read has not: the agent's request reaching its HTTP
// connection thread, the hand-over to the main thread, the answer back to the connection
// thread and the HTTP answer reaching the agent. The bench measures a wake-up in the same run
// (two threads handing a promise to and fro, as the hand-over waits) and prints the floor those
// four set for the overhead.
//
// Beside the times it counts, per call: how long threads waited for a CPU while runnable (the
// agents, the session's main thread, the server and the rest: for the host path its HTTP
// connection threads), which on a loaded machine shows whose wake-ups make the tail; the CPU
// time, the voluntary context switches (a thread going to sleep; each is followed by a
// wake-up) and the preemptions (a runnable thread taken off its CPU for another) of the whole
// process, which holds the server, the agents and the host alike, and for the host path those
// of the session's main thread with the tasks posted to it. On a loaded machine the tail follows the preemptions: each wake-up on a path
// may wait for a CPU, and the host's path has three times the wake-ups of the direct read.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <httplib.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <xq/client/client.hpp>

#include "session/workbench_session.hpp"
#include "support/glib_loop.hpp"
#include "support/glib_task.hpp"
#include "support/glib_task_queue.hpp"
#include "support/stack_server.hpp"

namespace {

using Json = nlohmann::ordered_json;

// CPU time, voluntary context switches and preemptions of the process or of the calling thread.
struct Usage {
    double cpuUs = 0;
    double switches = 0;
    double preemptions = 0;

    static Usage of(int who) {
        rusage usage{};
        getrusage(who, &usage);
        auto micros = [](timeval const& t) {
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
        };
        return {micros(usage.ru_utime) + micros(usage.ru_stime), static_cast<double>(usage.ru_nvcsw),
                static_cast<double>(usage.ru_nivcsw)};
    }
    Usage operator-(Usage const& other) const {
        return {cpuUs - other.cpuUs, switches - other.switches, preemptions - other.preemptions};
    }
    Usage& operator+=(Usage const& other) {
        cpuUs += other.cpuUs;
        switches += other.switches;
        preemptions += other.preemptions;
        return *this;
    }
};

// Nanoseconds the thread `path` names (a /proc schedstat file) spent runnable without a CPU.
double runQueueWaitNs(std::string const& path) {
    std::ifstream stat(path);
    double onCpu = 0;
    double waiting = 0;
    stat >> onCpu >> waiting;
    return waiting;
}
double ownRunQueueWaitNs() { return runQueueWaitNs("/proc/thread-self/schedstat"); }
// The server's serving thread is named after it.
constexpr char kServerName[] = "mcp-host-read";
// The same summed over every thread the process has now: the server's, and all the others'.
struct ProcessWaits {
    double serverNs = 0;
    double othersNs = 0;
};
ProcessWaits processRunQueueWaits() {
    ProcessWaits waits;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return waits;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string const task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        (name == kServerName ? waits.serverNs : waits.othersNs) += runQueueWaitNs(task + "/schedstat");
    }
    closedir(tasks);
    return waits;
}

constexpr int kSessions = 8;
constexpr int kCallsPerSessionPerIteration = 200;
// The server's current time: a Value that every read fetches anew.
constexpr char kNode[] = "i=2258";

// The session's main thread: a GLib context iterated on a thread of its own.
class MainLoop {
public:
    MainLoop()
        : context_(g_main_context_new()),
          posted_(std::make_unique<xq::torvan::GlibTaskQueue>(context_, "bench: a posted task")),
          thread_([this] { loop(); }) {}
    ~MainLoop() {
        stopping_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        posted_.reset();
        g_main_context_unref(context_);
    }

    // Any thread: runs `task` on the loop's thread through the queue the program's hosts post
    // to, at the default priority of their posts.
    void post(std::function<void()> task) { posted_->post(std::move(task)); }
    // Runs `task` on the loop's thread once `delay` has passed, as the program's own timers.
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> task) {
        GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
        xq::torvan::attachTask(source, context_, std::move(task), "bench: a delayed task");
    }
    // Runs `task` on the loop's thread and waits for it.
    void run(std::function<void()> const& task) {
        std::promise<void> done;
        post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void loop() {
        // Named for profiles: the session's main thread is the one the host's calls queue on.
        pthread_setname_np(pthread_self(), "main loop");
        // Clients made on this thread attach their sources here.
        g_main_context_push_thread_default(context_);
        while (!stopping_) g_main_context_iteration(context_, TRUE);
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_;
    std::unique_ptr<xq::torvan::GlibTaskQueue> posted_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A workbench session on the main loop, connected to the server, with its MCP server running.
class HostedSession {
public:
    explicit HostedSession(std::string const& url) {
        loop.run([&] {
            session = std::make_unique<xq::torvan::WorkbenchSession>(
                [this](xq::torvan::Delivery delivery) { deliver(std::move(delivery)); },
                [this](std::function<void()> task) {
                    ++posts;
                    loop.post(std::move(task));
                },
                [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, nullptr, nullptr,
                [this](std::chrono::milliseconds delay, std::function<void()> task) {
                    loop.postDelayed(delay, std::move(task));
                },
                nullptr);
        });
        Json const form = {{"endpointUrl", url}, {"security", {{"trustMode", "acceptAll"}}}};
        expectGood(command(xq::torvan::ConfigureClientCommand{form.dump()}), "setClientConfiguration");
        expectGood(command(xq::torvan::CommandKind::Connect), "connect");
        xq::torvan::StartMcpCommand start;
        start.settings.port = static_cast<std::int32_t>(bench::freePort());
        port = start.settings.port;
        expectGood(command(start), "startMcpServer");
    }
    ~HostedSession() {
        loop.run([&] { session.reset(); });
    }

    // The main thread's time waiting for a CPU so far, in ns.
    double mainThreadRunQueueWaitNs() {
        double waiting = 0;
        loop.run([&] { waiting = ownRunQueueWaitNs(); });
        return waiting;
    }
    // The main thread's usage so far.
    Usage mainThreadUsage() {
        Usage usage;
        loop.run([&] { usage = Usage::of(RUSAGE_THREAD); });
        return usage;
    }

    int port = 0;
    // Tasks posted to the main thread by the session and its host.
    std::atomic<long long> posts{0};

private:
    static void expectGood(std::uint32_t status, char const* what) {
        if (status != 0) throw std::runtime_error(std::string(what) + " answered " + std::to_string(status));
    }
    // Main loop: command completions are handed to the waiting command.
    void deliver(xq::torvan::Delivery delivery) {
        if (auto* completion = std::get_if<xq::torvan::CommandCompletion>(&delivery)) {
            if (waiting_ && completion->handle == handle_) {
                waiting_->set_value(completion->status);
                waiting_ = nullptr;
            }
        }
    }
    std::uint32_t command(xq::torvan::SessionCommand const& value) {
        std::promise<std::uint32_t> answered;
        std::future<std::uint32_t> answer = answered.get_future();
        loop.run([&] {
            ++handle_;
            waiting_ = &answered;
            session->executeCommand(handle_, value);
        });
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            throw std::runtime_error("a session command was not answered");
        }
        return answer.get();
    }

    MainLoop loop;
    std::unique_ptr<xq::torvan::WorkbenchSession> session;
    std::promise<std::uint32_t>* waiting_ = nullptr;
    std::uint64_t handle_ = 0;
};

// Bytes of the host's last read_node answer; the bare HTTP server answers as many.
std::atomic<std::size_t> g_answerBytes{6700};

// One MCP session over a keep-alive HTTP connection.
class Agent {
public:
    explicit Agent(int port) : http_("127.0.0.1", port) {
        http_.set_keep_alive(true);
        http_.set_tcp_nodelay(true);
        auto init = http_.Post("/mcp",
                               R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                               R"("2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                               "application/json");
        if (!init || init->status != 200) throw std::runtime_error("initialize failed");
        headers_ = {{"Mcp-Session-Id", init->get_header_value("Mcp-Session-Id")},
                    {"MCP-Protocol-Version", "2025-03-26"},
                    {"Accept", "application/json, text/event-stream"}};
        http_.Post("/mcp", headers_, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
    }
    // A ping is answered by the MCP library on the connection thread: its HTTP path alone.
    bool ping() {
        auto reply = http_.Post("/mcp", headers_, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "application/json");
        return reply && reply->status == 200;
    }
    bool readNode() {
        static std::string const body = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") +
                                        R"({"name":"read_node","arguments":{"nodeId":")" + kNode + R"("}}})";
        auto reply = http_.Post("/mcp", headers_, body, "application/json");
        if (reply) g_answerBytes = reply->body.size();
        return reply && reply->status == 200 && reply->body.find("\"isError\":false") != std::string::npos;
    }
    ~Agent() { http_.Delete("/mcp", headers_); }

private:
    httplib::Client http_;
    httplib::Headers headers_;
};

struct Target {
    std::string name;
    std::vector<double> latenciesUs;
    long long calls = 0;
    double seconds = 0;
    Usage process;  // over every call of every iteration
    // Time waiting for a CPU over every call, in ns: of the agents, of the host's main thread,
    // of the server and of the process's other threads, which outlive the iterations.
    std::atomic<double> agentsWaitNs{0};
    double mainWaitNs = 0;
    double serverWaitNs = 0;
    double othersWaitNs = 0;
};

std::string g_url;
HostedSession* g_host = nullptr;
Target g_hostTarget{"MCP host read_node", {}, 0, 0, {}};
Target g_directTarget{"SDK client Read", {}, 0, 0, {}};
Target g_sharedTarget{"one client, handed", {}, 0, 0, {}};
Target g_httpTarget{"HTTP round trip", {}, 0, 0, {}};
Target g_pingTarget{"MCP ping", {}, 0, 0, {}};
// The host path's main thread over its calls, and the tasks posted to it.
Usage g_hostMainThread;
long long g_hostPosts = 0;

// Each of kSessions threads calls `call` kCallsPerSessionPerIteration times per iteration.
template <class MakeCaller>
void measure(benchmark::State& state, Target& target, MakeCaller makeCaller) {
    state.SetLabel(target.name);
    std::vector<decltype(makeCaller())> callers;
    for (int i = 0; i < kSessions; ++i) callers.push_back(makeCaller());
    bool const host = &target == &g_hostTarget;
    Usage const processBefore = Usage::of(RUSAGE_SELF);
    Usage const mainBefore = host ? g_host->mainThreadUsage() : Usage{};
    double const mainWaitBefore = host ? g_host->mainThreadRunQueueWaitNs() : 0;
    ProcessWaits const processWaitsBefore = processRunQueueWaits();
    long long const postsBefore = host ? g_host->posts.load() : 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> perThread(kSessions);
        std::atomic<bool> failed{false};
        auto const start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int s = 0; s < kSessions; ++s) {
            workers.emplace_back([&, s] {
                auto& caller = *callers[static_cast<std::size_t>(s)];
                auto& latencies = perThread[static_cast<std::size_t>(s)];
                latencies.reserve(kCallsPerSessionPerIteration);
                double const waitBefore = ownRunQueueWaitNs();
                for (int i = 0; i < kCallsPerSessionPerIteration; ++i) {
                    auto const begin = std::chrono::steady_clock::now();
                    if (!caller.call()) failed = true;
                    latencies.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
                }
                target.agentsWaitNs.fetch_add(ownRunQueueWaitNs() - waitBefore);
            });
        }
        for (auto& worker : workers) worker.join();
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed) state.SkipWithError("a call failed");
        target.seconds += seconds;
        target.calls += kSessions * kCallsPerSessionPerIteration;
        for (auto& list : perThread) target.latenciesUs.insert(target.latenciesUs.end(), list.begin(), list.end());
        state.SetIterationTime(seconds);
    }
    target.process += Usage::of(RUSAGE_SELF) - processBefore;
    // The agents have ended: what the process's threads waited beyond them is the main
    // thread's and the others'.
    double const mainWait = host ? g_host->mainThreadRunQueueWaitNs() - mainWaitBefore : 0;
    target.mainWaitNs += mainWait;
    ProcessWaits const processWaits = processRunQueueWaits();
    target.serverWaitNs += processWaits.serverNs - processWaitsBefore.serverNs;
    target.othersWaitNs += processWaits.othersNs - processWaitsBefore.othersNs - mainWait;
    if (host) {
        g_hostMainThread += g_host->mainThreadUsage() - mainBefore;
        g_hostPosts += g_host->posts.load() - postsBefore;
    }
    state.SetItemsProcessed(state.iterations() * kSessions * kCallsPerSessionPerIteration);
}

struct HostCaller {
    Agent agent{g_host->port};
    bool call() { return agent.readNode(); }
};

struct PingCaller {
    Agent agent{g_host->port};
    bool call() { return agent.ping(); }
};

struct DirectCaller {
    xq::Client client{g_url.c_str(), quiet()};
    std::array<xq::ReadValueId, 5> items;

    DirectCaller() : items(readItems()) { client.connect(); }
    static std::array<xq::ReadValueId, 5> readItems() {
        std::uint32_t const attributes[] = {UA_ATTRIBUTEID_DATATYPE, UA_ATTRIBUTEID_VALUERANK,
                                            UA_ATTRIBUTEID_ARRAYDIMENSIONS, UA_ATTRIBUTEID_ACCESSLEVELEX,
                                            UA_ATTRIBUTEID_VALUE};
        std::array<xq::ReadValueId, 5> items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].nodeId = xq::NodeId(0, 2258);
            items[i].attributeId = attributes[i];
        }
        return items;
    }
    static xq::ClientConfig quiet() {
        xq::ClientConfig config;
        config.logging(xq::Logger());
        return config;
    }
    bool call() {
        return client.tryRead(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Both).hasValue();
    }
};

// One client on a main loop of its own, connected; every caller hands its Read over to it.
class SharedClient {
public:
    SharedClient() {
        std::promise<bool> connected;
        loop.run([&] {
            xq::ClientConfig config;
            config.useGtkEventLoop(65536);
            config.logging(xq::Logger());
            client = std::make_unique<xq::Client>(g_url.c_str(), std::move(config));
            client->connectAsync().then(
                [&connected](xq::Result<void, xq::Error> result) { connected.set_value(result.hasValue()); });
        });
        if (!connected.get_future().get()) throw std::runtime_error("the shared client could not connect");
    }
    ~SharedClient() {
        loop.run([&] { client.reset(); });
    }

    MainLoop loop;
    std::unique_ptr<xq::Client> client;
};

SharedClient* g_shared = nullptr;

struct SharedCaller {
    std::array<xq::ReadValueId, 5> items = DirectCaller::readItems();

    bool call() {
        std::promise<bool> answered;
        std::future<bool> answer = answered.get_future();
        g_shared->loop.post([this, &answered] {
            g_shared->client->readAsync(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Both)
                .then([&answered](xq::Result<xq::array<xq::DataValue>, xq::Error> result) {
                    answered.set_value(result.hasValue());
                });
        });
        return answer.get();
    }
};

// A bare HTTP server on a thread of its own, set up as the MCP server is (no delay, keep-alive).
class PlainHttpServer {
public:
    explicit PlainHttpServer(std::size_t answerBytes) : answer_(answerBytes, 'x') {
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_max_count(100);
        server_.Post("/mcp", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content(answer_, "application/json");
        });
        port = server_.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("the bare HTTP server could not listen");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PlainHttpServer() {
        server_.stop();
        thread_.join();
    }

    int port = 0;

private:
    std::string answer_;
    httplib::Server server_;
    std::thread thread_;
};

std::unique_ptr<PlainHttpServer> g_plainHttp;

struct HttpCaller {
    httplib::Client http{"127.0.0.1", g_plainHttp->port};

    HttpCaller() {
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true);
    }
    bool call() {
        static std::string const body = std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") +
                                        R"({"name":"read_node","arguments":{"nodeId":")" + kNode + R"("}}})";
        auto reply = http.Post("/mcp", body, "application/json");
        return reply && reply->status == 200;
    }
};

void BM_ReadNode(benchmark::State& state) {
    if (state.range(0) == 0) {
        measure(state, g_hostTarget, [] { return std::make_unique<HostCaller>(); });
    } else if (state.range(0) == 1) {
        measure(state, g_directTarget, [] { return std::make_unique<DirectCaller>(); });
    } else if (state.range(0) == 2) {
        measure(state, g_sharedTarget, [] { return std::make_unique<SharedCaller>(); });
    } else if (state.range(0) == 4) {
        measure(state, g_pingTarget, [] { return std::make_unique<PingCaller>(); });
    } else {
        if (!g_plainHttp) g_plainHttp = std::make_unique<PlainHttpServer>(g_answerBytes.load());
        measure(state, g_httpTarget, [] { return std::make_unique<HttpCaller>(); });
    }
}
BENCHMARK(BM_ReadNode)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The time from one thread fulfilling a promise to the thread that sleeps on it running again:
// half of each round trip between two threads that take turns, at p50.
double wakeUpMicros() {
    constexpr int kRoundTrips = 2000;
    std::vector<std::promise<void>> there(kRoundTrips);
    std::vector<std::promise<void>> back(kRoundTrips);
    std::thread partner([&] {
        for (int i = 0; i < kRoundTrips; ++i) {
            there[static_cast<std::size_t>(i)].get_future().wait();
            back[static_cast<std::size_t>(i)].set_value();
        }
    });
    std::vector<double> halves;
    halves.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
        std::future<void> answered = back[static_cast<std::size_t>(i)].get_future();
        auto const begin = std::chrono::steady_clock::now();
        there[static_cast<std::size_t>(i)].set_value();
        answered.wait();
        halves.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
                         2);
    }
    partner.join();
    std::sort(halves.begin(), halves.end());
    return halves[halves.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The MCP library logs every call; keep those lines out of the benchmark's output.
    NullBuffer discarded;
    std::streambuf* const errors = std::cerr.rdbuf(&discarded);
    int status = 0;
    try {
        bench::StackServer server(kServerName);
        g_url = server.url();
        HostedSession host(g_url);
        g_host = &host;
        SharedClient sharedClient;
        g_shared = &sharedClient;
        benchmark::RunSpecifiedBenchmarks();
        auto rate = [](Target const& t) { return t.seconds > 0 ? static_cast<double>(t.calls) / t.seconds : 0.0; };
        auto perCall = [](double value, long long calls) {
            return calls > 0 ? value / static_cast<double>(calls) : 0.0;
        };
        std::printf("\n%-20s %12s %10s %10s %12s %14s %14s\n", "path", "calls/s", "p50 µs", "p99 µs", "CPU µs/call",
                    "switches/call", "preempted/call");
        for (Target const* t : {&g_hostTarget, &g_directTarget, &g_sharedTarget, &g_httpTarget, &g_pingTarget}) {
            std::printf("%-20s %12.0f %10.1f %10.1f %12.1f %14.2f %14.2f\n", t->name.c_str(), rate(*t),
                        percentile(t->latenciesUs, 0.5), percentile(t->latenciesUs, 0.99),
                        perCall(t->process.cpuUs, t->calls), perCall(t->process.switches, t->calls),
                        perCall(t->process.preemptions, t->calls));
        }
        for (Target const* t : {&g_hostTarget, &g_directTarget}) {
            if (t->calls == 0) continue;
            std::printf(
                "%s, waiting for a CPU per call: agents %.1f µs, main thread %.1f µs, server %.1f µs, other "
                "threads %.1f µs\n",
                t->name.c_str(), perCall(t->agentsWaitNs.load() / 1000, t->calls), perCall(t->mainWaitNs / 1000, t->calls),
                perCall(t->serverWaitNs / 1000, t->calls), perCall(t->othersWaitNs / 1000, t->calls));
        }
        if (g_hostTarget.calls > 0) {
            std::printf(
                "the host's main thread per call: %.1f µs CPU, %.2f switches, %.2f preempted, %.2f posted tasks\n",
                perCall(g_hostMainThread.cpuUs, g_hostTarget.calls),
                perCall(g_hostMainThread.switches, g_hostTarget.calls),
                perCall(g_hostMainThread.preemptions, g_hostTarget.calls),
                perCall(static_cast<double>(g_hostPosts), g_hostTarget.calls));
        }
        if (!g_hostTarget.latenciesUs.empty() && !g_directTarget.latenciesUs.empty()) {
            std::printf("host overhead per call at p50: %.1f µs (goal: under 200 µs)\n",
                        percentile(g_hostTarget.latenciesUs, 0.5) - percentile(g_directTarget.latenciesUs, 0.5));
            // The direct read's own p99 in the same run is what the machine's load adds to any path.
            std::printf("p99: host %.1f µs (goal: under 2000 µs), the direct read's in the same run %.1f µs\n",
                        percentile(g_hostTarget.latenciesUs, 0.99), percentile(g_directTarget.latenciesUs, 0.99));
        }
        double const direct = percentile(g_directTarget.latenciesUs, 0.5);
        double const shared = percentile(g_sharedTarget.latenciesUs, 0.5);
        double const http = percentile(g_httpTarget.latenciesUs, 0.5);
        if (!g_directTarget.latenciesUs.empty() && !g_sharedTarget.latenciesUs.empty() &&
            !g_httpTarget.latenciesUs.empty()) {
            std::printf("of which the HTTP round trip and the one-thread hand-over alone: %.1f µs\n",
                        http + shared - direct);
        }
        if (!g_hostTarget.latenciesUs.empty() && !g_sharedTarget.latenciesUs.empty()) {
            std::printf("the host's own work (against one client on one thread): %.1f µs\n",
                        percentile(g_hostTarget.latenciesUs, 0.5) - shared);
        }
        double const wakeUp = wakeUpMicros();
        std::printf("a thread's wake-up here (p50): %.1f µs; the host's four beyond the direct read: %.1f µs\n", wakeUp,
                    4 * wakeUp);
        g_plainHttp.reset();
        g_shared = nullptr;
        g_host = nullptr;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    std::cerr.rdbuf(errors);
    benchmark::Shutdown();
    return status;
}
