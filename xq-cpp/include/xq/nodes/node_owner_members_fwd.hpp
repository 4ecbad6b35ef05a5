#pragma once
// What the node-handle members of xq::Client and xq::Server (nodeRef, node, operator[]) name,
// without the handles themselves: the owners' headers include this, node.hpp includes them.

#include "xq/nodes/node_browse_metadata.hpp"
#include "xq/types/browse_path_target.hpp"
#include "xq/types/expanded_node_id.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/optional.hpp"
#include "xq/types/qualified_name.hpp"

namespace xq {

template <typename T>
class Node;
template <typename T>
class NodeRef;

}  // namespace xq
