// The value codec's OPC UA JSON encoder and decoder against the stack's own JSON codec on
// 100,000 DataValues (scalars of several types, arrays, a structure, time stamps and status),
// encoding each value and decoding each text as the services do, and on one DataValue of a
// Double[1000000] as the value editor reads it. Each codec decodes the texts it wrote itself.
// Prints the time ratios at the end (above 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <open62541/types.h>

#include "datatype/ua_json_decoder.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using xq::torvan::datatype::UaJsonDecoder;
using xq::torvan::datatype::UaJsonEncoder;
using xq::torvan::datatype::UaJsonForm;

constexpr std::size_t kValues = 100'000;
UA_DataType const* const kDataValue = &UA_TYPES[UA_TYPES_DATAVALUE];

// The values, built once and never freed (the process ends after the run).
std::vector<UA_DataValue> const& values() {
    // The function-local static runs this lambda on the first call only, and later calls return
    // the same vector. The encoders, the cached texts and the check in main all index one fixed
    // data set, so text i belongs to value i.
    static std::vector<UA_DataValue> const all = [] {
        std::vector<UA_DataValue> v(kValues);
        for (std::size_t i = 0; i < kValues; ++i) {
            UA_DataValue& dv = v[i];
            UA_DataValue_init(&dv);
            dv.hasValue = true;
            dv.hasSourceTimestamp = true;
            // A step of 10,000,123 ticks of 100 ns is 1.0000123 s, so the fraction of a second
            // changes from value to value: i = 0 is the epoch itself, i = 1 is 00:00:01.0000123.
            dv.sourceTimestamp = UA_DATETIME_UNIX_EPOCH + static_cast<UA_DateTime>(i) * 10'000'123;
            // A multiple of 3 leaves 0 or 3 on division by 6, so the status goes to the Int32
            // scalars and the Double arrays below.
            if (i % 3 == 0) {
                dv.hasStatus = true;
                dv.status = UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
            }
            switch (i % 6) {
                case 0: {
                    // Runs from -50,000 at i = 0 to 49,996 at i = 99,996, so both signs occur.
                    UA_Int32 x = static_cast<UA_Int32>(i) - 50'000;
                    UA_Variant_setScalarCopy(&dv.value, &x, &UA_TYPES[UA_TYPES_INT32]);
                    break;
                }
                case 1: {
                    // Sevenths mostly have no short decimal form: i = 1 gives 0.142857..., while i
                    // = 7 gives exactly 1.
                    UA_Double x = static_cast<double>(i) / 7.0;
                    UA_Variant_setScalarCopy(&dv.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
                    break;
                }
                case 2: {
                    std::string const s = "Tank " + std::to_string(i) + " level \"ok\"";
                    // x only borrows the bytes of s, and the cast is there because UA_String has
                    // no const form. The copy on the next line must happen while s is alive. The
                    // quotation marks in the text make the encoders escape.
                    UA_String x{s.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()))};
                    UA_Variant_setScalarCopy(&dv.value, &x, &UA_TYPES[UA_TYPES_STRING]);
                    break;
                }
                case 3: {
                    UA_Double xs[8];
                    // Quarters are exact in binary; i = 3 gives 0.75, 1.0 and so on up to 2.5.
                    for (int k = 0; k < 8; ++k) xs[k] = static_cast<double>(i + static_cast<std::size_t>(k)) * 0.25;
                    UA_Variant_setArrayCopy(&dv.value, xs, 8, &UA_TYPES[UA_TYPES_DOUBLE]);
                    break;
                }
                case 4: {
                    // UA_Range is a structure and not a built-in type, so this case takes the
                    // codecs through a structure held in a Variant; i = 4 gives 4 to 104.5.
                    UA_Range r{static_cast<double>(i), static_cast<double>(i) + 100.5};
                    UA_Variant_setScalarCopy(&dv.value, &r, &UA_TYPES[UA_TYPES_RANGE]);
                    break;
                }
                default: {
                    UA_Boolean b = i % 2 == 0;
                    UA_Variant_setScalarCopy(&dv.value, &b, &UA_TYPES[UA_TYPES_BOOLEAN]);
                    break;
                }
            }
        }
        return v;
    }();
    return all;
}

std::vector<std::string> const& ourTexts() {
    // The first call also builds values(). It comes from the check in main, before any benchmark
    // runs, so BM_DecodeOurs does not time the encoding.
    static std::vector<std::string> const texts = [] {
        std::vector<std::string> t;
        UaJsonEncoder encoder(UaJsonForm::Complete);
        for (UA_DataValue const& dv : values()) t.push_back(encoder.encode(&dv, kDataValue));
        return t;
    }();
    return texts;
}

std::vector<UA_ByteString> const& stackTexts() {
    static std::vector<UA_ByteString> const texts = [] {
        std::vector<UA_ByteString> t(kValues);
        for (std::size_t i = 0; i < kValues; ++i) {
            UA_ByteString_init(&t[i]);
            // A null byte string makes the stack allocate the buffer, which the vector then keeps
            // for the whole run. Aborting on failure keeps an empty text out of the decoding
            // benchmark.
            if (UA_encodeJson(&values()[i], kDataValue, &t[i], nullptr) != UA_STATUSCODE_GOOD) std::abort();
        }
        return t;
    }();
    return texts;
}

