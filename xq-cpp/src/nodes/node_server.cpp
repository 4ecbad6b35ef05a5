// Node handles and light references of a server.

#include "nodes/node_members.ipp"

namespace xq {

#include "nodes/node_owner_members.ipp"

// An explicit instantiation emits only members whose definitions are visible at this point, so it
// has to stay below both .ipp includes.
template class Node<Server>;
template class NodeRef<Server>;

// The metadata arrives by value and is moved on, so a caller's temporary is not copied again on
// its way into the handle.
Node<Server> node(Server& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return detail::makeNode(owner, id, std::move(metadata));
}

Node<Server> node(Server& owner, NodeId const& id, NodeBrowseMetadata metadata) {
    return detail::makeNode(owner, id, std::move(metadata));
}

Node<Server> node(Server& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return detail::makeNode(owner, target, browseName);
}

NodeRef<Server> nodeRef(Server& owner, NodeId const& nodeId) { return NodeRef<Server>(owner, nodeId); }

// The xq:: qualifier is needed: inside the class the plain name finds this member first and hides
// the free function.
NodeRef<Server> Server::nodeRef(NodeId const& id) { return xq::nodeRef(*this, id); }

Node<Server> Server::node(ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return xq::node(*this, id, std::move(metadata));
}

Node<Server> Server::node(NodeId const& id, NodeBrowseMetadata metadata) {
    return xq::node(*this, id, std::move(metadata));
}

Node<Server> Server::node(BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return xq::node(*this, target, browseName);
}

// Passes no metadata, so the default argument declared for the free function applies.
Node<Server> Server::operator[](NodeId const& id) { return xq::node(*this, id); }

Node<Server> Server::operator[](ExpandedNodeId const& id) { return xq::node(*this, id); }

}  // namespace xq
