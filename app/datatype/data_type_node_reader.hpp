// DataTypeNodeReader: the few synchronous reads the loading of server-defined data types
// makes on a data-type node, over the client's raw service calls.
//
//     DataTypeNodeReader reader(client);
//     xq::Variant definition = reader.readDataTypeDefinition(typeId);   // attribute 23
//     for (xq::NodeId const& super : reader.supertypes(typeId)) ...
//
// Every call is one blocking request (Browse also follows continuation points) on the
// caller's thread; the client must be driven by a loop that allows blocking calls.
// Failures throw xq::StatusCodeException: the service result with "Client connection error"
// when the request itself failed, the operation's status with "Attribute read failed" or
// "Browse path translation failed" otherwise. Holds a reference to the client only.
#pragma once

#include <vector>

#include <xq/client/client.hpp>
#include <xq/types/expanded_node_id.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/variant.hpp>

namespace xq::torvan::datatype {

class DataTypeNodeReader {
public:
    explicit DataTypeNodeReader(xq::Client& client) : client_(client) {}

    xq::Variant readDataTypeDefinition(xq::NodeId const& node);
    // Throws std::bad_cast when the value is not a scalar qualified name.
    xq::QualifiedName readBrowseName(xq::NodeId const& node);
    xq::Variant readValue(xq::NodeId const& node);
    // The targets of one forward HierarchicalReferences step (subtypes included) to the
    // namespace-0 browse name, in the server's order.
    std::vector<xq::ExpandedNodeId> browseChild(xq::NodeId const& start, char const* browseName);
    // The local nodes the node is a subtype of (inverse HasSubtype references).
    std::vector<xq::NodeId> supertypes(xq::NodeId const& node);

private:
    xq::Variant readAttribute(xq::NodeId const& node, std::uint32_t attributeId);

    xq::Client& client_;
};

}  // namespace xq::torvan::datatype
