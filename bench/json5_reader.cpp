// The application's JSON reader against nlohmann::json on a settings-like document of about
// 4 MiB: build the document, then read every member of every profile by name, as the stores
// do. Prints the time ratio at the end (above 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using xq::torvan::json::Document;
using xq::torvan::json::quote;
using xq::torvan::json::Value;

// The lambda runs once, on the first call, and every later call returns the same string. Both
// readers therefore get identical bytes, and building the document stays out of the timed loops.
std::string const& settingsText() {
    static std::string const text = [] {
        std::string t = "{\n  \"schemaVersion\": 1,\n  \"connections\": [\n";
        // The size is tested before a whole entry is added, so the text ends slightly above 4 MiB
        // (4,194,304 bytes), never in the middle of an entry.
        for (int i = 0; t.size() < 4u * 1024 * 1024; ++i) {
            std::string const n = std::to_string(i);
            if (i) t += ",\n";
            // Zeros pad the index to 12 digits: index 42 gets ten zeros before it. The subtraction
            // needs an index of at most 12 digits, which the size limit guarantees. The quotation
            // marks and the two-byte letter in the name, like the tab in a tag, keep the strings
            // from being plain ASCII copies.
            t += "    {\"id\": " + quote("6f1c2d3e-0000-4000-8000-" + std::string(12 - n.size(), '0') + n) +
                 ", \"name\": " + quote("Line " + n + " \"PLC\" \xC3\xA9tage") +
                 ", \"endpointUrl\": " + quote("opc.tcp://plc-" + n + ".plant.local:4840/ua") +
                 ", \"securityMode\": \"SignAndEncrypt\", \"securityPolicy\": \"Basic256Sha256\"" +
                 ", \"port\": " + std::to_string(4840 + i % 100) + ", \"timeoutSeconds\": " + std::to_string(i % 60) +
                 ".25, \"autoConnect\": " + (i % 2 ? "true" : "false") + ", \"tags\": [\"line\", " +
                 quote("cell\t" + n) + ", \"north\"], \"window\": {\"x\": " + std::to_string(i % 1920) +
                 ", \"y\": 40, \"scale\": 1.5e0}}";
        }
        t += "\n  ]\n}\n";
        return t;
    }();
    return text;
}

// Shared by both walks, so that they look up the same members in the same order.
char const* const kStringKeys[] = {"id", "name", "endpointUrl", "securityMode", "securityPolicy"};

// Parses the text and folds every value read into one sum, which main compares with the other
// reader's. Strings add their length in bytes, numbers their integer part and booleans 0 or 1.
// Entry 42, for instance, adds 4882 for its port, 42 for its timeout of 42.25 and 0 for
// autoConnect. A member that can't be read as the expected type adds nothing.
std::size_t walkOurs(std::string const& text) {
    Document const doc(text);
    std::size_t sum = 0;
    unsigned long version = 0;
    doc.root().field("schemaVersion").unsignedInteger(version);
    sum += version;
    std::string s;
    for (Value const c : doc.root().field("connections").elements()) {
        for (char const* key : kStringKeys) {
            if (c.field(key).string(s)) sum += s.size();
        }
        unsigned long port = 0;
        double timeout = 0;
        bool autoConnect = false;
        if (c.field("port").unsignedInteger(port)) sum += port;
        if (c.field("timeoutSeconds").number(timeout)) sum += static_cast<std::size_t>(timeout);
        if (c.field("autoConnect").boolean(autoConnect)) sum += autoConnect;
        for (Value const tag : c.field("tags").elements()) {
            if (tag.string(s)) sum += s.size();
        }
        Value const window = c.field("window");
        unsigned long x = 0;
        double scale = 0;
        if (window.field("x").unsignedInteger(x)) sum += x;
        // Reusing x for the y member is harmless, because it is added only after a successful
        // read.
        if (window.field("y").unsignedInteger(x)) sum += x;
        if (window.field("scale").number(scale)) sum += static_cast<std::size_t>(scale);
    }
    return sum;
}

// Must mirror walkOurs member by member, or the sums differ and main refuses to run. The type
// tests before each read stand in for the success results there; only the two top-level members go
// through at(), which throws if they are missing.
std::size_t walkNlohmann(std::string const& text) {
    nlohmann::json const doc = nlohmann::json::parse(text);
    std::size_t sum = doc.at("schemaVersion").get<unsigned long>();
    for (auto const& c : doc.at("connections")) {
        for (char const* key : kStringKeys) {
            if (auto it = c.find(key); it != c.end() && it->is_string())
                sum += it->get_ref<std::string const&>().size();
        }
        // nlohmann::json stores a parsed non-negative integer as unsigned, so the ports and window
        // coordinates pass this test.
        if (auto it = c.find("port"); it != c.end() && it->is_number_unsigned()) sum += it->get<unsigned long>();
        if (auto it = c.find("timeoutSeconds"); it != c.end() && it->is_number()) {
            sum += static_cast<std::size_t>(it->get<double>());
        }
        if (auto it = c.find("autoConnect"); it != c.end() && it->is_boolean()) sum += it->get<bool>();
        if (auto it = c.find("tags"); it != c.end() && it->is_array()) {
            for (auto const& tag : *it) {
                if (tag.is_string()) sum += tag.get_ref<std::string const&>().size();
            }
        }
        if (auto it = c.find("window"); it != c.end() && it->is_object()) {
            auto const& w = *it;
            if (auto x = w.find("x"); x != w.end() && x->is_number_unsigned()) sum += x->get<unsigned long>();
            if (auto y = w.find("y"); y != w.end() && y->is_number_unsigned()) sum += y->get<unsigned long>();
            if (auto s = w.find("scale"); s != w.end() && s->is_number())
                sum += static_cast<std::size_t>(s->get<double>());
        }
    }
    return sum;
}

void BM_Json5Reader(benchmark::State& state) {
    std::string const& text = settingsText();
    // Each iteration covers parsing as well as walking, and DoNotOptimize keeps the otherwise
    // unused sum from being optimized away.
    for (auto _ : state) benchmark::DoNotOptimize(walkOurs(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Json5Reader)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    std::string const& text = settingsText();
    for (auto _ : state) benchmark::DoNotOptimize(walkNlohmann(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Runs before any timing, since a ratio means little if the readers see different data. Equal
    // sums show matching lengths and totals, not identical string contents.
    if (walkOurs(settingsText()) != walkNlohmann(settingsText())) {
        std::fprintf(stderr, "the two readers disagree on the document\n");
        return 1;
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // These keys must match the names of the registered functions.
    auto const ours = reporter.times.find("BM_Json5Reader");
    auto const peer = reporter.times.find("BM_NlohmannParse");
    // A benchmark filter can leave either time out; then no ratio is printed. With 30 ms for
    // nlohmann and 20 ms for ours the line shows 1.50.
    if (ours != reporter.times.end() && peer != reporter.times.end() && ours->second > 0) {
        std::printf("document %zu bytes; nlohmann / ours = %.2f (above 1: ours is faster)\n", settingsText().size(),
                    peer->second / ours->second);
    }
    return 0;
}
