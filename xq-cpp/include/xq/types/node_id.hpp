// xq::NodeId: an owning OPC UA node identifier with exactly the layout of the stack's
// UA_NodeId.
//
//   xq::NodeId objects{xq::NodeId::Namespace0::ObjectsFolder};   // i=85
//   xq::NodeId pump{"ns=2;s=Pump.Speed"};                         // parses, or throws
//   xq::NodeId numeric{1, 5};                                     // ns=1;i=5
//   std::uint32_t n = numeric.numericId();                        // 5
//   std::cout << pump;                                            // ns=2;s=Pump.Speed
//   std::unordered_set<xq::NodeId> seen{objects, pump};
//
// The identifier union holds a numeric, string, GUID or opaque identifier as
// `identifierType` selects; only the string and opaque forms own memory. The default
// value (namespace 0, numeric 0) is the null NodeId.
//
// Ownership: owned identifiers live in the C allocator and are released through UA_clear;
// copies are deep, a moved-from NodeId is the null NodeId. Not synchronised.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>

#include <open62541/types.h>

#include <xq/types/byte_string.hpp>
#include <xq/types/guid.hpp>
#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

class NodeId {
public:
    // The well-known nodes of namespace 0, valued by their standard numeric identifiers
    // (generated from the stack's NodeIds.csv).
    enum class Namespace0 : std::uint32_t {
#include <xq/types/namespace0_ids.inc>
    };

    // Mirrors the stack's anonymous identifier union; which member is alive is decided by
    // the enclosing NodeId's identifierType, so the union itself never copies or frees.
    union Identifier {
        std::uint32_t numeric;
        String string;
        Guid guid;
        ByteString byteString;

        // All 16 bytes zero, so a default NodeId is the all-zero null value.
        Identifier() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(Identifier)); }
        ~Identifier() {}
        Identifier(Identifier const&) = delete;
        Identifier& operator=(Identifier const&) = delete;
    };

    std::uint16_t namespaceIndex = 0;
    UA_NodeIdType identifierType = UA_NODEIDTYPE_NUMERIC;
    Identifier identifier;

    NodeId() noexcept {}
    NodeId(std::uint16_t namespaceIndex, std::uint32_t numeric) noexcept;
    NodeId(Namespace0 id) noexcept;
    NodeId(std::uint16_t namespaceIndex, String const& id);
    NodeId(std::uint16_t namespaceIndex, Guid const& id) noexcept;
    NodeId(std::uint16_t namespaceIndex, ByteString const& id);

    // Parses the standard text form ("ns=2;s=Pump", "i=85", "g=...", "b=..."); throws
    // std::runtime_error "Failed to parse NodeId". A null pointer is parsed as empty text.
    explicit NodeId(StringView text);
    explicit NodeId(char const* text) : NodeId(StringView{text}) {}
    explicit NodeId(std::string const& text) : NodeId(StringView{text}) {}
    explicit NodeId(String const& text) : NodeId(text.view()) {}

    NodeId(NodeId const& other);
    // Moves and destruction are inline and release only identifiers that own memory (string
    // and byte-string ids): node ids are moved and dropped far more often than copied.
    NodeId(NodeId&& other) noexcept { takeFrom(other); }
    NodeId& operator=(NodeId const& other);
    NodeId& operator=(NodeId&& other) noexcept {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~NodeId() { release(); }

    [[nodiscard]] UA_NodeIdType idType() const noexcept { return identifierType; }
    // Each throws std::bad_cast unless the identifier has that type.
    [[nodiscard]] std::uint32_t numericId() const;
    [[nodiscard]] String const& stringId() const;
    [[nodiscard]] Guid const& guidId() const;
    [[nodiscard]] ByteString const& byteStringId() const;

    [[nodiscard]] bool isNull() const noexcept;
    // The stack's 32-bit hash, widened; equal NodeIds hash equally.
    [[nodiscard]] std::size_t hash() const noexcept;
    // The standard text form, no "ns=0;" for namespace 0; a failed print gives null.
    [[nodiscard]] String toString() const;

private:
    bool ownsMemory() const noexcept {
        return identifierType == UA_NODEIDTYPE_STRING || identifierType == UA_NODEIDTYPE_BYTESTRING;
    }
    // A string or byte-string id owns its one block of bytes (the empty-array marker is not
    // one); freeing it directly skips the stack's generic clear.
    void release() noexcept {
        if (ownsMemory()) {
            void* const data = reinterpret_cast<UA_NodeId*>(this)->identifier.string.data;
            if (data > UA_EMPTY_ARRAY_SENTINEL) UA_free(data);
        }
    }
    void takeFrom(NodeId& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<void const*>(&other), sizeof(NodeId));
        std::memset(static_cast<void*>(&other), 0, sizeof(NodeId));
    }
};

static_assert(sizeof(NodeId) == sizeof(UA_NodeId));

// Equality and ordering follow the stack's UA_NodeId_order.
bool operator==(NodeId const& lhs, NodeId const& rhs) noexcept;
std::strong_ordering operator<=>(NodeId const& lhs, NodeId const& rhs) noexcept;

std::ostream& operator<<(std::ostream& out, NodeId const& id);

}  // namespace xq

template <>
struct std::hash<xq::NodeId> {
    std::size_t operator()(xq::NodeId const& id) const noexcept { return id.hash(); }
};
