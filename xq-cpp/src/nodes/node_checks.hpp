#pragma once
// The checks every node operation shares: locality, the owner, and which node classes carry
// an attribute. Pure functions; the handles call them before they send anything.

#include "xq/nodes/attribute_id.hpp"
#include "xq/types/expanded_node_id.hpp"
#include "xq/types/node_class.hpp"
#include "xq/types/status_code_exception.hpp"

namespace xq::detail {

// BadServerIndexInvalid "Remote node is not accessible through this owner" for a node of
// another server.
void requireLocalId(ExpandedNodeId const& id);
[[noreturn]] void throwNodeOwnerGone();

// The node classes that carry `attribute`, and the message of the failed test; null for an
// attribute every class carries.
struct NodeClassRule {
    std::uint32_t allowed;
    char const* message;
};
NodeClassRule const* nodeClassRule(AttributeId attribute) noexcept;

// BadNodeClassInvalid with the rule's message when `nodeClass` lacks `attribute`.
void requireNodeClassFor(NodeClass nodeClass, AttributeId attribute);

}  // namespace xq::detail
