// The address-space and value services against the SDK calls they are built on, same
// in-process server, same client, same run:
//   browse: one Browse of a node with 10,000 children through AddressSpaceService (the server
//           answers in one page, the service writes the result JSON) against xq::BrowseCursor
//           over the same references; goal: at most 1.3 times the cursor's time;
//   typed read: 1,000 ReadTypedValue operations at once through ValueService (metadata and
//           value read, typed JSON with schemas), each request decoded from its text as the
//           bridge decodes it (in the page's form, handle and attribute included), against
//           1,000 SDK value reads at once; goal: at most 1.5 times the SDK's time. For scale,
//           the request a typed read makes (DataType, ValueRank, ArrayDimensions,
//           AccessLevelEx and Value of the node in one Read) through the SDK alone.
// The last lines print the ratios of the summed times (the typed read's also as the median of
// the per-iteration ratios) and each way's allocations per read on
// the client's thread (the server's are not counted), from one untimed round each. The service results are taken as the
// bridge sends them: the text the service wrote, or its JSON value dumped.
#include "support/allocation_counter.hpp"
#include "support/median.hpp"
#include "support/stack_server.hpp"
#include "support/wide_object.hpp"

#include <xq/client/browse_cursor.hpp>

#include <benchmark/benchmark.h>
#include <open62541/server.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/schema_metadata.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "services/address_space_service.hpp"
#include "services/value_service.hpp"

namespace {

constexpr std::uint32_t kChildren = bench::kWideChildren;
constexpr std::uint32_t kWide = bench::kWideObject;
constexpr std::uint32_t kReads = 1000;

// The services on the client's own loop: posts are queued and drained between iterations.
struct Fixture {
    bench::StackServer server{"services-server", {}, bench::addWideObject};
    std::unique_ptr<xq::Client> client = std::make_unique<xq::Client>(server.url().c_str());
    xq::torvan::ConnectionPhase state = xq::torvan::ConnectionPhase::Connected;
    std::shared_ptr<int> generation = std::make_shared<int>(1);
    xq::torvan::ConnectionServices services{&client, &state, &generation};
    std::deque<std::function<void()>> tasks;
    std::function<void(std::function<void()>)> post = [this](std::function<void()> task) {
        tasks.push_back(std::move(task));
    };
    xq::torvan::OperationRuntime runtime{post};
    xq::torvan::datatype::SchemaMetadata metadata;
    xq::torvan::AddressSpaceService addressSpace{services, runtime, &metadata, post, nullptr};
    xq::torvan::ValueService values{services, runtime, metadata, post};

    Fixture() { client->connect(); }

