// The services against node-opcua, a server no one here wrote: browse, typed read and write
// (also the refused write of another type) and a method signature and call on the standard
// Server object.

#include <gtest/gtest.h>

#include "node_opcua_server.hpp"
#include "services/address_space_service.hpp"
#include "services/method_service.hpp"
#include "services/service_support.hpp"
#include "services/value_service.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using Json = nlohmann::ordered_json;

// A client of our own behind the connection view: the services only ever see the view.
struct ClientConnection {
    explicit ClientConnection(std::string const& url) {
        xq::ClientConfig config;
        config.useGtkEventLoop(65536);
        config.logging(xq::Logger());
        client = std::make_unique<xq::Client>(url.c_str(), std::move(config));
        connected = loop.wait(client->connectAsync(), 20000).hasValue();
    }
    ~ClientConnection() {
        generation.reset();
        client.reset();
    }

    template <typename Service>
    OperationResult run(Service& service, Json request) {
        std::optional<OperationResult> answer;
        auto const id = runtime.add([&answer](OperationResult result) { answer = std::move(result); });
        service.execute(id, OperationRequest::decode(std::move(request)));
        xq::test::iterateGlibUntil(
            [&] {
                queue.runAll();
                return answer.has_value();
            },
            10000, loop.context());
        if (!answer) ADD_FAILURE() << "no answer";
        return answer.value_or(OperationResult{0xFFFFFFFFu, nullptr});
    }

    xq::test::GlibClientPump loop;
    torvan::testing::TaskQueue queue;
    OperationRuntime runtime{queue.post()};
    datatype::SchemaMetadata metadata;
    std::unique_ptr<xq::Client> client;
    std::int32_t state = 3;
    std::shared_ptr<int> generation = std::make_shared<int>(1);
    ConnectionServices services{&client, &state, &generation};
    bool connected = false;
};

TEST(NodeOpcuaPeer, BrowsesReadsWritesAndCalls) {
    xq::test::NodeOpcuaServer peer;
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    ClientConnection connection(peer.url());
    ASSERT_TRUE(connection.connected);
    AddressSpaceService addressSpace{connection.services, connection.runtime, &connection.metadata,
                                     connection.queue.post(), nullptr};
    ValueService values{connection.services, connection.runtime, connection.metadata, connection.queue.post()};
    MethodService methods{connection.services, connection.runtime, connection.metadata,
                          connection.queue.post()};

    auto const browsed = connection.run(
        addressSpace, {{"operation", "Browse"}, {"collectAll", true}, {"view", Json::object()},
                       {"requestedMaxReferencesPerNode", 0},
                       {"nodeToBrowse", {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"resultMask", 63}}}});
    ASSERT_EQ(browsed.statusCode, kGood) << browsed.result.dump();
    bool found = false;
    for (auto const& reference : browsed.result["references"])
        found |= reference["nodeId"] == "ns=1;i=50001" && reference["browseName"] == "1:Value";
    EXPECT_TRUE(found) << browsed.result.dump();

    Json const read = {{"operation", "ReadTypedValue"}, {"nodeId", "ns=1;i=50001"}};
    auto const before = connection.run(values, read);
    ASSERT_EQ(before.statusCode, kGood) << before.result.dump();
    EXPECT_EQ(before.result["dataTypeId"], "ns=0;i=6");
    EXPECT_NE(before.result["valueJson"].get<std::string>().find(R"("UaType":6,"Value":7)"), std::string::npos);

    auto write = [&](char const* dataTypeId, int value) {
        return connection.run(values, {{"operation", "WriteTypedValue"}, {"nodeId", "ns=1;i=50001"},
                                       {"dataTypeId", dataTypeId},
                                       {"valueJson", R"({"UaType":6,"Value":)" + std::to_string(value) + "}"}});
    };
    EXPECT_EQ(write("i=6", 9).statusCode, kGood);
    EXPECT_EQ(write("i=7", 11).statusCode, kBadTypeMismatch);
    auto const after = connection.run(values, read);
    EXPECT_NE(after.result["valueJson"].get<std::string>().find(R"("UaType":6,"Value":9)"), std::string::npos)
        << after.result.dump();

    // Server.GetMonitoredItems(SubscriptionId) -> ServerHandles, ClientHandles.
    auto const signature = connection.run(methods, {{"operation", "ReadMethodSignature"}, {"methodId", "i=11492"}});
    ASSERT_EQ(signature.statusCode, kGood) << signature.result.dump();
    ASSERT_EQ(signature.result["inputArguments"].size(), 1u);
    EXPECT_EQ(signature.result["inputArguments"][0]["constraint"]["dataTypeId"], "ns=0;i=7");
    EXPECT_EQ(signature.result["outputArguments"].size(), 2u);
    auto const called = connection.run(methods, {{"operation", "CallTyped"}, {"objectId", "i=2253"},
                                                 {"methodId", "i=11492"},
                                                 {"inputArguments", {R"({"UaType":7,"Value":424242})"}}});
    EXPECT_EQ(called.statusCode, kGood);
    EXPECT_TRUE(called.result["statusCode"].get<std::uint32_t>() & 0x80000000u) << called.result.dump();
}

}  // namespace
}  // namespace xq::torvan::services::testing
