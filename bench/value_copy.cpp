// Copying, moving and clearing the SDK's value wrappers against the stack's own generic
// functions on the same values, in the same run. The wrappers should cost at most 10% more.
//
// Each benchmark is one pair: every iteration runs a round of the SDK form and a round of the
// stack form back to back, in alternating order, each timed on the thread's CPU clock, so that
// a loaded machine or a heap that drifts over the run hits both alike. The last lines print
// for each pair the median of the per-round ratios (SDK time / stack time).
#include "support/median.hpp"
#include "thread_cpu_clock.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/read_value_id.hpp>
#include <xq/types/variant.hpp>

namespace {

// One sample value of each kind, built once; the stack's view and the SDK's are the same bytes.
xq::NodeId sampleNodeId() { return xq::NodeId{xq::StringView{"ns=2;s=Distillery.Still1.Temperature"}}; }

xq::Variant sampleVariant() {
    std::vector<double> samples(16, 78.3);
    return xq::Variant{std::span<double const>{samples}};
}

xq::DataValue sampleDataValue() {
    xq::DataValue value;
    value.value = xq::Variant{xq::String{"Still 1 is heating"}};
    value.sourceTimestamp = xq::DateTime::now();
    value.hasValue = true;
    value.hasSourceTimestamp = true;
    return value;
}

xq::ExtensionObject sampleExtensionObject() {
    xq::ReadValueId item{.nodeId = sampleNodeId(), .attributeId = UA_ATTRIBUTEID_VALUE};
    return xq::ExtensionObject{&item, xq::UATypeInfo<xq::ReadValueId>::uaType};
}

template <typename T>
T const& sample();
template <>
xq::NodeId const& sample() {
    static xq::NodeId const v = sampleNodeId();
    return v;
}
template <>
xq::Variant const& sample() {
    static xq::Variant const v = sampleVariant();
    return v;
}
template <>
xq::DataValue const& sample() {
    static xq::DataValue const v = sampleDataValue();
    return v;
}
template <>
xq::ExtensionObject const& sample() {
    static xq::ExtensionObject const v = sampleExtensionObject();
    return v;
}

template <typename T>
UA_DataType const* typeOf() {
    return xq::UATypeInfo<T>::uaType;
}

// Operations per round, and the batch a clear round releases at a time.
constexpr std::size_t kOperations = 8192;
constexpr std::size_t kBatch = 256;

using xq::test::threadCpuSeconds;

// Copy and release: the wrapper's copy constructor and destructor against UA_copy + UA_clear.
template <typename T>
double copySdk() {
    T const& source = sample<T>();
    double const start = threadCpuSeconds();
    for (std::size_t i = 0; i < kOperations; ++i) {
        T copy(source);
        benchmark::DoNotOptimize(&copy);
    }
    return threadCpuSeconds() - start;
}

template <typename T>
double copyRaw() {
    T const& source = sample<T>();
    alignas(T) unsigned char copy[sizeof(T)];
    double const start = threadCpuSeconds();
    for (std::size_t i = 0; i < kOperations; ++i) {
        (void)UA_copy(&source, copy, typeOf<T>());
        benchmark::DoNotOptimize(copy);
        UA_clear(copy, typeOf<T>());
    }
    return threadCpuSeconds() - start;
}

// Moving a value to and fro: the wrapper's move constructor and assignment against the bitwise
// take-and-init that code over the stack writes.
template <typename T>
double moveSdk() {
    T a(sample<T>());
    double const start = threadCpuSeconds();
    for (std::size_t i = 0; i < kOperations; ++i) {
        T b(std::move(a));
        benchmark::DoNotOptimize(&b);
        a = std::move(b);
        benchmark::ClobberMemory();
    }
    return threadCpuSeconds() - start;
}

template <typename T>
double moveRaw() {
    alignas(T) unsigned char a[sizeof(T)];
    alignas(T) unsigned char b[sizeof(T)];
    (void)UA_copy(&sample<T>(), a, typeOf<T>());
    double const start = threadCpuSeconds();
    for (std::size_t i = 0; i < kOperations; ++i) {
        std::memcpy(b, a, sizeof(T));
        UA_init(a, typeOf<T>());
        benchmark::DoNotOptimize(b);
        std::memcpy(a, b, sizeof(T));
        UA_init(b, typeOf<T>());
        benchmark::ClobberMemory();
    }
    double const elapsed = threadCpuSeconds() - start;
    UA_clear(a, typeOf<T>());
    return elapsed;
}

// Releasing batches of prepared copies: the wrapper's destructor against UA_clear. Only the
// release is timed.
template <typename T>
double clearSdk() {
    std::vector<T> values;
    values.reserve(kBatch);
    double elapsed = 0;
    for (std::size_t done = 0; done < kOperations; done += kBatch) {
        values.assign(kBatch, sample<T>());
        double const start = threadCpuSeconds();
        values.clear();
        elapsed += threadCpuSeconds() - start;
    }
    return elapsed;
}

template <typename T>
double clearRaw() {
    std::vector<T> values;
    values.reserve(kBatch);
    double elapsed = 0;
    for (std::size_t done = 0; done < kOperations; done += kBatch) {
        values.assign(kBatch, sample<T>());
        double const start = threadCpuSeconds();
        for (T& value : values) UA_clear(&value, typeOf<T>());
        elapsed += threadCpuSeconds() - start;
        values.clear();  // the cleared values are null: their destructors free nothing
    }
    return elapsed;
}

template <double (*Sdk)(), double (*Raw)()>
void pair(benchmark::State& state) {
    // One unmeasured round each, so that both start with a warm heap and warm caches.
    (void)Sdk();
    (void)Raw();
    std::vector<double> ratios;
    double sdkSeconds = 0;
    double rawSeconds = 0;
    bool rawFirst = true;
    for (auto _ : state) {
        double sdk = 0;
        double raw = 0;
        if (rawFirst) {
            raw = Raw();
            sdk = Sdk();
        } else {
            sdk = Sdk();
            raw = Raw();
        }
        rawFirst = !rawFirst;
        sdkSeconds += sdk;
        rawSeconds += raw;
        if (raw > 0) ratios.push_back(sdk / raw);
        state.SetIterationTime(sdk);
    }
    double const operations = static_cast<double>(kOperations) * static_cast<double>(state.iterations());
    state.counters["sdk_ns"] = sdkSeconds / operations * 1e9;
    state.counters["stack_ns"] = rawSeconds / operations * 1e9;
    state.counters["ratio"] = bench::median(ratios);
}

// Reports as usual and keeps each pair's median ratio, printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            auto const ratio = run.counters.find("ratio");
            if (ratio != run.counters.end()) ratios[run.run_name.function_name] = ratio->second.value;
        }
    }
    std::map<std::string, double> ratios;
};

#define XQ_VALUE_PAIR(T, name, operation)                                                                              \
    BENCHMARK(pair<operation##Sdk<T>, operation##Raw<T>>)                                                              \
        ->Name(name "/" #operation)                                                                                    \
        ->Iterations(41)                                                                                               \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMicrosecond);
#define XQ_VALUE_PAIRS(T, name)                                                                                        \
    XQ_VALUE_PAIR(T, name, copy)                                                                                       \
    XQ_VALUE_PAIR(T, name, move)                                                                                       \
    XQ_VALUE_PAIR(T, name, clear)

XQ_VALUE_PAIRS(xq::Variant, "Variant")
XQ_VALUE_PAIRS(xq::DataValue, "DataValue")
XQ_VALUE_PAIRS(xq::ExtensionObject, "ExtensionObject")
XQ_VALUE_PAIRS(xq::NodeId, "NodeId")

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nSDK / stack CPU time, median of alternating rounds (goal: at most 1.10)\n");
    for (auto const& [name, ratio] : reporter.ratios) std::printf("  %-24s %.3f\n", name.c_str(), ratio);
    return 0;
}
