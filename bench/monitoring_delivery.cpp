// Client CPU time per data-change notification delivered to the page as UI batches against the
// SDK's raw delivery (a std::function per item that only counts), same in-process server
// (127.0.0.1, free port), same run. The UI path is the whole way to the bridge message: the
// monitoring service (value JSON per item, latest value per item, one batch per loop turn),
// the session's batch posted to the loop, and the serializer's one notification envelope sent
// as the page's delivery sends it.
// 10,000 items on one subscription (100 ms publishing and sampling) watch a variable the
// server changes every 100 ms. Both rounds run their client on a GLib main context, as the
// program does, and count the calling thread's CPU time while a fixed number of notifications
// arrives; each benchmark iteration measures one round of each, in alternating order, on fresh
// clients that close their sessions at the end (the server would otherwise go on sampling every
// earlier round's items, and later rounds would measure a busier machine). The goal is a
// UI/raw ratio of at most 1.5; the last line prints it.
#include "support/glib_loop.hpp"
#include "support/paired_rounds.hpp"

#include "bridge/deliver_to_page.hpp"
#include "monitoring/monitoring_service.hpp"
#include "session/notification_batch.hpp"

#include <xq/client/client.hpp>
#include <xq/subscriptions/client_subscriptions.hpp>
#include <xq/types/logger.hpp>

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kItems = 10000;
constexpr double kIntervalMs = 100.0;
constexpr std::uint64_t kNotificationsPerRound = 5 * kItems;

// The server changes its counter as often as the items sample it.
class Server : public bench::CounterServer {
public:
    Server() : bench::CounterServer(kIntervalMs) {}
};

using Loop = bench::GlibLoop;
using bench::threadCpuSeconds;

std::unique_ptr<xq::Client> connect(Server const& server, Loop& loop) {
    return bench::connectOnLoop(server.url(), loop);
}

// The data changes in a bridge message. Counting is the harness's work, not the delivery's:
// its CPU time is taken off the round's.
std::uint64_t countDataChanges(std::string_view message, double& harnessSeconds) {
    double const start = threadCpuSeconds();
    constexpr std::string_view kItem = R"({"type":"dataChange",)";
    std::uint64_t found = 0;
    for (std::size_t at = message.find(kItem); at != std::string_view::npos; at = message.find(kItem, at + 1)) ++found;
    harnessSeconds += threadCpuSeconds() - start;
    return found;
}

double measure(Loop& loop, std::uint64_t const& count) {
    loop.iterateUntil([&] { return count >= kItems; });  // warm-up: the initial values
    std::uint64_t const base = count;
    double const start = threadCpuSeconds();
    loop.iterateUntil([&] { return count >= base + kNotificationsPerRound; });
    return threadCpuSeconds() - start;
}

xq::ReadValueId counterValue() {
    xq::ReadValueId id;
    id.nodeId = xq::NodeId(1, 1);
    id.attributeId = UA_ATTRIBUTEID_VALUE;
    return id;
}

// The SDK alone: a handle per item, the notification reaches a std::function that counts.
double rawRound(Server const& server) {
    Loop loop;
    auto client = connect(server, loop);
    std::shared_ptr<xq::Subscription> subscription;
    client->createSubscriptionAsync({kIntervalMs, 10000, 10, 0, 0}, true, {})
        .then([&](xq::Result<std::shared_ptr<xq::Subscription>, xq::Error> created) {
            subscription = created.hasValue() ? created.value() : nullptr;
            if (!subscription) throw std::runtime_error("subscription failed");
        });
    loop.iterateUntil([&] { return subscription != nullptr; });
    std::uint64_t count = 0;
    xq::DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = kIntervalMs;
    std::vector<std::shared_ptr<xq::DataChangeMonitoredItem>> handles;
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
    loop.iterateUntil([&] { return pending == 0; });
    double const seconds = measure(loop, count);
    handles.clear();
    bench::disconnectOnLoop(*client, loop);
    return seconds;
}

// The monitoring service: items created through its operations, its batches taken as the
// session takes them (one batch posted to the loop) and turned into the bridge message there;
// notifications counted in the messages.
double uiRound(Server const& server) {
    Loop loop;
    auto client = connect(server, loop);
    xq::torvan::ConnectionPhase state = xq::torvan::ConnectionPhase::Connected;
    auto generation = std::make_shared<int>(0);
    xq::torvan::ConnectionServices connection{&client, &state, &generation};
    xq::torvan::OperationRuntime runtime(loop.post());
    std::uint64_t count = 0;
    double harnessSeconds = 0;
    std::size_t answered = 0;
    auto post = loop.post();
    auto deliver = xq::torvan::deliverToPage([&](xq::torvan::BridgeMessage const& message) {
        benchmark::DoNotOptimize(message.text.data());
        count += countDataChanges(message.text, harnessSeconds);
    });
    // As the session publishes: the service's items in one batch, delivered on a later turn
    // while the round lasts.
    auto anchor = std::make_shared<int>(0);
    auto publish = [&, alive = std::weak_ptr<int>(anchor)](std::string items) {
        xq::torvan::NotificationBatch batch;
        batch.notifications.emplace_back(xq::torvan::WrittenNotifications{std::move(items)});
        post([&deliver, alive, batch = std::move(batch)]() mutable {
            if (!alive.expired()) deliver(std::move(batch));
        });
    };
    {
        xq::torvan::MonitoringService service(connection, runtime, loop.post(), publish,
                                              std::make_shared<xq::torvan::NullLogSink>(), {});
        auto run = [&](Json operation) {
            auto request = xq::torvan::OperationRequest::decode(std::move(operation));
            service.execute(runtime.add([&](xq::torvan::OperationResult) { ++answered; }), request);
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
        for (std::size_t i = 0; i < kItems; ++i) {
            run({{"operation", "CreateMonitoredItems"},
                 {"subscription", 1},
                 {"monitoredItem", 100 + i},
                 {"timestampsToReturn", 2},
                 {"monitoringMode", 2},
                 {"itemToMonitor", {{"nodeId", "ns=1;i=1"}, {"attributeId", 13}}},
                 {"requestedParameters",
                  {{"samplingInterval", kIntervalMs}, {"queueSize", 1}, {"discardOldest", true}}}});
        }
        loop.iterateUntil([&] { return answered == kItems + 1; });
        double const harnessBefore = harnessSeconds;
        double const seconds = measure(loop, count) - (harnessSeconds - harnessBefore);
        runtime.shutdown();
        bench::disconnectOnLoop(*client, loop);
        return seconds;
    }
}

bench::PairedRounds rounds;  // the raw delivery is the peer

void uiVersusRaw(benchmark::State& state) {
    Server server;
    for (auto _ : state)
        state.SetIterationTime(rounds.run([&] { return rawRound(server); }, [&] { return uiRound(server); }));
    rounds.setCounters(state, kNotificationsPerRound, "raw_ns_per_notification", "ui_ns_per_notification");
}

BENCHMARK(uiVersusRaw)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rounds.printRatio("ui/raw client CPU time per notification", 1.5);
    return 0;
}
