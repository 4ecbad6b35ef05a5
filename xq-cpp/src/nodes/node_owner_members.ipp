// The node-handle members of one owner (XQ_NODE_OWNER), forwarding to the free functions.
// Included once for xq::Client and once for xq::Server.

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
