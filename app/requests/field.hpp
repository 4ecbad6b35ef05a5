// Field<T>: one member of an operation's request record, present or absent.
//
// A request record (see request.hpp) is a plain structure of Fields named after their JSON
// keys. A default-constructed Field is empty: the key was absent. The constructor from a JSON
// value either fills it or throws, and it is where the finer checks beyond the
// operation-field table live:
//
//   Field<std::string>               a JSON string                  else "Invalid string"
//   Field<bool>                      a JSON boolean                 else "Invalid boolean"
//   Field<double>                    any finite JSON number         else "Invalid finite number"
//   Field<std::uint64_t>             a whole number 0 .. 2^64-1     else "Invalid unsigned integer"
//                                    (5.0 is 5; 5.5, -1 and 2^64 are refused, never truncated)
//   Field<nlohmann::ordered_json>    any JSON value, null included, copied
//   Field<std::vector<Field<E>>>     a JSON array, each element converted as Field<E>; a
//                                    non-array raises the JSON library's type_error 302
//   Field<Record>                    whatever the record's own from_json accepts
//
// Failures are std::invalid_argument with exactly the text above. Checks look at the kind the
// JSON library stores: a string of digits is never a number, a number never a boolean.
//
//   Field<std::uint64_t> pageSize(json.at("pageSize"));
//   if (pageSize.value) use(*pageSize.value);
//
// Fields have no shared state; constructing them is safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace xq::torvan::requests {

using Json = nlohmann::ordered_json;

template <class T>
struct Field;

namespace detail {

std::string readString(Json const& json);
bool readBoolean(Json const& json);
double readFiniteNumber(Json const& json);
std::uint64_t readUnsignedInteger(Json const& json);
[[noreturn]] void throwNotArray(Json const& json);

template <class T>
struct IsFieldList : std::false_type {};
template <class E>
struct IsFieldList<std::vector<Field<E>>> : std::true_type {};

}  // namespace detail

template <class T>
struct Field {
    std::optional<T> value;

    Field() = default;
    explicit Field(Json const& json);

    bool operator==(Field const&) const = default;
};

template <class T>
Field<T>::Field(Json const& json) {
    if constexpr (std::is_same_v<T, std::string>) {
        value = detail::readString(json);
    } else if constexpr (std::is_same_v<T, bool>) {
        value = detail::readBoolean(json);
    } else if constexpr (std::is_same_v<T, double>) {
        value = detail::readFiniteNumber(json);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        value = detail::readUnsignedInteger(json);
    } else if constexpr (std::is_same_v<T, Json>) {
        value = json;
    } else if constexpr (detail::IsFieldList<T>::value) {
        if (!json.is_array()) detail::throwNotArray(json);
        T list;
        list.reserve(json.size());
        for (auto const& element : json) list.emplace_back(element);
        value = std::move(list);
    } else {
        // A nested record: its from_json (found by argument-dependent lookup) fills a fresh
        // one, which only becomes the field's value once it decoded completely.
        T record;
        from_json(json, record);
        value = std::move(record);
    }
}

}  // namespace xq::torvan::requests
