// Attribute reads and writes: single operations, batches and per-attribute accessors.

#include "server/server_impl.hpp"

#include "xq/types/status_code_exception.hpp"

#include <typeinfo>

namespace xq {

namespace {

// Only failure branches call this, so a call that succeeds never formats the node id.
std::string targetText(NodeId const& node) { return node.toString().toStdString(); }

// The per-attribute accessors: one read and one write over the stack's generic calls. The read
// starts from `initial`, which the caller never sees (a failure throws).
template <typename T>
T readAttribute(UA_Server* server, NodeId const& node, UA_AttributeId attribute, char const* failure, T initial = T{}) {
    // The stack fills value through an untyped pointer, so T must have the layout the stack uses
    // for that attribute: std::uint8_t for a Byte, Variant for ArrayDimensions. A wrong T compiles
    // and corrupts memory. The raw write runs no constructor or assignment, so the object must
    // already exist here.
    T value = std::move(initial);
    throwOnBad(__UA_Server_read(server, &asNative(node), attribute, &value), failure);
    return value;
}

// T is deduced from value while type comes separately, and nothing checks that the two agree. The
// stack interprets the bytes behind &value as type describes them, so a std::uint32_t must go with
// UA_TYPES_UINT32 and a std::uint8_t with UA_TYPES_BYTE.
template <typename T>
void writeAttribute(UA_Server* server, NodeId const& node, UA_AttributeId attribute, UA_DataType const* type,
                    T const& value, char const* failure) {
    throwOnBad(__UA_Server_write(server, &asNative(node), attribute, type, &value), failure);
}

// The operations of one batch: the stack's per-request limit (0 means none) and its answers to
// an empty or an oversized batch. The stack's batch services are internal in the installed
// version, so a batch is a loop over the single calls under one hold of the server lock.
UA_StatusCode checkBatchSize(std::size_t count, std::uint32_t limit) noexcept {
    // Tested before the limit, so an empty batch gets its own code whatever the limit is. With a
    // limit of 100, 100 items pass and 101 are refused; with a limit of 0, 101 pass.
    if (count == 0) return UA_STATUSCODE_BADNOTHINGTODO;
    if (limit != 0 && count > limit) return UA_STATUSCODE_BADTOOMANYOPERATIONS;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

// The stack reports a failed read inside the DataValue. This method lifts a bad status out of it
// into an Error that names the node, so a caller who gets a value need not test it for a bad
// status again.
Result<DataValue> Server::tryRead(ReadValueId const& item, TimestampsToReturn timestamps) {
    Impl& impl = requireImpl();
    UA_DataValue raw = UA_Server_read(impl.native, reinterpret_cast<UA_ReadValueId const*>(&item),
                                      static_cast<UA_TimestampsToReturn>(timestamps));
    // The wrapper starts out empty, so the plain struct assignment below overwrites nothing that
    // would need freeing. raw is a C struct without a destructor, which leaves value as the only
    // owner of the content.
    DataValue value;
    *reinterpret_cast<UA_DataValue*>(&value) = raw;  // takes the content over
    // The status field counts only when hasStatus is set. A status that is not bad, such as an
    // Uncertain one, stays in the DataValue and is returned as a success.
    if (value.hasStatus && StatusCode(value.status).isBad()) {
        return Error(value.status, "Read failed", "Read", targetText(item.nodeId));
    }
    return value;
}

DataValue Server::read(ReadValueId const& item, TimestampsToReturn timestamps) {
    // Unwraps the Result of tryRead, so both forms share one code path and the same error texts.
    return tryRead(item, timestamps).value();
}

Result<DataValue> Server::tryReadDataValue(NodeId const& node, TimestampsToReturn timestamps) {
    // Only the node and the attribute are set. The index range stays empty, which asks for the
    // whole value and not for a slice of an array.
    ReadValueId item;
    item.nodeId = node;
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    return tryRead(item, timestamps);
}

DataValue Server::readDataValue(NodeId const& node, TimestampsToReturn timestamps) {
    return tryReadDataValue(node, timestamps).value();
}

Result<Variant> Server::tryReadValue(NodeId const& node) {
    Impl& impl = requireImpl();
    Variant value;
    // The stack writes straight into the Variant, which works because the wrapper has the layout
    // of UA_Variant. Timestamps and a status that is not bad do not reach the caller;
    // tryReadDataValue keeps them.
    UA_StatusCode const status =
        __UA_Server_read(impl.native, &asNative(node), UA_ATTRIBUTEID_VALUE, reinterpret_cast<UA_Variant*>(&value));
    if (StatusCode(status).isBad()) return Error(status, "Value read failed", "ReadValue", targetText(node));
    return value;
}

Variant Server::readValue(NodeId const& node) { return tryReadValue(node).value(); }

Result<void> Server::tryWrite(WriteValue const& item) {
    // The WriteValue itself names the node, the attribute and an optional index range, so this one
    // call can write any attribute the stack accepts.
    UA_StatusCode const status = UA_Server_write(requireImpl().native, reinterpret_cast<UA_WriteValue const*>(&item));
    if (StatusCode(status).isBad()) return Error(status, "Write failed", "Write", targetText(item.nodeId));
    return Result<void>();
}

void Server::write(WriteValue const& item) { tryWrite(item).requireValue(); }

Result<void> Server::tryWriteValue(NodeId const& node, Variant const& value) {
    // The type entry tells the stack what the untyped pointer leads to. With the Variant entry
    // only the value is handed over, without a status or timestamps.
    UA_StatusCode const status = __UA_Server_write(requireImpl().native, &asNative(node), UA_ATTRIBUTEID_VALUE,
                                                   &UA_TYPES[UA_TYPES_VARIANT], &value);
    if (StatusCode(status).isBad()) return Error(status, "Value write failed", "WriteValue", targetText(node));
    return Result<void>();
}

void Server::writeValue(NodeId const& node, Variant const& value) { tryWriteValue(node, value).requireValue(); }

Result<void> Server::tryWriteDataValue(NodeId const& node, DataValue const& value) {
    // Same call as in tryWriteValue but with the DataValue entry, so the status and timestamps set
    // in value go to the stack together with the value. Passing the Variant entry here would make
    // the stack misread the struct.
    UA_StatusCode const status = __UA_Server_write(requireImpl().native, &asNative(node), UA_ATTRIBUTEID_VALUE,
                                                   &UA_TYPES[UA_TYPES_DATAVALUE], &value);
    if (StatusCode(status).isBad()) {
        return Error(status, "DataValue write failed", "WriteDataValue", targetText(node));
    }
    return Result<void>();
}

void Server::writeDataValue(NodeId const& node, DataValue const& value) {
    tryWriteDataValue(node, value).requireValue();
}

// The Result covers only the batch as a whole. A failed item does not turn it into an Error,
// unlike in the single tryRead: its bad status stays in its own DataValue, so callers must check
// every element.
Result<array<DataValue>> Server::tryRead(std::span<ReadValueId const> items, TimestampsToReturn timestamps) {
    Impl& impl = requireImpl();
    // The limit is read from the configuration on each call, so a changed limit applies to the
    // next batch.
    UA_StatusCode const size = checkBatchSize(items.size(), impl.config.nativeHandle()->maxNodesPerRead);
    // Refused before anything is read. The target text is empty because the failure belongs to no
    // single node.
    if (size != UA_STATUSCODE_GOOD) return Error(size, "Read service failed", "Read", "");
    // Sized up front, so results[i] always answers items[i]. The elements start out empty, which
    // lets the loop assign raw structs over them without leaking.
    array<DataValue> results(items.size());
    // Taken after the size check and the allocation, so neither runs under the lock.
    ServerLockGuard guard(impl);
    for (std::size_t i = 0; i < items.size(); ++i) {
        *reinterpret_cast<UA_DataValue*>(&results[i]) =
            UA_Server_read(impl.native, reinterpret_cast<UA_ReadValueId const*>(&items[i]),
                           static_cast<UA_TimestampsToReturn>(timestamps));
    }
    return results;
}

array<DataValue> Server::read(std::span<ReadValueId const> items, TimestampsToReturn timestamps) {
    return tryRead(items, timestamps).value();
}

// Not a transaction: each item is written on its own, a failure does not stop the later ones, and
// nothing already written is rolled back. If the second of three items fails, the first and third
// are still applied.
Result<array<StatusCode>> Server::tryWrite(std::span<WriteValue const> items) {
    Impl& impl = requireImpl();
    UA_StatusCode const size = checkBatchSize(items.size(), impl.config.nativeHandle()->maxNodesPerWrite);
    if (size != UA_STATUSCODE_GOOD) return Error(size, "Write service failed", "Write", "");
    array<StatusCode> results(items.size());
    ServerLockGuard guard(impl);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The code is stored as it comes, good or bad, at the index of its item.
        results[i] = UA_Server_write(impl.native, reinterpret_cast<UA_WriteValue const*>(&items[i]));
    }
    return results;
}

// Unwrapping fails only for a refused batch; the codes of the single items still have to be
// checked by the caller.
array<StatusCode> Server::write(std::span<WriteValue const> items) { return tryWrite(items).value(); }

// --- Per-attribute accessors ---------------------------------------------------------------

NodeId Server::readNodeId(NodeId const& node) {
    // A successful read returns the id that was passed in, so the call mainly serves to find out
    // whether the node exists.
    return readAttribute<NodeId>(requireImpl().native, node, UA_ATTRIBUTEID_NODEID, "readNodeId failed");
}

NodeClass Server::readNodeClass(NodeId const& node) {
    // The stack stores its own enum through the pointer, so NodeClass must keep the size and the
    // numbering of UA_NodeClass.
    return readAttribute<NodeClass>(requireImpl().native, node, UA_ATTRIBUTEID_NODECLASS, "readNodeClass failed");
}

QualifiedName Server::readBrowseName(NodeId const& node) {
    return readAttribute<QualifiedName>(requireImpl().native, node, UA_ATTRIBUTEID_BROWSENAME, "readBrowseName failed");
}

void Server::writeBrowseName(NodeId const& node, QualifiedName const& value) {
    // Browse paths are matched against browse names, so a new name changes which paths lead to
    // this node.
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_BROWSENAME, &UA_TYPES[UA_TYPES_QUALIFIEDNAME], value,
                   "writeBrowseName failed");
}

LocalizedText Server::readDisplayName(NodeId const& node) {
    return readAttribute<LocalizedText>(requireImpl().native, node, UA_ATTRIBUTEID_DISPLAYNAME,
                                        "readDisplayName failed");
}

void Server::writeDisplayName(NodeId const& node, LocalizedText const& value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_DISPLAYNAME, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], value,
                   "writeDisplayName failed");
}

