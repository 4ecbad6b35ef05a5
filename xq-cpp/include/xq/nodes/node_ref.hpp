#pragma once
// xq::NodeRef<T>: a light reference to one node of an owner's address space: the owner
// (xq::Client, whose connected server holds the node, or xq::Server, which holds it itself)
// and a NodeId. Reads and writes go to the owner at once, without checks of the node's
// locality or class:
//
//   xq::NodeRef<xq::Client> ref = xq::nodeRef(client, xq::NodeId(2, "Pump.Speed"));
//   xq::Variant speed = ref.readValue();
//   ref.writeValue(xq::Variant(std::int32_t{1200}));
//   xq::Node<xq::Client> safe = ref.safe();            // the handle that survives its owner
//
// Ownership: a NodeRef keeps a plain pointer to its owner and never notices when the owner is
// moved or destroyed; keeping the owner alive (and not moved from) is the caller's business.
// Use xq::Node (node.hpp) where that cannot be promised.
//
// Failures: the `try` forms return xq::Result, the plain forms throw the same Error as
// xq::StatusCodeException, the asynchronous forms complete an xq::AsyncResult. A client's
// tryRead and read return a Bad DataValue as it came; a server's report it as an Error (its
// own reads do). Threads: as the owner's reads and writes.

#include "xq/nodes/attribute_id.hpp"
#include "xq/types/async_result.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/error.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/result.hpp"
#include "xq/types/timestamps_to_return.hpp"
#include "xq/types/variant.hpp"

namespace xq {

class Client;
class Server;

template <typename T>
class Node;

template <typename T>
class NodeRef {
public:
    NodeRef(T& owner, NodeId const& nodeId);
    NodeRef(T& owner, NodeId&& nodeId);

    [[nodiscard]] T& owner() const noexcept { return *owner_; }
    [[nodiscard]] NodeId const& nodeId() const noexcept { return nodeId_; }

    // The safe handle of the same node, with nothing known about it yet.
    [[nodiscard]] Node<T> safe() const;

    // --- Reads ---------------------------------------------------------------------------------
    Result<DataValue, Error> tryRead(AttributeId attribute, TimestampsToReturn timestamps) const;
    DataValue read(AttributeId attribute, TimestampsToReturn timestamps) const;
    AsyncResult<DataValue, Error> readAsync(AttributeId attribute, TimestampsToReturn timestamps) const;
    // The Value without timestamps; a Bad status or a missing value is an Error.
    Result<Variant, Error> tryReadValue() const;
    Variant readValue() const;

    // --- Writes (the DataValue is sent whole: value, status, timestamps as set) ----------------
    Result<void, Error> tryWrite(AttributeId attribute, DataValue const& value) const;
    void write(AttributeId attribute, DataValue const& value) const;
    AsyncResult<void, Error> writeAsync(AttributeId attribute, DataValue const& value) const;
    // The Value alone, without status or timestamps.
    Result<void, Error> tryWriteValue(Variant const& value) const;
    void writeValue(Variant const& value) const;

private:
    T* owner_;
    NodeId nodeId_;
};

// The light reference of `nodeId` on `owner`.
NodeRef<Client> nodeRef(Client& owner, NodeId const& nodeId);
NodeRef<Server> nodeRef(Server& owner, NodeId const& nodeId);

extern template class NodeRef<Client>;
extern template class NodeRef<Server>;

}  // namespace xq
