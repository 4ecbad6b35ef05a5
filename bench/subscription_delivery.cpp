// Client CPU time per delivered data-change notification: the SDK's delivery (monitored-item
// handles and a std::function per item) against plain stack callbacks, same in-process server
// (127.0.0.1, free port), same run. 10,000 data-change items on one subscription (100 ms
// publishing and sampling) watch a variable the server changes every 100 ms. Every benchmark
// iteration measures one raw round and one SDK round back to back, in alternating order, each
// on a fresh client, counting the calling thread's CPU time while it receives a fixed number of
// notifications, after one untimed pair. The goal is an SDK/raw ratio of at most 1.2; the last
// line prints it, for the summed times and as the median of the per-iteration ratios.
//
// Like for like: every callback gets a value that lives only during the call, and none of them
// keeps it. The items are created one request each in both rounds, so that the stack's own
// bookkeeping, and where its records land in the heap, is the same in every round.
#include "support/glib_loop.hpp"
#include "support/paired_rounds.hpp"
#include "support/stack_server.hpp"

#include <xq/client/client.hpp>
#include <xq/subscriptions/client_subscriptions.hpp>
#include <xq/types/logger.hpp>

#include <benchmark/benchmark.h>
#include <open62541/client_subscriptions.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kItems = 10000;
constexpr double kIntervalMs = 100.0;
// Notifications counted per round: five publishing cycles of all items.
constexpr std::uint64_t kNotificationsPerRound = 5 * kItems;

using bench::threadCpuSeconds;

// The stack's server on its own thread, with one Int32 variable (ns=1;i=1) that changes every
// 100 ms.
class Server : public bench::CounterServer {
public:
    Server() : bench::CounterServer(kIntervalMs) {}
};

std::unique_ptr<xq::Client> connect(Server const& server) {
    xq::ClientConfig config;
    config.logging(xq::Logger());
    auto client = std::make_unique<xq::Client>(server.url().c_str(), std::move(config));
    client->connect();
    return client;
}

// Iterates until `count` reaches `target`; returns the CPU seconds spent, scaled to the notifications
// asked for: the last loop turn usually handles several publish responses of up to 1,000
// notifications each, so a round receives up to a tenth more than it asked for, more or less
// from one round to the next. Kept out of line so that a profiler collects the deliveries apart
// from the items' creation (callgrind --collect-atstart=no --toggle-collect on its name,
// --dump-after on rawRound and sdkRound).
[[gnu::noinline]] double receive(xq::Client& client, std::uint64_t const& count, std::uint64_t target) {
    std::uint64_t const first = count;
    double const start = threadCpuSeconds();
    while (count < target) UA_Client_run_iterate(client.nativeHandle(), 50);
    double const seconds = threadCpuSeconds() - start;
    return seconds * static_cast<double>(target - first) / static_cast<double>(count - first);
}

xq::ReadValueId counterValue() {
    xq::ReadValueId id;
    id.nodeId = xq::NodeId(1, 1);
    id.attributeId = UA_ATTRIBUTEID_VALUE;
    return id;
}

// Plain stack callbacks: a counter bumped per notification.
double rawRound(Server const& server) {
    auto client = connect(server);
    UA_CreateSubscriptionRequest subscriptionRequest = UA_CreateSubscriptionRequest_default();
    subscriptionRequest.requestedPublishingInterval = kIntervalMs;
    UA_CreateSubscriptionResponse subscription =
        UA_Client_Subscriptions_create(client->nativeHandle(), subscriptionRequest, nullptr, nullptr, nullptr);
    std::uint64_t count = 0;
    std::size_t pending = kItems;
    UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(UA_NODEID_NUMERIC(1, 1));
    item.requestedParameters.samplingInterval = kIntervalMs;
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscription.subscriptionId;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    request.itemsToCreate = &item;
    request.itemsToCreateSize = 1;
    for (std::size_t i = 0; i < kItems; ++i) {
        void* contexts[1] = {&count};
        UA_Client_DataChangeNotificationCallback callbacks[1] = {
            [](UA_Client*, UA_UInt32, void*, UA_UInt32, void* context, UA_DataValue* value) {
                benchmark::DoNotOptimize(value);
                ++*static_cast<std::uint64_t*>(context);
            }};
        UA_Client_DeleteMonitoredItemCallback deletes[1] = {nullptr};
        UA_Client_MonitoredItems_createDataChanges_async(
            client->nativeHandle(), request, contexts, callbacks, deletes,
            [](UA_Client*, void* userdata, UA_UInt32, void*) { --*static_cast<std::size_t*>(userdata); }, &pending,
            nullptr);
    }
    UA_CreateSubscriptionResponse_clear(&subscription);
    while (pending > 0) UA_Client_run_iterate(client->nativeHandle(), 50);
    receive(*client, count, kItems);  // warm-up: the initial values
    std::uint64_t const base = count;
    return receive(*client, count, base + kNotificationsPerRound);
}

// The SDK: a handle per item, the notification reaches a std::function.
double sdkRound(Server const& server) {
    auto client = connect(server);
    auto subscription = client->createSubscription(kIntervalMs, {});
    std::uint64_t count = 0;
    xq::DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = kIntervalMs;
    std::vector<std::shared_ptr<xq::DataChangeMonitoredItem>> handles;
    handles.reserve(kItems);
    std::size_t pending = kItems;
    for (std::size_t i = 0; i < kItems; ++i) {
        client
            ->monitorAsync(counterValue(), parameters, xq::TimestampsToReturn::Both,
                           [&count](std::shared_ptr<xq::DataChangeMonitoredItem> const&, xq::DataValue const& value) {
                               benchmark::DoNotOptimize(&value);
                               ++count;
                           },
                           subscription, xq::MonitoringMode::Reporting, {})
            .then([&](xq::Result<std::shared_ptr<xq::DataChangeMonitoredItem>, xq::Error> created) {
                --pending;
                if (created.hasValue()) handles.push_back(created.value());
            });
    }
    while (pending > 0) UA_Client_run_iterate(client->nativeHandle(), 50);
    receive(*client, count, kItems);  // warm-up: the initial values
    std::uint64_t const base = count;
    return receive(*client, count, base + kNotificationsPerRound);
}

bench::PairedRounds rounds;  // the raw delivery is the peer

void sdkVersusRaw(benchmark::State& state) {
    Server server;
    // One pair untimed first: the process's first rounds fault in the heap's and the pool's
    // fresh pages and meet a server that has not yet sampled 10,000 items, whichever side they
    // fall on.
    rawRound(server);
    sdkRound(server);
    for (auto _ : state)
        state.SetIterationTime(rounds.run([&] { return rawRound(server); }, [&] { return sdkRound(server); }));
    rounds.setCounters(state, kNotificationsPerRound, "raw_ns_per_notification", "sdk_ns_per_notification");
}

BENCHMARK(sdkVersusRaw)->Iterations(12)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rounds.printRatio("sdk/raw client CPU time per notification", 1.2);
    return 0;
}
