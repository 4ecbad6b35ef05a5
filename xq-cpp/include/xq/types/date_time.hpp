// xq::DateTime: the OPC UA time, a signed 64-bit count of 100 ns ticks since
// 1601-01-01 00:00:00 UTC; exactly the layout of the stack's UA_DateTime.
//
//   xq::DateTime now = xq::DateTime::now();
//   xq::DateTime parsed{xq::StringView{"2024-03-05T07:08:09.010Z"}};
//   auto elapsed = now - parsed;                          // DateTime::Ticks
//   auto point = parsed.toTimePoint();                    // system_clock, 100 ns ticks
//   xq::DateTime deadline = xq::DateTime::nowMonotonic(); // only differences mean anything
//
// Text form accepted (ISO 8601): YYYY-MM-DD alone (midnight UTC), or followed by 'T' and
// hh:mm:ss with an optional fraction of a second (',' or '.'; digits beyond 100 ns are
// dropped), then 'Z', an offset "+hh:mm", "+hhmm" or "+hh" (or with '-'), or nothing
// (taken as UTC). 'T' and 'Z' may be lower case. Anything else, an impossible date
// included, throws std::runtime_error "Failed to parse DateTime".
//
// xq::DateTimeStruct is the stack's broken-down time; operator<< prints
// "YYYY-MM-DD hh:mm:ss.mmm".
//
// Trivially copyable; now() and nowMonotonic() may be called from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <ratio>
#include <type_traits>

#include <open62541/types.h>

#include <xq/types/string_view.hpp>

namespace xq {

class DateTime {
public:
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

    // Ticks from 1601-01-01 to 1970-01-01 (UTC).
    static constexpr std::int64_t unixEpochTicks = 116444736000000000LL;

    std::int64_t ticks = 0;

    constexpr DateTime() noexcept = default;
    constexpr explicit DateTime(std::int64_t rawTicks) noexcept : ticks(rawTicks) {}
    constexpr explicit DateTime(TimePoint point) noexcept : ticks(point.time_since_epoch().count() + unixEpochTicks) {}
    explicit DateTime(StringView text);

    [[nodiscard]] static DateTime now() noexcept;
    [[nodiscard]] static DateTime nowMonotonic() noexcept;

    [[nodiscard]] constexpr TimePoint toTimePoint() const noexcept { return TimePoint{Ticks{ticks - unixEpochTicks}}; }

    friend constexpr bool operator==(DateTime, DateTime) noexcept = default;
    friend constexpr auto operator<=>(DateTime, DateTime) noexcept = default;
};

static_assert(sizeof(DateTime) == sizeof(UA_DateTime));
static_assert(std::is_trivially_copyable_v<DateTime>);

constexpr DateTime::Ticks operator-(DateTime lhs, DateTime rhs) noexcept {
    return DateTime::Ticks{lhs.ticks - rhs.ticks};
}

struct DateTimeStruct {
    std::uint16_t nanoSec = 0;
    std::uint16_t microSec = 0;
    std::uint16_t milliSec = 0;
    std::uint16_t sec = 0;
    std::uint16_t min = 0;
    std::uint16_t hour = 0;
    std::uint16_t day = 0;
    std::uint16_t month = 0;
    std::int16_t year = 0;
};

static_assert(sizeof(DateTimeStruct) == sizeof(UA_DateTimeStruct));

std::ostream& operator<<(std::ostream& out, DateTimeStruct const& time);

}  // namespace xq