    void drain() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // Runs the loop until `done`.
    void runUntil(std::function<bool()> const& done) {
        while (!done()) {
            drain();
            if (done()) break;
            client->runIterate(1);
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

double cursorSeconds = 0;
double serviceBrowseSeconds = 0;
double sdkReadSeconds = 0;
double typedReadSeconds = 0;
// typed/SDK per iteration: their median moves less than the sums' ratio when a loaded machine
// stalls one round.
std::vector<double> typedReadRatios;
double sdkTypedRequestSeconds = 0;
// Each way's allocations in one untimed round, when they can be counted.
std::optional<std::uint64_t> sdkReadAllocations;
std::optional<std::uint64_t> typedReadAllocations;
std::optional<std::uint64_t> sdkTypedRequestAllocations;

template <typename Work>
double timed(Work work) {
    auto const start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void cursorBrowse(benchmark::State& state) {
    xq::BrowseQuery query;
    query.nodeId = xq::NodeId(1, kWide);
    query.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASCOMPONENT);
    std::size_t count = 0;
    for (xq::ReferenceDescription const& reference : xq::facade::browse(*fixture().client, query, {})) {
        benchmark::DoNotOptimize(&reference);
        ++count;
    }
    if (count != kChildren) state.SkipWithError("references were lost");
}

// The text the bridge sends: the result as written by the service, or its value dumped.
std::string resultText(xq::torvan::OperationResult&& result) {
    return result.resultText.empty() ? result.result.dump() : std::move(result.resultText);
}

std::string serviceBrowse() {
    Fixture& f = fixture();
    std::optional<xq::torvan::OperationResult> answer;
    auto const id = f.runtime.add([&](xq::torvan::OperationResult result) { answer = std::move(result); });
    nlohmann::ordered_json request = {
        {"operation", "Browse"},
        {"view", nlohmann::ordered_json::object()},
        {"requestedMaxReferencesPerNode", 0},
        {"nodeToBrowse", {{"nodeId", "ns=1;i=900"}, {"referenceTypeId", "i=47"}, {"resultMask", 63}}}};
    f.addressSpace.execute(id, xq::torvan::OperationRequest::decode(std::move(request)));
    f.runUntil([&] { return answer.has_value(); });
    if (answer->statusCode != 0) return std::string();
    return resultText(std::move(*answer));
}

// Outside the timed part: the answer holds every reference (each one object that begins
// with its node id).
void checkBrowse(benchmark::State& state, std::string const& text) {
    std::size_t count = 0;
    for (auto at = text.find(R"({"nodeId":)"); at != std::string::npos; at = text.find(R"({"nodeId":)", at + 1))
        ++count;
    if (count != kChildren) state.SkipWithError("references were lost");
}

// The three ways stay out of line, so that a profiler can count each one alone
// (callgrind --toggle-collect on its name).
[[gnu::noinline]] void sdkReads(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < kReads; ++i)
        f.client->readDataValueAsync(xq::NodeId(1, bench::kFirstWideChild + i), xq::TimestampsToReturn::Both)
            .then([&done](xq::Result<xq::DataValue, xq::Error> read) {
                if (read.hasValue()) ++done;
            });
    f.runUntil([&] { return done == kReads; });
    if (done != kReads) state.SkipWithError("reads were lost");
}

// The request a typed read of a value of a standard type makes, through the SDK alone: the
// node's DataType, ValueRank, ArrayDimensions, AccessLevelEx and Value in one Read.
[[gnu::noinline]] void sdkTypedRequestReads(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < kReads; ++i) {
        xq::NodeId const node(1, bench::kFirstWideChild + i);
        std::uint32_t const attributes[] = {UA_ATTRIBUTEID_DATATYPE, UA_ATTRIBUTEID_VALUERANK,
                                            UA_ATTRIBUTEID_ARRAYDIMENSIONS, UA_ATTRIBUTEID_ACCESSLEVELEX,
                                            UA_ATTRIBUTEID_VALUE};
        std::vector<xq::ReadValueId> items(std::size(attributes));
        for (std::size_t n = 0; n < items.size(); ++n) {
            items[n].nodeId = node;
            items[n].attributeId = attributes[n];
        }
        f.client->readAsync(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Both)
            .then([&done](xq::Result<xq::array<xq::DataValue>, xq::Error> read) {
                if (read.hasValue()) ++done;
            });
    }
    f.runUntil([&] { return done == kReads; });
    if (done != kReads) state.SkipWithError("reads were lost");
}

// The requests as the bridge takes them: one element's text of the page's message each, as the
// page writes an editor's read (its handle first). Written once, outside the timed part: the
// page writes them, the program only reads them.
std::vector<std::string> const& typedReadRequests() {
    static std::vector<std::string> const texts = [] {
        std::vector<std::string> all;
        all.reserve(kReads);
        for (std::uint32_t i = 0; i < kReads; ++i)
            all.push_back(R"({"handle":)" + std::to_string(4096 + i) +
                          R"(,"operation":"ReadTypedValue","nodeId":"ns=1;i=)" +
                          std::to_string(bench::kFirstWideChild + i) + R"(","attributeId":13})");
        return all;
    }();
    return texts;
}

