#pragma once
// xq::HistoryDatabase: the plug-in through which the stack answers history reads, updates and
// deletes and records value changes of historized variables; an owning wrapper of the stack's
// UA_HistoryDatabase record. A database is built from a backend (the stack's default database
// over a gathering and an xq::HistoryDataBackend), adopted from a native record, or written in
// C++ by overriding xq::HistoryDatabaseBase.
//
//   xq::ServerConfig config{0};
//   config.setHistoryDatabase(xq::HistoryDatabase::memory(16, 100));
//   xq::Server server{std::move(config)};
//   xq::NodeId level = server.addVariable(...);          // historizing, HistoryRead access
//   server.registerHistorizingNode(level, {.maxHistoryDataResponseSize = 100,
//                                          .historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET});
//
// Ownership: a database built from a backend shares an xq::HistoryDatabaseRuntime (the backend
// and the gathering). Once installed, the stack owns the native record and clears it with the
// configuration; the configuration wrapper keeps the runtime, so the backend outlives the
// stack's gathering. Threads: the stack calls the operations with the server lock held; the
// wrappers are not synchronised.
//
// The installed stack has no deleteEvent slot in its database record: deleteEvent is offered
// for completeness and never called by the stack.

#include "xq/server/history_data_backend.hpp"
#include "xq/types/delete_event_details.hpp"
#include "xq/types/delete_raw_modified_details.hpp"
#include "xq/types/event_field_list.hpp"
#include "xq/types/event_filter.hpp"
#include "xq/types/history_event.hpp"
#include "xq/types/history_modified_data.hpp"
#include "xq/types/history_read_response.hpp"
#include "xq/types/history_read_value_id.hpp"
#include "xq/types/history_update_result.hpp"
#include "xq/types/read_at_time_details.hpp"
#include "xq/types/read_event_details.hpp"
#include "xq/types/read_processed_details.hpp"
#include "xq/types/read_raw_modified_details.hpp"
#include "xq/types/request_header.hpp"
#include "xq/types/update_data_details.hpp"

#include <open62541/plugin/historydata/history_data_gathering.h>
#include <open62541/plugin/historydatabase.h>

#include <cstdint>
#include <memory>
#include <span>

namespace xq {

// How a variable is historized (the stack's gathering settings without the backend).
struct HistorizingNodeSettings {
    std::uint64_t maxHistoryDataResponseSize = 0;
    UA_HistorizingUpdateStrategy historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET;
    std::uint64_t pollingInterval = 0;
    void* userContext = nullptr;
};

// A history database written in C++. Reads answer BadHistoryOperationUnsupported for every
// node unless overridden; updates and deletes the same for their result. An exception from an
// operation becomes BadInternalError in every result it should have filled.
class HistoryDatabaseBase {
public:
    virtual ~HistoryDatabaseBase() = default;

