// xq::ExpandedNodeId: a NodeId that may name its namespace by URI and live on another
// server; exactly the layout of the stack's UA_ExpandedNodeId.
//
//   xq::ExpandedNodeId remote{"svr=1;nsu=urn:example;s=Tank"};
//   bool here = remote.isLocal();                      // false
//   xq::ExpandedNodeId local{"i=85"};                  // local
//   xq::String text = remote.toString();
//
// Ownership: `nodeId` and `namespaceUri` own their memory; copies are deep, a moved-from
// ExpandedNodeId is null. Not synchronised.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <open62541/types.h>

#include <xq/types/node_id.hpp>
#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

class ExpandedNodeId {
public:
    NodeId nodeId;
    String namespaceUri;            // when not empty, replaces nodeId's namespace index
    std::uint32_t serverIndex = 0;  // 0 is the local server

    ExpandedNodeId() noexcept = default;
    // The NodeId text form, optionally preceded by "svr=<index>;" and "nsu=<uri>;";
    // throws std::runtime_error "Failed to parse ExpandedNodeId". Null is empty text.
    explicit ExpandedNodeId(StringView text);
    explicit ExpandedNodeId(char const* text) : ExpandedNodeId(StringView{text}) {}
    explicit ExpandedNodeId(std::string const& text) : ExpandedNodeId(StringView{text}) {}
    explicit ExpandedNodeId(String const& text) : ExpandedNodeId(text.view()) {}

    ExpandedNodeId(ExpandedNodeId const& other) = default;
    ExpandedNodeId(ExpandedNodeId&& other) noexcept;
    ExpandedNodeId& operator=(ExpandedNodeId const& other);
    ExpandedNodeId& operator=(ExpandedNodeId&& other) noexcept;
    ~ExpandedNodeId() = default;

    // No namespace URI and server index 0.
    [[nodiscard]] bool isLocal() const noexcept;
    [[nodiscard]] String toString() const;
    [[nodiscard]] std::size_t hash() const noexcept;
};

static_assert(sizeof(ExpandedNodeId) == sizeof(UA_ExpandedNodeId));

bool operator==(ExpandedNodeId const& lhs, ExpandedNodeId const& rhs) noexcept;
std::strong_ordering operator<=>(ExpandedNodeId const& lhs, ExpandedNodeId const& rhs) noexcept;

std::ostream& operator<<(std::ostream& out, ExpandedNodeId const& id);

}  // namespace xq

template <>
struct std::hash<xq::ExpandedNodeId> {
    std::size_t operator()(xq::ExpandedNodeId const& id) const noexcept { return id.hash(); }
};
