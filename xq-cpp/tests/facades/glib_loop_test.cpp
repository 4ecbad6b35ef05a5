// The facades on the GLib event loop, as the application drives them: asynchronous forms
// complete from the main context, blocking forms are refused before anything is sent.

#include "facade_test_peers.hpp"
#include "glib_client_pump.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/attribute_service.hpp>
#include <xq/client/browse_cursor.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

namespace xq {
namespace {

using test::node;

// Pairs each test with its own server and a client whose events are handled by the GLib main
// context that wait runs.
class GlibLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientConfig config;
        config.useGtkEventLoop(65536);
        config.logging(Logger());
        client = std::make_unique<Client>(server.url().c_str(), std::move(config));
        // Even the connection uses the asynchronous form, since nothing but the pump drives this
        // client.
        ASSERT_TRUE(wait(client->connectAsync()).hasValue());
    }

    template <typename T>
    Result<T, Error> wait(AsyncResult<T, Error>&& pending) {
        return loop.wait(std::move(pending));
    }

    test::FacadeServer server;
    // Declared before the client, so that the client is gone before its context.
    test::GlibClientPump loop;
    // A pointer because the client needs the configuration built in SetUp. Declared last, it is
    // destroyed first, while both the pump and the server still exist.
    std::unique_ptr<Client> client;
};

TEST_F(GlibLoopTest, AsynchronousFacadesCompleteAndBlockingOnesAreRefused) {
    // The node starts at 301, its own id, so reading 9 back shows that the write reached the
    // server.
    ASSERT_TRUE(wait(facade::writeValueAsync(*client, node(test::kWritable), Variant(std::int32_t{9}))).hasValue());
    Result<Variant, Error> const value = wait(facade::readValueAsync(*client, node(test::kWritable)));
    ASSERT_TRUE(value.hasValue());
    EXPECT_EQ(*value.value().scalarData<std::int32_t>(), 9);
    Result<NodeClass, Error> const nodeClass = wait(facade::readNodeClassAsync(*client, node(test::kPaged)));
    ASSERT_TRUE(nodeClass.hasValue());
    EXPECT_EQ(nodeClass.value(), NodeClass::Object);

    BrowseQuery query;
    query.nodeId = node(test::kPaged);
    query.referenceTypeId = NodeId(0, UA_NS0ID_HASCOMPONENT);
    BrowseOptions options;
    // Two references per page split the five children into several pages, so seen reaches 5 only
    // if the later pages are fetched as well.
    options.maxReferencesPerNode = 2;
    std::size_t seen = 0;
    Result<void, Error> const streamed =
        wait(facade::browseAsync(*client, query, options).forEachAsync([&](std::span<ReferenceDescription const> page) {
            // Captures seen by reference, which holds because wait returns before the local goes
            // out of scope.
            seen += page.size();
            return true;
        }));
    EXPECT_TRUE(streamed.hasValue());
    EXPECT_EQ(seen, 5u);

    // The same refusal surfaces in two ways: tryReadValue returns it in the Result, while the
    // cursor is created without complaint and throws from begin().
    Result<Variant, Error> const blocking = facade::tryReadValue(*client, node(test::kWritable));
    ASSERT_TRUE(blocking.hasError());
    EXPECT_EQ(blocking.error().code(), UA_STATUSCODE_BADNOTSUPPORTED);
    BrowseCursor cursor = facade::browse(*client, query, options);
    EXPECT_THROW((void)cursor.begin(), Error);
}

}  // namespace
}  // namespace xq
