// The history data backend wrapper and the trampolines that route the stack's backend calls
// into an xq::HistoryDataBackendBase.

#include "xq/server/history_data_backend.hpp"

#include "server/history_support.hpp"
#include "xq/types/caught_exception.hpp"

#include <open62541/plugin/historydata/history_data_backend_memory.h>

#include <cstring>
#include <utility>

namespace xq {

using history_detail::id;
using history_detail::value;

// --- Defaults --------------------------------------------------------------------------------

StatusCode HistoryDataBackendBase::serverSetHistoryData(NodeId const&, void*, NodeId const&, bool, DataValue const&) {
    // A custom backend overrides only what it supports. Defaults that return a status answer "not
    // supported", so the stack gets a regular error code instead of hitting an empty function
    // pointer: fromCustom fills in the trampolines whether or not the member is overridden.
    return UA_STATUSCODE_BADNOTSUPPORTED;
}
std::uint64_t HistoryDataBackendBase::resultSize(NodeId const&, void*, NodeId const&, std::uint64_t, std::uint64_t) {
    // The default size and index queries have no status to return, so they answer 0. The
    // trampolines use the same 0 when an override throws, which means the stack cannot tell the
    // two cases apart.
    return 0;
}
std::uint64_t HistoryDataBackendBase::getEnd(NodeId const&, void*, NodeId const&) { return 0; }
std::uint64_t HistoryDataBackendBase::lastIndex(NodeId const&, void*, NodeId const&) { return 0; }
std::uint64_t HistoryDataBackendBase::firstIndex(NodeId const&, void*, NodeId const&) { return 0; }
std::uint64_t HistoryDataBackendBase::getDateTimeMatch(NodeId const&, void*, NodeId const&, DateTime,
                                                       HistoryMatchStrategy) {
    return 0;
}
StatusCode HistoryDataBackendBase::copyDataValues(NodeId const&, void*, NodeId const&, std::uint64_t, std::uint64_t,
                                                  bool, std::uint64_t, NumericRange, bool, ByteString const*,
                                                  ByteString*, std::uint64_t*, DataValue*) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}
DataValue const* HistoryDataBackendBase::getDataValue(NodeId const&, void*, NodeId const&, std::uint64_t) {
    // A null pointer stands for "no such value", and is also what the trampoline returns after an
    // exception.
    return nullptr;
}
// Both capability queries deny support by default, so a backend has to opt in to bounding values
// and to each timestamp selection.
bool HistoryDataBackendBase::boundSupported(NodeId const&, void*, NodeId const&) { return false; }
bool HistoryDataBackendBase::timestampsToReturnSupported(NodeId const&, void*, NodeId const&, TimestampsToReturn) {
    return false;
}
StatusCode HistoryDataBackendBase::insertDataValue(NodeId const&, void*, NodeId const&, DataValue const&) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}
StatusCode HistoryDataBackendBase::replaceDataValue(NodeId const&, void*, NodeId const&, DataValue const&) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}
StatusCode HistoryDataBackendBase::updateDataValue(NodeId const&, void*, NodeId const&, DataValue const&) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}
StatusCode HistoryDataBackendBase::removeDataValue(NodeId const&, void*, NodeId const&, DateTime, DateTime) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}
StatusCode HistoryDataBackendBase::getHistoryData(NodeId const&, void*, DateTime, DateTime, NodeId const&,
                                                  std::uint64_t, std::uint32_t, bool, TimestampsToReturn, NumericRange,
                                                  bool, ByteString const*, ByteString*, HistoryData*) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}

// --- Trampolines -----------------------------------------------------------------------------

