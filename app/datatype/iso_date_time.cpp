#include "datatype/iso_date_time.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <xq/types/date_time.hpp>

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

// Writes value as exactly `width` decimal digits at `at`; returns the position after them.
char* putDigits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

constexpr std::size_t kSecondLength = 19;                   // "YYYY-MM-DDThh:mm:ss"
static_assert(kIsoDateTimeMaxLength == kSecondLength + 9);  // ".fffffffZ"

// "YYYY-MM-DDThh:mm:ss" of a whole second since 1601 (within the range written).
void formatSecond(char* at, std::int64_t second) {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(second / 86'400 + kDays1601, year, month, day);
    auto const inDay = static_cast<unsigned>(second % 86'400);
    at = putDigits(at, static_cast<unsigned>(year), 4);
    *at++ = '-';
    at = putDigits(at, month, 2);
    *at++ = '-';
    at = putDigits(at, day, 2);
    *at++ = 'T';
    at = putDigits(at, inDay / 3600, 2);
    *at++ = ':';
    at = putDigits(at, inDay / 60 % 60, 2);
    *at++ = ':';
    putDigits(at, inDay % 60, 2);
}

// The texts of the last two whole seconds this thread wrote. Data changes arrive in runs
// sampled within one second, two time stamps each, and a source's stamp often lies in another
// second than the server's: most texts only need their fraction written.
struct LastSecond {
    std::int64_t second = -1;
    char text[kSecondLength];
};
struct LastSeconds {
    LastSecond entries[2];
    // The entry written less recently, replaced by the next miss.
    unsigned older = 0;
};
thread_local LastSeconds lastSeconds;

// Two decimal digits of 0 to 99 at once.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// The seven digits of a fraction of a second in 100 ns.
char* putFraction(char* at, unsigned value) {
    unsigned const high = value / 100'000;  // 0 to 99
    unsigned const middle = value / 1'000 % 100;
    unsigned const low = value / 10 % 100;
    std::memcpy(at, &kDigitPairs[2 * high], 2);
    std::memcpy(at + 2, &kDigitPairs[2 * middle], 2);
    std::memcpy(at + 4, &kDigitPairs[2 * low], 2);
    at[6] = static_cast<char>('0' + value % 10);
    return at + 7;
}

}  // namespace

char* writeIsoDateTime(char* at, std::int64_t ticks) {
    constexpr std::string_view kMinimum = "0001-01-01T00:00:00Z";
    constexpr std::string_view kMaximum = "9999-12-31T23:59:59Z";
    if (ticks <= 0) return std::copy(kMinimum.begin(), kMinimum.end(), at);
    if (ticks >= kMaxTicks) return std::copy(kMaximum.begin(), kMaximum.end(), at);
    std::int64_t const second = ticks / kTicksPerSecond;
    auto const fraction = static_cast<unsigned>(ticks % kTicksPerSecond);
    LastSeconds& last = lastSeconds;
    LastSecond* entry = &last.entries[0];
    if (entry->second != second) {
        entry = &last.entries[1];
        if (entry->second != second) {
            entry = &last.entries[last.older];
            formatSecond(entry->text, second);
            entry->second = second;
            last.older ^= 1;
        }
    }
    std::memcpy(at, entry->text, kSecondLength);
    at += kSecondLength;
    if (fraction != 0) {
        // Seven digits (100 ns), trailing zeros dropped.
        *at++ = '.';
        at = putFraction(at, fraction);
        while (at[-1] == '0') --at;
    }
    *at++ = 'Z';
    return at;
}

void appendIsoDateTime(std::string& out, std::int64_t ticks) {
    // Built on the stack and appended once: every notification of a data change writes two
    // of these.
    char text[kIsoDateTimeMaxLength];
    out.append(text, writeIsoDateTime(text, ticks));
}

bool parseIsoDateTime(std::string_view text, std::int64_t& ticks) {
    // The grammar and the calendar are the SDK's (xq::DateTime). What the OPC UA encodings add
    // is checked here: the time and its zone are always written (a date alone or a local time
    // is no value of theirs), an offset has its minutes, and a leap second reads as :59.
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') return false;
    std::size_t zone = 19;
    if (text[zone] == '.' || text[zone] == ',') {
        ++zone;
        while (zone < text.size() && text[zone] >= '0' && text[zone] <= '9') ++zone;
    }
    std::string_view const designator = text.substr(zone);
    bool const utc = designator == "Z" || designator == "z";
    bool const offset = (designator.size() == 5 || (designator.size() == 6 && designator[3] == ':')) &&
                        (designator[0] == '+' || designator[0] == '-');
    if (!utc && !offset) return false;
    std::string leapSecond;
    if (text.substr(17, 2) == "60") {
        leapSecond.assign(text);
        leapSecond[17] = '5';
        leapSecond[18] = '9';
        text = leapSecond;
    }
    std::int64_t value = 0;
    try {
        value = xq::DateTime(xq::StringView(text)).ticks;
    } catch (std::runtime_error const&) {
        return false;  // the SDK refuses by throwing; this contract answers false
    }
    if (value <= 0)
        ticks = 0;
    else if (value >= kMaxTicks)
        ticks = std::numeric_limits<std::int64_t>::max();
    else
        ticks = value;
    return true;
}

}  // namespace xq::torvan::datatype
