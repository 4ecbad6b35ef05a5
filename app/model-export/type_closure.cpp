/*
 * Drains the queue of needed types and walks node records with an explicit stack to find what a
 * set of nodes leads to. Both walks mark a node when it is pushed, not when it is popped, so
 * reference cycles end. One walk works on slots and the other on identities, and both leave the
 * question of which references count to TypeHierarchy.
 */
#include "model-export/type_closure.hpp"

#include <utility>

namespace xq::torvan::model_export::detail {

std::vector<ModelNodeId> TypeClosure::takeNeeded() {
    std::vector<ModelNodeId> out;
    out.reserve(order_.size());
    // A type can be recorded after it was queued, so known() is asked again here. order_ and
    // needed_ are then cleared together; an id left in needed_ could never be queued again.
    for (auto& id : order_)
        if (!known(id)) out.push_back(std::move(id));
    order_.clear();
    needed_.clear();
    return out;
}

std::vector<bool> hierarchicalClosure(RecordMap const& nodes, std::vector<std::uint32_t> seeds,
                                      std::vector<bool> const& universe, TypeHierarchy const& hierarchy) {
    std::vector<bool> reached(nodes.size(), false);
    // Seeds are marked without consulting `universe`, so a seed outside it is still reached. Each
    // must be a valid slot.
    for (auto slot : seeds) reached[slot] = true;
    std::vector<std::uint32_t>& stack = seeds;
    while (!stack.empty()) {
        std::uint32_t const current = stack.back();
        stack.pop_back();
        for (auto const& r : nodes.atSlot(current).references) {
            if (!r.isForward) continue;
            std::uint32_t const* target = nodes.findSlot(r.target);
            if (target == nullptr || !universe[*target] || reached[*target]) continue;
            // This test climbs a supertype chain, so it runs after the cheaper checks.
            if (!hierarchy.isSubtypeOf(r.referenceType, hierarchicalReferences)) continue;
            reached[*target] = true;
            stack.push_back(*target);
        }
    }
    return reached;
}

std::unordered_set<ModelNodeId> typeSideNodes(RecordMap const& nodes, std::vector<ModelNodeId> const& order,
                                              TypeHierarchy const& hierarchy) {
    std::unordered_set<ModelNodeId> result;
    std::vector<ModelNodeId> stack;
    for (auto const& id : order)
        if (!isInstanceClass(nodes.at(id).nodeClass)) {
            result.insert(id);
            stack.push_back(id);
        }
    while (!stack.empty()) {
        ModelNodeId const current = std::move(stack.back());
        stack.pop_back();
        ModelNode const* record = nodes.find(current);
        if (record == nullptr) continue;
        for (auto const& r : record->references) {
            if (!r.isForward || nodes.count(r.target) == 0 || result.count(r.target) != 0) continue;
            // hasEncoding is compared directly because it does not descend from hasChild; subtypes
            // of hasEncoding are not followed.
            if (!(r.referenceType == hasEncoding) && !hierarchy.isSubtypeOf(r.referenceType, hasChild)) continue;
            result.insert(r.target);
            stack.push_back(r.target);
        }
    }
    return result;
}

}  // namespace xq::torvan::model_export::detail
