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
//
// The URI is interned (NamespaceUri): a crawl holds several identities per node and
// reference, and a copy of the URI text for each was most of the model's memory and time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <xq/types/node_id.hpp>

namespace xq::torvan::model_export {

// The URI of OPC UA namespace 0.
inline constexpr char const* kOpcUaNamespaceUri = "http://opcfoundation.org/UA/";

// A namespace URI kept once per process: a copy is a pointer, equality and hashing are by
// identity. The text of every URI interned stays for the life of the process; a server has
// few namespaces, so the table stays small. Interning takes a lock; reading never does.
class NamespaceUri {
public:
    NamespaceUri();
    explicit NamespaceUri(std::string_view text);
    explicit NamespaceUri(std::string const& text) : NamespaceUri(std::string_view(text)) {}
    explicit NamespaceUri(char const* text) : NamespaceUri(std::string_view(text)) {}

    [[nodiscard]] std::string const& str() const noexcept { return *text_; }
    operator std::string const&() const noexcept { return *text_; }
    [[nodiscard]] bool empty() const noexcept { return text_->empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return text_->size(); }
    [[nodiscard]] char const* data() const noexcept { return text_->data(); }
    [[nodiscard]] std::size_t hash() const noexcept { return std::hash<void const*>{}(text_); }

    friend bool operator==(NamespaceUri const& a, NamespaceUri const& b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(NamespaceUri const& a, std::string_view b) noexcept { return *a.text_ == b; }

private:
    std::string const* text_;
};

class ModelNodeId {
public:
    ModelNodeId() = default;
    ModelNodeId(NamespaceUri namespaceUri, xq::NodeId nodeId);
    ModelNodeId(std::string const& namespaceUri, xq::NodeId nodeId)
        : ModelNodeId(NamespaceUri(namespaceUri), std::move(nodeId)) {}
    ModelNodeId(char const* namespaceUri, xq::NodeId nodeId)
        : ModelNodeId(NamespaceUri(namespaceUri), std::move(nodeId)) {}

    static ModelNodeId ns0(std::uint32_t numeric);

    [[nodiscard]] bool isNs0() const noexcept;
    [[nodiscard]] std::string identifierText() const;
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] std::size_t hash() const noexcept;

    friend bool operator==(ModelNodeId const& a, ModelNodeId const& b) noexcept;
    friend bool operator<(ModelNodeId const& a, ModelNodeId const& b) noexcept;

    NamespaceUri namespaceUri;
    xq::NodeId nodeId;
};

}  // namespace xq::torvan::model_export

template <>
struct std::hash<xq::torvan::model_export::NamespaceUri> {
    std::size_t operator()(xq::torvan::model_export::NamespaceUri const& uri) const noexcept { return uri.hash(); }
};

template <>
struct std::hash<xq::torvan::model_export::ModelNodeId> {
    std::size_t operator()(xq::torvan::model_export::ModelNodeId const& id) const noexcept { return id.hash(); }
};
