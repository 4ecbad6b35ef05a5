#include "session/performance_run.hpp"

#include <xq/client/client.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "support/operation_error.hpp"

namespace xq::torvan {

using Clock = std::chrono::steady_clock;

struct PerformanceRun::State {
    std::atomic<bool> stopRequested{false};
    std::atomic<std::int32_t> activeClients{0};
    std::atomic<std::int32_t> connectedClients{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> outstanding{0};
    std::atomic<std::uint32_t> statusCode{0};
    std::atomic<double> elapsedSeconds{0};
    Clock::time_point startTime = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    double durationSeconds = 0;

    bool deadlinePassed() const { return Clock::now() >= deadline; }
    bool ended() const { return stopRequested.load(std::memory_order_relaxed) || deadlinePassed(); }

    // The first failure stops the run and is the only one counted: the reads that the stop
    // itself ends would otherwise pile up as errors.
    void fail(std::uint32_t status) {
        bool expected = false;
        if (!stopRequested.compare_exchange_strong(expected, true)) return;
        errors.fetch_add(1);
        statusCode.store(status);
    }

    double secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - startTime).count(); }
};

namespace {

constexpr std::uint32_t kMaxNodeIds = 1024;
constexpr std::size_t kMaxNodeIdLength = 4096;
constexpr std::uint32_t kRequestTimeoutMs = 2000;
// All threads of a run together prebuild about this many reads.
constexpr std::uint32_t kPrebuiltReads = 4096;
constexpr std::uint32_t kMaxPrebuiltRequests = 32;
constexpr int kBurst = 64;
constexpr std::uint32_t kWaitMs = 20;

// The reads of one thread, built once and sent over and over. The node of each read comes
// from a linear congruential generator seeded by the thread's index, so every thread has its
// own reproducible mix and a node may occur more than once.
std::vector<xq::ReadRequest> buildRequests(PerformanceSettings const& settings, std::uint32_t index) {
    std::vector<xq::NodeId> nodes;
    nodes.reserve(settings.nodeIds.size());
    for (std::string const& text : settings.nodeIds) nodes.emplace_back(xq::StringView(text));
    std::uint32_t const count = std::clamp<std::uint32_t>(
        kPrebuiltReads / (settings.clients * settings.readsPerRequest), 1, kMaxPrebuiltRequests);
    std::uint32_t seed = index + 402753;
    std::vector<xq::ReadRequest> requests(count);
    for (xq::ReadRequest& request : requests) {
        request.maxAge = 0;
        request.timestampsToReturn = xq::TimestampsToReturn::Neither;
        for (std::uint32_t i = 0; i < settings.readsPerRequest; ++i) {
            seed = seed * 1664525u + 1013904223u;
            xq::ReadValueId item;
            item.nodeId = nodes[seed % nodes.size()];
            item.attributeId = UA_ATTRIBUTEID_VALUE;
            request.nodesToRead.push_back(std::move(item));
        }
    }
    return requests;
}

// The reading half of one client thread: its in-flight count, its prebuilt requests and the
// order it sends them in. Everything here runs on the thread's own client loop. The requests
// go out without a handle (ServiceCompletion): per request the thread pays for the stack's
// send and answer only, with no lock, shared owner or type-erased continuation of ours.
struct Reader final : xq::ServiceCompletion<xq::ReadResponse> {
    explicit Reader(PerformanceRun::State& state) : run(state) {}

    PerformanceRun::State& run;
    xq::Client* client = nullptr;
    std::vector<xq::ReadRequest> requests;
    std::uint32_t limit = 1;
    std::uint64_t inFlight = 0;
    std::uint64_t sequence = 0;

    bool full() const { return inFlight >= limit; }

