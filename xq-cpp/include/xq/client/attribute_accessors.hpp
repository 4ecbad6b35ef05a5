#pragma once
// One read and one write accessor per node attribute (Value excepted: see
// attribute_service.hpp), each blocking (returns or takes the native value, throws
// xq::StatusCodeException or std::bad_cast) and asynchronous (`...Async`, xq::AsyncResult).
// There are no writers for DataTypeDefinition and UserRolePermissions.
//
//   xq::QualifiedName name = xq::facade::readBrowseName(client, node);
//   xq::facade::writeDisplayName(client, node, xq::LocalizedText("en", "Boiler"));
//   xq::facade::readDataTypeAsync(client, node).then([](xq::Result<xq::NodeId> type) { ... });
//
// Blocking reads fail on a Bad status of the attribute ("Attribute read failed", or "Client
// connection error" with the connection's status when the connection has failed) and throw
// std::bad_cast for a value of another type or shape. Asynchronous reads fail with the Bad
// status, BadNoData for a missing value and BadTypeMismatch for another type. Values pass
// unchanged in both directions: no range checks. RolePermissions and StructureDefinition
// records are accepted both as decoded values and inside decoded ExtensionObjects.
//
// Threads: blocking forms wait on the caller's thread (refused on the GLib event loop);
// asynchronous completions run on the thread that drives the client's event loop.

#include "xq/client/attribute_masks.hpp"
#include "xq/client/client.hpp"
#include "xq/types/localized_text.hpp"
#include "xq/types/node_class.hpp"

#include <span>

namespace xq::facade {

#define XQ_ATTRIBUTE_READ(name, id, Type, Codec, stackText)                                                            \
    Type read##name(Client& client, NodeId const& node);                                                               \
    AsyncResult<Type, Error> read##name##Async(Client& client, NodeId const& node);
#define XQ_ATTRIBUTE_WRITE(name, id, Argument, Codec, failureText)                                                     \
    void write##name(Client& client, NodeId const& node, Argument value);                                              \
    AsyncResult<void, Error> write##name##Async(Client& client, NodeId const& node, Argument value);
#include "xq/client/attribute_accessors.inc"
#undef XQ_ATTRIBUTE_WRITE
#undef XQ_ATTRIBUTE_READ

}  // namespace xq::facade
