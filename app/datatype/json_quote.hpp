// JSON string literals for hand-built JSON texts.
//
//     std::string text = "{\"name\":" + json::quote(name) + "}";
//
// quote escapes '"', '\\' and every control byte below 0x20 (the short forms \b \t \n \f \r
// where JSON has them, \u00XX otherwise) and passes every other byte through untouched, so
// UTF-8 text keeps its bytes. Pure and thread-safe.
#pragma once

#include <string>

namespace xq::torvan::json {

std::string quote(std::string const& text);

}  // namespace xq::torvan::json
