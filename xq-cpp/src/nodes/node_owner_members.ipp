// How a handle of either owner (xq::Client, xq::Server) is made: node_client.cpp and
// node_server.cpp define the free functions and the owners' members with these, inside
// namespace xq.

namespace detail {

template <typename Owner>
Node<Owner> makeNode(Owner& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata) {
    return Node<Owner>(std::make_shared<typename Node<Owner>::Impl>(owner), id, std::move(metadata), {});
}

template <typename Owner>
Node<Owner> makeNode(Owner& owner, NodeId const& id, NodeBrowseMetadata metadata) {
    ExpandedNodeId expanded;
    expanded.nodeId = id;
    return makeNode(owner, expanded, std::move(metadata));
}

template <typename Owner>
Node<Owner> makeNode(Owner& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName) {
    return Node<Owner>(std::make_shared<typename Node<Owner>::Impl>(owner), target, browseName, {}, nullptr);
}

}  // namespace detail
