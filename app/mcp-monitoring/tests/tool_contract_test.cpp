// The tool contract as agents read it: error objects, result envelopes, schemas and examples,
// compared as exact compact JSON text (key order is part of the wire form).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <xq/types/status_code.hpp>

#include "mcp-monitoring/connection_info_schema.hpp"
#include "mcp-monitoring/host_output.hpp"
#include "mcp-monitoring/tool_description.hpp"
#include "mcp-monitoring/tool_error.hpp"
#include "mcp-monitoring/tool_schema.hpp"
#include "mcp/json.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace mcp_contract;

// Default dump() writes no spaces, leaves non-ASCII bytes as they are and throws on invalid UTF-8.
// With ordered_json the keys come out in insertion order, so two objects with equal members in a
// different order give different text and fail a comparison.
std::string text(Json const& value) { return value.dump(); }

// Adjacent raw literals join with no separator, so the comma between two properties has to sit
// inside one of the pieces. The string is compared with errorSchema() directly and is also
// embedded by errorAlternative(), so a new error field needs one edit here.
constexpr char kErrorSchema[] =
    R"({"type":"object","properties":{"category":{"type":"string"},"message":{"type":"string"},)"
    R"("operation":{"type":"string"},"nodeId":{"type":"string"},"methodId":{"type":"string"},)"
    R"("monitorId":{"type":"string"},"uaOperation":{"type":"string"},"statusCode":{"type":"integer"},)"
    R"("statusName":{"type":"string"},"statusHex":{"type":"string"},"diagnostics":{"type":"object"}},)"
    R"("required":["category","message","operation"]})";

// Builds the failure branch of an output schema: an object whose required member "error" holds the
// error schema. It is the second entry of the oneOf that output() writes; the success schema comes
// first.
std::string errorAlternative() {
    return std::string(R"({"type":"object","properties":{"error":)") + kErrorSchema + R"(},"required":["error"]})";
}

// Pins the key order of an OPC UA error: the operation, three forms of the status, then the node
// id or diagnostics if given, and category and message at the end. The three forms must agree:
// 0x80340000 is 2150891520 in decimal.
TEST(ToolContract, UaErrorCategoriesAndErrorObject) {
    ToolError const browse = uaError(UA_STATUSCODE_BADNODEIDUNKNOWN, "Browse", "ns=2;s=Motor", Json::object());
    EXPECT_STREQ(browse.what(), "BadNodeIdUnknown (0x80340000)");
    // The second literal needs the delimiter j because the message ends in a parenthesis followed
    // by a quote, which would close a plain R"( literal too early.
    EXPECT_EQ(
        text(browse.error),
        R"({"operation":"Browse","statusCode":2150891520,"statusName":"BadNodeIdUnknown","statusHex":"0x80340000",)"
        R"j("nodeId":"ns=2;s=Motor","category":"opcua","message":"BadNodeIdUnknown (0x80340000)"})j");

    // The category depends on the whole 32-bit code, not just on its upper half. 0x801F0400 shares
    // the upper 16 bits of BadUserAccessDenied (0x801F0000) but is expected as "opcua", and
    // 0x808A0001 likewise does not count as "connection". Good is accepted too and falls into the
    // same default.
    struct Case {
        std::uint32_t code;
        char const* category;
    } const cases[] = {
        {UA_STATUSCODE_BADUSERACCESSDENIED, "opcua_permission"},
        {UA_STATUSCODE_BADSERVERNOTCONNECTED, "connection"},
        {UA_STATUSCODE_BADSESSIONCLOSED, "connection"},
        {UA_STATUSCODE_BADSECURECHANNELCLOSED, "connection"},
        {UA_STATUSCODE_BADNOTCONNECTED, "connection"},
        {UA_STATUSCODE_BADCONNECTIONCLOSED, "connection"},
        {0x808A0001u, "opcua"},
        {0x801F0400u, "opcua"},
        {0x80000000u, "opcua"},
        {UA_STATUSCODE_GOOD, "opcua"},
        {0xFFFF0000u, "opcua"},
    };
    for (Case const& c : cases) {
        // The expectation sits in a loop, so the trace adds the code in hex to a failure and shows
        // which row broke.
        SCOPED_TRACE(statusHex(c.code));
        EXPECT_EQ(uaError(c.code, "Read", "", nullptr).error["category"], c.category);
    }
    // Zero checks the padding: the hex form has eight digits after the prefix even when the value
    // needs fewer.
    EXPECT_EQ(statusHex(0), "0x00000000");
    EXPECT_EQ(statusHex(0x801F0000u), "0x801F0000") << "upper-case digits";
    // A code without a known name still yields an error object, with a fixed placeholder as the
    // name, rather than an exception.
    EXPECT_EQ(uaError(0xFFFF0000u, "Read", "", nullptr).error["statusName"], "Unknown StatusCode");

    // Empty diagnostics and node ids are left out; anything else is kept unchanged.
    EXPECT_FALSE(uaError(UA_STATUSCODE_BADNODEIDUNKNOWN, "Read", "", Json::array()).error.contains("diagnostics"));
    EXPECT_FALSE(uaError(UA_STATUSCODE_BADNODEIDUNKNOWN, "Read", "", nullptr).error.contains("nodeId"));
    // Non-empty diagnostics land between statusHex and category. The nested braces around one
    // string-value pair make an object here, not an array.
    EXPECT_EQ(text(uaError(UA_STATUSCODE_BADNODEIDUNKNOWN, "Call", "", Json{{"inputArgument", 1}}).error),
              R"({"operation":"Call","statusCode":2150891520,"statusName":"BadNodeIdUnknown","statusHex":"0x80340000",)"
              R"j("diagnostics":{"inputArgument":1},"category":"opcua","message":"BadNodeIdUnknown (0x80340000)"})j");
}

