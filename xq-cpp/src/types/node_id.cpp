/*
 * A node id made of a namespace index and a tagged union holding a number, string, GUID or byte
 * string, laid out like UA_NodeId so the stack can work on it in place. The constructors fill the
 * union and its tag together, and the typed accessors check the tag before they read. Parsing and
 * copying have short paths for common ids, while comparison, hashing and printing are left to the
 * stack.
 */
#include <xq/types/node_id.hpp>

#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "node_id_text.hpp"
#include "value_bits.hpp"

namespace xq {

static_assert(std::is_standard_layout_v<NodeId>);
static_assert(offsetof(NodeId, namespaceIndex) == offsetof(UA_NodeId, namespaceIndex));
static_assert(offsetof(NodeId, identifierType) == offsetof(UA_NodeId, identifierType));
static_assert(offsetof(NodeId, identifier) == offsetof(UA_NodeId, identifier));
static_assert(sizeof(NodeId::Identifier) == sizeof(UA_NodeId::identifier));
// The Namespace0 constructor casts the enumerator straight to the numeric id, so the enumerators
// must equal the stack's constants.
static_assert(static_cast<std::uint32_t>(NodeId::Namespace0::ObjectsFolder) == UA_NS0ID_OBJECTSFOLDER);
static_assert(static_cast<std::uint32_t>(NodeId::Namespace0::HasSubtype) == UA_NS0ID_HASSUBTYPE);

namespace {

UA_NodeId const* native(NodeId const& id) noexcept { return reinterpret_cast<UA_NodeId const*>(&id); }

}  // namespace

NodeId::NodeId(std::uint16_t ns, std::uint32_t numeric) noexcept : namespaceIndex(ns) { identifier.numeric = numeric; }

NodeId::NodeId(Namespace0 id) noexcept : NodeId(0, static_cast<std::uint32_t>(id)) {}

NodeId::NodeId(std::uint16_t ns, String const& id) {
    // Placement new starts the lifetime of the union's string member. The tag is set only after
    // the copy succeeded, so it never names a string that does not exist.
    new (&identifier.string) String(id);
    namespaceIndex = ns;
    identifierType = UA_NODEIDTYPE_STRING;
}

NodeId::NodeId(std::uint16_t ns, Guid const& id) noexcept : namespaceIndex(ns), identifierType(UA_NODEIDTYPE_GUID) {
    new (&identifier.guid) Guid(id);
}

NodeId::NodeId(std::uint16_t ns, ByteString const& id) {
    new (&identifier.byteString) ByteString(id);
    namespaceIndex = ns;
    identifierType = UA_NODEIDTYPE_BYTESTRING;
}

NodeId::NodeId(StringView text) {
    auto* self = reinterpret_cast<UA_NodeId*>(this);
    std::uint16_t ns = 0;
    std::uint32_t numeric = 0;
    // "ns=2;i=42" is settled here as namespace 2, number 42. "ns=1;s=Pump" goes on to the stack's
    // parser, and "ns=70000;i=1" is rejected by nodeIdTextFits() since 70000 exceeds 65535.
    if (detail::parsePlainNumericNodeId(text, ns, numeric)) {
        *self = UA_NODEID_NUMERIC(ns, numeric);
        return;
    }
    if (!detail::nodeIdTextFits(text, false) || UA_NodeId_parse(self, detail::uaText(text)) != UA_STATUSCODE_GOOD) {
        // Whatever the parser left behind is released before the exception leaves.
        UA_NodeId_clear(self);
        throw std::runtime_error("Failed to parse NodeId");
    }
}

NodeId::NodeId(NodeId const& other) {
    // Numeric and GUID ids own nothing, string and byte-string ids one block of bytes: copied
    // here directly instead of through the stack's generic copy and its type dispatch, which
    // every copied id (a key, a read item, a browse target) would pay for.
    std::memcpy(static_cast<void*>(this), static_cast<void const*>(&other), sizeof(NodeId));
    if (!ownsMemory()) return;
    // Strings and byte strings are the same struct in the stack, so this one member serves both
    // kinds.
    auto& bytes = reinterpret_cast<UA_NodeId*>(this)->identifier.string;
    // Null and the stack's empty-array marker are not real blocks, so the copied bits are already
    // complete.
    if (bytes.length == 0 || bytes.data <= UA_EMPTY_ARRAY_SENTINEL) return;  // nothing of its own
    // Allocated with the stack's allocator because the stack's functions may later free it.
    auto* const copy = static_cast<UA_Byte*>(UA_malloc(bytes.length));
    if (copy == nullptr) {
        // The memcpy above left a pointer to the other id's bytes here; wiping it ensures they are
        // not freed through this object.
        std::memset(static_cast<void*>(this), 0, sizeof(NodeId));
        throw std::bad_alloc{};
    }
    std::memcpy(copy, bytes.data, bytes.length);
    bytes.data = copy;
}

NodeId& NodeId::operator=(NodeId const& other) { return detail::copyAssign(*this, other); }

std::uint32_t NodeId::numericId() const {
    if (identifierType != UA_NODEIDTYPE_NUMERIC) {
        throw std::bad_cast{};
    }
    return identifier.numeric;
}

// The reference points into this id and is valid only while the id lives unchanged; another kind
// of id throws bad_cast.
String const& NodeId::stringId() const {
    if (identifierType != UA_NODEIDTYPE_STRING) {
        throw std::bad_cast{};
    }
    return identifier.string;
}

Guid const& NodeId::guidId() const {
    if (identifierType != UA_NODEIDTYPE_GUID) {
        throw std::bad_cast{};
    }
    return identifier.guid;
}

ByteString const& NodeId::byteStringId() const {
    if (identifierType != UA_NODEIDTYPE_BYTESTRING) {
        throw std::bad_cast{};
    }
    return identifier.byteString;
}

bool NodeId::isNull() const noexcept { return UA_NodeId_isNull(native(*this)); }

std::size_t NodeId::hash() const noexcept { return static_cast<std::size_t>(UA_NodeId_hash(native(*this))); }

String NodeId::toString() const {
    UA_String text = UA_STRING_NULL;
    (void)UA_NodeId_print(native(*this), &text);
    return detail::adoptString(text);
}

bool operator==(NodeId const& lhs, NodeId const& rhs) noexcept {
    // Uses the same comparison as <=>, so equality and ordering cannot disagree.
    return UA_NodeId_order(native(lhs), native(rhs)) == UA_ORDER_EQ;
}

std::strong_ordering operator<=>(NodeId const& lhs, NodeId const& rhs) noexcept {
    return detail::toOrdering(UA_NodeId_order(native(lhs), native(rhs)));
}

std::ostream& operator<<(std::ostream& out, NodeId const& id) { return out << id.toString(); }

}  // namespace xq
