#pragma once
// xq::HistoryDataBackend: the store behind the stack's default history database, as an owning
// wrapper of the stack's UA_HistoryDataBackend record. It comes from the stack's in-memory
// stores, from a native record adopted unchanged, or from a class of the caller's that
// overrides xq::HistoryDataBackendBase:
//
//   auto backend = xq::HistoryDataBackend::memory(16, 100);
//   auto database = xq::HistoryDatabase::fromBackend(std::move(backend), 16);
//   config.setHistoryDatabase(std::move(database));
//
// Ownership: the wrapper owns what its record holds and runs the record's clear callback when
// destroyed; moving takes the record, `release` hands it out. Threads: the stack calls the
// operations with the server lock held; the wrapper itself is not synchronised.

#include "xq/types/byte_string.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/date_time.hpp"
#include "xq/types/history_data.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/numeric_range.hpp"
#include "xq/types/timestamps_to_return.hpp"

#include <open62541/plugin/historydata/history_data_backend.h>

#include <cstdint>
#include <memory>

namespace xq {

// The stack's timestamp match strategies, values unchanged.
enum class HistoryMatchStrategy : int {
    Equal = MATCH_EQUAL,
    After = MATCH_AFTER,
    EqualOrAfter = MATCH_EQUAL_OR_AFTER,
    Before = MATCH_BEFORE,
    EqualOrBefore = MATCH_EQUAL_OR_BEFORE,
};

// A history store written in C++. Every operation has a default that answers "not supported"
// (BadNotSupported, 0, null or false); override what the store offers. Exceptions never reach
// the stack: status operations answer BadInternalError, sizes 0, getDataValue null and the
// boolean queries false.
class HistoryDataBackendBase {
public:
    virtual ~HistoryDataBackendBase() = default;

    virtual StatusCode serverSetHistoryData(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                            bool historizing, DataValue const& value);
    virtual std::uint64_t resultSize(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                     std::uint64_t startIndex, std::uint64_t endIndex);
    virtual std::uint64_t getEnd(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId);
    virtual std::uint64_t lastIndex(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId);
    virtual std::uint64_t firstIndex(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId);
    virtual std::uint64_t getDateTimeMatch(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                           DateTime timestamp, HistoryMatchStrategy strategy);
    virtual StatusCode copyDataValues(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                      std::uint64_t startIndex, std::uint64_t endIndex, bool reverse,
                                      std::uint64_t valueSize, NumericRange range, bool releaseContinuationPoints,
                                      ByteString const* continuationPoint, ByteString* outContinuationPoint,
                                      std::uint64_t* providedValues, DataValue* values);
    virtual DataValue const* getDataValue(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                          std::uint64_t index);
    virtual bool boundSupported(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId);
    virtual bool timestampsToReturnSupported(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                             TimestampsToReturn timestampsToReturn);
    virtual StatusCode insertDataValue(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                       DataValue const& value);
    virtual StatusCode replaceDataValue(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                        DataValue const& value);
    virtual StatusCode updateDataValue(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                       DataValue const& value);
    virtual StatusCode removeDataValue(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId,
                                       DateTime start, DateTime end);
    virtual StatusCode getHistoryData(NodeId const& sessionId, void* sessionContext, DateTime start, DateTime end,
                                      NodeId const& nodeId, std::uint64_t maxSizePerResponse,
                                      std::uint32_t valuesPerNode, bool returnBounds,
                                      TimestampsToReturn timestampsToReturn, NumericRange range,
                                      bool releaseContinuationPoints, ByteString const* continuationPoint,
                                      ByteString* outContinuationPoint, HistoryData* result);
};

class HistoryDataBackend {
public:
    HistoryDataBackend() noexcept = default;
    HistoryDataBackend(HistoryDataBackend const&) = delete;
    HistoryDataBackend& operator=(HistoryDataBackend const&) = delete;
    HistoryDataBackend(HistoryDataBackend&& other) noexcept;
    HistoryDataBackend& operator=(HistoryDataBackend&& other) noexcept;
    ~HistoryDataBackend();

    // The stack's in-memory stores (growing, or circular with a fixed data-store size).
    static HistoryDataBackend memory(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize);
    static HistoryDataBackend memoryCircular(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize);
    // The object becomes the record's context; the record's clear callback deletes it.
    static HistoryDataBackend fromCustom(std::unique_ptr<HistoryDataBackendBase> backend);
    // Takes over a native record unchanged.
    static HistoryDataBackend adopt(UA_HistoryDataBackend backend) noexcept;

    // Hands out the native record; the wrapper is left empty.
    UA_HistoryDataBackend release() noexcept;
    [[nodiscard]] UA_HistoryDataBackend& nativeHandle() noexcept { return record_; }
    [[nodiscard]] UA_HistoryDataBackend const& nativeHandle() const noexcept { return record_; }

private:
    UA_HistoryDataBackend record_{};
};

}  // namespace xq
