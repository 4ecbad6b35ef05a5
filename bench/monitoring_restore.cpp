// Wall time until 1,000 monitored items are back, as a saved workspace restores them after a
// connection: the monitoring service takes the page's CreateMonitoredItems operations (200 per
// bridge message, all sent at once) and answers every one; the peer is the least a client can
// do, the SDK's CreateMonitoredItems of all 1,000 items in one request. Same in-process server
// (127.0.0.1, free port; it states no MaxMonitoredItemsPerCall, so the service sends its own
// batches of 500), same run, alternating order, fresh clients per round. The goal: every item
// back within 3 s; the last lines print the slowest round against it and the ratio to the peer
// (what the service adds: the operations' JSON, one answer per item).
#include "support/glib_loop.hpp"
#include "support/median.hpp"
#include "support/paired_rounds.hpp"

#include "monitoring/monitoring_service.hpp"

#include <xq/client/client.hpp>
#include <xq/subscriptions/client_subscriptions.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kItems = 1000;
constexpr std::size_t kItemsPerMessage = 200;
constexpr double kIntervalMs = 100.0;

class Server : public bench::CounterServer {
public:
    Server() : bench::CounterServer(kIntervalMs) {}
};

using Loop = bench::GlibLoop;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

xq::ReadValueId counterValue() {
    xq::ReadValueId id;
    id.nodeId = xq::NodeId(1, 1);
    id.attributeId = UA_ATTRIBUTEID_VALUE;
    return id;
}

double sdkRound(Server const& server) {
    Loop loop;
    auto client = bench::connectOnLoop(server.url(), loop);
    std::shared_ptr<xq::Subscription> subscription;
    client->createSubscriptionAsync({kIntervalMs, 10000, 10, 0, 0}, true, {})
        .then([&](xq::Result<std::shared_ptr<xq::Subscription>, xq::Error> created) {
            subscription = created.hasValue() ? created.value() : nullptr;
            if (!subscription) throw std::runtime_error("subscription failed");
        });
    loop.iterateUntil([&] { return subscription != nullptr; });
    xq::DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = kIntervalMs;
    auto const start = std::chrono::steady_clock::now();
    std::vector<xq::DataChangeMonitoredItem::Creation> creations(kItems);
    for (auto& creation : creations) {
        creation.itemToMonitor = counterValue();
        creation.parameters = parameters;
        creation.notificationCallback = [](std::shared_ptr<xq::DataChangeMonitoredItem> const&,
                                           xq::DataValue const&) {};
    }
    std::size_t created = 0;
    bool done = false;
    std::vector<std::shared_ptr<xq::DataChangeMonitoredItem>> handles;
    client->monitorAsync(std::move(creations), xq::TimestampsToReturn::Both, subscription)
        .then([&](auto outcome) {
            done = true;
            if (!outcome.hasValue()) return;
            for (auto& item : outcome.value()) {
                if (item.hasValue()) {
                    ++created;
                    handles.push_back(item.value());
                }
            }
        });
    loop.iterateUntil([&] { return done; });
    double const seconds = secondsSince(start);
    if (created != kItems) throw std::runtime_error("the SDK round created " + std::to_string(created) + " items");
    handles.clear();
    bench::disconnectOnLoop(*client, loop);
    return seconds;
}

double serviceRound(Server const& server, std::vector<double>& times) {
    Loop loop;
    auto client = bench::connectOnLoop(server.url(), loop);
    xq::torvan::ConnectionPhase state = xq::torvan::ConnectionPhase::Connected;
    auto generation = std::make_shared<int>(0);
    xq::torvan::ConnectionServices connection{&client, &state, &generation};
    xq::torvan::OperationRuntime runtime(loop.post());
    std::size_t answered = 0;
    std::size_t good = 0;
    xq::torvan::MonitoringService service(connection, runtime, loop.post(), [](std::string) {},
                                          std::make_shared<xq::torvan::NullLogSink>(), {});
    auto run = [&](Json operation) {
        auto request = xq::torvan::OperationRequest::decode(std::move(operation));
        service.execute(runtime.add([&](xq::torvan::OperationResult result) {
            ++answered;
            if (result.statusCode == 0) ++good;
        }),
                        request);
    };
    run({{"operation", "CreateSubscription"},
         {"subscription", 1},
         {"requestedPublishingInterval", kIntervalMs},
         {"requestedLifetimeCount", 10000},
         {"requestedMaxKeepAliveCount", 10},
         {"maxNotificationsPerPublish", 0},
         {"publishingEnabled", true},
         {"priority", 0}});
    loop.iterateUntil([&] { return answered == 1; });
    answered = good = 0;
    auto const start = std::chrono::steady_clock::now();
    // One bridge message per chunk, each handled on a loop turn of its own as the page's are.
    auto post = loop.post();
    for (std::size_t first = 0; first < kItems; first += kItemsPerMessage) {
        post([&, first] {
            for (std::size_t i = first; i < std::min(kItems, first + kItemsPerMessage); ++i) {
                run({{"operation", "CreateMonitoredItems"},
                     {"subscription", 1},
                     {"monitoredItem", 100 + i},
                     {"timestampsToReturn", 2},
                     {"monitoringMode", 2},
                     {"itemToMonitor", {{"nodeId", "ns=1;i=1"}, {"attributeId", 13}}},
                     {"requestedParameters",
                      {{"samplingInterval", kIntervalMs}, {"queueSize", 1}, {"discardOldest", true}}}});
            }
        });
    }
    loop.iterateUntil([&] { return answered == kItems; });
    double const seconds = secondsSince(start);
    if (good != kItems) throw std::runtime_error("the service round created " + std::to_string(good) + " items");
    times.push_back(seconds);
    runtime.shutdown();
    bench::disconnectOnLoop(*client, loop);
    return seconds;
}

bench::PairedRounds rounds;
std::vector<double> serviceTimes;

void serviceVersusSdk(benchmark::State& state) {
    Server server;
    for (auto _ : state)
        state.SetIterationTime(
            rounds.run([&] { return sdkRound(server); }, [&] { return serviceRound(server, serviceTimes); }));
}

BENCHMARK(serviceVersusSdk)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!serviceTimes.empty()) {
        std::printf("ratio service/SDK time until 1000 items are back: %.2f (median of %zu rounds %.2f)\n",
                    rounds.ratio(), rounds.count(), rounds.medianRatio());
        double const slowest = *std::max_element(serviceTimes.begin(), serviceTimes.end());
        std::printf("bound 1000 items back: slowest %.3f s, median %.3f s (goal <= 3 s)\n", slowest,
                    bench::median(serviceTimes));
    }
    return 0;
}
