#pragma once
// xq::OperationLimits: the twelve operation limits a server states below
// Server/ServerCapabilities/OperationLimits, in the order they are read. 0 means no limit (or
// no usable value from the server).
//
//   xq::OperationLimits limits = client.readOperationLimits();
//   std::size_t batch = limits.maxNodesPerRead ? limits.maxNodesPerRead : 1000;

#include <cstdint>

namespace xq {

struct OperationLimits {
    std::uint32_t maxNodesPerRead = 0;
    std::uint32_t maxNodesPerHistoryReadData = 0;
    std::uint32_t maxNodesPerHistoryReadEvents = 0;
    std::uint32_t maxNodesPerWrite = 0;
    std::uint32_t maxNodesPerHistoryUpdateData = 0;
    std::uint32_t maxNodesPerHistoryUpdateEvents = 0;
    std::uint32_t maxNodesPerMethodCall = 0;
    std::uint32_t maxNodesPerBrowse = 0;
    std::uint32_t maxNodesPerRegisterNodes = 0;
    std::uint32_t maxNodesPerTranslateBrowsePathsToNodeIds = 0;
    std::uint32_t maxNodesPerNodeManagement = 0;
    std::uint32_t maxMonitoredItemsPerCall = 0;
};

}  // namespace xq
