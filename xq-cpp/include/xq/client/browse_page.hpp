#pragma once
// The value types of a paged browse: xq::BrowseOptions (view and page size), xq::BrowseQuery
// (what to browse, the fields of a BrowseDescription with useful defaults) and xq::BrowsePage
// (one page of references).
//
//   xq::BrowseQuery query;
//   query.nodeId = xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder);
//   xq::BrowseOptions options;
//   options.maxReferencesPerNode = 100;             // 0 leaves the page size to the server
//   for (xq::ReferenceDescription const& reference : xq::facade::browse(client, query, options)) ...
//
// Plain value types.

#include "xq/types/structures.hpp"

#include <cstdint>

namespace xq {

struct BrowseOptions {
    NodeId viewId;                   // null: the whole address space
    std::int64_t viewTimestamp = 0;  // OPC UA ticks
    std::uint32_t viewVersion = 0;
    std::uint32_t maxReferencesPerNode = 0;  // 0: the server chooses
};

struct BrowseQuery {
    NodeId nodeId;
    UA_BrowseDirection browseDirection = UA_BROWSEDIRECTION_FORWARD;
    NodeId referenceTypeId;  // null: every reference type
    bool includeSubtypes = true;
    std::uint32_t nodeClassMask = 0;  // 0: every node class
    std::uint32_t resultMask = UA_BROWSERESULTMASK_ALL;

    // The BrowseDescription with the same fields.
    BrowseDescription toDescription() const;
};

struct BrowsePage {
    array<ReferenceDescription> references;  // in the server's order; may be empty
    bool hasMore = false;                    // the server holds a continuation point
};

}  // namespace xq