LocalizedText Server::readDescription(NodeId const& node) {
    return readAttribute<LocalizedText>(requireImpl().native, node, UA_ATTRIBUTEID_DESCRIPTION,
                                        "readDescription failed");
}

void Server::writeDescription(NodeId const& node, LocalizedText const& value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_DESCRIPTION, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], value,
                   "writeDescription failed");
}

std::uint32_t Server::readWriteMask(NodeId const& node) {
    // A bit mask in which each bit stands for one attribute that clients may write; 0 allows none.
    return readAttribute<std::uint32_t>(requireImpl().native, node, UA_ATTRIBUTEID_WRITEMASK, "readWriteMask failed");
}

void Server::writeWriteMask(NodeId const& node, std::uint32_t value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_WRITEMASK, &UA_TYPES[UA_TYPES_UINT32], value,
                   "writeWriteMask failed");
}

bool Server::readIsAbstract(NodeId const& node) {
    // Only type nodes have this attribute. For an object or a variable the stack answers with a
    // bad status, which throws and is not reported as false.
    return readAttribute<bool>(requireImpl().native, node, UA_ATTRIBUTEID_ISABSTRACT, "readIsAbstract failed");
}

void Server::writeIsAbstract(NodeId const& node, bool value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_ISABSTRACT, &UA_TYPES[UA_TYPES_BOOLEAN], value,
                   "writeIsAbstract failed");
}