    // Sends the next prebuilt request. When sending throws, the read is taken back out of the
    // counts before the exception leaves.
    void send() {
        ++inFlight;
        run.outstanding.fetch_add(1, std::memory_order_relaxed);
        try {
            client->serviceCalls.readAsync(requests[sequence % requests.size()], *this);
        } catch (...) {
            --inFlight;
            run.outstanding.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        ++sequence;
    }

    void answered(xq::ReadResponse const& response) noexcept override {
        --inFlight;
        run.outstanding.fetch_sub(1, std::memory_order_relaxed);
        if (run.stopRequested.load(std::memory_order_relaxed)) return;
        xq::ResponseHeader const& header = response.responseHeader;
        if (UA_StatusCode_isBad(header.serviceResult)) {
            run.fail(header.serviceResult);
            return;
        }
        run.completed.fetch_add(1, std::memory_order_relaxed);
        std::uint64_t sum = 0;
        bool good = true;
        for (xq::DataValue const& result : response.results) {
            auto const& value = xq::native(result);
            sum += performanceValueBytes(value);
            if (value.hasStatus && UA_StatusCode_isBad(value.status)) {
                run.fail(value.status);
                good = false;
                break;
            }
        }
        run.bytes.fetch_add(sum, std::memory_order_relaxed);
        // The answer's slot goes straight to the next request: the server gets it while this
        // thread still works through the rest of what arrived, instead of after the whole
        // batch. Never during the client's destruction, which always follows a stop.
        // The deadline is the loop's to test, once per iteration; a clock read per answer
        // would cost more than the few reads sent past it.
        if (good && !full() && !run.stopRequested.load(std::memory_order_relaxed)) {
            try {
                send();
            } catch (xq::StatusCodeException const& error) {
                run.fail(error.code());
            } catch (...) {
                run.fail(UA_STATUSCODE_BADUNEXPECTEDERROR);
            }
        }
    }
};

void worker(std::shared_ptr<PerformanceRun::State> state, std::string url, PerformanceSettings settings,
            std::uint32_t index, std::unique_ptr<xq::ClientConfig> config,
            PerformanceRun::PrepareTransport prepareTransport) {
    // Named so that a profile or a debugger tells the run's clients apart.
    char name[16];
    std::snprintf(name, sizeof name, "xq-perf-%u", index);
    pthread_setname_np(pthread_self(), name);
    PerformanceRun::State& run = *state;
    bool connected = false;
    bool connectFinished = false;
    std::uint32_t connectStatus = UA_STATUSCODE_GOOD;
    Reader reader{run};
    reader.limit = settings.outstandingPerClient;
    // Declared after everything its completions touch: destroying it ends the outstanding
    // reads and the pending connect, whose completions still run.
    std::unique_ptr<xq::Client> client;

    std::uint32_t failure = UA_STATUSCODE_GOOD;
    try {
        reader.requests = buildRequests(settings, index);
        client = std::make_unique<xq::Client>(url.c_str(), std::move(*config));
        config.reset();
        reader.client = client.get();
        if (prepareTransport) prepareTransport(*client, url);
        client->connectAsync().then([&](xq::Result<void> result) {
            connectFinished = true;
            if (result.hasError())
                connectStatus = result.error().code();
            else if (!result.hasValue())
                connectStatus = UA_STATUSCODE_BADINVALIDSTATE;
        });
        while (!run.ended() && !connectFinished) client->runIterate(kWaitMs);
        if (!run.ended()) {
            if (connectStatus != UA_STATUSCODE_GOOD) throw OperationError(connectStatus, "Connecting failed");
            connected = true;
            run.connectedClients.fetch_add(1);
            while (!run.ended()) {
                if (reader.full()) {
                    client->runIterate(kWaitMs);
                    continue;
                }
                for (int burst = 0;;) {
                    if (run.ended()) {
                        client->runIterate(reader.full() ? kWaitMs : 0);
                        break;
                    }
                    reader.send();
                    if (reader.full()) {
                        client->runIterate(kWaitMs);
                        break;
                    }
                    if (++burst == kBurst) {
                        client->runIterate(0);  // only what is ready
                        break;
                    }
                }
            }
        }
    } catch (xq::StatusCodeException const& error) {
        failure = error.code();
    } catch (...) {
        failure = UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
    // A failure is recorded before the client goes: the reads its destruction ends then see
    // the stop and cannot take the place of the real cause with their BadSessionClosed.
    if (failure != UA_STATUSCODE_GOOD)
        run.fail(failure);
    else if (run.deadlinePassed())
        run.stopRequested.store(true);  // so that every thread ends together
    client.reset();
    reader.requests.clear();
    if (connected) run.connectedClients.fetch_sub(1);
    run.elapsedSeconds.store(run.secondsSinceStart());
    run.activeClients.fetch_sub(1);
}

}  // namespace

void PerformanceRun::validate(PerformanceSettings const& settings) {
    std::uint64_t const clients = settings.clients;
    std::uint64_t const outstanding = settings.outstandingPerClient;
    std::uint64_t const reads = settings.readsPerRequest;
    bool const inBounds = !settings.nodeIds.empty() && settings.nodeIds.size() <= kMaxNodeIds && reads >= 1 &&
                          reads <= 1000 && clients >= 1 && clients <= 16 && outstanding >= 1 && outstanding <= 10000 &&
                          clients * outstanding <= 10000 && reads * clients * outstanding <= 64000;
    if (!inBounds) throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, "Performance workload exceeds its bounds");
    for (std::string const& text : settings.nodeIds) {
        if (text.empty() || text.size() > kMaxNodeIdLength)
            throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, "Invalid node id");
        xq::NodeId{xq::StringView(text)};
    }
}

