#include "requests/operation_fields.hpp"

#include <stdexcept>
#include <string>

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

char const* typeWord(Json const& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        default: return "object";
    }
}

bool admits(Json const& types, char const* word) {
    for (auto const& type : types) {
        auto const& text = type.get_ref<Json::string_t const&>();
        if (text == "any" || text == word) return true;
    }
    return false;
}

Json const& fieldTable() {
    // Strict: no comments. A throw leaves the static uninitialised and the next call tries
    // again.
    static Json const schemas = Json::parse(operationFieldTable, nullptr, true, false);
    return schemas;
}

}  // namespace

void validateOperationFields(OperationKind kind, Json const& arguments) {
    auto const& fields = fieldTable().at(operationName(kind));
    if (!arguments.is_object()) throw std::invalid_argument("Operation arguments must be an object");

    for (auto const& [name, field] : fields.items()) {
        auto const member = arguments.find(name);
        if (member != arguments.end()) {
            if (!admits(field.at("types"), typeWord(*member)))
                throw std::invalid_argument("Invalid operation field " + name);
        } else if (field.at("required").get<bool>()) {
            throw std::invalid_argument("Missing operation field " + name);
        }
    }
    for (auto const& [name, value] : arguments.items()) {
        if (!fields.contains(name)) throw std::invalid_argument("Unknown operation field " + name);
    }
}

}  // namespace xq::torvan