namespace {

// The context must be the exact pointer stored by fromCustom. It was a HistoryDataBackendBase
// pointer when it became void*, so casting back to that same type is valid; storing a pointer to a
// derived class instead could shift the address under multiple inheritance.
HistoryDataBackendBase& objectOf(void* context) { return *static_cast<HistoryDataBackendBase*>(context); }

// Runs `call` and turns an exception into `onError`: nothing may unwind into the stack.
template <typename Result, typename Call>
Result guarded(Result onError, Call&& call) noexcept {
    // The stack is C code and cannot handle a C++ exception. Argument conversions belong inside
    // the callable too, since copying a range may throw. The function is noexcept, so an exception
    // leaving the handler itself would end the program.
    try {
        return call();
    } catch (...) {
        reportCaughtException("history_data_backend: guarded");
        return onError;
    }
}

// The stack's range, copied for the call and released after it.
NumericRange copyRange(UA_NumericRange const& range) {
    // The copy is a deep one made through a temporary view, so the backend gets a range of its
    // own, whose lifetime does not depend on the stack's array.
    NumericRange copy;
    // No dimensions means the whole value is wanted; the empty range needs no allocation.
    if (range.dimensionsSize == 0) return copy;
    NumericRange view;
    // From here until it is reset, the view borrows the stack's array without owning it.
    view.dimensionsSize = range.dimensionsSize;
    view.dimensions = range.dimensions;
    try {
        copy = view;
    } catch (...) {
        // The view is emptied on the failing path as well, because its destructor would otherwise
        // release memory that belongs to the stack. The exception then goes on to guarded, which
        // encloses both callers of this function.
        view.dimensionsSize = 0;
        view.dimensions = nullptr;
        throw;
    }
    // The same detachment on the normal path; it must happen before the return destroys the view.
    view.dimensionsSize = 0;
    view.dimensions = nullptr;
    return copy;
}

// Reported to the stack by the status-returning trampolines when the custom object throws.
constexpr UA_StatusCode kInternal = UA_STATUSCODE_BADINTERNALERROR;

// Casts the custom object's status back to the stack's code unchanged, so good, uncertain and bad
// results all pass through.
UA_StatusCode setHistoryData(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                             UA_NodeId const* nodeId, UA_Boolean historizing, UA_DataValue const* dataValue) {
    return guarded(kInternal, [&] {
        return static_cast<UA_StatusCode>(objectOf(context).serverSetHistoryData(
            id(sessionId), sessionContext, id(nodeId), historizing, value(dataValue)));
    });
}

UA_StatusCode getHistoryData(UA_Server*, UA_NodeId const* sessionId, void* sessionContext,
                             UA_HistoryDataBackend const* backend, UA_DateTime start, UA_DateTime end,
                             UA_NodeId const* nodeId, size_t maxSizePerResponse, UA_UInt32 valuesPerNode,
                             UA_Boolean returnBounds, UA_TimestampsToReturn timestamps, UA_NumericRange range,
                             UA_Boolean releaseContinuationPoints, UA_ByteString const* continuationPoint,
                             UA_ByteString* outContinuationPoint, UA_HistoryData* result) {
    // Unlike the other callbacks, this one receives the backend record instead of its context, so
    // the object has to be fetched from the record and both pointers are checked before use.
    if (backend == nullptr || backend->context == nullptr) return kInternal;
    return guarded(kInternal, [&] {
        // The result and the outgoing continuation point are reinterpreted in place, not copied:
        // what the override writes goes straight into the stack's structures. This relies on the
        // wrapper types having the same layout as the native ones.
        return static_cast<UA_StatusCode>(
            objectOf(backend->context)
                .getHistoryData(
                    id(sessionId), sessionContext, DateTime(start), DateTime(end), id(nodeId), maxSizePerResponse,
                    valuesPerNode, returnBounds, static_cast<TimestampsToReturn>(timestamps), copyRange(range),
                    releaseContinuationPoints, reinterpret_cast<ByteString const*>(continuationPoint),
                    reinterpret_cast<ByteString*>(outContinuationPoint), reinterpret_cast<HistoryData*>(result)));
    });
}

size_t getDateTimeMatch(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                        UA_NodeId const* nodeId, UA_DateTime timestamp, MatchStrategy strategy) {
    return guarded<size_t>(0, [&] {
        // The strategy is converted by number, so HistoryMatchStrategy must keep the same values
        // as the stack's MatchStrategy.
        return objectOf(context).getDateTimeMatch(id(sessionId), sessionContext, id(nodeId), DateTime(timestamp),
                                                  static_cast<HistoryMatchStrategy>(strategy));
    });
}

// getEnd, lastIndex and firstIndex share one shape.
template <std::uint64_t (HistoryDataBackendBase::*Member)(NodeId const&, void*, NodeId const&)>
size_t indexQuery(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                  UA_NodeId const* nodeId) {
    // The member is a template argument, so every instantiation is a plain function that fits the
    // stack's callback slot and needs no extra state. Calling through the member pointer still
    // dispatches to the override of a virtual member.
    return guarded<size_t>(0, [&] { return (objectOf(context).*Member)(id(sessionId), sessionContext, id(nodeId)); });
}

size_t resultSize(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext, UA_NodeId const* nodeId,
                  size_t startIndex, size_t endIndex) {
    // The size query forwards both indices as they are; how the range is counted is up to the
    // backend.
    return guarded<size_t>(0, [&] {
        return objectOf(context).resultSize(id(sessionId), sessionContext, id(nodeId), startIndex, endIndex);
    });
}

UA_StatusCode copyDataValues(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                             UA_NodeId const* nodeId, size_t startIndex, size_t endIndex, UA_Boolean reverse,
                             size_t valueSize, UA_NumericRange range, UA_Boolean releaseContinuationPoints,
                             UA_ByteString const* continuationPoint, UA_ByteString* outContinuationPoint,
                             size_t* providedValues, UA_DataValue* values) {
    return guarded(kInternal, [&] {
        // The count travels through a local because size_t and std::uint64_t may be different
        // types, so a pointer to one cannot stand in for the other. It starts from the caller's
        // number, so an override that never touches it leaves that number unchanged.
        std::uint64_t provided = providedValues != nullptr ? *providedValues : 0;
        // The destination array stays the stack's own, and valueSize tells the override how many
        // values it asks for. A null count pointer is handed on as null, so overrides must be
        // ready for it.
        UA_StatusCode const status = objectOf(context).copyDataValues(
            id(sessionId), sessionContext, id(nodeId), startIndex, endIndex, reverse, valueSize, copyRange(range),
            releaseContinuationPoints, reinterpret_cast<ByteString const*>(continuationPoint),
            reinterpret_cast<ByteString*>(outContinuationPoint), providedValues != nullptr ? &provided : nullptr,
            reinterpret_cast<DataValue*>(values));
        // Written back whatever the status is, but not after an exception, which skips this line
        // and leaves the stack's count as it was.
        if (providedValues != nullptr) *providedValues = static_cast<size_t>(provided);
        return status;
    });
}

UA_DataValue const* getDataValue(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                                 UA_NodeId const* nodeId, size_t index) {
    return guarded<UA_DataValue const*>(nullptr, [&] {
        // The pointer is passed on without copying the value. The backend keeps ownership and must
        // keep the value alive after the call returns, so an override must not return the address
        // of a local.
        return reinterpret_cast<UA_DataValue const*>(
            objectOf(context).getDataValue(id(sessionId), sessionContext, id(nodeId), index));
    });
}

UA_Boolean boundSupported(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                          UA_NodeId const* nodeId) {
    // An exception counts as "not supported", the answer that promises the stack least.
    return guarded<UA_Boolean>(
        false, [&] { return objectOf(context).boundSupported(id(sessionId), sessionContext, id(nodeId)); });
}

UA_Boolean timestampsSupported(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                               UA_NodeId const* nodeId, UA_TimestampsToReturn timestamps) {
    return guarded<UA_Boolean>(false, [&] {
        return objectOf(context).timestampsToReturnSupported(id(sessionId), sessionContext, id(nodeId),
                                                             static_cast<TimestampsToReturn>(timestamps));
    });
}

// insert, replace and update share one shape.
template <StatusCode (HistoryDataBackendBase::*Member)(NodeId const&, void*, NodeId const&, DataValue const&)>
UA_StatusCode valueEdit(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                        UA_NodeId const* nodeId, UA_DataValue const* dataValue) {
    // The instantiations for insert, replace and update differ only in the member they call.
    // Handing the wrong member to a slot in fromCustom would still compile, since all three have
    // the same signature.
    return guarded(kInternal, [&] {
        return static_cast<UA_StatusCode>(
            (objectOf(context).*Member)(id(sessionId), sessionContext, id(nodeId), value(dataValue)));
    });
}

UA_StatusCode removeDataValue(UA_Server*, void* context, UA_NodeId const* sessionId, void* sessionContext,
                              UA_NodeId const* nodeId, UA_DateTime start, UA_DateTime end) {
    return guarded(kInternal, [&] {
        // Both times are passed as given; whether the end belongs to the removed span is the
        // backend's decision.
        return static_cast<UA_StatusCode>(objectOf(context).removeDataValue(id(sessionId), sessionContext, id(nodeId),
                                                                            DateTime(start), DateTime(end)));
    });
}

void clearCustom(UA_HistoryDataBackend* backend) {
    if (backend == nullptr) return;
    // Ends the ownership that fromCustom took over from its unique_ptr. Deleting a null context
    // does nothing.
    delete static_cast<HistoryDataBackendBase*>(backend->context);
    // With the record zeroed, deleteMembers is null too, so a later clearRecord finds nothing left
    // to free.
    std::memset(static_cast<void*>(backend), 0, sizeof *backend);
}

void clearRecord(UA_HistoryDataBackend& record) noexcept {
    // The pointer is null in a record that was moved from, released or already cleared, which
    // makes clearing such a record harmless.
    if (record.deleteMembers != nullptr) record.deleteMembers(&record);
    // Zeroed here as well, because a built-in backend's deleteMembers need not reset its function
    // pointers.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
}

}  // namespace