TEST(ToolContract, ToolErrorKeepsKeyPlacesAndOnlyBadFailsATool) {
    // The constructor takes category, message and details. Empty details add nothing, so category
    // and message are the whole object.
    ToolError const capacity("capacity", "Too many concurrent OPC UA requests", Json::object());
    EXPECT_STREQ(capacity.what(), "Too many concurrent OPC UA requests");
    EXPECT_EQ(text(capacity.error), R"({"category":"capacity","message":"Too many concurrent OPC UA requests"})");
    // Null details behave like an empty object.
    EXPECT_EQ(text(ToolError("internal", "x", nullptr).error), R"({"category":"internal","message":"x"})");
    // Details are laid down first and the two fixed fields are then assigned. "message" already
    // exists, so it keeps first place and its value turns from "old" to "late"; "category" is new
    // and goes to the end, after nodeId.
    EXPECT_EQ(text(ToolError("timeout", "late", Json{{"message", "old"}, {"nodeId", "i=85"}}).error),
              R"({"message":"late","nodeId":"i=85","category":"timeout"})");

    // A GoodClamped write or an uncertain call result took effect: the tool succeeds.
    EXPECT_FALSE(failsTool(UA_STATUSCODE_GOOD));
    EXPECT_FALSE(failsTool(UA_STATUSCODE_GOODCLAMPED));
    EXPECT_FALSE(failsTool(UA_STATUSCODE_UNCERTAIN));
    EXPECT_FALSE(failsTool(UA_STATUSCODE_UNCERTAINSENSORNOTACCURATE));
    // The top two bits of a status code hold its severity: 00 good, 01 uncertain, 10 bad.
    // 0x80000000 is the lowest bad code, so it marks the boundary at which a tool starts to fail.
    EXPECT_TRUE(failsTool(0x80000000u));
    EXPECT_TRUE(failsTool(UA_STATUSCODE_BADNODEIDUNKNOWN));
}

