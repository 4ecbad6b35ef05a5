// The operation-field table and the check of an operation's arguments against it.
//
// The table names, for each of the 47 operations in kind order, every argument it accepts,
// whether it is required and which JSON types it may have: the field lines of
// operations.def, one field a line, turned into constant rows at compile time.
// validateOperationFields is the check that decides.
//
//   validateOperationFields(OperationKind::DeleteNode, arguments); // throws on a bad field
//
// The table is constant, so validation may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "requests/operation_kind.hpp"

namespace xq::torvan {

// The JSON kinds a field admits, as bits; Any admits every kind.
namespace field_types {
inline constexpr std::uint8_t String = 1u << 0;
inline constexpr std::uint8_t Number = 1u << 1;
inline constexpr std::uint8_t Boolean = 1u << 2;
inline constexpr std::uint8_t Array = 1u << 3;
inline constexpr std::uint8_t Object = 1u << 4;
inline constexpr std::uint8_t Null = 1u << 5;
inline constexpr std::uint8_t Any = 0x3F;
}  // namespace field_types

struct OperationField {
    OperationKind kind;
    std::string_view name;
    bool required;
    std::uint8_t types;  // field_types bits
};

// The fields of `kind` in table order; empty for a kind above 46.
std::span<OperationField const> operationFields(OperationKind kind);

// Checks the arguments (the request object without "operation" and "handle") and throws
// std::invalid_argument on the first failure:
//   "Operation arguments must be an object"
//   "Invalid operation field <field>"   a present field of a type the table does not admit
//   "Missing operation field <field>"   an absent required field
//   "Unknown operation field <member>"  a member the table does not list
// The table's fields are checked first, in table order, so a wrong or missing field is
// reported before any unknown member wherever that stands. Type words are per JSON kind only:
// "number" admits -1 and 2.5, which the record's whole-number fields refuse later.
void validateOperationFields(OperationKind kind, nlohmann::ordered_json const& arguments);

// The same check of a whole request object, whose transport members "operation" and "handle"
// are neither validated nor unknown: a request is checked where it stands, with nothing erased.
void validateOperationRequestFields(OperationKind kind, nlohmann::ordered_json const& request);

}  // namespace xq::torvan