bool Server::readSymmetric(NodeId const& node) {
    // Exists on reference types only; for other node classes the read throws.
    return readAttribute<bool>(requireImpl().native, node, UA_ATTRIBUTEID_SYMMETRIC, "readSymmetric failed");
}

LocalizedText Server::readInverseName(NodeId const& node) {
    // The name of a reference type as seen from its target, for example ComponentOf for
    // HasComponent.
    return readAttribute<LocalizedText>(requireImpl().native, node, UA_ATTRIBUTEID_INVERSENAME,
                                        "readInverseName failed");
}

void Server::writeInverseName(NodeId const& node, LocalizedText const& value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_INVERSENAME, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], value,
                   "writeInverseName failed");
}

bool Server::readContainsNoLoops(NodeId const& node) {
    // Exists on views only; for other node classes the read throws.
    return readAttribute<bool>(requireImpl().native, node, UA_ATTRIBUTEID_CONTAINSNOLOOPS,
                               "readContainsNoLoops failed");
}

std::uint8_t Server::readEventNotifier(NodeId const& node) {
    // A bit mask of one byte, not a flag: bit 0 set, value 1, means that clients can subscribe to
    // events of the node.
    return readAttribute<std::uint8_t>(requireImpl().native, node, UA_ATTRIBUTEID_EVENTNOTIFIER,
                                       "readEventNotifier failed");
}

void Server::writeEventNotifier(NodeId const& node, std::uint8_t value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_EVENTNOTIFIER, &UA_TYPES[UA_TYPES_BYTE], value,
                   "writeEventNotifier failed");
}

NodeId Server::readDataType(NodeId const& node) {
    return readAttribute<NodeId>(requireImpl().native, node, UA_ATTRIBUTEID_DATATYPE, "readDataType failed");
}