TEST(ToolContract, ResultEnvelopeAndSchemaBlocks) {
    // The same value travels twice: as JSON in structuredContent and as serialized text in
    // content[0].text. The text is itself a JSON string, which is why its quotes appear escaped in
    // the expected output.
    EXPECT_EQ(text(result(Json{{"a", 1}}, false)),
              R"({"isError":false,"structuredContent":{"a":1},"content":[{"type":"text","text":"{\"a\":1}"}]})");
    EXPECT_EQ(text(result(Json{{"text", "caf\xc3\xa9"}}, false)["content"][0]["text"]), R"("{\"text\":\"café\"}")")
        << "non-ASCII stays UTF-8 in the text";
    // A server string that is not UTF-8 must not make the answer impossible.
    Json const broken = result(Json{{"name", std::string("bad\xff")}}, true);
    // The single byte 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD. The text field is
    // compared directly instead of through text(), whose strict dump() throws if it meets an
    // invalid byte.
    EXPECT_EQ(broken["content"][0]["text"], "{\"name\":\"bad\xef\xbf\xbd\"}");

    // A result that is already text goes out as result() writes its value.
    for (std::string const value : {R"({"a":1,"b":[0.1,-0.0,1e+300],"c":"cafÃ© \"q\" \n"})", R"({})",
                                    R"({"valueJson":"{\"UaType\":11,\"Value\":2.5}","schemas":[]})"}) {
        // resultText takes serialized JSON and result a parsed value, and both must give the same
        // bytes. The samples include numbers whose spelling a rewrite could alter, such as -0.0
        // and 1e+300, and a valueJson whose quotes are already escaped once and need another level
        // inside the text field.
        EXPECT_EQ(mcp::dump(resultText(value, false)), text(result(Json::parse(value), false))) << value;
    }

    EXPECT_EQ(text(string()), R"({"type":"string"})");
    EXPECT_EQ(text(array(string())), R"({"type":"array","items":{"type":"string"}})");
    // An empty required list is still written as [], not dropped.
    EXPECT_EQ(text(object(Json::object(), Json::array())), R"({"type":"object","properties":{},"required":[]})");
    // Just valueJson is required, so the read_node example may leave out the schemas, writable and
    // constraint members and still fit this schema.
    EXPECT_EQ(text(typedValueSchema()),
              R"({"type":"object","properties":{"valueJson":{"type":"string"},"dataTypeId":{"type":"string"},)"
              R"("runtimeDataTypeId":{"type":"string"},"schemas":{"type":"array","items":{"type":"object"}},)"
              R"("writable":{"type":"boolean"},"constraint":{"type":"object"}},"required":["valueJson"]})");
    EXPECT_EQ(text(errorSchema()), kErrorSchema);
    // The success schema stands at oneOf[0] and the error alternative at oneOf[1]. The host output
    // checks below rely on that position when they index ["oneOf"][0].
    EXPECT_EQ(text(output(string())), R"({"type":"object","oneOf":[{"type":"string"},)" + errorAlternative() + "]}");
}

