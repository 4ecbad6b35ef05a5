/*
 * Turns a browse reference into node metadata, using the node class and browse name it already
 * carries.
 */
#include "xq/nodes/node_browse_metadata.hpp"

namespace xq {

NodeBrowseMetadata metadataFromReference(ReferenceDescription const& reference) {
    NodeBrowseMetadata metadata;
    metadata.nodeClass = optional<NodeClass>(reference.nodeClass);
    metadata.browseName = optional<QualifiedName>(reference.browseName);
    return metadata;
}

}  // namespace xq
