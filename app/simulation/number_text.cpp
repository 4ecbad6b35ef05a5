/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the
 * locale; both parsers refuse a null pointer and step over spaces and a "+" themselves, because
 * from_chars accepts neither.
 */
#include "simulation/number_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace xq::torvan {

namespace {

char const* skipSpaces(char const* text) {
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

}  // namespace

std::string formatSpeed(double speed) {
    char text[400];  // enough for the largest double in fixed notation
    // The longest result has 317 characters (a sign, 309 digits, the point and 6 decimals), so the
    // conversion cannot run out of room.
    auto const result = std::to_chars(text, text + sizeof text, speed, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::optional<long long> parseLeadingInteger(char const* text) {
    if (text == nullptr) return std::nullopt;
    char const* cursor = skipSpaces(text);
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') negative = *cursor++ == '-';
    unsigned long long magnitude = 0;
    auto const result = std::from_chars(cursor, cursor + std::strlen(cursor), magnitude, 10);
    // A magnitude above 2^63 - 1 is refused before the cast, so neither the cast nor the negation
    // can overflow. Text without digits gives an error code and also ends here.
    if (result.ec != std::errc{} || magnitude > 9223372036854775807ULL) return std::nullopt;
    long long const value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

std::optional<double> parseNumber(char const* text) {
    if (text == nullptr) return std::nullopt;
    char const* cursor = skipSpaces(text);
    if (*cursor == '+') ++cursor;
    double value = 0;
    auto const result = std::from_chars(cursor, cursor + std::strlen(cursor), value, std::chars_format::general);
    // Out of range ("1e999") is still a number: it reads as infinite, which the caller refuses.
    if (result.ec == std::errc::result_out_of_range) return cursor[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    if (result.ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace xq::torvan