PerformanceRun::PerformanceRun(std::string endpointUrl, PerformanceSettings settings,
                               std::vector<std::unique_ptr<xq::ClientConfig>> configs, std::uint64_t durationMs,
                               PrepareTransport prepareTransport)
    : state_(std::make_shared<State>()) {
    validate(settings);
    if (durationMs > kMaxDurationMs)
        throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, "Invalid benchmark duration");
    state_->durationSeconds = static_cast<double>(durationMs) / 1000.0;
    if (durationMs != 0) state_->deadline = state_->startTime + std::chrono::milliseconds(durationMs);
    if (configs.size() != settings.clients)
        throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, "One configuration is required per client");
    for (auto const& config : configs) {
        if (!config) throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, "Missing configuration");
    }
    for (auto const& config : configs) {
        config->timeout(kRequestTimeoutMs);
        // The installed stack has no limit of its own on outstanding asynchronous calls; the
        // worker's in-flight bound (outstandingPerClient) is the only one.
        config->logging(xq::Logger());
        config->sessionName(xq::String("xq\\Torvan Performance"));
    }
    threads_.reserve(settings.clients);
    for (std::uint32_t index = 0; index < settings.clients; ++index) {
        state_->activeClients.fetch_add(1);
        try {
            threads_.emplace_back(worker, state_, endpointUrl, settings, index, std::move(configs[index]),
                                  prepareTransport);
        } catch (...) {
            state_->activeClients.fetch_sub(1);
            state_->stopRequested.store(true);
            for (std::thread& thread : threads_) thread.join();
            throw;
        }
    }
}

PerformanceRun::~PerformanceRun() {
    state_->stopRequested.store(true);
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void PerformanceRun::stop() { state_->stopRequested.store(true); }

void PerformanceRun::fail(std::uint32_t status) { state_->fail(status); }

PerformanceRun::Snapshot PerformanceRun::snapshot() const {
    State const& run = *state_;
    Snapshot now;
    now.running = run.activeClients.load() != 0;
    now.stopping = now.running && run.stopRequested.load();
    now.activeClients = static_cast<std::uint32_t>(std::max(run.activeClients.load(), 0));
    now.connectedClients = static_cast<std::uint32_t>(std::max(run.connectedClients.load(), 0));
    now.completed = run.completed.load();
    now.bytes = run.bytes.load();
    now.errors = run.errors.load();
    now.outstanding = run.outstanding.load();
    now.statusCode = run.statusCode.load();
    now.elapsedSeconds = now.running ? run.secondsSinceStart() : run.elapsedSeconds.load();
    now.durationSeconds = run.durationSeconds;
    return now;
}

std::uint64_t performanceValueBytes(UA_DataValue const& value) {
    UA_Variant const& variant = value.value;
    if (!value.hasValue || variant.type == nullptr || variant.data == nullptr) return 0;
    std::size_t const count = UA_Variant_isScalar(&variant) ? 1 : variant.arrayLength;
    // Numbers, Booleans and the like are encoded as they lie in memory: their size needs no
    // call per element, which every answer of a run would otherwise pay for.
    if (variant.type->overlayable) return std::uint64_t{variant.type->memSize} * count;
    if (UA_Variant_isScalar(&variant)) return UA_calcSizeBinary(variant.data, variant.type);
    std::uint64_t sum = 0;
    auto const* element = static_cast<char const*>(variant.data);
    for (std::size_t i = 0; i < variant.arrayLength; ++i, element += variant.type->memSize)
        sum += UA_calcSizeBinary(element, variant.type);
    return sum;
}

}  // namespace xq::torvan
