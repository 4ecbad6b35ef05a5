// The facades as members of xq::Client: each forwards to xq::facade with the client.

#include "xq/client/client.hpp"

#include "xq/client/attribute_accessors.hpp"
#include "xq/client/attribute_service.hpp"
#include "xq/client/browse_cursor.hpp"
#include "xq/client/browse_path.hpp"
#include "xq/client/client_browse_operation.hpp"
#include "xq/client/method_call.hpp"

namespace xq {

// Gives the client its read, write, call, path translation and browse members by handing each
// request to the function of the same name in xq::facade, with the client as first argument. No
// member here keeps state, takes a lock or checks its arguments, so such behaviour has to be
// looked for in the facade. Where an operation has several forms, a try form returns a Result with
// an Error, a plain form returns the bare value, and an Async form returns a handle. The attribute
// accessors are generated from a list that is included between two macro definitions and their
// removal.
Result<DataValue, Error> Client::tryRead(ReadValueId const& item, TimestampsToReturn timestamps) {
    return facade::tryRead(*this, item, timestamps);
}
// The facade qualifier is needed in these bodies: an unqualified read would find the members of
// Client first, and they hide the namespace functions.
DataValue Client::read(ReadValueId const& item, TimestampsToReturn timestamps) {
    return facade::read(*this, item, timestamps);
}
// The span goes on as a view; nothing is copied at this level, so the items have to stay valid at
// least until the call returns.
Result<array<DataValue>, Error> Client::tryRead(std::span<ReadValueId const> items, TimestampsToReturn timestamps) {
    return facade::tryRead(*this, items, timestamps);
}
array<DataValue> Client::read(std::span<ReadValueId const> items, TimestampsToReturn timestamps) {
    return facade::read(*this, items, timestamps);
}
Result<DataValue, Error> Client::tryReadDataValue(NodeId const& node, TimestampsToReturn timestamps) {
    return facade::tryReadDataValue(*this, node, timestamps);
}
DataValue Client::readDataValue(NodeId const& node, TimestampsToReturn timestamps) {
    return facade::readDataValue(*this, node, timestamps);
}
Result<Variant, Error> Client::tryReadValue(NodeId const& node) { return facade::tryReadValue(*this, node); }
Variant Client::readValue(NodeId const& node) { return facade::readValue(*this, node); }
Result<void, Error> Client::tryWrite(WriteValue const& item) { return facade::tryWrite(*this, item); }
void Client::write(WriteValue const& item) { facade::write(*this, item); }
// Unlike the single write, whose success carries no value, the batch form yields an array of
// status codes. A successful Result therefore does not by itself say that every item was written;
// the codes have to be looked at.
Result<array<StatusCode>, Error> Client::tryWrite(std::span<WriteValue const> items) {
    return facade::tryWrite(*this, items);
}
// Without a Result in the return type, the status codes of the items are all that the caller gets
// back here, so dropping the array drops them.
array<StatusCode> Client::write(std::span<WriteValue const> items) { return facade::write(*this, items); }
Result<void, Error> Client::tryWriteValue(NodeId const& node, Variant const& value) {
    return facade::tryWriteValue(*this, node, value);
}
void Client::writeValue(NodeId const& node, Variant const& value) { facade::writeValue(*this, node, value); }
Result<void, Error> Client::tryWriteDataValue(NodeId const& node, DataValue const& value) {
    return facade::tryWriteDataValue(*this, node, value);
}
void Client::writeDataValue(NodeId const& node, DataValue const& value) { facade::writeDataValue(*this, node, value); }
AsyncResult<DataValue, Error> Client::readAsync(ReadValueId const& item, TimestampsToReturn timestamps) {
    return facade::readAsync(*this, item, timestamps);
}
AsyncResult<array<DataValue>, Error> Client::readAsync(std::span<ReadValueId const> items,
                                                       TimestampsToReturn timestamps) {
    return facade::readAsync(*this, items, timestamps);
}
AsyncResult<DataValue, Error> Client::readDataValueAsync(NodeId const& node, TimestampsToReturn timestamps) {
    return facade::readDataValueAsync(*this, node, timestamps);
}
AsyncResult<Variant, Error> Client::readValueAsync(NodeId const& node) { return facade::readValueAsync(*this, node); }
AsyncResult<void, Error> Client::writeAsync(WriteValue const& item) { return facade::writeAsync(*this, item); }
AsyncResult<array<StatusCode>, Error> Client::writeAsync(std::span<WriteValue const> items) {
    return facade::writeAsync(*this, items);
}
AsyncResult<void, Error> Client::writeValueAsync(NodeId const& node, Variant const& value) {
    return facade::writeValueAsync(*this, node, value);
}
AsyncResult<void, Error> Client::writeDataValueAsync(NodeId const& node, DataValue const& value) {
    return facade::writeDataValueAsync(*this, node, value);
}

// An entry named Foo becomes readFoo and readFooAsync. The parameters id, Codec and stackText are
// unused in this expansion, but must stay in the list because an entry supplies all five
// arguments. A Type with a comma outside parentheses would be split into two arguments by the
// preprocessor, as angle brackets do not protect it.
#define XQ_ATTRIBUTE_READ(name, id, Type, Codec, stackText)                                                            \
    Type Client::read##name(NodeId const& node) { return facade::read##name(*this, node); }                            \
    AsyncResult<Type, Error> Client::read##name##Async(NodeId const& node) {                                           \
        return facade::read##name##Async(*this, node);                                                                 \
    }
