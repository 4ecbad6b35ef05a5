// The services against node-opcua, a server no one here wrote: browse, typed read and write
// (also the refused write of another type) and a method signature and call on the standard
// Server object.

#include <gtest/gtest.h>

#include "hostile_peer.hpp"
#include "node_opcua_server.hpp"
#include "services/address_space_service.hpp"
#include "services/method_service.hpp"
#include "services/service_support.hpp"
#include "services/value_service.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using Json = nlohmann::ordered_json;

// The steps share one variable and depend on their order: the first read expects the peer's
// initial 7, the accepted write makes it 9, and the last read shows that the refused 11 left that
// 9 in place.
TEST(NodeOpcuaPeer, BrowsesReadsWritesAndCalls) {
    xq::test::NodeOpcuaServer peer;
    // An empty url is how the helper reports that it has no running server. The test then skips
    // with the helper's reason instead of failing.
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    // The connection session as the workbench uses it: the peer advertises its endpoints under
    // the machine's host name, not the address given here.
    ConnectedSession connection{peer.url()};
    ConnectionServices const& services = connection.session->services;
    // The three services get the connection's own runtime and queue. connection.run registers its
    // answer with that same runtime and runs that queue while it waits, so a service built on
    // other ones would never be heard there.
    AddressSpaceService addressSpace{services, connection.runtime, &connection.metadata, connection.queue.post(),
                                     nullptr};
    ValueService values{services, connection.runtime, connection.metadata, connection.queue.post()};
    MethodService methods{services, connection.runtime, connection.metadata, connection.queue.post()};

    // Browses the Objects folder (i=85) along HierarchicalReferences (i=33). The result mask 63 is
    // 0x3F, the six bits for the fields of a reference, so the browse name checked below is asked
    // for. A maximum of 0 sets no limit from the client's side.
    auto const browsed = connection.run(
        addressSpace, {{"operation", "Browse"},
                       {"collectAll", true},
                       {"view", Json::object()},
                       {"requestedMaxReferencesPerNode", 0},
                       {"nodeToBrowse", {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"resultMask", 63}}}});
    ASSERT_EQ(browsed.statusCode, kGood) << browsed.resultJson().dump();
    // The folder holds other nodes too, in an order the server chooses, so one match anywhere is
    // enough.
    bool found = false;
    // A copy of its own, so the loop does not depend on how long the object returned by
    // resultJson() lives.
    Json const references = browsed.resultJson()["references"];
    for (auto const& reference : references)
        found |= reference["nodeId"] == "ns=1;i=50001" && reference["browseName"] == "1:Value";
    EXPECT_TRUE(found) << browsed.resultJson().dump();

    Json const read = {{"operation", "ReadTypedValue"}, {"nodeId", "ns=1;i=50001"}};
    auto const before = connection.run(values, read);
    ASSERT_EQ(before.statusCode, kGood) << before.resultJson().dump();
    // Answers spell out namespace 0, while the requests may use the short form: i=6 and ns=0;i=6
    // are both Int32.
    EXPECT_EQ(before.resultJson()["dataTypeId"], "ns=0;i=6");
    // UaType is the number of the built-in type, 6 for Int32 and 7 for UInt32. Searching for type
    // and value together keeps a 7 of another type from matching.
    EXPECT_NE(before.resultJson()["valueJson"].get<std::string>().find(R"("UaType":6,"Value":7)"), std::string::npos);

    // The value text says UaType 6 in both calls. The second one below therefore names UInt32
    // (i=7) around an Int32 text, for a variable that is an Int32.
    auto write = [&](char const* dataTypeId, int value) {
        return connection.run(values, {{"operation", "WriteTypedValue"},
                                       {"nodeId", "ns=1;i=50001"},
                                       {"dataTypeId", dataTypeId},
                                       {"valueJson", R"({"UaType":6,"Value":)" + std::to_string(value) + "}"}});
    };
    EXPECT_EQ(write("i=6", 9).statusCode, kGood);
    EXPECT_EQ(write("i=7", 11).statusCode, UA_STATUSCODE_BADTYPEMISMATCH);
    auto const after = connection.run(values, read);
    EXPECT_NE(after.resultJson()["valueJson"].get<std::string>().find(R"("UaType":6,"Value":9)"), std::string::npos)
        << after.resultJson().dump();

    // Server.GetMonitoredItems(SubscriptionId) -> ServerHandles, ClientHandles.
    auto const signature = connection.run(methods, {{"operation", "ReadMethodSignature"}, {"methodId", "i=11492"}});
    ASSERT_EQ(signature.statusCode, kGood) << signature.resultJson().dump();
    // Asserted, not just expected, because the next line indexes element 0.
    ASSERT_EQ(signature.resultJson()["inputArguments"].size(), 1u);
    EXPECT_EQ(signature.resultJson()["inputArguments"][0]["constraint"]["dataTypeId"], "ns=0;i=7");
    EXPECT_EQ(signature.resultJson()["outputArguments"].size(), 2u);
    // Calls the method on the Server object (i=2253) with a subscription id, as a UInt32, that
    // this session never created, so the method itself has to refuse.
    auto const called = connection.run(methods, {{"operation", "CallTyped"},
                                                 {"objectId", "i=2253"},
                                                 {"methodId", "i=11492"},
                                                 {"inputArguments", {R"({"UaType":7,"Value":424242})"}}});
    // There are two statuses: this one belongs to the operation, which got its answer from the
    // server, and the one in the result JSON belongs to the method.
    EXPECT_EQ(called.statusCode, kGood);
    // The top bit marks a Bad status: 0x80280000 has it, Good (0) does not. Testing the bit leaves
    // the exact Bad code to the server.
    EXPECT_TRUE(called.resultJson()["statusCode"].get<std::uint32_t>() & 0x80000000u) << called.resultJson().dump();
}