TEST(ToolContract, ConnectionInfoSchemaIsClosedAtEveryLevel) {
    Json const schema = connectionInfoSchema();
    // Every object lists all its properties as required, in order, and forbids others.
    std::function<void(Json const&, std::string const&)> closed = [&](Json const& node, std::string const& path) {
        // Traces stack up through the recursion, so a failure deep down also names its parents;
        // the path for the certificate is "/secureChannel/serverCertificate".
        SCOPED_TRACE(path);
        // A fatal assertion needs a function returning void, and it leaves this call of the lambda
        // alone; the caller goes on with its next property. It also guards the lookup below,
        // because operator[] on a const object must not be given an absent key.
        ASSERT_TRUE(node.contains("properties"));
        Json names = Json::array();
        for (auto const& item : node["properties"].items()) {
            names.push_back(item.key());
            // Properties without nested "properties", such as {"type":"string"}, are leaves and
            // end the recursion.
            if (item.value().contains("properties")) closed(item.value(), path + "/" + item.key());
        }
        // Array equality includes order, so "required" has to follow the order in which the
        // properties were added.
        EXPECT_EQ(node["required"], names);
        // back() is the member inserted last. This holds because ordered_json does not sort its
        // keys.
        EXPECT_EQ(node.back(), false) << "additionalProperties comes last";
        EXPECT_EQ(std::prev(node.end()).key(), "additionalProperties");
    };
    closed(schema, "");
    EXPECT_EQ(text(schema["properties"]["state"]),
              R"({"enum":["disconnected","connecting","connected","disconnecting","reconnecting","error"]})");
    Json const& channel = schema["properties"]["secureChannel"]["properties"];
    // rfind with position 0 can match at the start alone, so a result of 0 means "begins with".
    // The prefix is enough to show that the certificate may be null and that its properties start
    // with the subject.
    EXPECT_EQ(text(channel["serverCertificate"]).rfind(R"({"type":["object","null"],"properties":{"subject")", 0), 0u);
    EXPECT_EQ(text(channel["serverCertificate"]["properties"]["thumbprintAlgorithm"]), R"({"const":"SHA-1"})");
    EXPECT_EQ(text(channel["tokenId"]), R"({"type":["integer","null"],"minimum":0})");
    EXPECT_EQ(text(channel["nextRenewalAt"]), R"({"type":["string","null"],"format":"date-time"})");
    EXPECT_EQ(text(schema["properties"]["session"]["properties"]["requestedTimeoutMs"]),
              R"({"type":["number","null"],"minimum":0})");
    // The configured URL is a plain string while the one at top level may be null. The schema
    // thereby keeps settings, which exist without a connection, apart from observed values.
    EXPECT_EQ(text(schema["properties"]["configured"]["properties"]["endpointUrl"]), R"({"type":"string"})");
    EXPECT_EQ(text(schema["properties"]["endpointUrl"]), R"({"type":["string","null"]})");
    EXPECT_EQ(text(schema["properties"]["observedAt"]), R"({"type":"string","format":"date-time"})");
    EXPECT_EQ(text(schema["properties"]["lastStatus"]["properties"]["code"]), R"({"type":"integer","minimum":0})");
}

TEST(ToolContract, HostOutputSchemas) {
    EXPECT_EQ(hostOutput("read_node"), output(typedValueSchema()));
    EXPECT_EQ(hostOutput("get_connection_info"), output(connectionInfoSchema()));
    // This schema serves both write_node and names that hostOutput does not know. An unknown name
    // gets a usable default there, whereas inputExample throws for one.
    std::string const statusOnly =
        R"({"type":"object","oneOf":[{"type":"object","properties":{"statusCode":{"type":"integer"}},)"
        R"("required":["statusCode"]},)" +
        errorAlternative() + "]}";
    EXPECT_EQ(text(hostOutput("write_node")), statusOnly);
    EXPECT_EQ(text(hostOutput("no_such_tool")), statusOnly);

    // The read, write and methods policies share one shape, so the text is written once and
    // spliced in three times.
    std::string const rule =
        R"({"type":"object","properties":{"mode":{"enum":["everywhere","whitelist","deny"]},)"
        R"("nodes":{"type":"array","items":{"type":"object","properties":{"nodeId":{"type":"string"},)"
        R"("recursive":{"type":"boolean"}},"required":["nodeId","recursive"]}}},"required":["mode","nodes"]})";
    EXPECT_EQ(text(hostOutput("get_access_policy")["oneOf"][0]), R"({"type":"object","properties":{"read":)" + rule +
                                                                     R"(,"write":)" + rule + R"(,"methods":)" + rule +
                                                                     R"(},"required":["read","write","methods"]})");
    // Argument results and output arguments may be absent from a call result. The empty items
    // schema {} accepts any JSON value as an output argument.
    EXPECT_EQ(text(hostOutput("call_method")["oneOf"][0]),
              R"({"type":"object","properties":{"statusCode":{"type":"integer"},"inputArgumentResults":)"
              R"({"type":"array","items":{"type":"integer"}},"outputArguments":{"type":"array","items":{}}},)"
              R"("required":["statusCode"]})");
    // Held by value, so it does not depend on how long the object returned by hostOutput lives.
    Json const readNodes = hostOutput("read_nodes")["oneOf"][0]["properties"]["results"]["items"];
    // "result" and "error" are not required because an entry carries one or the other, depending
    // on its isError.
    EXPECT_EQ(text(readNodes["required"]), R"(["nodeId","attributeId","isError"])");
    EXPECT_EQ(readNodes["properties"]["error"], errorSchema());
    Json const browse = hostOutput("browse_node")["oneOf"][0];
    EXPECT_EQ(text(browse["required"]), R"(["references","nextOffset"])");
    // nextOffset is required yet may be null: the key has to be there, and null tells the caller
    // that no further page follows.
    EXPECT_EQ(text(browse["properties"]["nextOffset"]), R"({"type":["integer","null"]})");
    EXPECT_EQ(text(hostOutput("resolve_node")["oneOf"][0]),
              R"({"type":"object","properties":{"targets":{"type":"array","items":{"type":"object","properties":)"
              R"({"nodeId":{"type":"string"}},"required":["nodeId"]}},"ambiguous":{"type":"boolean"}},)"
              R"("required":["targets","ambiguous"]})");
    EXPECT_EQ(text(hostOutput("read_method_signature")["oneOf"][0]["required"]),
              R"(["inputArguments","outputArguments"])");
}

