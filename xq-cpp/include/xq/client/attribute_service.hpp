#pragma once
// Read and Write for one attribute, a list of attributes, or the Value of a node, in three
// forms: `try` (returns xq::Result), plain (returns the value, throws
// xq::StatusCodeException), and `...Async` (returns xq::AsyncResult at once).
//
//   auto value = xq::facade::readValue(client, xq::NodeId(1, 42));        // throws on failure
//   xq::Result<xq::DataValue> read = xq::facade::tryRead(client, readValueId, xq::TimestampsToReturn::Both);
//   xq::facade::writeValueAsync(client, node, xq::Variant(std::int32_t{5}))
//       .then([](xq::Result<void> written) { ... });
//
// Errors of the blocking forms name the status, a sentence, the operation ("Read", "Write",
// "ReadValue", "WriteDataValue") and the node (empty for list calls); asynchronous errors carry
// the status alone. The status of each element of a list call stays inside the returned
// values: only a failed service (or a missing result) fails the call.
//
// Threads: blocking forms wait on the caller's thread and are refused on the GLib event loop
// (use the asynchronous forms there). Asynchronous completions and their continuations run on
// the thread that drives the client's event loop. Arguments are copied, never taken over.
// Cancelling a pending write still reports the server's answer when one arrives: the write
// may have happened.

#include "xq/client/client.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/timestamps_to_return.hpp"

#include <span>

namespace xq::facade {

Result<DataValue, Error> tryRead(Client& client, ReadValueId const& item, TimestampsToReturn timestamps);
DataValue read(Client& client, ReadValueId const& item, TimestampsToReturn timestamps);
Result<array<DataValue>, Error> tryRead(Client& client, std::span<ReadValueId const> items,
                                        TimestampsToReturn timestamps);
array<DataValue> read(Client& client, std::span<ReadValueId const> items, TimestampsToReturn timestamps);
Result<DataValue, Error> tryReadDataValue(Client& client, NodeId const& node, TimestampsToReturn timestamps);
DataValue readDataValue(Client& client, NodeId const& node, TimestampsToReturn timestamps);
// The Value of `node`; fails when the server reports a Bad status for it.
Result<Variant, Error> tryReadValue(Client& client, NodeId const& node);
Variant readValue(Client& client, NodeId const& node);

Result<void, Error> tryWrite(Client& client, WriteValue const& item);
void write(Client& client, WriteValue const& item);
Result<array<StatusCode>, Error> tryWrite(Client& client, std::span<WriteValue const> items);
array<StatusCode> write(Client& client, std::span<WriteValue const> items);
// Writes the Variant as the Value with no status and no timestamps.
Result<void, Error> tryWriteValue(Client& client, NodeId const& node, Variant const& value);
void writeValue(Client& client, NodeId const& node, Variant const& value);
// Writes the DataValue as given: value, status, timestamps and their flags.
Result<void, Error> tryWriteDataValue(Client& client, NodeId const& node, DataValue const& value);
void writeDataValue(Client& client, NodeId const& node, DataValue const& value);

AsyncResult<DataValue, Error> readAsync(Client& client, ReadValueId const& item, TimestampsToReturn timestamps);
AsyncResult<array<DataValue>, Error> readAsync(Client& client, std::span<ReadValueId const> items,
                                               TimestampsToReturn timestamps);
AsyncResult<DataValue, Error> readDataValueAsync(Client& client, NodeId const& node, TimestampsToReturn timestamps);
// Asks for no timestamps; a Bad status fails, a missing value is BadNoData.
AsyncResult<Variant, Error> readValueAsync(Client& client, NodeId const& node);
AsyncResult<void, Error> writeAsync(Client& client, WriteValue const& item);
AsyncResult<array<StatusCode>, Error> writeAsync(Client& client, std::span<WriteValue const> items);
AsyncResult<void, Error> writeValueAsync(Client& client, NodeId const& node, Variant const& value);
AsyncResult<void, Error> writeDataValueAsync(Client& client, NodeId const& node, DataValue const& value);

}  // namespace xq::facade
