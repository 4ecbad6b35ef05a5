#pragma once
// What node handles need of their owner, one specialisation per owner type. The member
// templates of xq::Node and xq::NodeRef are written once against this table; the owners'
// differences (a server's asynchronous forms take a time-out and complete at once, a server
// has no browse cursor, the type-definition lookup) live here.

#include "xq/client/client.hpp"
#include "xq/server/server.hpp"
#include "xq/types/browse_path.hpp"
#include "xq/types/browse_path_result.hpp"
#include "xq/types/call_method_request.hpp"
#include "xq/types/read_value_id.hpp"
#include "xq/types/reference_description.hpp"
#include "xq/types/write_value.hpp"

#include <functional>
#include <span>

namespace xq::detail {

template <typename T>
struct NodeOwnerOps;

template <>
struct NodeOwnerOps<Client> {
    // A check that needs a request is sent asynchronously by the asynchronous forms.
    static constexpr bool asyncChecks = true;

    static Result<DataValue, Error> tryRead(Client& owner, ReadValueId const& item, TimestampsToReturn timestamps);
    static DataValue read(Client& owner, ReadValueId const& item, TimestampsToReturn timestamps);
    static AsyncResult<DataValue, Error> readAsync(Client& owner, ReadValueId const& item,
                                                   TimestampsToReturn timestamps);
    static Result<void, Error> tryWrite(Client& owner, WriteValue const& item);
    static void write(Client& owner, WriteValue const& item);
    static AsyncResult<void, Error> writeAsync(Client& owner, WriteValue const& item);
    static CallResult call(Client& owner, NodeId const& object, NodeId const& method, std::span<Variant const> inputs);
    static AsyncResult<CallResult, Error> callAsync(Client& owner, NodeId const& object, NodeId const& method,
                                                    std::span<Variant const> inputs);
    static BrowsePathResult translate(Client& owner, BrowsePath const& path);
    static array<ExpandedNodeId> browsePath(Client& owner, BrowsePath const& path);
    static array<ExpandedNodeId> browsePath(Client& owner, NodeId const& start, std::span<QualifiedName const> names);
    static AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& owner, BrowsePath const& path);
    static AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& owner, NodeId const& start,
                                                                     std::span<QualifiedName const> names);
    // Every forward hierarchical reference of `node` (subtypes included), all fields, in
    // server order, fetched 64 per page.
    static void forEachChild(Client& owner, NodeId const& node,
                             std::function<void(ReferenceDescription const&)> const& visit);
    static NodeId typeDefinition(Client& owner, NodeId const& node, NodeClass nodeClass);
};

template <>
struct NodeOwnerOps<Server> {
    // The server's services complete before they return: nothing to chain.
    static constexpr bool asyncChecks = false;

    static Result<DataValue, Error> tryRead(Server& owner, ReadValueId const& item, TimestampsToReturn timestamps);
    static DataValue read(Server& owner, ReadValueId const& item, TimestampsToReturn timestamps);
    static AsyncResult<DataValue, Error> readAsync(Server& owner, ReadValueId const& item,
                                                   TimestampsToReturn timestamps);
    static Result<void, Error> tryWrite(Server& owner, WriteValue const& item);
    static void write(Server& owner, WriteValue const& item);
    static AsyncResult<void, Error> writeAsync(Server& owner, WriteValue const& item);
    static CallResult call(Server& owner, NodeId const& object, NodeId const& method, std::span<Variant const> inputs);
    static AsyncResult<CallResult, Error> callAsync(Server& owner, NodeId const& object, NodeId const& method,
                                                    std::span<Variant const> inputs);
    static BrowsePathResult translate(Server& owner, BrowsePath const& path);
    static array<ExpandedNodeId> browsePath(Server& owner, BrowsePath const& path);
    static array<ExpandedNodeId> browsePath(Server& owner, NodeId const& start, std::span<QualifiedName const> names);
    static AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Server& owner, BrowsePath const& path);
    static AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Server& owner, NodeId const& start,
                                                                     std::span<QualifiedName const> names);
    static void forEachChild(Server& owner, NodeId const& node,
                             std::function<void(ReferenceDescription const&)> const& visit);
    static NodeId typeDefinition(Server& owner, NodeId const& node, NodeClass nodeClass);
};

// The browse of a type definition: HasTypeDefinition forward for instances, HasSubtype
// inverse for type nodes; the reference type's subtypes are not followed.
BrowseDescription typeDefinitionBrowse(NodeId const& node, NodeClass nodeClass);

}  // namespace xq::detail