    virtual void setValue(NodeId const& sessionId, void* sessionContext, NodeId const& nodeId, bool historizing,
                          DataValue const& value);
    virtual void setEvent(NodeId const& originId, NodeId const& emitterId, EventFilter const* historicalEventFilter,
                          EventFieldList& fields);
    virtual void readRaw(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                         ReadRawModifiedDetails const& details, TimestampsToReturn timestampsToReturn,
                         bool releaseContinuationPoints, std::span<HistoryReadValueId const> nodesToRead,
                         HistoryReadResponse& response, HistoryData* const* historyData);
    virtual void readModified(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                              ReadRawModifiedDetails const& details, TimestampsToReturn timestampsToReturn,
                              bool releaseContinuationPoints, std::span<HistoryReadValueId const> nodesToRead,
                              HistoryReadResponse& response, HistoryModifiedData* const* historyData);
    virtual void readEvent(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                           ReadEventDetails const& details, TimestampsToReturn timestampsToReturn,
                           bool releaseContinuationPoints, std::span<HistoryReadValueId const> nodesToRead,
                           HistoryReadResponse& response, HistoryEvent* const* historyData);
    virtual void readProcessed(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                               ReadProcessedDetails const& details, TimestampsToReturn timestampsToReturn,
                               bool releaseContinuationPoints, std::span<HistoryReadValueId const> nodesToRead,
                               HistoryReadResponse& response, HistoryData* const* historyData);
    virtual void readAtTime(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                            ReadAtTimeDetails const& details, TimestampsToReturn timestampsToReturn,
                            bool releaseContinuationPoints, std::span<HistoryReadValueId const> nodesToRead,
                            HistoryReadResponse& response, HistoryData* const* historyData);
    virtual void updateData(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                            UpdateDataDetails const& details, HistoryUpdateResult& result);
    virtual void deleteRawModified(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                                   DeleteRawModifiedDetails const& details, HistoryUpdateResult& result);
    virtual void deleteEvent(NodeId const& sessionId, void* sessionContext, RequestHeader const& requestHeader,
                             DeleteEventDetails const& details, HistoryUpdateResult& result);
};

// The backend and gathering behind a database built from a backend. When the last reference
// goes it clears the backend; the gathering is cleared by the database's own clear callback.
class HistoryDatabaseRuntime {
public:
    HistoryDatabaseRuntime() = default;
    HistoryDatabaseRuntime(HistoryDatabaseRuntime const&) = delete;
    HistoryDatabaseRuntime& operator=(HistoryDatabaseRuntime const&) = delete;
    ~HistoryDatabaseRuntime();

    UA_HistoryDataBackend backend{};
    UA_HistoryDataGathering gathering{};
};

class HistoryDatabase {
public:
    HistoryDatabase() noexcept = default;
    HistoryDatabase(HistoryDatabase const&) = delete;
    HistoryDatabase& operator=(HistoryDatabase const&) = delete;
    HistoryDatabase(HistoryDatabase&& other) noexcept;
    HistoryDatabase& operator=(HistoryDatabase&& other) noexcept;
    // Clears the database first, then releases the runtime (and with it the backend).
    ~HistoryDatabase();

    // The stack's default database over its in-memory backend; the node-store size also sizes
    // the gathering's node table.
    static HistoryDatabase memory(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize);
    static HistoryDatabase memoryCircular(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize);
    // The stack's default database over `backend` (left empty) and a default or circular gathering.
    static HistoryDatabase fromBackend(HistoryDataBackend backend, std::uint64_t initialNodeIdStoreSize);
    static HistoryDatabase fromBackend(HistoryDataBackend backend, std::uint64_t initialNodeIdStoreSize, bool circular);
    static HistoryDatabase fromCustom(std::unique_ptr<HistoryDatabaseBase> database);
    static HistoryDatabase adopt(UA_HistoryDatabase database) noexcept;

    // Registers `node` with the gathering (and starts polling it for strategy 2). BadNotSupported
    // for a database without a gathering (fromCustom, adopt).
    StatusCode registerNode(UA_Server* server, NodeId const& node, HistorizingNodeSettings const& settings) const;

    // Hands out the native record and zeroes the wrapper's copy; the runtime stays.
    UA_HistoryDatabase release() noexcept;
    // Hands out the runtime; the record stays.
    std::shared_ptr<HistoryDatabaseRuntime> releaseRuntime() noexcept;
    [[nodiscard]] UA_HistoryDatabase& nativeHandle() noexcept { return record_; }
    [[nodiscard]] UA_HistoryDatabase const& nativeHandle() const noexcept { return record_; }
    [[nodiscard]] std::shared_ptr<HistoryDatabaseRuntime> const& runtime() const noexcept { return runtime_; }

private:
    void clear() noexcept;

    UA_HistoryDatabase record_{};
    std::shared_ptr<HistoryDatabaseRuntime> runtime_;
};

}  // namespace xq
