// The in-memory information model of a crawled server and the NodeSet2 documents made from it.
//
//     InformationModel model = ...;                         // from crawlInformationModel
//     auto documents = model.toNodeSets(xq::DateTime::now());   // one per exported namespace
//     auto written = saveNodeSets(documents, "/home/me/export");
//
// The model owns its records by value; `dataTypes` keeps alive the run-time data types that
// values in the model point to. Everything here is single-threaded and has no shared state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xq/types/date_time.hpp>
#include <xq/types/error.hpp>
#include <xq/types/node_class.hpp>
#include <xq/types/result.hpp>
#include <xq/types/string.hpp>
#include <xq/types/variant.hpp>

#include "model-export/model_node_id.hpp"

namespace xq::torvan::model_export {

struct ModelReference {
    ModelNodeId referenceType;
    ModelNodeId target;
    bool isForward = true;

    friend bool operator==(ModelReference const& a, ModelReference const& b) noexcept {
        return a.isForward == b.isForward && a.referenceType == b.referenceType && a.target == b.target;
    }
};

struct ModelRolePermission {
    ModelNodeId roleId;
    std::uint32_t permissions = 0;
};

// Attributes that only ReferenceType and DataType nodes, and nodes with role permissions, have.
struct ModelNodeRareAttributes {
    std::vector<ModelRolePermission> rolePermissions;
    xq::String inverseNameLocale;
    xq::String inverseName;
    xq::Variant dataTypeDefinition;
};

struct ModelNode {
    ModelNode() = default;
    ModelNode(ModelNode&&) noexcept = default;
    ModelNode& operator=(ModelNode&&) noexcept = default;
    ModelNode(ModelNode const&) = default;
    ModelNode& operator=(ModelNode const&) = default;

    // The first forward HasTypeDefinition target; empty when none.
    [[nodiscard]] ModelNodeId typeDefinition() const;
    // The first inverse HasSubtype target; empty when none.
    [[nodiscard]] ModelNodeId supertype() const;

    // The rare attributes; empty ones when the node has none.
    [[nodiscard]] ModelNodeRareAttributes const& rare() const noexcept;
    // The rare attributes to fill in, made on first use.
    ModelNodeRareAttributes& editRare();

    // A crawl holds a record per node: the fields are ordered so that the small ones share
    // words, and the rare ones live apart (`rare()`), which keeps a record near 300 bytes.
    ModelNodeId id;
    NamespaceUri browseNameNamespaceUri;
    std::string browseName;
    xq::String displayNameLocale;
    xq::String displayName;
    xq::String descriptionLocale;
    xq::String description;
    std::vector<ModelReference> references;
    xq::Variant value;
    ModelNodeId dataType;
    std::vector<std::uint32_t> arrayDimensions;
    double minimumSamplingInterval = 0.0;
    UA_NodeClass nodeClass = UA_NODECLASS_UNSPECIFIED;
    std::uint32_t writeMask = 0;
    std::int32_t valueRank = -1;
    std::uint32_t accessLevel = 1;
    std::uint16_t accessRestrictions = 0;
    std::uint8_t eventNotifier = 0;
    bool historizing = false;
    bool executable = true;
    bool isAbstract = false;
    bool symmetric = false;
    bool containsNoLoops = false;

private:
    // Owned; copies of the record copy the block.
    struct RareBlock {
        RareBlock() = default;
        RareBlock(RareBlock&&) noexcept = default;
        RareBlock& operator=(RareBlock&&) noexcept = default;
        RareBlock(RareBlock const& other)
            : block(other.block ? std::make_unique<ModelNodeRareAttributes>(*other.block) : nullptr) {}
        RareBlock& operator=(RareBlock const& other) {
            if (this != &other) *this = RareBlock(other);
            return *this;
        }
        std::unique_ptr<ModelNodeRareAttributes> block;
    };
    RareBlock rare_;
};

struct ModelNamespace {
    std::string uri;
    std::string version;
    xq::DateTime publicationDate{0};
};

struct ModelType {
    ModelType() = default;
    // A placeholder made from an identity alone: browse name = the identifier as text.
    explicit ModelType(ModelNodeId const& identity);

    ModelNodeId id;
    std::string browseNameNamespaceUri;
    std::string browseName;
    ModelNodeId supertype;
    xq::Variant definition;
};

// One NodeSet2 document in memory.
struct NodeSetDocument {
    std::string namespaceUri;
    std::string fileName;
    std::string xml;
    std::vector<std::string> warnings;
};

struct InformationModel {
    // Keep-alive list for data-type descriptions that values of the model point to.
    std::vector<std::shared_ptr<void const>> dataTypes;
    std::vector<ModelNamespace> namespaces;
    std::vector<ModelNode> nodes;
    std::vector<ModelType> types;
    std::vector<std::string> warnings;

    // The namespaces that own nodes, in NamespaceArray order, then the unlisted ones sorted.
    [[nodiscard]] std::vector<std::string> exportedNamespaces() const;
    // One document per exported namespace. Throws xq::StatusCodeException on text that XML
    // cannot carry and on a structure field of an unknown namespace.
    [[nodiscard]] std::vector<NodeSetDocument> toNodeSets(xq::DateTime lastModified) const;
    // toNodeSets followed by saveNodeSets of every document.
    [[nodiscard]] xq::Result<std::vector<std::string>, xq::Error> save(std::string const& folder,
                                                                       xq::DateTime lastModified) const;
};

// Writes every document to "<name>.partial" first and renames them all into place only when
// every one was written; on failure nothing half-written stays behind. A `stop` (read from
// another thread) found set before the renames ends it the same way, BadRequestCancelledByClient.
xq::Result<std::vector<std::string>, xq::Error> saveNodeSets(std::vector<NodeSetDocument> const& documents,
                                                             std::string const& folder,
                                                             std::atomic<bool> const* stop = nullptr);

namespace detail {

extern ModelNodeId const baseDataType;
extern ModelNodeId const enumeration;
extern ModelNodeId const hierarchicalReferences;
extern ModelNodeId const hasChild;
extern ModelNodeId const hasEncoding;
extern ModelNodeId const hasTypeDefinition;
extern ModelNodeId const hasSubtype;

bool isInstanceClass(UA_NodeClass nodeClass) noexcept;
bool isEmptyValue(xq::Variant const& value) noexcept;

// The URI of the model's namespace at a server index; BadNotFound beyond the NamespaceArray.
std::string const& serverNamespaceUri(InformationModel const& model, std::uint16_t index);

// The file base name for a namespace URI (without ".NodeSet2.xml" and without uniqueness).
std::string nodeSetBaseName(std::string const& namespaceUri);

// "%04d-%02u-%02uT%02u:%02u:%02uZ" in UTC.
std::string dateText(xq::DateTime time);

// A double as xs:double text, locale-independent, shortest round trip ("100.5", "0.1").
std::string doubleText(double value);

}  // namespace detail
}  // namespace xq::torvan::model_export
