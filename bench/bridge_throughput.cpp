// One second of a busy page's bridge traffic through the bridge core against the same JSON
// handled with nlohmann-json alone, same process, same data. A second holds 10,000 data-change
// notifications (a NotificationBatch of DataChanged → bridgeMessage → one envelope text, as
// deliverToPage sends it) and the page's own messages of that second (100 channel envelopes on
// "xqNative", each an operations batch of 10 Read requests, through the script-message intake
// and the envelope routing, each element read for its handle and re-parsed strictly, as the
// native bridge does before decoding a request). The baseline builds the same envelope as one
// nlohmann document and dumps it, and parses the same page messages with nlohmann (envelope,
// inner message, handles). Both start from the same batch and texts; the outputs are checked
// to be the same bytes. The goal is a bridge/nlohmann time ratio of at most 2; the last line
// prints it.
#include "support/median.hpp"

#include "bridge/bridge_envelopes.hpp"
#include "bridge/deliver_to_page.hpp"
#include "bridge/script_message_intake.hpp"
#include "session/decode_command.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNotificationsPerSecond = 10000;
constexpr std::size_t kPageMessagesPerSecond = 100;
constexpr std::size_t kOperationsPerMessage = 10;

// A data value as the monitoring service writes it for the page.
Json dataValue(std::size_t i) {
    return Json{{"value", {{"UaType", 6}, {"Value", static_cast<std::int64_t>(i * 7919 % 100000)}}},
                {"statusCode", 0},
                {"sourceTimestamp", "2026-12-18T02:35:43.123456Z"},
                {"serverTimestamp", "2026-12-18T02:35:43.124000Z"}};
}

xq::torvan::NotificationBatch dataChanges() {
    xq::torvan::NotificationBatch batch;
    batch.notifications.reserve(kNotificationsPerSecond);
    for (std::size_t i = 0; i < kNotificationsPerSecond; ++i)
        batch.notifications.emplace_back(xq::torvan::DataChanged{1000 + i, dataValue(i)});
    return batch;
}

std::vector<std::string> pageMessages() {
    std::vector<std::string> texts;
    std::uint64_t handle = 1;
    for (std::size_t m = 0; m < kPageMessagesPerSecond; ++m) {
        Json payload = Json::array();
        for (std::size_t i = 0; i < kOperationsPerMessage; ++i) {
            payload.push_back(
                {{"handle", handle++},
                 {"operation", "Read"},
                 {"maxAge", 0},
                 {"timestampsToReturn", 3},
                 {"nodeToRead", {{"nodeId", "ns=2;s=Boiler/Drum" + std::to_string(i)}, {"attributeId", 13}}}});
        }
        Json const message{{"kind", "operations"}, {"payload", payload}};
        texts.push_back(Json{{"channel", "xqNative"}, {"message", message.dump()}}.dump());
    }
    return texts;
}

// What the native bridge does with an operations envelope before the request is decoded.
class BridgeIntake final : public xq::torvan::ScriptChannelHandlers {
public:
    std::size_t operations = 0;

    void nativeMessage(std::string message) override {
        xq::torvan::routeBridgeRequest(
            message, [](xq::torvan::json::Value const&) {},
            [this](xq::torvan::json::Value const& payload) {
                for (xq::torvan::json::Value const& element : payload.elements()) {
                    auto const handle = xq::torvan::wholeNumber(element.field("handle"));
                    if (!handle) continue;
                    Json const request = Json::parse(element.raw());
                    benchmark::DoNotOptimize(request);
                    ++operations;
                }
            });
    }
    void windowMessage(std::string const&) override {}
    void diagnosticsMessage(std::string const&) override {}
    void workspaceMessage(std::string const&) override {}
    void graphRoutingMessage(std::string const&) override {}
};

std::string bridgeSecond(xq::torvan::NotificationBatch batch, std::vector<std::string> const& messages) {
    BridgeIntake intake;
    for (std::string const& text : messages) xq::torvan::handleScriptMessage(text, intake);
    if (intake.operations != kPageMessagesPerSecond * kOperationsPerMessage) std::abort();
    return xq::torvan::bridgeMessage(std::move(batch)).text;
}

std::string nlohmannSecond(xq::torvan::NotificationBatch const& batch, std::vector<std::string> const& messages) {
    std::size_t operations = 0;
    for (std::string const& text : messages) {
        Json const envelope = Json::parse(text);
        if (envelope["channel"] != "xqNative") continue;
        Json const message = Json::parse(envelope["message"].get_ref<std::string const&>());
        if (message["kind"] != "operations") continue;
        for (Json const& element : message["payload"]) {
            if (!element["handle"].is_number_unsigned()) continue;
            benchmark::DoNotOptimize(element);
            ++operations;
        }
    }
    if (operations != kPageMessagesPerSecond * kOperationsPerMessage) std::abort();
    Json items = Json::array();
    for (auto const& notification : batch.notifications) {
        auto const& change = std::get<xq::torvan::DataChanged>(notification);
        items.push_back({{"type", "dataChange"}, {"monitoredItem", change.monitoredItem}, {"value", change.value}});
    }
    return Json{{"kind", "notification"}, {"payload", std::move(items)}}.dump();
}

double bridgeSeconds = 0;
double nlohmannSeconds = 0;
std::vector<double> ratios;

// Each iteration runs one second's traffic both ways, in alternating order.
void bridgeVersusNlohmann(benchmark::State& state) {
    xq::torvan::NotificationBatch const batch = dataChanges();
    std::vector<std::string> const messages = pageMessages();
    if (bridgeSecond(batch, messages) != nlohmannSecond(batch, messages)) {
        std::fputs("the bridge's envelope differs from nlohmann's\n", stderr);
        std::abort();
    }
    bool bridgeFirst = true;
    for (auto _ : state) {
        double bridge = 0;
        double plain = 0;
        for (int pass = 0; pass < 2; ++pass) {
            if ((pass == 0) == bridgeFirst) {
                xq::torvan::NotificationBatch copy = batch;  // the session hands over its batch
                auto const start = Clock::now();
                std::string const text = bridgeSecond(std::move(copy), messages);
                bridge = std::chrono::duration<double>(Clock::now() - start).count();
                benchmark::DoNotOptimize(text.data());
            } else {
                auto const start = Clock::now();
                std::string const text = nlohmannSecond(batch, messages);
                plain = std::chrono::duration<double>(Clock::now() - start).count();
                benchmark::DoNotOptimize(text.data());
            }
        }
        bridgeFirst = !bridgeFirst;
        bridgeSeconds += bridge;
        nlohmannSeconds += plain;
        ratios.push_back(bridge / plain);
        state.SetIterationTime(bridge);
    }
    double const notifications = static_cast<double>(kNotificationsPerSecond) * static_cast<double>(state.iterations());
    state.counters["bridge_ns_per_notification"] = bridgeSeconds / notifications * 1e9;
    state.counters["nlohmann_ns_per_notification"] = nlohmannSeconds / notifications * 1e9;
    // The share of one second of wall time the bridge core takes at this rate.
    state.counters["bridge_cpu_share"] = bridgeSeconds / static_cast<double>(state.iterations());
}

BENCHMARK(bridgeVersusNlohmann)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (nlohmannSeconds > 0) {
        std::printf(
            "ratio bridge/nlohmann time per second of traffic: %.2f (median of %zu rounds %.2f; goal <= 2.00)\n",
            bridgeSeconds / nlohmannSeconds, ratios.size(), bench::median(ratios));
    }
    return 0;
}