TEST(ToolDescription, DescribeAddsExamplesToSchemasAndDescription) {
    mcp::tool policy{"get_access_policy", "Policy.", Json{{"type", "object"}}, nullptr,
                     hostOutput("get_access_policy")};
    mcp_description::describe(policy);
    EXPECT_EQ(text(policy.input_schema), R"({"type":"object","examples":[{}]})");
    EXPECT_EQ(policy.description, "Policy.\nExample arguments (replace illustrative IDs with discovered IDs): {}");
    // This tool has no output example, so describe returns before it touches the output schema.
    EXPECT_FALSE(policy.output_schema.contains("examples"));

    mcp::tool write{"write_node", "W.", Json::object(), nullptr, hostOutput("write_node")};
    mcp_description::describe(write);
    // The quotes in valueJson stay escaped in the description, since the argument is a string
    // containing JSON and not a nested object.
    EXPECT_EQ(
        write.description,
        "W.\nExample arguments (replace illustrative IDs with discovered IDs): "
        R"({"nodeId":"ns=2;s=Motor.Setpoint","attributeId":13,"dataTypeId":"i=11","valueJson":"{\"UaType\":11,\"Value\":42}"})");

    mcp::tool read{"read_node", "R.", Json::object(), nullptr, hostOutput("read_node")};
    mcp_description::describe(read);
    std::string const readOutput =
        R"({"valueJson":"{\"UaType\":12,\"Value\":[\"http://opcfoundation.org/UA/\",\"urn:example:server\",)"
        R"(\"urn:example:machines\"]}","dataTypeId":"i=12"})";
    EXPECT_EQ(read.description, "R.\nExample arguments (replace illustrative IDs with discovered IDs): "
                                R"({"nodeId":"i=2255"})"
                                "\nExample structuredContent (optional metadata omitted): " +
                                    readOutput);
    // Index 2 holds because output() has already set type and oneOf. The schema must therefore be
    // in place before describe runs.
    EXPECT_EQ(std::next(read.output_schema.begin(), 2).key(), "examples") << "after type and oneOf";
    EXPECT_EQ(text(read.output_schema["examples"]), "[" + readOutput + "]");

    mcp::tool batch{"read_nodes", "B.", Json::object(), nullptr, hostOutput("read_nodes")};
    mcp_description::describe(batch);
    EXPECT_EQ(
        batch.description,
        "B.\nExample arguments (replace illustrative IDs with discovered IDs): "
        R"({"nodes":[{"nodeId":"ns=2;s=Motor.Speed"},{"nodeId":"ns=2;s=Motor.State"}]})"
        "\nExample structuredContent (optional metadata omitted): "
        R"({"results":[{"nodeId":"ns=2;s=Motor.Speed","attributeId":13,"isError":false,"result":)"
        R"({"valueJson":"{\"UaType\":11,\"Value\":42}","dataTypeId":"i=11"}},{"nodeId":"ns=2;s=Motor.State",)"
        R"j("attributeId":13,"isError":true,"error":{"category":"opcua","message":"BadNodeIdUnknown (0x80340000)",)j"
        R"("operation":"read_nodes","statusName":"BadNodeIdUnknown","statusCode":2150891520,"statusHex":"0x80340000"}}]})"
        "\nThis batch has top-level isError=false but its second entry failed; report that node's state as unknown.");

    // Twice: the examples are replaced, the lines appended again.
    mcp_description::describe(policy);
    // The schema entry is assigned and the description is extended, so a second describe leaves
    // one example but two identical lines.
    EXPECT_EQ(text(policy.input_schema), R"({"type":"object","examples":[{}]})");
    EXPECT_EQ(policy.description, "Policy.\nExample arguments (replace illustrative IDs with discovered IDs): {}"
                                  "\nExample arguments (replace illustrative IDs with discovered IDs): {}");

    // "read" is a prefix of read_node and read_nodes, so this also shows that names are matched in
    // full.
    mcp::tool unknown{"read", "x", Json::object(), nullptr, nullptr};
    try {
        mcp_description::describe(unknown);
        ADD_FAILURE() << "no example for read";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Missing MCP tool example: read");
    }
    // The description is still "x" because the lookup throws before the tool is changed.
    EXPECT_EQ(unknown.description, "x");
    EXPECT_TRUE(mcp_description::outputExample("write_node").is_null());
    for (char const* name : {"get_access_policy", "get_connection_info", "browse_node", "resolve_node", "read_node",
                             "read_nodes", "write_node", "read_method_signature", "call_method", "monitor_attribute",
                             "monitor_events", "update_monitoring", "remove_monitoring"}) {
        // inputExample throws for a name without a row, so a missing example fails the test as
        // well as one that is not an object.
        EXPECT_TRUE(mcp_description::inputExample(name).is_object()) << name;
    }
}

