// TypeClosure: the types a crawled model uses but does not hold yet, collected until every one
// is known or recorded as a placeholder; and the closures over the node records that decide
// what belongs to the type side of a model and what hangs below the Server object.
//
//     TypeClosure closure;
//     closure.record(type.id, position);        // a type the model holds
//     closure.need(node.dataType);              // queued once, unless known
//     for (auto const& id : closure.takeNeeded()) ...   // read them, then need their supertypes
//
// Pure: no I/O; the crawler reads what takeNeeded lists and comes back with what it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <open62541/types.h>

#include "model-export/information_model.hpp"
#include "model-export/node_records.hpp"
#include "model-export/stack_views.hpp"
#include "model-export/type_hierarchy.hpp"

namespace xq::torvan::model_export::detail {

class TypeClosure {
public:
    [[nodiscard]] bool known(ModelNodeId const& id) const { return typeIndex_.count(id) != 0; }
    // The type is at `position` of the model's types.
    void record(ModelNodeId const& id, std::size_t position) { typeIndex_.insert_or_assign(id, position); }
    // Queues a type the model uses; an empty identity, a known type or one queued already is
    // left alone.
    void need(ModelNodeId const& id) {
        if (id.namespaceUri.empty() || known(id)) return;
        if (needed_.insert(id).second) order_.push_back(id);
    }
    // Queues the data types of a structure definition's fields; `identityOf` turns a field's
    // data type id into an identity.
    template <typename IdentityOf>
    void needFieldTypes(xq::Variant const& definition, IdentityOf&& identityOf) {
        if (auto const* sd = scalarOf<UA_StructureDefinition>(rawVariant(definition), UA_TYPES_STRUCTUREDEFINITION))
            for (std::size_t f = 0; f < sd->fieldsSize; ++f)
                if (!UA_NodeId_isNull(&sd->fields[f].dataType)) need(identityOf(sd->fields[f].dataType));
    }
    // The queued types that are still unknown, in the order they were first needed; empties
    // the queue, so a type may be needed again afterwards.
    std::vector<ModelNodeId> takeNeeded();

private:
    std::unordered_map<ModelNodeId, std::size_t> typeIndex_;
    std::vector<ModelNodeId> order_;
    std::unordered_set<ModelNodeId> needed_;
};

// The slots reached from `seeds` over forward hierarchical references within `universe`
// (marks by slot in `nodes`), the seeds included.
std::vector<bool> hierarchicalClosure(RecordMap const& nodes, std::vector<std::uint32_t> seeds,
                                      std::vector<bool> const& universe, TypeHierarchy const& hierarchy);

// The nodes of `order` that are not instances, and every node they reach over forward HasChild
// (or subtype) and HasEncoding references: the type side of the model.
std::unordered_set<ModelNodeId> typeSideNodes(RecordMap const& nodes, std::vector<ModelNodeId> const& order,
                                              TypeHierarchy const& hierarchy);

}  // namespace xq::torvan::model_export::detail
