#pragma once
// TranslateBrowsePathsToNodeIds and the browse-path lookups built on it: the translation calls
// return the server's xq::BrowsePathResult per path; `browsePath` resolves one path to the
// node ids of its targets, from an xq::BrowsePath, a start node with browse names, or a text.
//
//   auto server = xq::facade::browsePath(client, xq::String("/0:Server"));        // i=2253
//   auto status = xq::facade::browsePath(client, xq::NodeId(xq::NodeId::Namespace0::Server),
//                                        {xq::QualifiedName(0, "ServerStatus")});
//
// The text form is a start node id (optional; the Objects folder i=85 when the text begins
// with the path), a relative path ("/" hierarchical, "." aggregates, "<ns:Type>" a named
// reference type, "&" escapes a reserved character) and optionally "#Value". Selecting any
// other attribute or an index range is refused with BadDecodingError. Text errors throw from
// the call itself, also from the asynchronous form, before anything is sent.
//
// Blocking errors name the status, a sentence, the operation ("TranslateBrowsePath",
// "TranslateBrowsePaths") and the start node (empty for lists); a path the server cannot
// follow keeps its own status (for example BadNoMatch). Asynchronous errors carry the status.
// Threads: as for the attribute facades.

#include "xq/client/client.hpp"

#include <initializer_list>
#include <span>

namespace xq::facade {

Result<BrowsePathResult, Error> tryTranslateBrowsePathToNodeIds(Client& client, BrowsePath const& path);
Result<array<BrowsePathResult>, Error> tryTranslateBrowsePathToNodeIds(Client& client,
                                                                       std::span<BrowsePath const> paths);
BrowsePathResult translateBrowsePathToNodeIds(Client& client, BrowsePath const& path);
array<BrowsePathResult> translateBrowsePathToNodeIds(Client& client, std::span<BrowsePath const> paths);
AsyncResult<array<BrowsePathResult>, Error> translateBrowsePathToNodeIdsAsync(Client& client,
                                                                              std::span<BrowsePath const> paths);

array<ExpandedNodeId> browsePath(Client& client, BrowsePath const& path);
array<ExpandedNodeId> browsePath(Client& client, NodeId const& start, std::span<QualifiedName const> names);
array<ExpandedNodeId> browsePath(Client& client, NodeId const& start, std::initializer_list<QualifiedName> names);
array<ExpandedNodeId> browsePath(Client& client, String const& text);
AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& client, BrowsePath const& path);
AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& client, NodeId const& start,
                                                          std::span<QualifiedName const> names);
AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& client, String const& text);

}  // namespace xq::facade

namespace xq::detail {

// The path of a text in the form above. Throws StatusCodeException BadDecodingError "BrowsePath
// parsing failed" for unreadable text and "BrowsePath must not select an attribute" for an
// attribute other than Value or an index range.
BrowsePath parseBrowsePathText(String const& text);

// The path from `start` along HierarchicalReferences (with subtypes) through `names`.
BrowsePath hierarchicalBrowsePath(NodeId const& start, std::span<QualifiedName const> names);

}  // namespace xq::detail
