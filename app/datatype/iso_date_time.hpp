// ISO 8601 texts of OPC UA DateTime values, as the JSON and XML value encodings write them.
//
//     std::string text;
//     appendIsoDateTime(text, ticks);                 // "2024-03-05T07:08:09.01Z"
//     std::int64_t back;
//     if (!parseIsoDateTime("2024-03-05T07:08:09.01Z", back)) { /* not a date */ }
//
// The OPC UA range: the zero time and anything before 1601 are written as the minimum date
// "0001-01-01T00:00:00Z", anything at or after 9999-12-31T23:59:59Z as that maximum date;
// reading the minimum (or any time not after 1601-01-01) gives 0 and reading the maximum
// (or later) gives the largest Int64. Fractions have up to seven digits (100 ns), trailing
// zeros dropped. Reading accepts 'Z' or a "+hh:mm"/"-hh:mm" offset, '.' or ',' before the
// fraction and ignores digits beyond 100 ns. The grammar and calendar are the SDK's
// (xq::DateTime); reading adds that the time and its zone must be there and that a leap
// second (:60) reads as :59. Locale-independent and thread-safe: writing keeps the text of the
// last whole second per thread, so that runs of times within one second only write fractions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xq::torvan::datatype {

// The longest text written: "YYYY-MM-DDThh:mm:ss.fffffffZ".
inline constexpr std::size_t kIsoDateTimeMaxLength = 28;

void appendIsoDateTime(std::string& out, std::int64_t ticks);
// Writes the text at `at` (room for kIsoDateTimeMaxLength characters); returns its end.
char* writeIsoDateTime(char* at, std::int64_t ticks);
bool parseIsoDateTime(std::string_view text, std::int64_t& ticks);

}  // namespace xq::torvan::datatype