[[gnu::noinline]] void typedReads(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> const& requests = typedReadRequests();
    std::uint32_t good = 0, answered = 0;
    for (std::uint32_t i = 0; i < kReads; ++i) {
        auto const id = f.runtime.add([&](xq::torvan::OperationResult result) {
            ++answered;
            if (result.statusCode == 0) ++good;
            benchmark::DoNotOptimize(resultText(std::move(result)).size());
        });
        f.values.execute(id, xq::torvan::OperationRequest::decode(std::string_view(requests[i])));
    }
    f.runUntil([&] { return answered == kReads; });
    if (good != kReads) state.SkipWithError("typed reads failed");
}

// Both ways in every iteration, alternating which goes first.
void browseBothWays(benchmark::State& state) {
    (void)fixture();
    bool cursorFirst = true;
    for (auto _ : state) {
        std::string text;
        if (cursorFirst) {
            cursorSeconds += timed([&] { cursorBrowse(state); });
            serviceBrowseSeconds += timed([&] { text = serviceBrowse(); });
        } else {
            serviceBrowseSeconds += timed([&] { text = serviceBrowse(); });
            cursorSeconds += timed([&] { cursorBrowse(state); });
        }
        checkBrowse(state, text);
        cursorFirst = !cursorFirst;
    }
}

// The three ways in every iteration, each one first in turn.
void readBothWays(benchmark::State& state) {
    (void)fixture();
    (void)typedReadRequests();
    // Counted once each before the timed rounds (a counted round is slower), after a round of
    // each that warms what is made once.
    if (!typedReadAllocations) {
        sdkReads(state);
        typedReads(state);
        sdkTypedRequestReads(state);
        sdkReadAllocations = bench::countAllocations([&] { sdkReads(state); });
        typedReadAllocations = bench::countAllocations([&] { typedReads(state); });
        sdkTypedRequestAllocations = bench::countAllocations([&] { sdkTypedRequestReads(state); });
    }
    int first = 0;
    for (auto _ : state) {
        double sdk = 0, typed = 0;
        for (int n = 0; n < 3; ++n) {
            switch ((first + n) % 3) {
                case 0: sdk = timed([&] { sdkReads(state); }); break;
                case 1: typed = timed([&] { typedReads(state); }); break;
                default: sdkTypedRequestSeconds += timed([&] { sdkTypedRequestReads(state); }); break;
            }
        }
        sdkReadSeconds += sdk;
        typedReadSeconds += typed;
        typedReadRatios.push_back(typed / sdk);
        first = (first + 1) % 3;
    }
}

BENCHMARK(browseBothWays)->Unit(benchmark::kMillisecond);
BENCHMARK(readBothWays)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cursorSeconds > 0)
        std::printf("service browse/cursor time ratio: %.3f (goal: at most 1.3)\n",
                    serviceBrowseSeconds / cursorSeconds);
    if (sdkReadSeconds > 0)
        std::printf("typed read/SDK read time ratio: %.3f (median of %zu rounds %.3f; goal: at most 1.5)\n",
                    typedReadSeconds / sdkReadSeconds, typedReadRatios.size(), bench::median(typedReadRatios));
    if (sdkReadSeconds > 0 && sdkTypedRequestSeconds > 0)
        std::printf("SDK read of a typed read's five items/SDK read time ratio: %.3f, typed read/that: %.3f\n",
                    sdkTypedRequestSeconds / sdkReadSeconds, typedReadSeconds / sdkTypedRequestSeconds);
    if (sdkReadAllocations && typedReadAllocations && sdkTypedRequestAllocations) {
        auto const perRead = [](std::uint64_t made) { return static_cast<double>(made) / kReads; };
        std::printf("client-thread allocations per read: SDK read %.2f, its five items %.2f, typed read %.2f\n",
                    perRead(*sdkReadAllocations), perRead(*sdkTypedRequestAllocations),
                    perRead(*typedReadAllocations));
    }
    return 0;
}
