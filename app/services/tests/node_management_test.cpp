// Node management through the address-space service against the stack's server: attribute
// structures prepared without a server, nodes and references added and deleted, and the
// checks that refuse attributes of the wrong class before anything is sent.

#include <gtest/gtest.h>

#include "services/address_space_service.hpp"
#include "services/service_support.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using Json = nlohmann::ordered_json;

// Drives AddressSpaceService against a running server: it prepares attribute structures, adds and
// deletes nodes and references, and checks what is refused. prepare() and addNode() build the JSON
// requests, and the valueJson text from a prepare answer is what addNode() takes as its
// attributes. Besides the answers, some tests read the server directly, to see whether a node
// really exists and with which values. As in the members' order, the server comes first, then the
// connection made to its url, then the service built on that connection.
class NodeManagementTest : public ::testing::Test {
protected:
    ServicesTestServer& server = sharedServer();
    ConnectedSession connection{server.url()};
    AddressSpaceService service{connection.session->services, connection.runtime, &connection.metadata,
                                connection.queue.post(), nullptr};

    Json prepare(int nodeClass, char const* browseName) {
        return {{"operation", "PrepareAddNodeAttributes"}, {"nodeClass", nodeClass}, {"browseName", browseName}};
    }
    // Places the node under i=85 with an Organizes reference (i=35). The type definition must suit
    // the node class: class 2, a variable, gets BaseDataVariableType (i=63), and other classes get
    // BaseObjectType (i=58).
    Json addNode(std::string const& id, int nodeClass, std::string const& attributes) {
        return {{"operation", "AddNode"},           {"parentNodeId", "i=85"},
                {"referenceTypeId", "i=35"},        {"requestedNewNodeId", id},
                {"browseName", "1:Added"},          {"nodeClass", nodeClass},
                {"nodeAttributesJson", attributes}, {"typeDefinition", nodeClass == 2 ? "i=63" : "i=58"}};
    }
};

TEST_F(NodeManagementTest, PreparesAttributesThatAddAVariableWithAScalarValueRank) {
    auto const prepared = connection.run(service, prepare(2, "2:Pump"));
    ASSERT_EQ(prepared.statusCode, kGood) << prepared.resultJson().dump();
    // i=355 is the VariableAttributes structure, chosen because the request named node class 2.
    EXPECT_EQ(prepared.resultJson()["dataTypeId"], "ns=0;i=355");
    EXPECT_TRUE(prepared.resultJson()["writable"]);
    EXPECT_EQ(prepared.resultJson()["valueKind"], "variant");
    EXPECT_EQ(prepared.resultJson()["constraint"].dump(),
              R"({"dataTypeId":"ns=0;i=355","valueRank":-1,"arrayDimensions":[],"noSubDataTypes":true})");
    // valueJson is JSON inside a JSON string, so it is parsed a second time; "Value" then holds
    // the fields of the structure. The unparsed text is kept because addNode() sends it on as it
    // is.
    std::string const attributes = prepared.resultJson()["valueJson"].get<std::string>();
    Json const body = Json::parse(attributes)["Value"];
    // 0x40 is the DisplayName bit of the attribute mask, so DisplayName is the one attribute
    // marked as specified. The other fields are still present in the structure with their
    // defaults.
    EXPECT_EQ(body["SpecifiedAttributes"], 0x40) << attributes;
    EXPECT_EQ(body["DisplayName"]["Text"], "Pump");
    // value() falls back to an empty string, so a missing Locale passes as well as an empty one.
    // The "2" of "2:Pump" must not turn up here.
    EXPECT_EQ(body["DisplayName"].value("Locale", ""), "") << "the namespace index is not part of it";
    EXPECT_EQ(body["ValueRank"], -1);
    EXPECT_EQ(body["AccessLevel"], 0x61);

    auto const added = connection.run(service, addNode("ns=1;i=8001", 2, attributes));
    ASSERT_EQ(added.statusCode, kGood) << added.resultJson().dump();
    EXPECT_EQ(added.resultJson().dump(), R"({"statusCode":0,"statusCodeName":"Good","addedNodeId":"ns=1;i=8001"})");
    // Starts at 0, which differs from the scalar rank -1, so the check below cannot pass on the
    // initial value. The rank is read from the server itself, not from the service's answer.
    UA_Int32 rank = 0;
    ASSERT_EQ(UA_Server_readValueRank(server.server(), UA_NODEID_NUMERIC(1, 8001), &rank), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rank, UA_VALUERANK_SCALAR);

    // The same id again: the item fails, the operation does not.
    auto const again = connection.run(service, addNode("ns=1;i=8001", 2, attributes));
    EXPECT_EQ(again.statusCode, kGood);
    EXPECT_EQ(again.resultJson()["statusCodeName"], "BadNodeIdExists");
    EXPECT_EQ(again.resultJson()["statusCode"], UA_STATUSCODE_BADNODEIDEXISTS);

    // Removes the node again, so that its id is free on the server the fixtures share.
    auto const deleted = connection.run(
        service, {{"operation", "DeleteNode"}, {"nodeId", "ns=1;i=8001"}, {"deleteTargetReferences", true}});
    EXPECT_EQ(deleted.resultJson().dump(), R"({"statusCode":0,"statusCodeName":"Good"})");
}

