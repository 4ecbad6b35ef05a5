#pragma once
// xq::NodeBrowseMetadata: what a node handle already knows about its node from a browse (its
// node class and browse name), so that asking for them again sends nothing.
//
//   for (xq::ReferenceDescription const& child : client.browse(query, {}))
//       children.push_back(xq::node(client, child.nodeId, xq::metadataFromReference(child)));
//
// Plain value type; copies are deep.

#include "xq/types/node_class.hpp"
#include "xq/types/optional.hpp"
#include "xq/types/qualified_name.hpp"
#include "xq/types/reference_description.hpp"

namespace xq {

struct NodeBrowseMetadata {
    optional<NodeClass> nodeClass;
    optional<QualifiedName> browseName;
};

// Both fields set from the reference's node class and browse name.
NodeBrowseMetadata metadataFromReference(ReferenceDescription const& reference);

}  // namespace xq
