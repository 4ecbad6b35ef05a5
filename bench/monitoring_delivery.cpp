// Client CPU time per data-change notification delivered to the page as UI batches against the
// SDK's raw delivery (a std::function per item that only counts), same in-process server
// (127.0.0.1, free port), same run. The UI path is the whole way to the bridge message: the
// monitoring service (value JSON per item, latest value per item, one batch per loop turn),
// the session's batch posted to the loop, and the serializer's one notification envelope.
// 10,000 items on one subscription (100 ms publishing and sampling) watch a variable the
// server changes every 100 ms. Both rounds run their client on a GLib main context, as the
// program does, and count the calling thread's CPU time while a fixed number of notifications
// arrives; each benchmark iteration measures one round of each, in alternating order, on fresh
// clients. The goal is a UI/raw ratio of at most 1.5; the last line prints it.
#include "support/median.hpp"
#include "support/stack_server.hpp"

#include "bridge/deliver_to_page.hpp"
#include "monitoring/monitoring_service.hpp"
#include "session/notification_batch.hpp"

#include <xq/client/client.hpp>
#include <xq/subscriptions/client_subscriptions.hpp>
#include <xq/types/logger.hpp>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <open62541/server.h>

#include <time.h>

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

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class Server {
public:
    std::string const& url() const { return server_.url(); }

private:
    static void addCounter(UA_Server* server, UA_Int32* counter) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        UA_Int32 initial = 0;
        UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, 1), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                  UA_QUALIFIEDNAME(1, const_cast<char*>("Counter")),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
        UA_Server_addRepeatedCallback(
            server,
            [](UA_Server* server, void* data) {
                auto* counter = static_cast<UA_Int32*>(data);
                ++*counter;
                UA_Variant value;
                UA_Variant_setScalar(&value, counter, &UA_TYPES[UA_TYPES_INT32]);
                UA_Server_writeValue(server, UA_NODEID_NUMERIC(1, 1), value);
            },
            counter, kIntervalMs, nullptr);
    }

    UA_Int32 counter_ = 0;
    bench::StackServer server_{"counter-server", {}, [this](UA_Server* server) { addCounter(server, &counter_); }};
};

// A GLib main context of its own, the thread default while the round runs.
class Loop {
public:
    Loop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~Loop() {
        while (g_main_context_iteration(context_, FALSE)) {}
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    Loop(Loop const&) = delete;
    Loop& operator=(Loop const&) = delete;

    void iterateUntil(std::function<bool()> const& done) {
        while (!done()) g_main_context_iteration(context_, TRUE);
    }

    std::function<void(std::function<void()>)> post() {
        GMainContext* context = context_;
        return [context](std::function<void()> task) {
            auto* held = new std::function<void()>(std::move(task));
            GSource* source = g_idle_source_new();
            g_source_set_callback(
                source,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
            g_source_attach(source, context);
            g_source_unref(source);
        };
    }

private:
    GMainContext* context_;
};

std::unique_ptr<xq::Client> connect(Server const& server, Loop& loop) {
    xq::ClientConfig config;
    config.useGtkEventLoop(65536);
    config.logging(xq::Logger());
    auto client = std::make_unique<xq::Client>(server.url().c_str(), std::move(config));
    bool done = false;
    bool connected = false;
    client->connectAsync().then([&](xq::Result<void, xq::Error> result) {
        done = true;
        connected = result.hasValue();
    });
    loop.iterateUntil([&] { return done; });
    if (!connected) throw std::runtime_error("connect failed");
    return client;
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
                           [&count](std::shared_ptr<xq::DataChangeMonitoredItem>, xq::DataValue const& value) {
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
    return measure(loop, count);
}

// The monitoring service: items created through its operations, its batches taken as the
// session takes them (one batch posted to the loop) and turned into the bridge message there;
// notifications counted in the messages.
double uiRound(Server const& server) {
    Loop loop;
    auto client = connect(server, loop);
    std::int32_t state = 3;
    auto generation = std::make_shared<int>(0);
    xq::torvan::ConnectionServices connection{&client, &state, &generation};
    xq::torvan::OperationRuntime runtime(loop.post());
    std::uint64_t count = 0;
    double harnessSeconds = 0;
    std::size_t answered = 0;
    auto post = loop.post();
    auto deliver = [&](xq::torvan::NotificationBatch batch) {
        std::string const message = xq::torvan::bridgeMessage(std::move(batch));
        benchmark::DoNotOptimize(message.data());
        count += countDataChanges(message, harnessSeconds);
    };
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
        return seconds;
    }
}

double rawSeconds = 0;
double uiSeconds = 0;
std::vector<double> ratios;

void uiVersusRaw(benchmark::State& state) {
    Server server;
    bool rawFirst = true;
    for (auto _ : state) {
        double raw = 0;
        double ui = 0;
        if (rawFirst) {
            raw = rawRound(server);
            ui = uiRound(server);
        } else {
            ui = uiRound(server);
            raw = rawRound(server);
        }
        rawFirst = !rawFirst;
        rawSeconds += raw;
        uiSeconds += ui;
        ratios.push_back(ui / raw);
        state.SetIterationTime(ui);
    }
    double const notifications = static_cast<double>(kNotificationsPerRound) * static_cast<double>(state.iterations());
    state.counters["raw_ns_per_notification"] = rawSeconds / notifications * 1e9;
    state.counters["ui_ns_per_notification"] = uiSeconds / notifications * 1e9;
}

BENCHMARK(uiVersusRaw)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rawSeconds > 0) {
        std::printf("ratio ui/raw client CPU time per notification: %.2f (median of %zu rounds %.2f; goal <= 1.50)\n",
                    uiSeconds / rawSeconds, ratios.size(), bench::median(ratios));
    }
    return 0;
}
