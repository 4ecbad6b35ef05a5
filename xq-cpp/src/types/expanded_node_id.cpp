/*
 * Implements parsing, printing, hashing, comparison and assignment of ExpandedNodeId by passing
 * the object itself to the stack's UA_ExpandedNodeId functions. No conversion takes place: the
 * object's address is cast, which relies on both types having the same layout.
 */
#include <xq/types/expanded_node_id.hpp>

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <type_traits>

#include "node_id_text.hpp"
#include "value_bits.hpp"

namespace xq {

// Guards the pointer casts below; a changed member order must fail here and not at run time.
static_assert(std::is_standard_layout_v<ExpandedNodeId>);
static_assert(offsetof(ExpandedNodeId, nodeId) == offsetof(UA_ExpandedNodeId, nodeId));
static_assert(offsetof(ExpandedNodeId, namespaceUri) == offsetof(UA_ExpandedNodeId, namespaceUri));
static_assert(offsetof(ExpandedNodeId, serverIndex) == offsetof(UA_ExpandedNodeId, serverIndex));

namespace {

UA_ExpandedNodeId const* native(ExpandedNodeId const& id) noexcept {
    return reinterpret_cast<UA_ExpandedNodeId const*>(&id);
}

}  // namespace

ExpandedNodeId::ExpandedNodeId(StringView text) {
    auto* self = reinterpret_cast<UA_ExpandedNodeId*>(this);
    // The fit check comes first, so text that it refuses never reaches the parser.
    if (!detail::nodeIdTextFits(text, true) ||
        UA_ExpandedNodeId_parse(self, detail::uaText(text)) != UA_STATUSCODE_GOOD) {
        // Released here rather than left to the members' destructors, so the object is
        // null again whatever the parser wrote before it gave up.
        UA_ExpandedNodeId_clear(self);
        throw std::runtime_error("Failed to parse ExpandedNodeId");
    }
}

ExpandedNodeId::ExpandedNodeId(ExpandedNodeId&& other) noexcept { detail::takeBits(*this, other); }

ExpandedNodeId& ExpandedNodeId::operator=(ExpandedNodeId const& other) { return detail::copyAssign(*this, other); }

ExpandedNodeId& ExpandedNodeId::operator=(ExpandedNodeId&& other) noexcept {
    // Moving an object onto itself would otherwise empty it before its own value is taken.
    if (this != &other) {
        // What the members hold is released before takeBits fills the object.
        namespaceUri = String{};
        nodeId = NodeId{};
        detail::takeBits(*this, other);
    }
    return *this;
}

bool ExpandedNodeId::isLocal() const noexcept { return UA_ExpandedNodeId_isLocal(native(*this)); }

String ExpandedNodeId::toString() const {
    // Starting from a null string makes the print function allocate the text, which adoptString
    // then turns into a String.
    UA_String text = UA_STRING_NULL;
    (void)UA_ExpandedNodeId_print(native(*this), &text);
    return detail::adoptString(text);
}

std::size_t ExpandedNodeId::hash() const noexcept {
    return static_cast<std::size_t>(UA_ExpandedNodeId_hash(native(*this)));
}

bool operator==(ExpandedNodeId const& lhs, ExpandedNodeId const& rhs) noexcept {
    // Uses the same order function as <=>, so the two operators agree on which ids are equal.
    return UA_ExpandedNodeId_order(native(lhs), native(rhs)) == UA_ORDER_EQ;
}

std::strong_ordering operator<=>(ExpandedNodeId const& lhs, ExpandedNodeId const& rhs) noexcept {
    return detail::toOrdering(UA_ExpandedNodeId_order(native(lhs), native(rhs)));
}

std::ostream& operator<<(std::ostream& out, ExpandedNodeId const& id) { return out << id.toString(); }

}  // namespace xq
