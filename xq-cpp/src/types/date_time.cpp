#include <xq/types/date_time.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace xq {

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
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text_[pos_++] - '0');
        }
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
// nothing when the date does not exist (2023-02-29).
std::optional<std::int64_t> midnightTicks(int year, int month, int day) noexcept {
    std::chrono::year_month_day const date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    std::int64_t const daysSinceUnixEpoch = std::chrono::sys_days{date}.time_since_epoch().count();
    return daysSinceUnixEpoch * ticksPerDay + DateTime::unixEpochTicks;
}

std::optional<std::int64_t> parseIso8601(std::string_view text) noexcept {
    IsoReader in{text};
    auto const year = in.digits(4);
    if (!year || !in.take('-')) {
        return std::nullopt;
    }
    auto const month = in.digits(2);
    if (!month || !in.take('-')) {
        return std::nullopt;
    }
    auto const day = in.digits(2);
    auto const midnight = day ? midnightTicks(*year, *month, *day) : std::nullopt;
    if (!midnight) {
        return std::nullopt;
    }
    std::int64_t ticks = *midnight;
    if (in.done()) {
        return ticks;
    }
    if (!in.takeEither('T', 't')) {
        return std::nullopt;
    }
    auto const hour = in.digits(2);
    if (!hour || *hour > 23 || !in.take(':')) {
        return std::nullopt;
    }
    auto const minute = in.digits(2);
    if (!minute || *minute > 59 || !in.take(':')) {
        return std::nullopt;
    }
    auto const second = in.digits(2);
    if (!second || *second > 59) {
        return std::nullopt;
    }
    ticks += ((*hour * 60LL + *minute) * 60LL + *second) * ticksPerSecond;
    if (in.take('.') || in.take(',')) {
        auto const fraction = in.fraction();
        if (!fraction) {
            return std::nullopt;
        }
        ticks += *fraction;
    }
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
    auto const sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return DateTime{sinceEpoch.count() / 100 + unixEpochTicks};
}

DateTime DateTime::nowMonotonic() noexcept {
    return DateTime{UA_DateTime_nowMonotonic()};
}

std::ostream& operator<<(std::ostream& out, DateTimeStruct const& time) {
    char buffer[64];
    int const written = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year,
                                      time.month, time.day, time.hour, time.min, time.sec, time.milliSec);
    if (written > 0) {
        out.write(buffer, written < static_cast<int>(sizeof buffer) ? written : static_cast<int>(sizeof buffer) - 1);
    }
    return out;
}

}  // namespace xq