// Argument is pasted as written in the entry, so the entry decides whether the value is taken by
// value or by reference. Both macros must be defined before the list is included, and are removed
// after it so that their names do not reach later code.
#define XQ_ATTRIBUTE_WRITE(name, id, Argument, Codec, failureText)                                                     \
    void Client::write##name(NodeId const& node, Argument value) { facade::write##name(*this, node, value); }          \
    AsyncResult<void, Error> Client::write##name##Async(NodeId const& node, Argument value) {                          \
        return facade::write##name##Async(*this, node, value);                                                         \
    }
#include "xq/client/attribute_accessors.inc"
#undef XQ_ATTRIBUTE_WRITE
#undef XQ_ATTRIBUTE_READ

CallResult Client::call(NodeId const& objectId, NodeId const& methodId, std::span<Variant const> inputs) {
    return facade::call(*this, objectId, methodId, inputs);
}
// The result is a std::vector here, not the SDK array that the batch reads and writes return.
std::vector<CallResult> Client::call(std::span<CallMethodRequest const> requests) {
    return facade::call(*this, requests);
}
AsyncResult<CallResult, Error> Client::callAsync(NodeId const& objectId, NodeId const& methodId,
                                                 std::span<Variant const> inputs) {
    return facade::callAsync(*this, objectId, methodId, inputs);
}
AsyncResult<std::vector<CallResult>, Error> Client::callAsync(std::span<CallMethodRequest const> requests) {
    return facade::callAsync(*this, requests);
}

Result<BrowsePathResult, Error> Client::tryTranslateBrowsePathToNodeIds(BrowsePath const& path) {
    return facade::tryTranslateBrowsePathToNodeIds(*this, path);
}
Result<array<BrowsePathResult>, Error> Client::tryTranslateBrowsePathToNodeIds(std::span<BrowsePath const> paths) {
    return facade::tryTranslateBrowsePathToNodeIds(*this, paths);
}
BrowsePathResult Client::translateBrowsePathToNodeIds(BrowsePath const& path) {
    return facade::translateBrowsePathToNodeIds(*this, path);
}
array<BrowsePathResult> Client::translateBrowsePathToNodeIds(std::span<BrowsePath const> paths) {
    return facade::translateBrowsePathToNodeIds(*this, paths);
}
// This asynchronous form takes a span only; a single path can be passed as a span of length one.
AsyncResult<array<BrowsePathResult>, Error> Client::translateBrowsePathToNodeIdsAsync(
    std::span<BrowsePath const> paths) {
    return facade::translateBrowsePathToNodeIdsAsync(*this, paths);
}
array<ExpandedNodeId> Client::browsePath(BrowsePath const& path) { return facade::browsePath(*this, path); }
array<ExpandedNodeId> Client::browsePath(NodeId const& start, std::span<QualifiedName const> names) {
    return facade::browsePath(*this, start, names);
}
// A braced list of names does not convert to std::span in C++20, so this overload is what makes a
// call such as browsePath(start, {a, b}) compile.
array<ExpandedNodeId> Client::browsePath(NodeId const& start, std::initializer_list<QualifiedName> names) {
    return facade::browsePath(*this, start, names);
}
array<ExpandedNodeId> Client::browsePath(String const& text) { return facade::browsePath(*this, text); }
AsyncResult<array<ExpandedNodeId>, Error> Client::browsePathAsync(BrowsePath const& path) {
    return facade::browsePathAsync(*this, path);
}
AsyncResult<array<ExpandedNodeId>, Error> Client::browsePathAsync(NodeId const& start,
                                                                  std::span<QualifiedName const> names) {
    return facade::browsePathAsync(*this, start, names);
}
AsyncResult<array<ExpandedNodeId>, Error> Client::browsePathAsync(String const& text) {
    return facade::browsePathAsync(*this, text);
}

// Both arguments are taken by value and moved on, so a caller that passes temporaries pays for no
// extra copy at this level. The query overload below takes its query by const reference and moves
// only the options.
BrowseCursor Client::browse(BrowseDescription description, BrowseOptions options) {
    return facade::browse(*this, std::move(description), std::move(options));
}
BrowseCursor Client::browse(BrowseQuery const& query, BrowseOptions options) {
    return facade::browse(*this, query, std::move(options));
}
// Returns an operation object of its own kind rather than the AsyncResult that the other
// asynchronous members return.
ClientBrowseOperation Client::browseAsync(BrowseDescription description, BrowseOptions options) {
    return facade::browseAsync(*this, std::move(description), std::move(options));
}
ClientBrowseOperation Client::browseAsync(BrowseQuery const& query, BrowseOptions options) {
    return facade::browseAsync(*this, query, std::move(options));
}

}  // namespace xq
