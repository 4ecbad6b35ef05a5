// The facades against an OPC UA server that no one here wrote: node-opcua with the standard
// nodeset (one peer for the whole conversation; it takes seconds to start).

#include "facade_test_peers.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/attribute_service.hpp>
#include <xq/client/browse_cursor.hpp>
#include <xq/client/browse_path.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace xq {
namespace {

using test::await;

TEST(FacadesWithNodeOpcua, Conversation) {
    test::NodeOpcuaServer peer;
    // CI installs the peers: a missing one is a broken setup, never a reason to pass.
    if (peer.url().empty()) FAIL() << peer.failure();
    Client client(peer.url().c_str());
    client.connect();

    array<ExpandedNodeId> const server = facade::browsePath(client, String("/0:Server"));
    ASSERT_EQ(server.size, 1u);
    EXPECT_EQ(server.data[0].nodeId, NodeId(0, UA_NS0ID_SERVER));
    EXPECT_EQ(*facade::readValue(client, NodeId(1, 50001)).scalarData<std::int32_t>(), 7);
    facade::writeValue(client, NodeId(1, 50001), Variant(std::int32_t{8}));
    EXPECT_EQ(*facade::readValue(client, NodeId(1, 50001)).scalarData<std::int32_t>(), 8);

    // Paging with the peer's own continuation points.
    BrowseQuery objects;
    objects.nodeId = NodeId(0, UA_NS0ID_OBJECTSFOLDER);
    BrowseOptions options;
    options.maxReferencesPerNode = 1;
    std::vector<std::string> names;
    for (ReferenceDescription const& reference : facade::browse(client, objects, options)) {
        names.push_back(reference.browseName.toString().toStdString());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Server"), names.end()) << names.size();

    // Data type definitions: a structure's through both reads, an enumeration's only raw.
    NodeId const range(0, UA_NS0ID_RANGE);
    EXPECT_EQ(facade::readStructureDefinition(client, range).fields.size, 2u);
    Result<StructureDefinition, Error> const asyncRange =
        await(client, facade::readStructureDefinitionAsync(client, range));
    ASSERT_TRUE(asyncRange.hasValue());
    EXPECT_EQ(asyncRange.value().fields.size, 2u);
    NodeId const enumeration(0, UA_NS0ID_NODECLASS);
    EXPECT_FALSE(facade::readDataTypeDefinition(client, enumeration).isEmpty());
    try {
        (void)facade::readStructureDefinition(client, enumeration);
        FAIL() << "an enumeration gave a StructureDefinition";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADTYPEMISMATCH);
        EXPECT_EQ(exception.message(), "readStructureDefinition failed");
    }
    EXPECT_EQ(facade::readNodeClass(client, NodeId(0, UA_NS0ID_SERVER)), NodeClass::Object);
}

}  // namespace
}  // namespace xq
