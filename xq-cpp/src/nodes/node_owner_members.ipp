// The node handles of one owner (XQ_NODE_OWNER): the explicit instantiations, the free
// functions that make handles, and the owner's members that forward to them. Included once
// for xq::Client and once for xq::Server, inside namespace xq.

template class Node<XQ_NODE_OWNER>;
template class NodeRef<XQ_NODE_OWNER>;

Node<XQ_NODE_OWNER> node(XQ_NODE_OWNER& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return Node<XQ_NODE_OWNER>(std::make_shared<Node<XQ_NODE_OWNER>::Impl>(owner), id, std::move(metadata), {});
}

Node<XQ_NODE_OWNER> node(XQ_NODE_OWNER& owner, NodeId const& id, NodeBrowseMetadata metadata) {
    ExpandedNodeId expanded;
    expanded.nodeId = id;
    return node(owner, expanded, std::move(metadata));
}

Node<XQ_NODE_OWNER> node(XQ_NODE_OWNER& owner, BrowsePathTarget const& target,
                         optional<QualifiedName> const& browseName) {
    return Node<XQ_NODE_OWNER>(std::make_shared<Node<XQ_NODE_OWNER>::Impl>(owner), target, browseName, {}, nullptr);
}

NodeRef<XQ_NODE_OWNER> nodeRef(XQ_NODE_OWNER& owner, NodeId const& nodeId) {
    return NodeRef<XQ_NODE_OWNER>(owner, nodeId);
}

NodeRef<XQ_NODE_OWNER> XQ_NODE_OWNER::nodeRef(NodeId const& id) { return xq::nodeRef(*this, id); }

Node<XQ_NODE_OWNER> XQ_NODE_OWNER::node(ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return xq::node(*this, id, std::move(metadata));
}

Node<XQ_NODE_OWNER> XQ_NODE_OWNER::node(NodeId const& id, NodeBrowseMetadata metadata) {
    return xq::node(*this, id, std::move(metadata));
}

Node<XQ_NODE_OWNER> XQ_NODE_OWNER::node(BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return xq::node(*this, target, browseName);
}

Node<XQ_NODE_OWNER> XQ_NODE_OWNER::operator[](NodeId const& id) { return xq::node(*this, id); }

Node<XQ_NODE_OWNER> XQ_NODE_OWNER::operator[](ExpandedNodeId const& id) { return xq::node(*this, id); }
