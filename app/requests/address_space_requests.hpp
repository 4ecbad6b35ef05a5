// Request records of the address-space operations: preparing and adding nodes, adding and
// deleting nodes and references, browsing and resolving a browse path.
//
// Node ids, qualified names and paths travel as text and numbers as 64-bit whole numbers;
// parsing the texts, narrowing the numbers to their OPC UA widths and checking node classes,
// directions, masks and paging limits are the address-space service's work.
//
//   auto const& browse = request.record<OperationKind::Browse>();
//   auto const& node = *browse.nodeToBrowse.value;
//   auto direction = node.browseDirection.value.value_or(0);
#pragma once

#include <cstdint>
#include <string>

#include "requests/field.hpp"

namespace xq::torvan::requests {

struct PrepareAddNodeAttributes {
    Field<std::uint64_t> nodeClass;
    Field<std::string> browseName;

    bool operator==(PrepareAddNodeAttributes const&) const = default;
};

struct AddNode {
    Field<std::string> parentNodeId;
    Field<std::string> referenceTypeId;
    Field<std::string> requestedNewNodeId;
    Field<std::string> browseName;
    Field<std::uint64_t> nodeClass;
    Field<std::string> nodeAttributesJson;
    Field<std::string> typeDefinition;

    bool operator==(AddNode const&) const = default;
};

struct AddReference {
    Field<std::string> sourceNodeId;
    Field<std::string> referenceTypeId;
    Field<bool> isForward;
    Field<std::string> targetServerUri;
    Field<std::string> targetNodeId;
    Field<std::uint64_t> targetNodeClass;

    bool operator==(AddReference const&) const = default;
};

struct DeleteNode {
    Field<std::string> nodeId;
    Field<bool> deleteTargetReferences;

    bool operator==(DeleteNode const&) const = default;
};

struct DeleteReference {
    Field<std::string> sourceNodeId;
    Field<std::string> referenceTypeId;
    Field<bool> isForward;
    Field<std::string> targetNodeId;
    Field<bool> deleteBidirectional;

    bool operator==(DeleteReference const&) const = default;
};

// The view of a Browse; every member optional.
struct ViewDescription {
    Field<std::string> viewId;
    Field<std::string> timestamp;
    Field<std::uint64_t> viewVersion;

    bool operator==(ViewDescription const&) const = default;
};

// The node of a Browse and the references wanted from it.
struct BrowseDescription {
    Field<std::string> nodeId;
    Field<std::uint64_t> browseDirection;
    Field<std::string> referenceTypeId;
    Field<bool> includeSubtypes;
    Field<std::uint64_t> nodeClassMask;
    Field<std::uint64_t> resultMask;

    bool operator==(BrowseDescription const&) const = default;
};

struct Browse {
    // Paging controls of the address-space service.
    Field<bool> collectAll;
    Field<std::uint64_t> pageSize;
    Field<std::uint64_t> offset;
    Field<ViewDescription> view;
    // 0 means no limit.
    Field<std::uint64_t> requestedMaxReferencesPerNode;
    Field<BrowseDescription> nodeToBrowse;

    bool operator==(Browse const&) const = default;
};

struct ResolveBrowsePath {
    Field<std::string> path;

    bool operator==(ResolveBrowsePath const&) const = default;
};

void from_json(Json const& json, ViewDescription& record);
void from_json(Json const& json, BrowseDescription& record);

}  // namespace xq::torvan::requests
