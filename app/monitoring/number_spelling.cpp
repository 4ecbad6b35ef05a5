/*
 * Scans the text once from left to right, steps over string literals and tests each number token
 * by its shape; the first token that fails ends the scan. Nothing is converted to a double, so the
 * answer rests on the spelling alone.
 */
#include "monitoring/number_spelling.hpp"

#include <cstddef>

namespace xq::torvan {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One number token, as JSON allows it.
bool readAsWritten(std::string_view token) {
    std::size_t at = 0;
    if (at < token.size() && token[at] == '-') ++at;
    std::size_t const integerStart = at;
    while (at < token.size() && isDigit(token[at])) ++at;
    std::size_t const integerDigits = at - integerStart;
    if (integerDigits == 0) return false;
    bool const zeroInteger = integerDigits == 1 && token[integerStart] == '0';
    std::size_t fractionDigits = 0;
    if (at < token.size() && token[at] == '.') {
        std::size_t const fractionStart = ++at;
        while (at < token.size() && isDigit(token[at])) ++at;
        fractionDigits = at - fractionStart;
        if (fractionDigits == 0 || token[at - 1] == '0') return false;  // "1.0", "2.50"
        if (zeroInteger) {
            // Below 1e-6 the page writes an exponent.
            std::size_t zeros = 0;
            while (zeros < fractionDigits && token[fractionStart + zeros] == '0') ++zeros;
            // 0.000001 has five leading fraction zeros and passes; 0.0000001 has six and fails.
            if (zeros >= 6) return false;
        }
    } else if (zeroInteger && integerStart == 1) {
        return false;  // minus zero reads as "0"
    }
    if (at != token.size()) return false;  // an exponent
    // A zero before the point counts too: 0.125 has 1 + 3 = 4 digits.
    return integerDigits + fractionDigits <= 15;
}

}  // namespace

bool numbersReadAsWritten(std::string_view jsonText) noexcept {
    std::size_t i = 0;
    while (i < jsonText.size()) {
        char const c = jsonText[i];
        if (c == '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            ++i;
            while (i < jsonText.size() && jsonText[i] != '"') i += jsonText[i] == '\\' ? 2 : 1;
            ++i;
        } else if (c == '-' || isDigit(c)) {
            std::size_t end = i + 1;
            // Exponent characters belong to the token, so 1e+30 is tested whole: the digit scan
            // stops at the e and the token fails.
            while (end < jsonText.size() && std::string_view("0123456789.eE+-").find(jsonText[end]) != std::string_view::npos)
                ++end;
            if (!readAsWritten(jsonText.substr(i, end - i))) return false;
            i = end;
        } else {
            ++i;
        }
    }
    return true;
}

}  // namespace xq::torvan
