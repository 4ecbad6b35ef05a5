// The history database wrapper, its runtime, registration of historized nodes and the
// trampolines that route the stack's database calls into an xq::HistoryDatabaseBase.

#include "xq/server/history_database.hpp"

#include "server/history_support.hpp"
#include "server/server_impl.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/plugin/historydata/history_data_gathering_default.h>
#include <open62541/plugin/historydata/history_database_default.h>

#include <cstring>
#include <utility>

namespace xq {

using history_detail::header;
using history_detail::id;
using history_detail::value;

namespace {

// Marks the result entries that already exist and adds none, so a response without entries stays
// unchanged. The service-level status in the response header is not touched.
void failAll(HistoryReadResponse& response, UA_StatusCode status) noexcept {
    for (std::size_t i = 0; i < response.results.size; ++i) response.results.data[i].statusCode = status;
}

}  // namespace

// --- Defaults --------------------------------------------------------------------------------

void HistoryDatabaseBase::setValue(NodeId const&, void*, NodeId const&, bool, DataValue const&) {}
void HistoryDatabaseBase::setEvent(NodeId const&, NodeId const&, EventFilter const*, EventFieldList&) {}

// A default read fails each requested node on its own and leaves the output records alone, so a
// custom database need only override the kinds of read it offers.
#define XQ_DEFAULT_READ(name, Details, Output)                                                                         \
    void HistoryDatabaseBase::name(NodeId const&, void*, RequestHeader const&, Details const&, TimestampsToReturn,     \
                                   bool, std::span<HistoryReadValueId const>, HistoryReadResponse& response,           \
                                   Output* const*) {                                                                   \
        failAll(response, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);                                               \
    }
// Raw and modified reads take the same details type and differ in their output type: modified
// reads also return modification information.
XQ_DEFAULT_READ(readRaw, ReadRawModifiedDetails, HistoryData)
XQ_DEFAULT_READ(readModified, ReadRawModifiedDetails, HistoryModifiedData)
XQ_DEFAULT_READ(readEvent, ReadEventDetails, HistoryEvent)
XQ_DEFAULT_READ(readProcessed, ReadProcessedDetails, HistoryData)
XQ_DEFAULT_READ(readAtTime, ReadAtTimeDetails, HistoryData)
#undef XQ_DEFAULT_READ

#define XQ_DEFAULT_UPDATE(name, Details)                                                                               \
    void HistoryDatabaseBase::name(NodeId const&, void*, RequestHeader const&, Details const&,                         \
                                   HistoryUpdateResult& result) {                                                      \
        result.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;                                              \
    }
XQ_DEFAULT_UPDATE(updateData, UpdateDataDetails)
XQ_DEFAULT_UPDATE(deleteRawModified, DeleteRawModifiedDetails)
XQ_DEFAULT_UPDATE(deleteEvent, DeleteEventDetails)
#undef XQ_DEFAULT_UPDATE

// --- Trampolines -----------------------------------------------------------------------------

namespace {

// As with the data backend, the context has to be a pointer to the base class, exactly as
// fromCustom stored it, for this cast to be valid.
HistoryDatabaseBase& objectOf(void* context) { return *static_cast<HistoryDatabaseBase*>(context); }

// A null details argument becomes an empty (zero) record of the right type.
template <typename Details, typename Native>
Details const& detailsOf(Native const* native) noexcept {
    // There is one constant record per details type, built on first use and shared by later calls.
    // Handing out a reference to it lets overrides read the details without a null test.
    static Details const empty{};
    return native == nullptr ? empty : *reinterpret_cast<Details const*>(native);
}

void setValue(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext, UA_NodeId const* nodeId,
              UA_Boolean historizing, UA_DataValue const* dataValue) {
    // The stack's callback returns nothing, so a failure can only be reported through the
    // caught-exception hook.
    try {
        objectOf(context).setValue(id(sessionId), sessionContext, id(nodeId), historizing, value(dataValue));
    } catch (...) {
        reportCaughtException("history_database: setValue");
        // A recording failure must not fail the write that caused it.
    }
}

void setEvent(UA_Server*, void* context, UA_NodeId const* originId, UA_NodeId const* emitterId,
              UA_EventFilter const* filter, UA_EventFieldList* fields) {
    try {
        // Stands in when the stack passes no field list: the override can always write to its
        // target, and what it writes here is discarded on return.
        EventFieldList empty;
        EventFieldList& target = fields == nullptr ? empty : *reinterpret_cast<EventFieldList*>(fields);
        // The filter is forwarded as a pointer and may be null, unlike the field list, so an
        // override has to test it.
        objectOf(context).setEvent(id(originId), id(emitterId), reinterpret_cast<EventFilter const*>(filter), target);
    } catch (...) {
        reportCaughtException("history_database: setEvent");
    }
}

// The five reads share one shape: a member, its details type and its output type.
template <typename Details, typename NativeDetails, typename Output, typename NativeOutput,
          void (HistoryDatabaseBase::*Member)(NodeId const&, void*, RequestHeader const&, Details const&,
                                              TimestampsToReturn, bool, std::span<HistoryReadValueId const>,
                                              HistoryReadResponse&, Output* const*)>
void readTrampoline(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                    UA_RequestHeader const* requestHeader, NativeDetails const* details,
                    UA_TimestampsToReturn timestamps, UA_Boolean release, size_t count,
                    UA_HistoryReadValueId const* nodes, UA_HistoryReadResponse* response,
                    NativeOutput* const* const outputs) {
    // Without a response there is no place for results or for an error, so the custom object is
    // not called at all.
    if (response == nullptr) return;
    // Bound outside the try block so that the handler can still reach it.
    auto& target = *reinterpret_cast<HistoryReadResponse*>(response);
    try {
        // A null node array gives an empty span whatever the count says: a count of 3 with null
        // nodes becomes 0 items. Otherwise the span looks directly at the stack's array and is
        // valid only during the call.
        std::span<HistoryReadValueId const> const items(reinterpret_cast<HistoryReadValueId const*>(nodes),
                                                        nodes == nullptr ? 0 : count);
        (objectOf(context).*Member)(id(sessionId), sessionContext, header(requestHeader), detailsOf<Details>(details),
                                    static_cast<TimestampsToReturn>(timestamps), release, items, target,
                                    reinterpret_cast<Output* const*>(outputs));
    } catch (...) {
        reportCaughtException("history_database: readTrampoline");
        // After an exception all entries are marked as failed, including those the override had
        // already completed, so a half-finished read is not mistaken for a good one.
        failAll(target, UA_STATUSCODE_BADINTERNALERROR);
    }
}

// Serves the three update operations. Each call handles one details record and has one result, so
// a single status is enough to report failure.
template <typename Details, typename NativeDetails,
          void (HistoryDatabaseBase::*Member)(NodeId const&, void*, RequestHeader const&, Details const&,
                                              HistoryUpdateResult&)>
void updateTrampoline(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                      UA_RequestHeader const* requestHeader, NativeDetails const* details,
                      UA_HistoryUpdateResult* result) {
    if (result == nullptr) return;
    auto& target = *reinterpret_cast<HistoryUpdateResult*>(result);
    try {
        (objectOf(context).*Member)(id(sessionId), sessionContext, header(requestHeader), detailsOf<Details>(details),
                                    target);
    } catch (...) {
        reportCaughtException("history_database: updateTrampoline");
        // Replaces any status the override had set before it threw; other fields it filled in stay
        // as they are.
        target.statusCode = UA_STATUSCODE_BADINTERNALERROR;
    }
}

void clearCustom(UA_HistoryDatabase* database) {
    if (database == nullptr) return;
    // Frees the object whose ownership fromCustom took over. The record is zeroed afterwards so
    // that its clear pointer cannot lead to a second delete.
    delete static_cast<HistoryDatabaseBase*>(database->context);
    std::memset(static_cast<void*>(database), 0, sizeof *database);
}

}  // namespace

// --- Runtime ---------------------------------------------------------------------------------

HistoryDatabaseRuntime::~HistoryDatabaseRuntime() {
    // Runs when the last shared owner lets go. Only the backend is freed: the gathering kept
    // beside it is a copy whose context is released by the database record's clear function.
    if (backend.deleteMembers != nullptr) backend.deleteMembers(&backend);
}

// --- Database --------------------------------------------------------------------------------

HistoryDatabase::HistoryDatabase(HistoryDatabase&& other) noexcept
    : record_(other.record_), runtime_(std::move(other.runtime_)) {
    // The source must lose its function pointers, or its destructor would clear the database that
    // this object now owns. Its runtime was already emptied by the move.
    std::memset(static_cast<void*>(&other.record_), 0, sizeof other.record_);
}

HistoryDatabase& HistoryDatabase::operator=(HistoryDatabase&& other) noexcept {
    if (this == &other) return *this;
    // The old database is cleared while its backend still exists, and only then is the runtime
    // dropped. Swapping the two could leave the gathering with a dangling backend context during
    // its cleanup.
    clear();
    runtime_.reset();
    record_ = other.record_;
    std::memset(static_cast<void*>(&other.record_), 0, sizeof other.record_);
    runtime_ = std::move(other.runtime_);
    return *this;
}

// The database (and its gathering) goes before the backend held by the runtime.
HistoryDatabase::~HistoryDatabase() {
    // Spelled out because clearing the record is not automatic and has to precede the release of
    // the runtime.
    clear();
    runtime_.reset();
}

void HistoryDatabase::clear() noexcept {
    // A null function pointer marks an empty, moved-from or released record. Since the record is
    // zeroed next, calling this twice does no harm.
    if (record_.clear != nullptr) record_.clear(&record_);
    std::memset(static_cast<void*>(&record_), 0, sizeof record_);
}

HistoryDatabase HistoryDatabase::memory(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize) {
    // The node store size is used twice: once for the backend and once as the initial size of the
    // gathering's list of registered nodes.
    return fromBackend(HistoryDataBackend::memory(nodeStoreSize, dataStoreSize), nodeStoreSize, false);
}

HistoryDatabase HistoryDatabase::memoryCircular(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize) {
    // The circular backend is paired with the circular gathering, which the last argument selects.
    // A caller's own backend, passed to the public overload, gets the default gathering.
    return fromBackend(HistoryDataBackend::memoryCircular(nodeStoreSize, dataStoreSize), nodeStoreSize, true);
}

HistoryDatabase HistoryDatabase::fromBackend(HistoryDataBackend backend, std::uint64_t initialNodeIdStoreSize) {
    return fromBackend(std::move(backend), initialNodeIdStoreSize, false);
}

HistoryDatabase HistoryDatabase::fromBackend(HistoryDataBackend backend, std::uint64_t initialNodeIdStoreSize,
                                             bool circular) {
    HistoryDatabase database;
    // Allocated before the backend is released: if the allocation throws, the backend parameter
    // still owns its record and frees it.
    auto runtime = std::make_shared<HistoryDatabaseRuntime>();
    runtime->backend = backend.release();
    // Both variants return a table of function pointers with a context, by value, so copying the
    // table does not duplicate the state behind it.
    UA_HistoryDataGathering const gathering = circular ? UA_HistoryDataGathering_Circular(initialNodeIdStoreSize)
                                                       : UA_HistoryDataGathering_Default(initialNodeIdStoreSize);
    // This copy is what registerNode calls later. It shares its context with the gathering given
    // to the database below, so nodes registered through it are seen by the database.
    runtime->gathering = gathering;
    // The database takes over the gathering and frees it in its own clear function, which is why
    // the runtime must not free it as well.
    database.record_ = UA_HistoryDatabase_default(gathering);
    database.runtime_ = std::move(runtime);
    return database;
}

HistoryDatabase HistoryDatabase::fromCustom(std::unique_ptr<HistoryDatabaseBase> object) {
    HistoryDatabase database;
    UA_HistoryDatabase& record = database.record_;
    // The object must not be null, because the trampolines dereference the context unchecked. No
    // runtime is created, so registerNode on such a database answers "not supported"; a custom
    // object decides for itself which nodes it records.
    record.context = object.release();
    record.clear = &clearCustom;
    record.setValue = &setValue;
    record.setEvent = &setEvent;
    // The wrapper and native types are listed in pairs and reinterpreted into each other, so a
    // mismatched pair would compile and read the wrong layout. The member pointer must fit the
    // chosen details and output types, which the compiler does check.
    record.readRaw = &readTrampoline<ReadRawModifiedDetails, UA_ReadRawModifiedDetails, HistoryData, UA_HistoryData,
                                     &HistoryDatabaseBase::readRaw>;
    record.readModified = &readTrampoline<ReadRawModifiedDetails, UA_ReadRawModifiedDetails, HistoryModifiedData,
                                          UA_HistoryModifiedData, &HistoryDatabaseBase::readModified>;
    record.readEvent = &readTrampoline<ReadEventDetails, UA_ReadEventDetails, HistoryEvent, UA_HistoryEvent,
                                       &HistoryDatabaseBase::readEvent>;
    record.readProcessed = &readTrampoline<ReadProcessedDetails, UA_ReadProcessedDetails, HistoryData, UA_HistoryData,
                                           &HistoryDatabaseBase::readProcessed>;
    record.readAtTime = &readTrampoline<ReadAtTimeDetails, UA_ReadAtTimeDetails, HistoryData, UA_HistoryData,
                                        &HistoryDatabaseBase::readAtTime>;
    record.updateData = &updateTrampoline<UpdateDataDetails, UA_UpdateDataDetails, &HistoryDatabaseBase::updateData>;
    record.deleteRawModified = &updateTrampoline<DeleteRawModifiedDetails, UA_DeleteRawModifiedDetails,
                                                 &HistoryDatabaseBase::deleteRawModified>;
    return database;
}

// Takes ownership of the record but knows nothing of a gathering or backend behind it, so nodes
// cannot be registered through the result.
HistoryDatabase HistoryDatabase::adopt(UA_HistoryDatabase native) noexcept {
    HistoryDatabase database;
    database.record_ = native;
    return database;
}

StatusCode HistoryDatabase::registerNode(UA_Server* server, NodeId const& node,
                                         HistorizingNodeSettings const& settings) const {
    // Only databases built by fromBackend, directly or through the two memory functions, hold a
    // runtime. A moved-from wrapper, or one whose runtime was released, also ends here.
    if (!runtime_ || runtime_->gathering.registerNodeId == nullptr) return UA_STATUSCODE_BADNOTSUPPORTED;
    UA_HistoryDataGathering& gathering = runtime_->gathering;
    UA_HistorizingNodeIdSettings native{};
    // Copies the backend's function table and context pointer, not its stored data. The gathering
    // keeps using that context, so the runtime has to outlive the database.
    native.historizingBackend = runtime_->backend;
    native.maxHistoryDataResponseSize = static_cast<size_t>(settings.maxHistoryDataResponseSize);
    native.historizingUpdateStrategy = settings.historizingUpdateStrategy;
    native.pollingInterval = static_cast<size_t>(settings.pollingInterval);
    native.userContext = settings.userContext;
    // The wrapper node id is viewed as the native one without a copy, relying on their equal
    // layout.
    UA_NodeId const& nativeNode = *reinterpret_cast<UA_NodeId const*>(&node);
    UA_StatusCode const status = gathering.registerNodeId(server, gathering.context, &nativeNode, native);
    // Strategies other than polling are finished once the node is registered. A failed
    // registration returns here too, so polling is never started for a node the gathering did not
    // accept.
    if (UA_StatusCode_isBad(status) || settings.historizingUpdateStrategy != UA_HISTORIZINGUPDATESTRATEGY_POLL) {
        return status;
    }
    if (gathering.startPoll == nullptr) return UA_STATUSCODE_BADNOTSUPPORTED;
    // The node must be registered first, because the gathering looks up the polling interval in
    // the settings stored for it. The returned status is that of starting the poll.
    return gathering.startPoll(server, gathering.context, &nativeNode);
}

// Hands over the record only. Whoever takes it must also take the runtime with releaseRuntime and
// keep it until the record has been cleared; otherwise this wrapper's destructor may free the
// backend while the database still uses it.
UA_HistoryDatabase HistoryDatabase::release() noexcept {
    UA_HistoryDatabase const record = record_;
    std::memset(static_cast<void*>(&record_), 0, sizeof record_);
    return record;
}

// Moving from the member leaves it empty, so the wrapper no longer keeps the backend alive and
// registerNode stops working on it.
std::shared_ptr<HistoryDatabaseRuntime> HistoryDatabase::releaseRuntime() noexcept { return std::move(runtime_); }

// --- Server ----------------------------------------------------------------------------------

void Server::registerHistorizingNode(NodeId const& node, HistorizingNodeSettings const& settings) {
    Impl& impl = requireImpl();
    // Declared outside the locked block so that the result survives the guard.
    StatusCode status;
    {
        // The guard covers both registration and the start of polling, as registerNode performs
        // the two in one call.
        ServerLockGuard guard(impl);
        status = impl.config.historyDatabase().registerNode(impl.native, node, settings);
    }
    // Checked after the lock has been released, so the exception is built and thrown without
    // holding the server.
    throwOnBad(status, "registerHistorizingNode failed");
}

}  // namespace xq
