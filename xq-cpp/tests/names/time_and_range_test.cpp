// DateTime clocks, conversions and text; DateTimeStruct printing; NumericRange text.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>

#include <xq/types/date_time.hpp>
#include <xq/types/numeric_range.hpp>

namespace {

using namespace std::chrono_literals;

TEST(DateTimeClock, ConvertsToAndFromSystemClockTimePoints) {
    xq::DateTime const epoch{xq::DateTime::TimePoint{}};
    // Ticks are 100 ns units counted from 1601-01-01 UTC. The Unix epoch lies 134774 days later,
    // and 134774 times 864000000000 gives this number.
    EXPECT_EQ(epoch.ticks, 116444736000000000LL);
    EXPECT_EQ(epoch.toTimePoint(), xq::DateTime::TimePoint{});

    xq::DateTime const later{xq::DateTime::TimePoint{} + 1s};
    EXPECT_EQ((later - epoch).count(), 10000000);
    // Times before 1970 count down from the epoch value; they are neither clamped nor refused.
    EXPECT_EQ(xq::DateTime{xq::DateTime::TimePoint{} - 1s}.ticks, 116444736000000000LL - 10000000);
}

TEST(DateTimeClock, NowFollowsTheSystemClock) {
    // The system clock may be finer than 100 ns, so the reading is cut to ticks before it is
    // compared with a DateTime. The three readings must stay in this order for the bounds to hold.
    auto const before = std::chrono::time_point_cast<xq::DateTime::Ticks>(std::chrono::system_clock::now());
    xq::DateTime const now = xq::DateTime::now();
    auto const after = std::chrono::time_point_cast<xq::DateTime::Ticks>(std::chrono::system_clock::now());
    EXPECT_LE(before, now.toTimePoint());
    // One tick of slack allows for the rounding of the later reading.
    EXPECT_LE(now.toTimePoint(), after + xq::DateTime::Ticks{1});
}

TEST(DateTimeClock, MonotonicClockNeverGoesBack) {
    xq::DateTime const first = xq::DateTime::nowMonotonic();
    xq::DateTime const second = xq::DateTime::nowMonotonic();
    // Two quick readings may fall into the same tick, so a difference of 0 is allowed.
    EXPECT_GE((second - first).count(), 0);
}

std::int64_t ticksOf(char const* text) { return xq::DateTime{xq::StringView{text}}.ticks; }

TEST(DateTimeText, ParsesIso8601Forms) {
    constexpr std::int64_t epoch = 116444736000000000LL;
    constexpr std::int64_t second = 10000000;
    constexpr std::int64_t day = 86400 * second;
    struct Case {
        char const* text;
        std::int64_t ticks;
    };
    // An offset is subtracted to reach UTC: 01:00 at +01:00 is the epoch, while 00:00 at -0130
    // lies 90 minutes after it. The 11017 days to 2000-03-01 are 10957 for the thirty years, 31
    // for January and 29 for February, so a parser that denied 2000 its leap day would be one day
    // short.
    Case const cases[] = {
        {"1601-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00Z", epoch},
        {"1970-01-01T00:00:00", epoch},  // no zone: UTC
        {"1970-01-01", epoch},
        {"1970-01-02T00:00:01Z", epoch + day + second},
        {"1970-01-01T00:00:00.5Z", epoch + second / 2},
        {"1970-01-01T00:00:00,25Z", epoch + second / 4},
        {"1970-01-01T00:00:00.1234567Z", epoch + 1234567},
        {"1970-01-01T00:00:00.123456789Z", epoch + 1234567},  // beyond 100 ns is dropped
        {"1970-01-01T01:00:00+01:00", epoch},
        {"1970-01-01T00:00:00-0130", epoch + 90 * 60 * second},
        {"1970-01-01T02:00:00+02", epoch},
        {"1970-01-01t00:00:00z", epoch},
        {"2000-03-01T00:00:00Z", epoch + 11017 * day},       // after a leap day of a 400-year
        {"2024-03-05T07:08:09.010Z", 133540960890100000LL},  //
        {"1600-12-31T00:00:00Z", -day},                      // before the origin
        {"9999-12-31T23:59:59Z", 2650467743990000000LL},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ticksOf(c.text), c.ticks) << c.text;
    }
}

