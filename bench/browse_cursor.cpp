// Browsing a node with 10,000 children through xq::BrowseCursor against the raw loop of the
// stack's Browse and BrowseNext calls: same in-process server (127.0.0.1, free port), same
// client, same page size, same run. The goal is a cursor time of at most 1.1 times the raw
// time; the last line prints the ratio of the mean times.
#include "support/stack_server.hpp"
#include "support/wide_object.hpp"

#include <xq/client/browse_cursor.hpp>

#include <benchmark/benchmark.h>
#include <open62541/client.h>
#include <open62541/client_highlevel.h>
#include <open62541/server.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint32_t kChildren = bench::kWideChildren;
constexpr std::uint32_t kPageSize = 1000;
constexpr std::uint32_t kWide = bench::kWideObject;

struct Fixture {
    bench::StackServer server{"browse-server", {}, bench::addWideObject};
    xq::Client client{server.url().c_str()};
    Fixture() { client.connect(); }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

double rawSeconds = 0;
double cursorSeconds = 0;

std::size_t rawBrowse() {
    UA_Client* const client = fixture().client.nativeHandle();
    std::size_t count = 0;
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    request.requestedMaxReferencesPerNode = kPageSize;
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = UA_NODEID_NUMERIC(1, kWide);
    description.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    description.includeSubtypes = true;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    request.nodesToBrowse = &description;
    request.nodesToBrowseSize = 1;
    UA_BrowseResponse response = UA_Client_Service_browse(client, request);
    UA_ByteString point = UA_BYTESTRING_NULL;
    if (response.resultsSize == 1) {
        count += response.results[0].referencesSize;
        UA_ByteString_copy(&response.results[0].continuationPoint, &point);
    }
    UA_BrowseResponse_clear(&response);
    while (point.length > 0) {
        UA_BrowseNextRequest next;
        UA_BrowseNextRequest_init(&next);
        next.continuationPoints = &point;
        next.continuationPointsSize = 1;
        UA_BrowseNextResponse nextResponse = UA_Client_Service_browseNext(client, next);
        UA_ByteString_clear(&point);
        if (nextResponse.resultsSize == 1) {
            count += nextResponse.results[0].referencesSize;
            UA_ByteString_copy(&nextResponse.results[0].continuationPoint, &point);
        }
        UA_BrowseNextResponse_clear(&nextResponse);
    }
    return count;
}

std::size_t cursorBrowse() {
    xq::BrowseQuery query;
    query.nodeId = xq::NodeId(1, kWide);
    query.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASCOMPONENT);
    xq::BrowseOptions options;
    options.maxReferencesPerNode = kPageSize;
    std::size_t count = 0;
    for (xq::ReferenceDescription const& reference : xq::facade::browse(fixture().client, query, options)) {
        benchmark::DoNotOptimize(&reference);
        ++count;
    }
    return count;
}

template <typename Browse>
double timed(Browse browse, benchmark::State& state) {
    auto const start = std::chrono::steady_clock::now();
    if (browse() != kChildren) state.SkipWithError("references were lost");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both ways in every iteration, alternating which goes first, so drifting machine load hits
// both alike.
void browseBothWays(benchmark::State& state) {
    (void)fixture();  // server start-up and connect stay outside the timed browses
    bool rawFirst = true;
    for (auto _ : state) {
        if (rawFirst) {
            rawSeconds += timed(rawBrowse, state);
            cursorSeconds += timed(cursorBrowse, state);
        } else {
            cursorSeconds += timed(cursorBrowse, state);
            rawSeconds += timed(rawBrowse, state);
        }
        rawFirst = !rawFirst;
    }
}

BENCHMARK(browseBothWays)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rawSeconds > 0) {
        double const ratio = cursorSeconds / rawSeconds;
        std::printf("cursor/raw time ratio: %.3f (goal: at most 1.1)\n", ratio);
    }
    return 0;
}
