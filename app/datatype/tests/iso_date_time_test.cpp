#include "datatype/iso_date_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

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

// Texts are built from the last whole second written on the thread plus the fraction: each
// case must come out the same whichever second was written before it and on whichever thread.
TEST(IsoDateTime, WritesEveryDateWhateverWasWrittenBefore) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t ticks;
        char const* text;
    };
    std::vector<Case> const cases = {
        {std::numeric_limits<std::int64_t>::min(), "0001-01-01T00:00:00Z"},
        {-1, "0001-01-01T00:00:00Z"},
        {0, "0001-01-01T00:00:00Z"},
        {1, "1601-01-01T00:00:00.0000001Z"},
        {kSecond - 1, "1601-01-01T00:00:00.9999999Z"},
        {kSecond, "1601-01-01T00:00:01Z"},
        {94405824000001000, "1900-03-01T00:00:00.0001Z"},
        {kUnixEpoch - 1, "1969-12-31T23:59:59.9999999Z"},
        {kUnixEpoch, "1970-01-01T00:00:00Z"},
        {kUnixEpoch + kSecond / 2, "1970-01-01T00:00:00.5Z"},
        {kUnixEpoch + 1234560, "1970-01-01T00:00:00.123456Z"},
        {kUnixEpoch + 1000001, "1970-01-01T00:00:00.1000001Z"},
        {133536816000100000, "2024-02-29T12:00:00.01Z"},
        {133801631999900000, "2024-12-31T23:59:59.99Z"},
        {133801632000000000, "2025-01-01T00:00:00Z"},
        {133801632000000010, "2025-01-01T00:00:00.000001Z"},
        {2650467743989999999, "9999-12-31T23:59:58.9999999Z"},
        {2650467743990000000, "9999-12-31T23:59:59Z"},  // the largest date written, fraction or not
        {2650467743995000000, "9999-12-31T23:59:59Z"},
        {kMax, "9999-12-31T23:59:59Z"},
    };
    auto const writeAll = [&](bool backwards, std::vector<std::string>& failures) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case const& c = cases[backwards ? cases.size() - 1 - i : i];
            std::string text = "x";  // appended to, never replaced
            appendIsoDateTime(text, c.ticks);
            if (text != std::string("x") + c.text) failures.push_back(text);
        }
    };
    for (bool backwards : {false, true, false}) {
        std::vector<std::string> failures;
        writeAll(backwards, failures);
        EXPECT_TRUE(failures.empty()) << failures.front();
    }
    // A notification writes its source and server time stamps in turn, equal or not, and the
    // values of one sampling run repeat them: each case with its neighbours, repeated and
    // interleaved, written into exactly the room the encoders give it.
    {
        std::vector<std::string> failures;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            std::size_t const sequence[] = {i, i, (i + 1) % cases.size(), i, (i + 2) % cases.size(),
                                            (i + 1) % cases.size(), i, (i + 1) % cases.size()};
            for (std::size_t at : sequence) {
                char room[kIsoDateTimeMaxLength + 1];
                room[kIsoDateTimeMaxLength] = '#';
                std::string const text(room, writeIsoDateTime(room, cases[at].ticks));
                if (text != cases[at].text || room[kIsoDateTimeMaxLength] != '#') failures.push_back(text);
            }
        }
        EXPECT_TRUE(failures.empty()) << failures.front();
    }
    // Threads that write different seconds at once each see their own.
    std::vector<std::string> failures[2];
    std::thread other([&] {
        for (int round = 0; round < 200; ++round) writeAll(round % 2 == 0, failures[1]);
    });
    for (int round = 0; round < 200; ++round) writeAll(round % 2 != 0, failures[0]);
    other.join();
    for (auto const& f : failures) EXPECT_TRUE(f.empty()) << f.front();
}

}  // namespace
}  // namespace xq::torvan::datatype