// --- Wrapper ---------------------------------------------------------------------------------

HistoryDataBackend::HistoryDataBackend(HistoryDataBackend&& other) noexcept : record_(other.record_) {
    // The record is a plain structure whose context is owned, so a move is a bitwise copy followed
    // by zeroing the source. Without the zeroing both wrappers would free the same context.
    std::memset(static_cast<void*>(&other.record_), 0, sizeof other.record_);
}

HistoryDataBackend& HistoryDataBackend::operator=(HistoryDataBackend&& other) noexcept {
    // Without this test a self-move would free the record and then copy the emptied remains.
    if (this == &other) return *this;
    // The old backend is freed before its record is overwritten, as nothing else refers to it.
    clearRecord(record_);
    record_ = other.record_;
    std::memset(static_cast<void*>(&other.record_), 0, sizeof other.record_);
    return *this;
}

HistoryDataBackend::~HistoryDataBackend() { clearRecord(record_); }

HistoryDataBackend HistoryDataBackend::memory(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize) {
    // The stack returns the backend by value; adopt makes the wrapper its owner, so it is freed
    // through the deleteMembers function the stack put into it.
    return adopt(UA_HistoryDataBackend_Memory(nodeStoreSize, dataStoreSize));
}

HistoryDataBackend HistoryDataBackend::memoryCircular(std::uint64_t nodeStoreSize, std::uint64_t dataStoreSize) {
    return adopt(UA_HistoryDataBackend_Memory_Circular(nodeStoreSize, dataStoreSize));
}

