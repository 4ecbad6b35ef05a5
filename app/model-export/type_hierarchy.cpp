/*
 * Indexes type records by identity and answers subtype questions by climbing supertype links one
 * record at a time.
 */
#include "model-export/type_hierarchy.hpp"

namespace xq::torvan::model_export::detail {

TypeHierarchy::TypeHierarchy(std::vector<ModelType> const& types) {
    types_.reserve(types.size());
    for (auto const& type : types) types_.emplace(type.id, &type);  // the first record wins
}

ModelType const* TypeHierarchy::find(ModelNodeId const& id) const {
    auto const it = types_.find(id);
    return it == types_.end() ? nullptr : it->second;
}

bool TypeHierarchy::isSubtypeOf(ModelNodeId const& type, ModelNodeId const& supertype) const {
    ModelNodeId const* current = &type;
    std::size_t steps = 0;
    while (true) {
        if (*current == supertype) return true;
        ModelType const* record = find(*current);
        if (record == nullptr || record->supertype.namespaceUri.empty()) return false;
        current = &record->supertype;
        // A chain without a cycle takes at most one step per record. With two records A and B
        // naming each other, the third step exceeds 2 and ends the search.
        if (++steps > types_.size()) return false;  // a cycle in the supertype links
    }
}

}  // namespace xq::torvan::model_export::detail