// 146097 days are one full 400-year Gregorian cycle, so the loop meets each kind of century year.
// The extra 123456789 ticks per step, about 12.3 seconds, also vary the time of day and the
// fraction.
TEST(DateTimeText, AgreesWithTheStackOverManyDates) {
    // Every 37th day across four centuries, through the stack's own broken-down conversion.
    for (std::int64_t t = 0; t < 146097LL * 864000000000LL; t += 37LL * 864000000000LL + 123456789) {
        UA_DateTimeStruct const parts = UA_DateTime_toStruct(t);
        char text[64];
        // Three groups of three digits form a nine-digit fraction. Ticks are 100 ns, so the last
        // two digits are 0 and the parser loses nothing by dropping them.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%03d%03dZ", parts.year, parts.month,
                      parts.day, parts.hour, parts.min, parts.sec, parts.milliSec, parts.microSec, parts.nanoSec);
        // ASSERT stops at the first mismatch; one calendar error could otherwise report thousands
        // of dates.
        ASSERT_EQ(ticksOf(text), t) << text;
    }
}

TEST(DateTimeText, RejectsTextThatIsNoDateTime) {
    // Fields have fixed widths and are checked against the calendar, so 2023-02-29 fails because
    // 2023 is no leap year. Second 60 is refused, and a time needs its seconds. The row with a
    // blank between date and time resembles the form DateTimeStruct prints, so that output does
    // not read back as a DateTime.
    char const* const invalid[] = {
        "",
        "now",
        "2024",
        "2024-03",
        "24-03-05",
        "2024-3-5",
        "2024-13-01",
        "2024-00-10",
        "2023-02-29",
        "2024-04-31",
        "2024-03-05T",
        "2024-03-05T07:08",
        "2024-03-05T24:00:00",
        "2024-03-05T07:60:00",
        "2024-03-05T07:08:60",
        "2024-03-05T07:08:09.",
        "2024-03-05T07:08:09ZZ",
        "2024-03-05T07:08:09+1",
        "2024-03-05T07:08:09+24:00",
        "2024-03-05 07:08:09",
        "2024-03-05T07:08:09Z ",
        " 2024-03-05",
    };
    for (char const* text : invalid) {
        try {
            xq::DateTime const parsed{xq::StringView{text}};
            ADD_FAILURE() << "accepted " << text << " as " << parsed.ticks;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Failed to parse DateTime") << text;
        }
    }
}

TEST(DateTimeStructText, PrintsMillisecondsButNotFinerParts) {
    xq::DateTimeStruct time;
    time.year = 2024;
    time.month = 3;
    time.day = 5;
    time.hour = 7;
    time.min = 8;
    time.sec = 9;
    time.milliSec = 10;
    // The finer parts are set to 999 to tell cutting from rounding: rounded, the result would end
    // in .011.
    time.microSec = 999;
    time.nanoSec = 999;
    std::ostringstream out;
    out << time;
    EXPECT_EQ(out.str(), "2024-03-05 07:08:09.010");
}

TEST(NumericRangeText, ParsesDimensions) {
    xq::NumericRange const range{xq::StringView{"1:3,0,7:9"}};
    // ASSERT is needed here, since the lines below index the array and would read past its end if
    // fewer dimensions were parsed.
    ASSERT_EQ(range.dimensionsSize, 3u);
    EXPECT_EQ(range.dimensions[0].min, 1u);
    EXPECT_EQ(range.dimensions[0].max, 3u);
    // A single index becomes a range whose two bounds are equal.
    EXPECT_EQ(range.dimensions[1].min, 0u);
    EXPECT_EQ(range.dimensions[1].max, 0u);
    EXPECT_EQ(range.dimensions[2].min, 7u);
    EXPECT_EQ(range.dimensions[2].max, 9u);
}

TEST(NumericRangeText, RejectsTextThatIsNoRange) {
    // With a colon the upper bound must be greater than the lower, so "1:1" is refused although a
    // plain "1" names the same element. A comma needs a dimension on both sides.
    for (char const* text : {"", "a", "3:1", "1:1", "1:2,x", "1,", ",1", "1:"}) {
        try {
            xq::NumericRange const range{xq::StringView{text}};
            ADD_FAILURE() << "accepted " << text;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Failed to parse NumericRange") << text;
        }
    }
}

TEST(NumericRangeValue, EmptyRangesCopyWithoutAllocating) {
    xq::NumericRange const empty;
    xq::NumericRange const copy{empty};
    EXPECT_EQ(copy.dimensionsSize, 0u);
    EXPECT_EQ(copy.dimensions, nullptr);
    xq::NumericRange target{xq::StringView{"1:2"}};
    target = empty;  // releases the old dimensions
    // The pointer must be null too, not just the size 0, or the target would keep pointing at the
    // dimensions it released.
    EXPECT_EQ(target.dimensions, nullptr);
}

}  // namespace
