// Node handles and light references of a client.

#include "nodes/node_members.ipp"

namespace xq {

template class Node<Client>;
template class NodeRef<Client>;

Node<Client> node(Client& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return Node<Client>(std::make_shared<Node<Client>::Impl>(owner), id, std::move(metadata), {});
}

Node<Client> node(Client& owner, NodeId const& id, NodeBrowseMetadata metadata) {
    ExpandedNodeId expanded;
    expanded.nodeId = id;
    return node(owner, expanded, std::move(metadata));
}

Node<Client> node(Client& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return Node<Client>(std::make_shared<Node<Client>::Impl>(owner), target, browseName, {}, nullptr);
}

NodeRef<Client> nodeRef(Client& owner, NodeId const& nodeId) { return NodeRef<Client>(owner, nodeId); }

#define XQ_NODE_OWNER Client
#include "nodes/node_owner_members.ipp"
#undef XQ_NODE_OWNER

}  // namespace xq
