// ValueRenumbering: rewrites the namespace indexes inside OPC UA values (NodeIds,
// ExpandedNodeIds, QualifiedNames, and everything nested in Variants, ExtensionObjects,
// structures and unions) from one namespace table into another, in place.
//
//     detail::ValueRenumbering renumbering(clientTable, serverTable,
//         [&](std::string const& uri, unsigned short& index) { return lookUp(uri, index); }, false);
//     renumbering.apply(node.value);
//
// Values of structure types get a copied type description whose ids are renumbered (and, for
// XML, whose type id is the "Default XML" encoding id); the copies live in `renumberedTypes`,
// which whoever keeps the values must keep alive. Failures throw OperationError; a
// value may be left partly renumbered. One thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <open62541/types.h>

#include <xq/types/variant.hpp>

namespace xq::torvan::model_export::detail {

class ValueRenumbering {
public:
    struct OwnedType;
    using TypeCache = std::unordered_map<UA_DataType const*, std::unique_ptr<OwnedType>>;

    ValueRenumbering(std::vector<std::string> nodeIdNamespaces, std::vector<std::string> nameNamespaces,
                     std::function<bool(std::string const&, unsigned short&)> targetIndex, bool forXml);

    [[nodiscard]] unsigned short renumber(std::vector<std::string> const& table, unsigned short index) const;
    void nodeId(UA_NodeId& id) const;
    void expandedNodeId(UA_ExpandedNodeId& id) const;
    void qualifiedName(UA_QualifiedName& name) const;
    UA_DataType const* renumberedType(UA_DataType const* type) const;
    void variant(UA_Variant& value) const;
    void extensionObject(UA_ExtensionObject& value) const;
    void structure(void* data, UA_DataType const* type) const;
    void unionMember(void* data, UA_DataType const* type) const;
    void apply(void* data, UA_DataType const* type) const;
    void elements(void* first, std::size_t count, UA_DataType const* type) const;
    void apply(xq::Variant& value) const;

    std::vector<std::string> nodeIdNamespaces;
    std::vector<std::string> nameNamespaces;
    std::function<bool(std::string const&, unsigned short&)> targetIndex;
    bool forXml = false;
    std::shared_ptr<TypeCache> renumberedTypes;
};

// A renumbered copy of a type description. It shares name and members with its source and
// owns its type id and the side record (XML encoding id, enum values) that the copy carries.
struct ValueRenumbering::OwnedType {
    UA_DataType type{};
    OwnedType() = default;
    OwnedType(OwnedType const&) = delete;
    OwnedType& operator=(OwnedType const&) = delete;
    ~OwnedType();
};

}  // namespace xq::torvan::model_export::detail
