// A server on a caller's standalone asio io_context.

// A standard header before asio, as in the SDK's asio sources: asio's configuration (aligned
// allocation among it) depends on what was included before it, and the two must match.
#include <cstddef>

#include <asio/io_context.hpp>

#include "server_test_support.hpp"

#include <gtest/gtest.h>

namespace xq {
namespace {

TEST(ServerOnAsioLoop, ServesAClient) {
    asio::io_context io;
    std::uint16_t port = 0;
    ServerConfig config = test::loopbackConfig(port);
    config.useAsioEventLoop(io, AsioEventLoopOptions{});
    Server server(std::move(config));
    std::uint16_t const ns = server.addNamespace("urn:xq:test:asio");
    VariableAttributes attributes;
    attributes.value = Variant(std::int32_t{77});
    NodeId const id = server.addVariable(NodeId(NodeId::Namespace0::ObjectsFolder),
                                         NodeId(NodeId::Namespace0::Organizes), QualifiedName(ns, "Level"), attributes,
                                         NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(ns, 1));
    test::ServingThread serving(server);
    test::RawClient client(port);
    UA_StatusCode status = 0;
    UA_Variant value = client.read(*reinterpret_cast<UA_NodeId const*>(&id), UA_ATTRIBUTEID_VALUE, status);
    ASSERT_EQ(status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<std::int32_t*>(value.data), 77);
    UA_Variant_clear(&value);
}

}  // namespace
}  // namespace xq
