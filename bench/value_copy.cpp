// Copying, moving and clearing the SDK's value wrappers against the stack's own generic
// functions on the same values, in the same run. The wrappers should cost at most 10% more;
// the last lines print each ratio (SDK time / stack time, medians of five repetitions).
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
xq::NodeId const& sample() { static xq::NodeId const v = sampleNodeId(); return v; }
template <>
xq::Variant const& sample() { static xq::Variant const v = sampleVariant(); return v; }
template <>
xq::DataValue const& sample() { static xq::DataValue const v = sampleDataValue(); return v; }
template <>
xq::ExtensionObject const& sample() { static xq::ExtensionObject const v = sampleExtensionObject(); return v; }

template <typename T>
UA_DataType const* typeOf() { return xq::UATypeInfo<T>::uaType; }

constexpr std::size_t batch = 256;

// Copy and release: the wrapper's copy constructor and destructor against UA_copy + UA_clear.
template <typename T>
void copySdk(benchmark::State& state) {
    T const& source = sample<T>();
    for (auto _ : state) {
        T copy(source);
        benchmark::DoNotOptimize(&copy);
    }
}

template <typename T>
void copyRaw(benchmark::State& state) {
    T const& source = sample<T>();
    alignas(T) unsigned char copy[sizeof(T)];
    for (auto _ : state) {
        (void)UA_copy(&source, copy, typeOf<T>());
        benchmark::DoNotOptimize(copy);
        UA_clear(copy, typeOf<T>());
    }
}

// Moving a value to and fro: the wrapper's move constructor and assignment against the bitwise
// take-and-init that code over the stack writes.
template <typename T>
void moveSdk(benchmark::State& state) {
    T a(sample<T>());
    for (auto _ : state) {
        T b(std::move(a));
        benchmark::DoNotOptimize(&b);
        a = std::move(b);
        benchmark::ClobberMemory();
    }
}

template <typename T>
void moveRaw(benchmark::State& state) {
    alignas(T) unsigned char a[sizeof(T)];
    alignas(T) unsigned char b[sizeof(T)];
    (void)UA_copy(&sample<T>(), a, typeOf<T>());
    for (auto _ : state) {
        std::memcpy(b, a, sizeof(T));
        UA_init(a, typeOf<T>());
        benchmark::DoNotOptimize(b);
        std::memcpy(a, b, sizeof(T));
        UA_init(b, typeOf<T>());
        benchmark::ClobberMemory();
    }
    UA_clear(a, typeOf<T>());
}

// Releasing a batch of prepared copies: the wrapper's destructor against UA_clear.
template <typename T>
void clearSdk(benchmark::State& state) {
    std::vector<T> values;
    values.reserve(batch);
    for (auto _ : state) {
        state.PauseTiming();
        values.assign(batch, sample<T>());
        state.ResumeTiming();
        values.clear();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

template <typename T>
void clearRaw(benchmark::State& state) {
    std::vector<T> values;
    values.reserve(batch);
    for (auto _ : state) {
        state.PauseTiming();
        values.assign(batch, sample<T>());
        state.ResumeTiming();
        for (T& value : values) {
            UA_clear(&value, typeOf<T>());
        }
        state.PauseTiming();
        values.clear(); // the cleared values are null: their destructors free nothing
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// The machine is shared while this runs: every pair is repeated and compared by its medians.
#define XQ_VALUE_BENCHMARK(function, name)                                                         \
    BENCHMARK(function)->Name(name)->Repetitions(5)->ReportAggregatesOnly(true);
#define XQ_VALUE_BENCHMARKS(T, name)                                                               \
    XQ_VALUE_BENCHMARK(copySdk<T>, name "/copy/sdk")                                               \
    XQ_VALUE_BENCHMARK(copyRaw<T>, name "/copy/stack")                                             \
    XQ_VALUE_BENCHMARK(moveSdk<T>, name "/move/sdk")                                               \
    XQ_VALUE_BENCHMARK(moveRaw<T>, name "/move/stack")                                             \
    XQ_VALUE_BENCHMARK(clearSdk<T>, name "/clear/sdk")                                             \
    XQ_VALUE_BENCHMARK(clearRaw<T>, name "/clear/stack")

XQ_VALUE_BENCHMARKS(xq::Variant, "Variant")
XQ_VALUE_BENCHMARKS(xq::DataValue, "DataValue")
XQ_VALUE_BENCHMARKS(xq::ExtensionObject, "ExtensionObject")
XQ_VALUE_BENCHMARKS(xq::NodeId, "NodeId")

// Reports as usual and remembers each run's time, to print the SDK/stack ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The median of the repetitions when there is one, else the single run.
        for (Run const& run : runs) {
            bool const median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool const single = run.run_type == Run::RT_Iteration && !times_.contains(run.run_name.function_name);
            if (median || single) {
                times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }

    void printRatios() const {
        std::printf("\nSDK / stack CPU time (target: at most 1.10)\n");
        for (auto const& [name, sdkTime] : times_) {
            std::string const suffix = "/sdk";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            std::string const base = name.substr(0, name.size() - suffix.size());
            auto const stack = times_.find(base + "/stack");
            if (stack != times_.end() && stack->second > 0) {
                std::printf("  %-24s %.3f\n", base.c_str(), sdkTime / stack->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
