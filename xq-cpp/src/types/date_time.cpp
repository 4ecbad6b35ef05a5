/*
 * Turns ISO 8601 text into 100 ns ticks counted from 1601-01-01 UTC, reads the clocks in the same
 * unit and prints broken-down times. A text goes from the DateTime constructor to parseIso8601,
 * which reads date and time of day at fixed positions and leaves fraction and zone to an
 * IsoReader. midnightTicks checks the date and supplies the day's share of the sum. The helpers
 * signal bad text by an empty optional or -1, and only the constructor turns that into an
 * exception.
 */
#include <xq/types/date_time.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace xq {

// 1601 to 1970 is 134,774 days, which makes 116,444,736,000,000,000 ticks. The checks below stop
// the build when a field offset differs from that of the stack's structure.
static_assert(DateTime::unixEpochTicks == UA_DATETIME_UNIX_EPOCH);
static_assert(offsetof(DateTimeStruct, nanoSec) == offsetof(UA_DateTimeStruct, nanoSec));
static_assert(offsetof(DateTimeStruct, microSec) == offsetof(UA_DateTimeStruct, microSec));
static_assert(offsetof(DateTimeStruct, milliSec) == offsetof(UA_DateTimeStruct, milliSec));
static_assert(offsetof(DateTimeStruct, sec) == offsetof(UA_DateTimeStruct, sec));
static_assert(offsetof(DateTimeStruct, min) == offsetof(UA_DateTimeStruct, min));
static_assert(offsetof(DateTimeStruct, hour) == offsetof(UA_DateTimeStruct, hour));
static_assert(offsetof(DateTimeStruct, day) == offsetof(UA_DateTimeStruct, day));
static_assert(offsetof(DateTimeStruct, month) == offsetof(UA_DateTimeStruct, month));
static_assert(offsetof(DateTimeStruct, year) == offsetof(UA_DateTimeStruct, year));

namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t ticksPerDay = 86'400 * ticksPerSecond;

// Reads the ISO 8601 text left to right; every reader consumes what it accepts.
class IsoReader {
public:
    explicit IsoReader(std::string_view text) noexcept : text_(text) {}

    bool done() const noexcept { return pos_ == text_.size(); }

    // The position stays put on a mismatch, so a caller can try one character after another.
    bool take(char c) noexcept {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool takeEither(char upper, char lower) noexcept { return take(upper) || take(lower); }

    // Exactly `count` decimal digits.
    std::optional<int> digits(int count) noexcept {
        // pos_ never passes the end of the text, so the subtraction cannot wrap around.
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) {
            return std::nullopt;
        }
        int value = 0;
        for (char const* p = text_.data() + pos_; p != text_.data() + pos_ + count; ++p) {
            // Characters below '0' give a negative difference that becomes a huge unsigned value,
            // so the single comparison rejects both sides of the digit range.
            auto const digit = static_cast<unsigned>(*p - '0');
            if (digit > 9) {
                return std::nullopt;
            }
            value = value * 10 + static_cast<int>(digit);
        }
        pos_ += static_cast<std::size_t>(count);
        return value;
    }

    // One or more digits of a fraction of a second, as 100 ns ticks; digits past the
    // seventh are read and dropped.
    std::optional<std::int64_t> fraction() noexcept {
        std::int64_t ticks = 0;
        int count = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (count < 7) {
                ticks = ticks * 10 + (text_[pos_] - '0');
            }
            ++count;
            ++pos_;
        }
        if (count == 0) {
            return std::nullopt;
        }
        // Scales short fractions up to seven digits: ".5" is read as 5 and multiplied by ten six
        // times to 5,000,000 ticks. ".12345678" has 1,234,567 already and is cut, not rounded.
        for (int i = count; i < 7; ++i) {
            ticks *= 10;
        }
        return ticks;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Ticks from 1601-01-01 to midnight UTC of a date of the proleptic Gregorian calendar, or
// nothing when the date does not exist (2023-02-29). Plain arithmetic (H. Hinnant's
// days-from-civil) rather than std::chrono's calendar types: the value codecs parse a time
// stamp per value, and this is on their hot path.
std::optional<std::int64_t> midnightTicks(int year, int month, int day) noexcept {
    // February has 29 here; the leap test below removes that day in ordinary years. The month is
    // range-checked before it serves as an index.
    static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap)) {
        return std::nullopt;
    }
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    std::int64_t const y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years as well: January of year 0 has y = -1, and (-1 - 399) / 400
    // gives era -1, where plain division would give 0.
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t const yearOfEra = y - era * 400;
    std::int64_t const dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t const dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146,097 days, and 719,468 days lie between 0000-03-01 and
    // 1970-01-01. For 2024-03-01, era is 5, yearOfEra 24, dayOfYear 0 and dayOfEra 8,766, so the
    // result is 730,485 + 8,766 - 719,468 = 19,783.
    std::int64_t const daysSinceUnixEpoch = era * 146097 + dayOfEra - 719468;
    return daysSinceUnixEpoch * ticksPerDay + DateTime::unixEpochTicks;
}

