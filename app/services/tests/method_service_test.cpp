// Method signatures and typed calls against the stack's server over the GLib-loop client of
// a ConnectionSession, also with a server-defined structure as argument and result, and with
// optional input arguments.

#include <gtest/gtest.h>

#include "services/method_service.hpp"
#include "services/service_support.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using Json = nlohmann::ordered_json;

// Sends JSON requests for method signatures and method calls through MethodService to a running
// server and checks the JSON answers. The small builders make the requests, the fixture connects a
// session and builds the service on it, and connection.run() returns the answer to each request.
// An answer has two levels: its own statusCode says whether the operation was carried out, and the
// statusCode inside the result JSON is what the server said about the method. The tests go from a
// structure argument through optional inputs and failing methods to requests that are refused.
std::string node(UA_UInt32 id) { return "ns=1;i=" + std::to_string(id); }

Json signatureRequest(std::string const& methodId) {
    return {{"operation", "ReadMethodSignature"}, {"methodId", methodId}};
}

// Each input is itself a JSON text such as {"UaType":6,"Value":1}, passed as a string inside the
// request, so a broken text still makes a well-formed request and is left for the service to
// refuse.
Json callRequest(UA_UInt32 method, std::vector<std::string> const& inputs) {
    return {{"operation", "CallTyped"},
            {"objectId", node(kMethodsObject)},
            {"methodId", node(method)},
            {"inputArguments", inputs}};
}

// The order of the members matters: connection needs the server's url, and service is built from
// parts of connection. They are destroyed in reverse, so the service goes before the session it
// works on.
class MethodServiceTest : public ::testing::Test {
protected:
    ServicesTestServer& server = sharedServer();
    ConnectedSession connection{server.url()};
    MethodService service{connection.session->services, connection.runtime, connection.metadata,
                          connection.queue.post()};
};

TEST_F(MethodServiceTest, ReadsASignatureAndCallsWithAServerDefinedStructure) {
    auto const signature = connection.run(service, signatureRequest(node(kScaleMethod)));
    ASSERT_EQ(signature.statusCode, kGood) << signature.resultJson().dump();
    // The whole text is compared, so the order of the keys counts too; ordered_json keeps them as
    // they were inserted. Keys count from 0 and the substitute-looking label counts from 1, so the
    // second input is "input-1" and "Argument 2".
    EXPECT_EQ(signature.resultJson()["inputArguments"].dump(),
              R"([{"key":"input-0","name":"settings","description":"","optional":false,)"
              R"("constraint":{"dataTypeId":"ns=1;i=3010","valueRank":-1,"arrayDimensions":[]}},)"
              R"({"key":"input-1","name":"Argument 2","description":"","optional":false,)"
              R"("constraint":{"dataTypeId":"ns=0;i=11","valueRank":-1,"arrayDimensions":[]}}])");
    EXPECT_EQ(signature.resultJson()["outputArguments"][0]["key"], "output-0");
    EXPECT_TRUE(signature.resultJson()["schemaComplete"]) << "the structure was loaded from its definition";
    bool outerDescribed = false;
    // The local copy keeps the array alive for the whole loop, whatever resultJson() returns. The
    // search accepts the structure at any position among the schemas.
    Json const schemas = signature.resultJson()["schemas"];
    for (auto const& schema : schemas) outerDescribed |= schema["id"] == "ns=1;i=3010";
    EXPECT_TRUE(outerDescribed);

    // The signature made the structure known: the call encodes and decodes it.
    std::string const settings =
        R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3010","name":"valve","inner":{"a":3,"b":1.5},"note":"n"}})";
    // The second input is the factor: inner.b goes in as 1.5 and comes back as 1.5 * 4 = 6, while
    // name, inner.a and note come back unchanged. That shows the nested fields survive both
    // encoding and decoding.
    auto const called = connection.run(service, callRequest(kScaleMethod, {settings, R"({"UaType":11,"Value":4})"}));
    ASSERT_EQ(called.statusCode, kGood) << called.resultJson().dump();
    EXPECT_EQ(called.resultJson()["statusCode"], 0);
    EXPECT_EQ(called.resultJson()["statusCodeName"], "Good");
    ASSERT_EQ(called.resultJson()["outputArguments"].size(), 1u);
    EXPECT_EQ(called.resultJson()["outputArguments"][0]["valueJson"],
              R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3010","name":"valve","inner":{"a":3,"b":6},"note":"n"}})");
    EXPECT_EQ(called.resultJson()["outputArguments"][0]["runtimeDataTypeId"], "ns=1;i=3010");
}

