#include "datatype/iso_date_time.hpp"

#include <charconv>
#include <limits>

namespace xq::torvan::datatype {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Days from 0000-03-01 based civil calendar: 1601-01-01 and 1970-01-01 as day numbers since
// the Unix epoch.
constexpr std::int64_t kDays1601 = -134'774;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    auto const yoe = static_cast<unsigned>(y - era * 400);
    unsigned const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
    auto const doe = static_cast<unsigned>(z - era * 146097);
    unsigned const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned const mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

static_assert(daysFromCivil(1601, 1, 1) == kDays1601);

// Ticks (since 1601) of 9999-12-31T23:59:59Z, the largest date the encoding writes.
constexpr std::int64_t kMaxTicks = (daysFromCivil(9999, 12, 31) - kDays1601) * kTicksPerDay + 86'399 * kTicksPerSecond;

void appendDigits(std::string& out, unsigned value, int width) {
    char buf[8];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
}

bool readDigits(std::string_view text, std::size_t& pos, int width, unsigned& value) {
    if (pos + static_cast<std::size_t>(width) > text.size()) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        char const c = text[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += static_cast<std::size_t>(width);
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

void appendIsoDateTime(std::string& out, std::int64_t ticks) {
    if (ticks <= 0) {
        out += "0001-01-01T00:00:00Z";
        return;
    }
    if (ticks >= kMaxTicks) {
        out += "9999-12-31T23:59:59Z";
        return;
    }
    std::int64_t const days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days + kDays1601, year, month, day);
    auto const seconds = static_cast<unsigned>(rest / kTicksPerSecond);
    auto fraction = static_cast<unsigned>(rest % kTicksPerSecond);
    appendDigits(out, static_cast<unsigned>(year), 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += 'T';
    appendDigits(out, seconds / 3600, 2);
    out += ':';
    appendDigits(out, seconds / 60 % 60, 2);
    out += ':';
    appendDigits(out, seconds % 60, 2);
    if (fraction != 0) {
        int width = 7;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        out += '.';
        appendDigits(out, fraction, width);
    }
    out += 'Z';
}

bool parseIsoDateTime(std::string_view text, std::int64_t& ticks) {
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, day))
        return false;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return false;
    ++pos;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return false;
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
    if (second == 60) second = 59;  // a leap second reads as the second before it

    std::int64_t fraction = 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int digits = 0;
        std::size_t const first = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 7) {
                fraction = fraction * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        if (pos == first) return false;
        for (; digits < 7; ++digits) fraction *= 10;
    }
    std::int64_t offsetSeconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        bool const negative = text[pos] == '-';
        ++pos;
        unsigned oh = 0, om = 0;
        if (!readDigits(text, pos, 2, oh)) return false;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!readDigits(text, pos, 2, om) || oh > 23 || om > 59) return false;
        offsetSeconds = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (negative ? -1 : 1);
    } else {
        return false;
    }
    if (pos != text.size()) return false;

    std::int64_t const days = daysFromCivil(year, month, day) - kDays1601;
    std::int64_t const secs = static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second - offsetSeconds;
    std::int64_t const value = days * kTicksPerDay + secs * kTicksPerSecond + fraction;
    if (value <= 0)
        ticks = 0;
    else if (value >= kMaxTicks)
        ticks = std::numeric_limits<std::int64_t>::max();
    else
        ticks = value;
    return true;
}

}  // namespace xq::torvan::datatype