TEST_F(NodeManagementTest, AddsAndDeletesReferences) {
    Json reference = {{"operation", "AddReference"}, {"sourceNodeId", "ns=1;i=6000"}, {"referenceTypeId", "i=35"},
                      {"isForward", true},           {"targetServerUri", ""},         {"targetNodeId", "ns=1;i=6101"},
                      {"targetNodeClass", 0}};
    EXPECT_EQ(connection.run(service, reference).resultJson().dump(), R"({"statusCode":0,"statusCodeName":"Good"})");
    // Names the same source, type, direction and target as the addition, so it removes that
    // reference and leaves the two nodes as they were.
    Json removal = {{"operation", "DeleteReference"}, {"sourceNodeId", "ns=1;i=6000"},
                    {"referenceTypeId", "i=35"},      {"isForward", true},
                    {"targetNodeId", "ns=1;i=6101"},  {"deleteBidirectional", true}};
    EXPECT_EQ(connection.run(service, removal).resultJson().dump(), R"({"statusCode":0,"statusCodeName":"Good"})");
}

TEST_F(NodeManagementTest, RefusesAttributesOfTheWrongClassBeforeSending) {
    // A valid structure for node class 1. Its use with classes 2 and 3 below is what makes those
    // requests wrong, not its content.
    std::string const objectAttributes =
        connection.run(service, prepare(1, "1:Thing")).resultJson()["valueJson"].get<std::string>();
    struct Case {
        char const* name;
        Json request;
        std::uint32_t status;
    };
    // Covers both ways to fail: attributes that decode but do not fit the node class give
    // BadNodeAttributesInvalid, and input that cannot be read gives BadDecodingError. The browse
    // name "70000:Pump" is among the latter because a namespace index has 16 bits and ends at
    // 65535.
    std::vector<Case> const cases = {
        {"object attributes for a variable", addNode("ns=1;i=8002", 2, objectAttributes),
         UA_STATUSCODE_BADNODEATTRIBUTESINVALID},
        {"no attribute structure", addNode("ns=1;i=8002", 1, R"({"UaType":6,"Value":1})"),
         UA_STATUSCODE_BADNODEATTRIBUTESINVALID},
        {"node class 3", addNode("ns=1;i=8002", 3, objectAttributes), UA_STATUSCODE_BADDECODINGERROR},
        {"attributes that are not JSON", addNode("ns=1;i=8002", 1, "{"), UA_STATUSCODE_BADDECODINGERROR},
        {"prepare for node class 0", prepare(0, "1:X"), UA_STATUSCODE_BADDECODINGERROR},
        {"prepare with a browse name that does not parse", prepare(1, "70000:Pump"), UA_STATUSCODE_BADDECODINGERROR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = connection.run(service, c.request);
        EXPECT_EQ(answer.statusCode, c.status);
        EXPECT_EQ(answer.resultJson(), Json::object());
    }
    UA_NodeClass nodeClass;
    // The add requests above all ask for ns=1;i=8002, so this one read shows that none of them
    // created a node. Only the status counts; nodeClass is not used.
    EXPECT_NE(UA_Server_readNodeClass(server.server(), UA_NODEID_NUMERIC(1, 8002), &nodeClass), UA_STATUSCODE_GOOD);

    // The plain structure for its own class is accepted.
    auto const added = connection.run(service, addNode("ns=1;i=8003", 1, objectAttributes));
    // The same attributes succeed with the matching class, which ties the refusals above to the
    // mismatch.
    EXPECT_EQ(added.resultJson()["statusCodeName"], "Good");

    connection.session->disconnect(2);
    ASSERT_TRUE(connection.pumpUntil([&] { return !connection.session->hasClient(); }));
    // Adding a node needs the client, so it is refused once the disconnect has been pumped
    // through, while preparing attributes below still works.
    EXPECT_EQ(connection.run(service, addNode("ns=1;i=8004", 1, objectAttributes)).statusCode,
              UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(connection.run(service, prepare(2, "2:Pump")).statusCode, kGood) << "needs no server";
}

}  // namespace
}  // namespace xq::torvan::services::testing