TEST_F(MethodServiceTest, MarksTheTrailingInputArgumentsWithOptionalDescriptionsOptional) {
    // k HasOptionalInputArgumentDescription references make the last min(k, n) of n inputs
    // optional; the server pages the references by two, so five take three pages.
    struct Case {
        char const* name;
        UA_UInt32 method;
        std::vector<bool> optional;
    };
    // With one reference and three inputs, min(1, 3) = 1, so only the last input is optional. With
    // five references and two inputs, min(5, 2) = 2, so both are, and the surplus references have
    // no effect.
    std::vector<Case> const cases = {
        {"no references", kScaleMethod, {false, false}},
        {"two references, two inputs", kTwoOfTwoOptionalMethod, {true, true}},
        {"one reference, three inputs", kOneOfThreeOptionalMethod, {false, false, true}},
        {"five references, two inputs", kFiveForTwoOptionalMethod, {true, true}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const signature = connection.run(service, signatureRequest(node(c.method)));
        ASSERT_EQ(signature.statusCode, kGood) << signature.resultJson().dump();
        std::vector<bool> optional;
        Json const result = signature.resultJson();
        // The flags are collected in argument order, so the comparison checks which inputs are
        // optional as well as how many.
        for (auto const& argument : result["inputArguments"]) optional.push_back(argument["optional"]);
        EXPECT_EQ(optional, c.optional);
    }

    // A call that leaves the optional argument out sends the shorter list as it is, and the
    // server's own checks decide (this one wants every argument); all three reach the method.
    ServicesTestServer::optionalCallInputs = 0;
    // Two of the three inputs: the one left out is the last, the only one this method marks as
    // optional.
    std::vector<std::string> const inputs = {R"({"UaType":6,"Value":1})", R"({"UaType":6,"Value":2})"};
    auto const shorter = connection.run(service, callRequest(kOneOfThreeOptionalMethod, inputs));
    ASSERT_EQ(shorter.statusCode, kGood) << shorter.resultJson().dump();
    EXPECT_EQ(shorter.resultJson()["statusCodeName"], "BadArgumentsMissing");
    // The counter was set to 0 before the call and still reads 0, so the refusal came without the
    // method recording any inputs.
    EXPECT_EQ(ServicesTestServer::optionalCallInputs, 0u);
    std::vector<std::string> all = inputs;
    all.push_back(R"({"UaType":6,"Value":3})");
    auto const complete = connection.run(service, callRequest(kOneOfThreeOptionalMethod, all));
    EXPECT_EQ(complete.resultJson()["statusCode"], 0);
    EXPECT_EQ(ServicesTestServer::optionalCallInputs, 3u);
}

// A method that fails on the server must stay distinguishable from a request that could not be
// made. The answer is therefore Good and the method's own status stands in the result, with an
// empty array of outputs.
TEST_F(MethodServiceTest, ABadMethodStatusIsAGoodAnswer) {
    auto const called = connection.run(service, callRequest(kFailMethod, {R"({"UaType":6,"Value":1})"}));
    EXPECT_EQ(called.statusCode, kGood);
    EXPECT_EQ(called.resultJson()["statusCode"], UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(called.resultJson()["statusCodeName"], "BadInvalidArgument");
    EXPECT_EQ(called.resultJson()["outputArguments"], Json::array());

    auto const nothing = connection.run(service, callRequest(kNoArgumentsMethod, {}));
    EXPECT_EQ(nothing.statusCode, kGood);
    EXPECT_EQ(nothing.resultJson()["statusCode"], 0);
    // A method without arguments gives empty arrays, not missing keys. schemaComplete is false
    // here, so false by itself does not mean that a structure failed to load.
    auto const noSignature = connection.run(service, signatureRequest(node(kNoArgumentsMethod)));
    EXPECT_EQ(noSignature.resultJson().dump(),
              R"({"inputArguments":[],"outputArguments":[],"schemas":[],"schemaComplete":false})");
}

TEST_F(MethodServiceTest, RefusesWhatCannotBeSent) {
    struct Case {
        char const* name;
        Json request;
        std::uint32_t status;
    };
    // The same unparsable id gives different codes by operation: BadDecodingError for a call,
    // BadUnexpectedError for a signature.
    std::vector<Case> const cases = {
        {"argument that is not JSON", callRequest(kFailMethod, {"{not json"}), UA_STATUSCODE_BADDECODINGERROR},
        {"empty argument", callRequest(kFailMethod, {""}), UA_STATUSCODE_BADDECODINGERROR},
        {"method id that does not parse",
         {{"operation", "CallTyped"},
          {"objectId", node(kMethodsObject)},
          {"methodId", "ns=1;x=1"},
          {"inputArguments", Json::array()}},
         UA_STATUSCODE_BADDECODINGERROR},
        {"signature of a method id that does not parse", signatureRequest("ns=1;x=1"),
         UA_STATUSCODE_BADUNEXPECTEDERROR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = connection.run(service, c.request);
        EXPECT_EQ(answer.statusCode, c.status);
        // A refused request carries an empty object, so there is no inner statusCode to read; the
        // outer status has to be checked first.
        EXPECT_EQ(answer.resultJson(), Json::object());
    }
    connection.session->disconnect(2);
    // The disconnect finishes while the queue is pumped. Without this wait the next requests could
    // still find a client.
    ASSERT_TRUE(connection.pumpUntil([&] { return !connection.session->hasClient(); }));
    // Both requests are valid and succeed while connected in the tests above, so the lost
    // connection is what they are refused for.
    EXPECT_EQ(connection.run(service, callRequest(kNoArgumentsMethod, {})).statusCode, UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(connection.run(service, signatureRequest(node(kScaleMethod))).statusCode, UA_STATUSCODE_BADNOTCONNECTED);
}

}  // namespace
}  // namespace xq::torvan::services::testing
