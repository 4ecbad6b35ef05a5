// Node handles and light references of a server.

#include "nodes/node_members.ipp"

namespace xq {

template class Node<Server>;
template class NodeRef<Server>;

Node<Server> node(Server& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return Node<Server>(std::make_shared<Node<Server>::Impl>(owner), id, std::move(metadata), {});
}

Node<Server> node(Server& owner, NodeId const& id, NodeBrowseMetadata metadata) {
    ExpandedNodeId expanded;
    expanded.nodeId = id;
    return node(owner, expanded, std::move(metadata));
}

Node<Server> node(Server& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return Node<Server>(std::make_shared<Node<Server>::Impl>(owner), target, browseName, {}, nullptr);
}

NodeRef<Server> nodeRef(Server& owner, NodeId const& nodeId) { return NodeRef<Server>(owner, nodeId); }

#define XQ_NODE_OWNER Server
#include "nodes/node_owner_members.ipp"
#undef XQ_NODE_OWNER

}  // namespace xq