void Server::writeDataType(NodeId const& node, NodeId const& value) {
    // Here value is the payload and node the target. Both are NodeIds, so swapped arguments would
    // compile and change the wrong node.
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_DATATYPE, &UA_TYPES[UA_TYPES_NODEID], value,
                   "writeDataType failed");
}

std::int32_t Server::readValueRank(NodeId const& node) {
    // Starts from -1, the rank of a scalar, because 0 is itself a meaningful rank: one or more
    // dimensions.
    return readAttribute<std::int32_t>(requireImpl().native, node, UA_ATTRIBUTEID_VALUERANK, "readValueRank failed",
                                       -1);
}

void Server::writeValueRank(NodeId const& node, std::int32_t value) {
    // Ranks may be negative, hence the signed type: -1 is a scalar, 1 a vector and 2 a matrix.
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_VALUERANK, &UA_TYPES[UA_TYPES_INT32], value,
                   "writeValueRank failed");
}

array<std::uint32_t> Server::readArrayDimensions(NodeId const& node) {
    // This attribute is an array, so it is read as a whole Variant and unpacked afterwards.
    Variant dimensions = readAttribute<Variant>(requireImpl().native, node, UA_ATTRIBUTEID_ARRAYDIMENSIONS,
                                                "readArrayDimensions failed");
    // An empty Variant means that no dimensions are set. It has no UInt32 array to copy, so it is
    // answered before copyArray.
    if (dimensions.isEmpty()) return {};
    // The local Variant dies on return, so the caller needs elements of its own. A 3 by 4 matrix
    // gives {3, 4}.
    return dimensions.copyArray<std::uint32_t>();
}

void Server::writeArrayDimensions(NodeId const& node, std::span<std::uint32_t const> value) {
    Variant dimensions;
    dimensions.setArrayData(value.data(), value.size(), &UA_TYPES[UA_TYPES_UINT32]);
    // The type entry describes the Variant that value points to, not the UInt32 elements inside
    // it.
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_ARRAYDIMENSIONS, &UA_TYPES[UA_TYPES_VARIANT], dimensions,
                   "writeArrayDimensions failed");
}

std::uint8_t Server::readAccessLevel(NodeId const& node) {
    // A bit mask: 1 is readable and 2 is writable, so 3 means both.
    return readAttribute<std::uint8_t>(requireImpl().native, node, UA_ATTRIBUTEID_ACCESSLEVEL,
                                       "readAccessLevel failed");
}

void Server::writeAccessLevel(NodeId const& node, std::uint8_t value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_ACCESSLEVEL, &UA_TYPES[UA_TYPES_BYTE], value,
                   "writeAccessLevel failed");
}

std::uint32_t Server::readAccessLevelEx(NodeId const& node) {
    // The 32-bit form of the access level; its lowest eight bits have the same meaning as those of
    // readAccessLevel.
    return readAttribute<std::uint32_t>(requireImpl().native, node, UA_ATTRIBUTEID_ACCESSLEVELEX,
                                        "readAccessLevelEx failed");
}

void Server::writeAccessLevelEx(NodeId const& node, std::uint32_t value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_ACCESSLEVELEX, &UA_TYPES[UA_TYPES_UINT32], value,
                   "writeAccessLevelEx failed");
}

double Server::readMinimumSamplingInterval(NodeId const& node) {
    // In milliseconds. 0 means that the server watches the value continuously, -1 that the
    // interval is not known.
    return readAttribute<double>(requireImpl().native, node, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL,
                                 "readMinimumSamplingInterval failed");
}

void Server::writeMinimumSamplingInterval(NodeId const& node, double value) {
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, &UA_TYPES[UA_TYPES_DOUBLE],
                   value, "writeMinimumSamplingInterval failed");
}

bool Server::readHistorizing(NodeId const& node) {
    return readAttribute<bool>(requireImpl().native, node, UA_ATTRIBUTEID_HISTORIZING, "readHistorizing failed");
}

void Server::writeHistorizing(NodeId const& node, bool value) {
    // Sets only the flag on the node; this call installs no history storage.
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_HISTORIZING, &UA_TYPES[UA_TYPES_BOOLEAN], value,
                   "writeHistorizing failed");
}

bool Server::readExecutable(NodeId const& node) {
    return readAttribute<bool>(requireImpl().native, node, UA_ATTRIBUTEID_EXECUTABLE, "readExecutable failed");
}

void Server::writeExecutable(NodeId const& node, bool value) {
    // Meant for method nodes; false marks the method as not callable at present.
    writeAttribute(requireImpl().native, node, UA_ATTRIBUTEID_EXECUTABLE, &UA_TYPES[UA_TYPES_BOOLEAN], value,
                   "writeExecutable failed");
}

}  // namespace xq
