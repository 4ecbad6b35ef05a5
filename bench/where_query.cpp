// WHERE query text against JSON: parsing and compiling a 50-element event filter condition
// (25 comparisons of every kind joined by AND and OR under a NOT) from its query text, against
// nlohmann::json parsing the OPC UA JSON of the same ContentFilter. Prints the ratio at the end
// (above 1 means the query is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "datatype/value_json.hpp"
#include "monitoring/where_language.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using xq::torvan::eventfilter::parseWhere;

// Compares two ways of reading the same condition from text. queryText builds the condition once,
// filterJson parses it and writes the resulting filter as JSON, and each benchmark fetches its
// text before its loop so that building it is not timed. main first checks the element count, then
// runs the benchmarks and divides their times.
std::string const& queryText() {
    static std::string const text = [] {
        char const* const comparisons[] = {
            "/Severity GREATERTHANOREQUAL %d",
            "/SourceName EQUALS \"Boiler %d\"",
            "/Message LIKE \"%%Alarm %d%%\"",
            "ns=2;i=%d/2:Tank/Level BETWEEN [10.5, 90.25]",
            "/2:Area INLIST [\"North\", \"South\", \"Line %d\"]",
        };
        std::string t = "NOT (";
        for (int i = 0; i < 25; ++i) {
            char clause[128];
            // i % 5 picks the kind of comparison and 100 + i fills in its number. Each %% comes
            // out as a single %, so i = 2 gives /Message LIKE "%Alarm 102%".
            std::snprintf(clause, sizeof clause, comparisons[i % 5], 100 + i);
            // OR precedes clauses 3, 6 and so on up to 24, and AND the others, which makes 8 ORs
            // and 16 ANDs. With the 25 comparisons and the NOT these are the 50 elements main
            // expects.
            if (i > 0) t += i % 3 == 0 ? " OR " : " AND ";
            t += "(" + std::string(clause) + ")";
        }
        return t + ")";
    }();
    return text;
}

std::string const& filterJson() {
    static std::string const json = [] {
        xq::ContentFilter const filter = parseWhere(queryText());
        return xq::torvan::datatype::encodeJsonText(&filter, &UA_TYPES[UA_TYPES_CONTENTFILTER]);
    }();
    return json;
}

void BM_WhereParseCompile(benchmark::State& state) {
    std::string const& text = queryText();
    for (auto _ : state) {
        xq::ContentFilter filter = parseWhere(text);
        benchmark::DoNotOptimize(filter.elements.size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WhereParseCompile)->Unit(benchmark::kMicrosecond);

void BM_NlohmannFilterJson(benchmark::State& state) {
    std::string const& json = filterJson();
    for (auto _ : state) {
        // This yields a generic JSON tree, not a ContentFilter, whereas the query side ends with
        // the finished filter.
        nlohmann::json parsed = nlohmann::json::parse(json);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_NlohmannFilterJson)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (parseWhere(queryText()).elements.size != 50) {
        std::fprintf(stderr, "the benchmark condition no longer has 50 elements\n");
        return 1;
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto const ours = reporter.times.find("BM_WhereParseCompile");
    auto const peer = reporter.times.find("BM_NlohmannFilterJson");
    // A benchmark filtered out on the command line leaves no time behind, and then no ratio is
    // printed.
    if (ours != reporter.times.end() && peer != reporter.times.end() && ours->second > 0) {
        std::printf("50 elements: query %zu bytes, JSON %zu bytes; nlohmann / ours = %.2f (above 1: ours is faster)\n",
                    queryText().size(), filterJson().size(), peer->second / ours->second);
    }
    return 0;
}
