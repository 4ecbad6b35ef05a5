// Whether the page reads a value text's numbers back in the very spelling they were written in.
//
//   if (!numbersReadAsWritten(valueText)) item += R"(,"numberTexts":true)";
//
// The page turns a JSON number into a double and, unless told otherwise, shows the double's
// own text. That text equals the written one for a plain decimal of at most 15 digits without
// trailing fraction zeros, exponent or minus zero, at or above 1e-6 in magnitude: a decimal of
// at most 15 significant digits survives the trip through a double, and no shorter decimal
// reaches the same double. Any other number (a 64-bit integer, "1.0", "1e+30") needs the digits
// recorded as written. Pure; any thread.
#pragma once

#include <string_view>

namespace xq::torvan {

// True when every number outside the strings of `jsonText` (valid JSON) is read as written.
bool numbersReadAsWritten(std::string_view jsonText) noexcept;

}  // namespace xq::torvan
