// ModelNodeId: the identity of a node in a crawled information model, independent of any
// server's namespace numbering: the namespace URI plus the identifier (whose namespace index
// is always 0).
//
//     ModelNodeId pump("urn:plant", xq::NodeId(3, 5));   // equals ModelNodeId("urn:plant", ns=7;i=5)
//     pump.toString();                                   // "nsu=urn:plant;i=5"
//     ModelNodeId::ns0(2253).isNs0();                    // true
//
// The empty identity (default) has an empty URI; lookups that find nothing return it.
// Ordered by URI bytes, then identifier kind (numeric, GUID, ByteString, String), then value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <xq/types/node_id.hpp>

namespace xq::torvan::model_export {

// The URI of OPC UA namespace 0.
inline constexpr char const* kOpcUaNamespaceUri = "http://opcfoundation.org/UA/";

class ModelNodeId {
public:
    ModelNodeId() = default;
    ModelNodeId(std::string namespaceUri, xq::NodeId nodeId);

    static ModelNodeId ns0(std::uint32_t numeric);

    [[nodiscard]] bool isNs0() const noexcept;
    [[nodiscard]] std::string identifierText() const;
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] std::size_t hash() const noexcept;

    friend bool operator==(ModelNodeId const& a, ModelNodeId const& b) noexcept;
    friend bool operator<(ModelNodeId const& a, ModelNodeId const& b) noexcept;

    std::string namespaceUri;
    xq::NodeId nodeId;
};

}  // namespace xq::torvan::model_export

template <>
struct std::hash<xq::torvan::model_export::ModelNodeId> {
    std::size_t operator()(xq::torvan::model_export::ModelNodeId const& id) const noexcept { return id.hash(); }
};