// Exactly `count` decimal digits at p (the caller checked the length), or -1.
int fixedDigits(char const* p, int count) noexcept {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        auto const digit = static_cast<unsigned>(p[i] - '0');
        if (digit > 9) {
            // Cannot be mistaken for a value, as digits alone never give a negative number.
            return -1;
        }
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

std::optional<std::int64_t> parseIso8601(std::string_view text) noexcept {
    // The fixed-width part, "YYYY-MM-DD" and "Thh:mm:ss", by position: the value codecs read
    // one time stamp per value, so this is a hot path.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    int const year = fixedDigits(text.data(), 4);
    int const month = fixedDigits(text.data() + 5, 2);
    int const day = fixedDigits(text.data() + 8, 2);
    auto const midnight = year < 0 || month < 0 || day < 0 ? std::nullopt : midnightTicks(year, month, day);
    if (!midnight) {
        return std::nullopt;
    }
    std::int64_t ticks = *midnight;
    // A date alone means midnight UTC.
    if (text.size() == 10) {
        return ticks;
    }
    if ((text[10] != 'T' && text[10] != 't') || text.size() < 19 || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    int const hour = fixedDigits(text.data() + 11, 2);
    int const minute = fixedDigits(text.data() + 14, 2);
    int const second = fixedDigits(text.data() + 17, 2);
    // Neither 24:00:00 nor a leap second written as 60 is accepted.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    // 01:02:03 is 3,723 seconds, or 37,230,000,000 ticks.
    ticks += ((hour * 60LL + minute) * 60LL + second) * ticksPerSecond;
    IsoReader in{text.substr(19)};
    if (in.take('.') || in.take(',')) {
        auto const fraction = in.fraction();
        if (!fraction) {
            return std::nullopt;
        }
        ticks += *fraction;
    }
    // Text without a zone is taken as UTC. After a Z nothing may follow, which the second done()
    // checks.
    if (in.done() || in.takeEither('Z', 'z')) {
        return in.done() ? std::optional{ticks} : std::nullopt;
    }
    // A local time with its offset from UTC: UTC is the local time minus the offset.
    int sign = 0;
    if (in.take('+')) {
        sign = 1;
    } else if (in.take('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    auto const offsetHours = in.digits(2);
    if (!offsetHours || *offsetHours > 23) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    if (!in.done()) {
        // The colon is optional, so "+02", "+0200" and "+02:00" mean the same; "+02:" fails for
        // want of minutes.
        in.take(':');
        auto const minutes = in.digits(2);
        if (!minutes || *minutes > 59) {
            return std::nullopt;
        }
        offsetMinutes = *minutes;
    }
    if (!in.done()) {
        return std::nullopt;
    }
    // 12:00:00+02:00 loses 7,200 seconds and becomes 10:00 UTC; with a minus sign the offset is
    // added.
    ticks -= sign * (*offsetHours * 60LL + offsetMinutes) * 60LL * ticksPerSecond;
    return ticks;
}

}  // namespace

DateTime::DateTime(StringView text) {
    auto const parsed = parseIso8601(text.view());
    if (!parsed) {
        throw std::runtime_error("Failed to parse DateTime");
    }
    ticks = *parsed;
}

DateTime DateTime::now() noexcept {
    auto const sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Whole ticks of 100 ns since 1970, moved to the 1601 origin.
    return DateTime{sinceEpoch.count() / 100 + unixEpochTicks};
}

// Not a calendar time: only differences between two such values are meaningful.
DateTime DateTime::nowMonotonic() noexcept { return DateTime{UA_DateTime_nowMonotonic()}; }

std::ostream& operator<<(std::ostream& out, DateTimeStruct const& time) {
    char buffer[64];
    int const written = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year,
                                      time.month, time.day, time.hour, time.min, time.sec, time.milliSec);
    if (written > 0) {
        // snprintf returns the length that it wanted to write, so for a cut text only the 63
        // characters before the terminator are written.
        out.write(buffer, written < static_cast<int>(sizeof buffer) ? written : static_cast<int>(sizeof buffer) - 1);
    }
    return out;
}

}  // namespace xq