void BM_EncodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        // One encoder serves all the values of an iteration, and making it is part of the measured
        // time.
        UaJsonEncoder encoder(UaJsonForm::Complete);
        std::size_t bytes = 0;
        for (UA_DataValue const& dv : values()) bytes += encoder.encode(&dv, kDataValue).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond);

void BM_EncodeStack(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (UA_DataValue const& dv : values()) {
            // Has to be null again for each value so that the stack allocates a buffer of the
            // right size; the clear below frees it. Both are timed, as is the string our encoder
            // returns.
            UA_ByteString out = UA_BYTESTRING_NULL;
            UA_encodeJson(&dv, kDataValue, &out, nullptr);
            bytes += out.length;
            UA_ByteString_clear(&out);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeStack)->Unit(benchmark::kMillisecond);

// One DataValue of a Double[1000000], never freed.
UA_DataValue const& largeDoubles() {
    static UA_DataValue const value = [] {
        std::vector<UA_Double> xs(1'000'000);
        // The added 0.1 keeps the numbers off exact binary quarters: 0.1, 0.35, 0.6 and so on.
        for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<double>(i) / 4.0 + 0.1;
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        dv.hasValue = true;
        UA_Variant_setArrayCopy(&dv.value, xs.data(), xs.size(), &UA_TYPES[UA_TYPES_DOUBLE]);
        // Returned as a plain struct copy, which hands on the pointer to the copied array;
        // clearing dv here would leave the static value dangling.
        return dv;
    }();
    return value;
}

void BM_EncodeLargeDoublesOurs(benchmark::State& state) {
    for (auto _ : state) {
        UaJsonEncoder encoder(UaJsonForm::Complete);
        benchmark::DoNotOptimize(encoder.encode(&largeDoubles(), kDataValue).size());
    }
}
// UseRealTime also appends "/real_time" to the reported name, and main needs that suffix to find
// the result.
BENCHMARK(BM_EncodeLargeDoublesOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeLargeDoublesStack(benchmark::State& state) {
    for (auto _ : state) {
        UA_ByteString out = UA_BYTESTRING_NULL;
        UA_encodeJson(&largeDoubles(), kDataValue, &out, nullptr);
        benchmark::DoNotOptimize(out.length);
        UA_ByteString_clear(&out);
    }
}
BENCHMARK(BM_EncodeLargeDoublesStack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOurs(benchmark::State& state) {
    UaJsonDecoder const decoder;
    for (auto _ : state) {
        std::size_t flags = 0;
        for (std::string const& text : ourTexts()) {
            UA_DataValue dv;
            // The decoder fills a value that starts out null. The clear at the end of the turn
            // frees the strings and arrays it allocated, so memory does not grow over the
            // iterations.
            UA_DataValue_init(&dv);
            decoder.decode(text, &dv, kDataValue);
            flags += dv.hasValue;
            UA_DataValue_clear(&dv);
        }
        benchmark::DoNotOptimize(flags);
    }
}
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond);

void BM_DecodeStack(benchmark::State& state) {
    for (auto _ : state) {
        // Summing hasValue gives the decoded values a use that the compiler cannot drop.
        std::size_t flags = 0;
        for (UA_ByteString const& text : stackTexts()) {
            UA_DataValue dv;
            UA_DataValue_init(&dv);
            UA_decodeJson(&text, &dv, kDataValue, nullptr);
            flags += dv.hasValue;
            UA_DataValue_clear(&dv);
        }
        benchmark::DoNotOptimize(flags);
    }
}
BENCHMARK(BM_DecodeStack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both codecs must read back what they wrote, or the comparison means nothing.
    for (std::size_t i = 0; i < kValues; i += 997) {
        // The stride 997 leaves 1 on division by 6, so successive checks (i = 0, 997, 1994, ...)
        // step through all six kinds of value; 101 values are checked.
        UA_DataValue a;
        UA_DataValue_init(&a);
        UaJsonDecoder().decode(ourTexts()[i], &a, kDataValue);
        // UA_order compares the whole DataValue, time stamp and status included. The result is
        // taken before the clear, which empties a.
        bool const same = UA_order(&a, &values()[i], kDataValue) == UA_ORDER_EQ;
        UA_DataValue_clear(&a);
        if (!same) {
            std::fprintf(stderr, "our codec does not round-trip value %zu: %s\n", i, ourTexts()[i].c_str());
            return 1;
        }
    }
    (void)stackTexts();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Peer time over our time: 120 ms against 50 ms gives 2.4. A benchmark left out by a filter
    // has no entry in times, and the ratio is then 0, as it is for a zero time of ours, which
    // avoids the division.
    auto const ratio = [&](char const* ours, char const* peer) {
        auto const o = reporter.times.find(ours);
        auto const p = reporter.times.find(peer);
        return o != reporter.times.end() && p != reporter.times.end() && o->second > 0 ? p->second / o->second : 0.0;
    };
    std::printf("%zu DataValues; stack / ours: encode %.2f, decode %.2f (above 1: ours is faster)\n", kValues,
                ratio("BM_EncodeOurs", "BM_EncodeStack"), ratio("BM_DecodeOurs", "BM_DecodeStack"));
    std::printf("one Double[1000000]; stack / ours: encode %.2f (above 1: ours is faster)\n",
                ratio("BM_EncodeLargeDoublesOurs/real_time", "BM_EncodeLargeDoublesStack/real_time"));
    return 0;
}
