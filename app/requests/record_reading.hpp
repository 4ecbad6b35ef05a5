// The three steps every request-record decoder is made of. Used only by this folder's
// decoders; not part of the area's interface.
#pragma once

#include <stdexcept>
#include <string>

#include "requests/field.hpp"

namespace xq::torvan::requests::detail {

// Throws "Expected <record> object" unless `json` is an object. Every decoder starts here.
inline void expectObject(Json const& json, char const* record) {
    if (!json.is_object()) throw std::invalid_argument(std::string("Expected ") + record + " object");
}

// A member read always: a missing key raises the JSON library's out_of_range 403.
template <class T>
void readRequired(Json const& json, char const* key, Field<T>& field) {
    field = Field<T>(json.at(key));
}

// A member read only when its key is present (exact, case-sensitive); otherwise it stays
// empty. A present key whose value fails to convert is still an error.
template <class T>
void readOptional(Json const& json, char const* key, Field<T>& field) {
    auto const member = json.find(key);
    if (member != json.end()) field = Field<T>(*member);
}

}  // namespace xq::torvan::requests::detail
