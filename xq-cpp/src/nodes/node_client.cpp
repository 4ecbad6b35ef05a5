// Node handles and light references of a client.

#include "nodes/node_members.ipp"

namespace xq {

#include "nodes/node_owner_members.ipp"

// Explicit instantiation emits the members of both templates for Client in this translation unit,
// so code that sees only their declarations can link against them.
template class Node<Client>;
template class NodeRef<Client>;

// The three free overloads all build their handle through detail::makeNode, and the Client members
// forward to them, so both spellings give the same result.
Node<Client> node(Client& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return detail::makeNode(owner, id, std::move(metadata));
}

Node<Client> node(Client& owner, NodeId const& id, NodeBrowseMetadata metadata) {
    return detail::makeNode(owner, id, std::move(metadata));
}

Node<Client> node(Client& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return detail::makeNode(owner, target, browseName);
}

NodeRef<Client> nodeRef(Client& owner, NodeId const& nodeId) { return NodeRef<Client>(owner, nodeId); }

// The xq:: prefix is required here and in the members below: an unqualified name would find the
// Client member first and hide the free function.
NodeRef<Client> Client::nodeRef(NodeId const& id) { return xq::nodeRef(*this, id); }

Node<Client> Client::node(ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return xq::node(*this, id, std::move(metadata));
}

Node<Client> Client::node(NodeId const& id, NodeBrowseMetadata metadata) {
    return xq::node(*this, id, std::move(metadata));
}

Node<Client> Client::node(BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return xq::node(*this, target, browseName);
}

// Passes no metadata, so the default argument of the free function applies.
Node<Client> Client::operator[](NodeId const& id) { return xq::node(*this, id); }

Node<Client> Client::operator[](ExpandedNodeId const& id) { return xq::node(*this, id); }

}  // namespace xq
