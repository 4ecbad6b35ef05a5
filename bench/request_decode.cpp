// Operation decoding against plain parsing: a batch of 1,000 mixed operation requests (Browse,
// Read, WriteTypedValue, CreateMonitoredItems), as the web application sends them, decoded and
// validated into request records, against nlohmann::json::parse of the same texts. Prints
// operations per second for both and the validation-overhead ratio (our time / parse time;
// 1.0 would mean validation and decoding cost nothing beyond parsing). Then the request of a
// 16 MiB ByteString's paste (22 MB of Base64 beside the current value's JSON, whose quotes are
// escaped) decoded from its text as the bridge does, against parsing that text alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "requests/operation_request.hpp"
#include "support/ratio_reporter.hpp"

namespace {

constexpr int batchSize = 1000;

std::vector<std::string> const& batch() {
    static std::vector<std::string> const texts = [] {
        std::vector<std::string> out;
        out.reserve(batchSize);
        for (int i = 0; i < batchSize; ++i) {
            auto const n = std::to_string(i);
            auto const node = "\"ns=2;s=Line" + std::to_string(i % 17) + ".Tank" + n + ".Level\"";
            switch (i % 4) {
                case 0:
                    out.push_back(
                        R"({"handle":)" + n +
                        R"(,"operation":"Browse","collectAll":false,"pageSize":200,"offset":0,"view":{},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":)" +
                        node +
                        R"(,"browseDirection":0,"referenceTypeId":"i=33","includeSubtypes":true,"nodeClassMask":0,"resultMask":63}})");
                    break;
                case 1:
                    out.push_back(R"({"handle":)" + n +
                                  R"(,"operation":"Read","maxAge":0,"timestampsToReturn":2,"nodeToRead":{"nodeId":)" +
                                  node + R"(,"attributeId":13,"indexRange":""}})");
                    break;
                case 2:
                    out.push_back(R"({"handle":)" + n + R"(,"operation":"WriteTypedValue","nodeId":)" + node +
                                  R"(,"attributeId":13,"dataTypeId":"ns=0;i=11","valueJson":")" +
                                  std::to_string(i * 0.25) + R"("})");
                    break;
                default:
                    out.push_back(
                        R"({"handle":)" + n +
                        R"(,"operation":"CreateMonitoredItems","subscription":1,"timestampsToReturn":2,"monitoredItem":)" +
                        n + R"(,"itemToMonitor":{"nodeId":)" + node +
                        R"(,"attributeId":13},"monitoringMode":2,"requestedParameters":{"samplingInterval":250,"queueSize":1,"discardOldest":true,"filter":{"trigger":1,"deadbandType":0,"deadbandValue":0}}})");
                    break;
            }
        }
        return out;
    }();
    return texts;
}

void BM_DecodeAndValidate(benchmark::State& state) {
    auto const& texts = batch();
    for (auto _ : state) {
        for (auto const& text : texts) {
            auto request = xq::torvan::OperationRequest::decode(nlohmann::ordered_json::parse(text));
            benchmark::DoNotOptimize(request);
        }
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}
BENCHMARK(BM_DecodeAndValidate)->Unit(benchmark::kMicrosecond);

void BM_PlainParse(benchmark::State& state) {
    auto const& texts = batch();
    for (auto _ : state) {
        for (auto const& text : texts) {
            auto json = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(json);
        }
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMicrosecond);

// A paste's request as the page sends it: a Base64 text as long as a 16 MiB ByteString's, and
// the current value's JSON as a string (escapes in it).
std::string const& pasteRequest() {
    static std::string const text = [] {
        std::string base64;
        base64.reserve(22'369'624);
        while (base64.size() < 22'369'620) base64 += "QUJDRA==QUJD";
        return R"({"handle":7,"operation":"ConvertValueEncoding","direction":"decode","encoding":"binary","format":"raw","value":")" +
               base64 + R"(","dataTypeId":"i=15","currentValueJson":"{\"UaType\":15,\"Value\":\"\"}"})";
    }();
    return text;
}

void BM_PasteFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto request = xq::torvan::OperationRequest::decode(std::string_view(pasteRequest()));
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_PasteFromText)->Unit(benchmark::kMillisecond);

void BM_PasteParse(benchmark::State& state) {
    for (auto _ : state) {
        auto json = nlohmann::json::parse(pasteRequest());
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_PasteParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto const ours = reporter.times.find("BM_DecodeAndValidate");
    auto const peer = reporter.times.find("BM_PlainParse");
    if (ours != reporter.times.end() && peer != reporter.times.end() && ours->second > 0 && peer->second > 0) {
        // Times are microseconds per batch of batchSize operations.
        std::printf("decode+validate: %.0f operations/s; plain parse: %.0f operations/s\n",
                    batchSize * 1e6 / ours->second, batchSize * 1e6 / peer->second);
        std::printf("validation overhead: %.2fx the time of plain nlohmann::json::parse\n",
                    ours->second / peer->second);
    }
    auto const paste = reporter.times.find("BM_PasteFromText");
    auto const pasteParse = reporter.times.find("BM_PasteParse");
    if (paste != reporter.times.end() && pasteParse != reporter.times.end() && paste->second > 0 &&
        pasteParse->second > 0) {
        std::printf("a 16 MiB paste's request decoded from its text: %.2fx the time of parsing it alone\n",
                    paste->second / pasteParse->second);
    }
    return 0;
}