// node-opcua declares a method without inputs with an InputArguments property that holds an
// empty ExtensionObject array: no arguments, not a type mismatch, and the method can be called.
TEST(NodeOpcuaPeer, AnEmptyInputArgumentsArrayIsAMethodWithoutInputs) {
    torvan::testing::HostilePeer peer;
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    ConnectedSession connection{peer.url()};
    MethodService methods{connection.session->services, connection.runtime, connection.metadata,
                          connection.queue.post()};

    // Counted by hand because connection.run returns at the first answer and would not notice a
    // second.
    int answers = 0;
    std::optional<OperationResult> answer;
    auto const id = connection.runtime.add([&](OperationResult result) {
        ++answers;
        answer = std::move(result);
    });
    methods.execute(id, OperationRequest::decode({{"operation", "ReadMethodSignature"},
                                                  {"methodId", torvan::testing::HostilePeer::kMethodWithoutInputs}}));
    ASSERT_TRUE(connection.pumpUntil([&] { return answer.has_value(); }));
    // The condition never holds, so this pumps for the full 200 ms and gives a surplus answer time
    // to arrive before the count is checked.
    connection.pumpUntil([] { return false; }, 200);
    EXPECT_EQ(answers, 1) << "answered once";
    ASSERT_EQ(answer->statusCode, kGood) << torvan::testing::statusName(answer->statusCode);
    Json const signature = answer->resultJson();
    // The comparison is exact: a null or a missing member would not equal an empty array.
    EXPECT_EQ(signature["inputArguments"], Json::array()) << signature.dump();
    ASSERT_EQ(signature["outputArguments"].size(), 1u) << signature.dump();
    EXPECT_EQ(signature["outputArguments"][0]["name"], "Accepted");
    EXPECT_EQ(signature["outputArguments"][0]["constraint"]["dataTypeId"], "ns=0;i=1");

    auto const called = connection.run(methods, {{"operation", "CallTyped"},
                                                 {"objectId", torvan::testing::HostilePeer::kMethodObject},
                                                 {"methodId", torvan::testing::HostilePeer::kMethodWithoutInputs},
                                                 {"inputArguments", Json::array()}});
    ASSERT_EQ(called.statusCode, kGood) << called.resultJson().dump();
    // This time the method's own status must be Good as well, not only the operation's.
    EXPECT_EQ(called.resultJson()["statusCode"], 0u) << called.resultJson().dump();
}

}  // namespace
}  // namespace xq::torvan::services::testing
