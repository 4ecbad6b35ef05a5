// Numbers in the simulation's command lines, read and written the same way whatever the
// process locale: the desktop side runs under the user's locale (GTK sets it), where printf's
// "%f" may write "1,500000" and strtod may stop at the ".".
//
//   formatSpeed(1.5)                  // "1.500000"
//   parseLeadingInteger(" +4841x")    // 4841: leading spaces and a sign, trailing text ignored
//   parseNumber("2.5")                // 2.5
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>

namespace xq::torvan {

// Six decimals and a "." (what "%f" writes under the C locale).
std::string formatSpeed(double speed);

// A base-10 integer after optional spaces and sign; characters after the digits are ignored.
// Empty without digits or when the value does not fit in 64 bits.
std::optional<long long> parseLeadingInteger(char const* text);

// A floating-point number after optional spaces and a "+" (also "inf" and "nan"); characters
// after it are ignored. Empty when no number starts there.
std::optional<double> parseNumber(char const* text);

}  // namespace xq::torvan
