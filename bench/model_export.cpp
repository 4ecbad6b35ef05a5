// Export of a generated namespace (variables in folders of 100) from the stack's server over
// loopback: crawl plus NodeSet2 writing, at 10k, 50k and 100k nodes. Prints nodes per second,
// the time per size and the peak memory per node beyond the document. There is no peer
// workbench that exports a live server to measure against; the goal is 10,000 nodes/s and
// under 1 KiB per node.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <xq/client/client.hpp>

#include "glib_client_pump.hpp"
#include "model-export/crawl_services.hpp"
#include "model-export/crawler.hpp"
#include "support/stack_server.hpp"

namespace {

using namespace xq::torvan::model_export;

void addGenerated(UA_Server* server, std::size_t count) {
    UA_UInt16 const ns = UA_Server_addNamespace(server, "urn:xq:bench:Generated");
    UA_ObjectAttributes oa = UA_ObjectAttributes_default;
    UA_VariableAttributes va = UA_VariableAttributes_default;
    va.accessLevel = UA_ACCESSLEVELMASK_READ;
    std::size_t const folders = (count + 99) / 100;
    for (std::size_t f = 0; f < folders; ++f) {
        std::string const name = "Folder" + std::to_string(f);
        UA_NodeId const folder = UA_NODEID_NUMERIC(ns, static_cast<UA_UInt32>(10000000 + f));
        UA_Server_addObjectNode(server, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                UA_QUALIFIEDNAME(ns, const_cast<char*>(name.c_str())),
                                UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), oa, nullptr, nullptr);
        for (std::size_t i = f * 100; i < count && i < (f + 1) * 100; ++i) {
            std::string const v = "Value" + std::to_string(i);
            UA_Double x = static_cast<double>(i);
            UA_Variant_setScalar(&va.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
            va.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
            UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(ns, static_cast<UA_UInt32>(i + 1)), folder,
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                      UA_QUALIFIEDNAME(ns, const_cast<char*>(v.c_str())),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), va, nullptr, nullptr);
        }
    }
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKiB(std::string const& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Starts a new resident high-water mark, so that each size measures its own peak rather than
// the largest one of the process so far (the server of the size before, freed pages that the
// process still holds); false where the kernel does not offer it.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void exportNamespace(benchmark::State& state) {
    auto const count = static_cast<std::size_t>(state.range(0));
    bench::StackServer server("export-server", {}, [count](UA_Server* s) { addGenerated(s, count); });
    xq::test::GlibClientPump pump;
    xq::ClientConfig config;
    config.useGtkEventLoop(65536);
    xq::Client client(server.url().c_str(), std::move(config));
    if (pump.wait(client.connectAsync()).hasError()) {
        state.SkipWithError("connect failed");
        return;
    }
    xq::test::iterateGlibUntil([] { return false; }, 200, pump.context());
    std::size_t nodes = 0;
    std::size_t documentBytes = 0;
    double seconds = 0;
    double crawlSeconds = 0;
    bool const ownPeak = resetPeak() && statusKiB("VmHWM") >= 0;
    long const baseline = ownPeak ? statusKiB("VmRSS") : maxRssKiB();
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        std::optional<xq::Result<InformationModel, xq::Error>> outcome;
        InformationModelExportOptions options;
        options.includeInstances = true;
        options.includeInstanceValues = true;
        auto cancel =
            crawlInformationModel(makeClientCrawlServices(client, {}), options,
                                  [&](xq::Result<InformationModel, xq::Error> r) { outcome.emplace(std::move(r)); });
        xq::test::iterateGlibUntil([&] { return outcome.has_value(); }, 600000, pump.context());
        if (!outcome || outcome->hasError()) {
            state.SkipWithError("crawl failed");
            return;
        }
        crawlSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto const documents = outcome->value().toNodeSets(xq::DateTime::now());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        nodes = outcome->value().nodes.size();
        documentBytes = 0;
        for (auto const& d : documents) documentBytes += d.xml.size();
        state.SetIterationTime(seconds);
    }
    long const peak = ownPeak ? statusKiB("VmHWM") : maxRssKiB();
    double const perNode = nodes == 0
                               ? 0
                               : (static_cast<double>(peak - baseline) * 1024.0 - static_cast<double>(documentBytes)) /
                                     static_cast<double>(nodes);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["nodes/s"] = static_cast<double>(nodes) / seconds;
    state.counters["bytes/node"] = perNode;
    std::printf("export of %zu generated nodes: %zu nodes in %.2f s (crawl %.2f s, writing %.2f s) = %.0f nodes/s "
                "(goal >= 10000); peak memory beyond the %.1f MiB document: %.0f bytes per node (goal < 1024)\n",
                count, nodes, seconds, crawlSeconds, seconds - crawlSeconds, static_cast<double>(nodes) / seconds,
                static_cast<double>(documentBytes) / (1024.0 * 1024.0), perNode);
}

}  // namespace

BENCHMARK(exportNamespace)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
