// TypeHierarchy: subtype tests over the type records of a model, safe against cycles in the
// supertype links. Holds pointers into the caller's vector, which must outlive it unchanged.
//
//     detail::TypeHierarchy types(model.types);
//     if (types.isSubtypeOf(referenceType, detail::hierarchicalReferences)) ...
#pragma once

#include <unordered_map>
#include <vector>

#include "model-export/information_model.hpp"

namespace xq::torvan::model_export::detail {

class TypeHierarchy {
public:
    explicit TypeHierarchy(std::vector<ModelType> const& types);

    [[nodiscard]] ModelType const* find(ModelNodeId const& id) const;
    // True for the type itself (known or not) and for every type reached by supertype links.
    [[nodiscard]] bool isSubtypeOf(ModelNodeId const& type, ModelNodeId const& supertype) const;

private:
    std::unordered_map<ModelNodeId, ModelType const*> types_;
};

}  // namespace xq::torvan::model_export::detail
