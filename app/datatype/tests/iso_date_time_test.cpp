#include "datatype/iso_date_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace xq::torvan::datatype {
namespace {

constexpr std::int64_t kUnixEpoch = 116444736000000000LL;
constexpr std::int64_t kSecond = 10'000'000;

TEST(IsoDateTime, ReadsWhatTheEncodingsWriteAndOnlyThat) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        char const* text;
        bool ok;
        std::int64_t ticks;
    };
    Case const cases[] = {
        {"1970-01-01T00:00:00Z", true, kUnixEpoch},
        {"1970-01-01t00:00:01.5z", true, kUnixEpoch + kSecond * 3 / 2},
        {"1970-01-01T00:00:00,12345678Z", true, kUnixEpoch + 1234567},  // beyond 100 ns dropped
        {"1970-01-01T01:30:00+01:30", true, kUnixEpoch},
        {"1970-01-01T00:00:00-0100", true, kUnixEpoch + 3600 * kSecond},
        {"1970-01-01T23:59:60Z", true, kUnixEpoch + 86399 * kSecond},  // a leap second reads as :59
        {"0001-01-01T00:00:00Z", true, 0},
        {"1601-01-01T00:00:00Z", true, 0},
        {"9999-12-31T23:59:59Z", true, kMax},
        {"1970-01-01", false, 0},              // a date alone
        {"1970-01-01T00:00:00", false, 0},     // a local time
        {"1970-01-01T00:00:00+01", false, 0},  // an offset without minutes
        {"1970-01-01T00:00:00.Z", false, 0},
        {"1970-02-29T00:00:00Z", false, 0},
        {"1970-01-01T24:00:00Z", false, 0},
        {"1970-01-01T00:00:00Zx", false, 0},
        {"", false, 0},
    };
    for (Case const& c : cases) {
        std::int64_t ticks = -1;
        EXPECT_EQ(parseIsoDateTime(c.text, ticks), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ticks, c.ticks) << c.text;
        }
    }
    // What is written reads back.
    for (std::int64_t t : {kUnixEpoch + 1, kUnixEpoch + 1234567, std::int64_t{1}}) {
        std::string text;
        appendIsoDateTime(text, t);
        std::int64_t back = 0;
        ASSERT_TRUE(parseIsoDateTime(text, back)) << text;
        EXPECT_EQ(back, t) << text;
    }
}

}  // namespace
}  // namespace xq::torvan::datatype
