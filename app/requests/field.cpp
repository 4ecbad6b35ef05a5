#include "requests/field.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace xq::torvan::requests::detail {

std::string readString(Json const& json) {
    if (!json.is_string()) throw std::invalid_argument("Invalid string");
    return json.get_ref<Json::string_t const&>();
}

bool readBoolean(Json const& json) {
    if (!json.is_boolean()) throw std::invalid_argument("Invalid boolean");
    return json.get<bool>();
}

double readFiniteNumber(Json const& json) {
    switch (json.type()) {
        case Json::value_t::number_integer: return static_cast<double>(json.get<std::int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(json.get<std::uint64_t>());
        case Json::value_t::number_float: {
            // The parser never yields NaN or infinity, but JSON built by code can hold them.
            auto const number = json.get<double>();
            if (!std::isfinite(number)) break;
            return number;
        }
        default: break;
    }
    throw std::invalid_argument("Invalid finite number");
}

std::uint64_t readUnsignedInteger(Json const& json) {
    // 2^64 exactly; every double below it converts to uint64_t without overflow.
    constexpr double limit = 18446744073709551616.0;
    switch (json.type()) {
        case Json::value_t::number_unsigned: return json.get<std::uint64_t>();
        case Json::value_t::number_integer: {
            auto const number = json.get<std::int64_t>();
            if (number < 0) break;
            return static_cast<std::uint64_t>(number);
        }
        case Json::value_t::number_float: {
            // A fraction is refused, never truncated: a handle or count of 5.5 is a caller's
            // mistake, not a 5.
            auto const number = json.get<double>();
            if (!std::isfinite(number) || number < 0.0 || number >= limit || std::trunc(number) != number) break;
            return static_cast<std::uint64_t>(number);
        }
        default: break;
    }
    throw std::invalid_argument("Invalid unsigned integer");
}

void throwNotArray(Json const& json) {
    // Same error, id and text as the JSON library's own array conversion, so callers see one
    // failure form for lists whichever way they are read.
    throw nlohmann::detail::type_error::create(302, std::string("type must be array, but is ") + json.type_name(),
                                               &json);
}

}  // namespace xq::torvan::requests::detail
