/*
 * Turns the field lines of operations.def into one constant table and checks a JSON object against
 * the part that belongs to its operation. An index built at compile time gives each kind its run
 * of rows, which holds only because a static assertion keeps the rows in kind order. Both public
 * checks go through one routine: it first walks the table's fields for wrong types and gaps, then
 * the object's members for names the table lacks.
 */
#include "requests/operation_fields.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
// The words of the field lines.
using namespace field_types;

// The presence column of the field lines is spelled with these two words, so they must be declared
// before the include below.
constexpr bool Required = true;
constexpr bool Optional = false;

constexpr OperationField rows[] = {
#define XQ_OPERATION_FIELD(Name, member, presence, types) {OperationKind::Name, #member, presence, types},
#include "requests/operations.def"
};

// Where the fields of each kind begin in `rows`; the end is the next kind's beginning.
constexpr std::array<std::size_t, operationKindCount + 1> firstRows = [] {
    std::array<std::size_t, operationKindCount + 1> first{};
    std::size_t row = 0;
    // The count itself is included, so the last kind has an end too. With rows of kinds 0, 0, 2
    // the starts are 0, 2, 2, 3: kind 1 runs from 2 to 2 and is empty.
    for (std::uint32_t kind = 0; kind <= operationKindCount; ++kind) {
        while (row < std::size(rows) && static_cast<std::uint32_t>(rows[row].kind) < kind) ++row;
        first[kind] = row;
    }
    return first;
}();

// The field lines of a kind stand together, below its row: the kinds never go back.
constexpr bool fieldLinesInKindOrder() {
    for (std::size_t row = 1; row < std::size(rows); ++row)
        if (rows[row].kind < rows[row - 1].kind) return false;
    return true;
}
static_assert(fieldLinesInKindOrder(), "a field line of operations.def stands below another operation's row");

// Gives exactly one bit per value, so a single AND with a field's mask decides whether its type is
// admitted.
std::uint8_t typeBit(Json const& value) {
    switch (value.type()) {
        case Json::value_t::null: return Null;
        case Json::value_t::boolean: return Boolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return Number;
        case Json::value_t::string: return String;
        case Json::value_t::array: return Array;
        default: return Object;
    }
}

}  // namespace

std::span<OperationField const> operationFields(OperationKind kind) {
    auto const index = static_cast<std::uint32_t>(kind);
    // Keeps the reads of index and index + 1 below inside firstRows.
    if (index >= operationKindCount) return {};
    return std::span<OperationField const>(rows).subspan(firstRows[index], firstRows[index + 1] - firstRows[index]);
}

namespace {

// The members of a request object that carry it, not its arguments.
bool isTransportMember(std::string const& name) { return name == "operation" || name == "handle"; }

void validate(OperationKind kind, Json const& arguments, bool skipTransport) {
    // Must be tested here: operationFields returns an empty span for a bad kind, and an empty
    // object would then pass.
    if (static_cast<std::uint32_t>(kind) >= operationKindCount) throw std::invalid_argument("Invalid operation kind");
    auto const fields = operationFields(kind);
    if (!arguments.is_object()) throw std::invalid_argument("Operation arguments must be an object");

    for (OperationField const& field : fields) {
        auto const member = arguments.find(field.name);
        if (member != arguments.end()) {
            // A field of String | Null has mask 33; a number gives 2, and 33 & 2 is 0, so it
            // throws. An explicit null needs the Null bit even where the field is optional.
            if ((field.types & typeBit(*member)) == 0)
                throw std::invalid_argument("Invalid operation field " + std::string(field.name));
        } else if (field.required) {
            throw std::invalid_argument("Missing operation field " + std::string(field.name));
        }
    }
    // Members come in the object's own order, so the first unknown one is the one named.
    for (auto const& member : arguments.get_ref<Json::object_t const&>()) {
        std::string const& name = member.first;
        if (skipTransport && isTransportMember(name)) continue;
        bool listed = false;
        for (OperationField const& field : fields) listed = listed || field.name == name;
        if (!listed) throw std::invalid_argument("Unknown operation field " + name);
    }
}

}  // namespace

void validateOperationFields(OperationKind kind, Json const& arguments) { validate(kind, arguments, false); }

void validateOperationRequestFields(OperationKind kind, Json const& request) { validate(kind, request, true); }

}  // namespace xq::torvan