HistoryDataBackend HistoryDataBackend::fromCustom(std::unique_ptr<HistoryDataBackendBase> backend) {
    HistoryDataBackend wrapper;
    UA_HistoryDataBackend& record = wrapper.record_;
    // The backend must not be null, since most trampolines dereference the context unchecked.
    // Ownership leaves the unique_ptr here and passes to deleteMembers on the next line; nothing
    // in between can throw, so the object cannot leak.
    record.context = backend.release();
    record.deleteMembers = &clearCustom;
    record.serverSetHistoryData = &setHistoryData;
    record.getHistoryData = &getHistoryData;
    record.getDateTimeMatch = &getDateTimeMatch;
    // The three index queries and the three edits further down come from templates; the remaining
    // slots have their own trampolines because their signatures differ.
    record.getEnd = &indexQuery<&HistoryDataBackendBase::getEnd>;
    record.lastIndex = &indexQuery<&HistoryDataBackendBase::lastIndex>;
    record.firstIndex = &indexQuery<&HistoryDataBackendBase::firstIndex>;
    record.resultSize = &resultSize;
    record.copyDataValues = &copyDataValues;
    record.getDataValue = &getDataValue;
    record.boundSupported = &boundSupported;
    record.timestampsToReturnSupported = &timestampsSupported;
    record.insertDataValue = &valueEdit<&HistoryDataBackendBase::insertDataValue>;
    record.replaceDataValue = &valueEdit<&HistoryDataBackendBase::replaceDataValue>;
    record.updateDataValue = &valueEdit<&HistoryDataBackendBase::updateDataValue>;
    record.removeDataValue = &removeDataValue;
    return wrapper;
}

// Takes ownership of the native record. The caller must not clear its own copy afterwards, because
// both share one context.
HistoryDataBackend HistoryDataBackend::adopt(UA_HistoryDataBackend backend) noexcept {
    HistoryDataBackend wrapper;
    wrapper.record_ = backend;
    return wrapper;
}

UA_HistoryDataBackend HistoryDataBackend::release() noexcept {
    UA_HistoryDataBackend const record = record_;
    // Zeroing makes the wrapper's destructor a no-op. From now on the receiver has to call
    // deleteMembers on the returned record.
    std::memset(static_cast<void*>(&record_), 0, sizeof record_);
    return record;
}

}  // namespace xq