TEST(ToolDescription, InstructionTextsAndMonitoringExample) {
    // The sizes are byte counts. An edit that changes the length of either text needs the matching
    // number updated here.
    EXPECT_EQ(mcp_description::general().size(), 5881u);
    EXPECT_EQ(mcp_description::monitoring().size(), 2684u);
    std::string const joined = mcp_description::general() + mcp_description::monitoring();
    // The blank line between the parts comes from two places: general() ends with a newline and
    // monitoring() begins with one. Trimming either would run the heading into the preceding list.
    EXPECT_NE(joined.find("must not be blindly retried.\n\nMonitoring workflow\n"), std::string::npos);
    // With position 0 this looks at the start of the text alone; the line itself occurs further
    // down, as the last item.
    EXPECT_EQ(mcp_description::general().rfind("- timeout or internal:", 0), std::string::npos);
    EXPECT_EQ(mcp_description::general().back(), '\n');
    std::string const example = mcp_description::monitoringExample().dump();
    // The stored log is compact already, so parsing and dumping it gives back the same 312 bytes.
    EXPECT_EQ(example.size(), 312u);
    EXPECT_EQ(
        example.rfind(R"({"version":1,"oldestSequence":1,"latestSequence":1,"evictedThroughSequence":0,"batches")", 0),
        0u);
}

}  // namespace
}  // namespace xq::torvan
