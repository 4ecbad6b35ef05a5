// The tools an agent lists under each access policy, exactly as tools/list sends them, and the
// frame that answers every failing call as a tool error result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <xq/types/status_code.hpp>

#include "mcp-host/host_tool_definitions.hpp"
#include "mcp-monitoring/monitoring_tool_definitions.hpp"
#include "mcp-monitoring/tool_error.hpp"
#include "mcp/server.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// Only the three modes are set. Everything else in each rule keeps its default-constructed value,
// so a test that passes Whitelist adds no entries of its own.
McpAccessPolicy policyOf(McpAccessRule::Mode read, McpAccessRule::Mode write, McpAccessRule::Mode methods) {
    McpAccessPolicy policy;
    policy.read.mode = read;
    policy.write.mode = write;
    policy.methods.mode = methods;
    return policy;
}

// What tools/list answers on a server that registered the host's tools for the policy, and
// the monitoring tools when reads are allowed.
Json toolsList(McpAccessPolicy const& policy) {
    // The server is used purely in process: tools are registered on it and one request is handed
    // straight to process_request, so no port is opened by this helper.
    mcp::server server(mcp::server::configuration{});
    for (mcp::tool const& tool : hostToolDefinitions(policy)) {
        // The handler is a placeholder, because listing reads the definition and does not run the
        // tool.
        server.register_tool(tool, [](Json const&, std::string const&) { return Json::object(); });
    }
    // This condition and the four names are the test's own copy of the registration rule. A
    // monitoring tool missing from the list would also be missing from the golden comparison.
    if (policy.read.mode != McpAccessRule::Deny) {
        for (char const* name : {"monitor_attribute", "monitor_events", "update_monitoring", "remove_monitoring"}) {
            server.register_tool(monitoring::toolDefinition(name),
                                 [](Json const&, std::string const&) { return Json::object(); });
        }
    }
    // The session is marked as initialized by hand in place of the handshake, and the request
    // below must carry the same id.
    server.set_session_initialized("s", true);
    Json answer = server.process_request(mcp::request{"2.0", 1, "tools/list", Json::object()}, "s");
    // at() throws on a missing key, so an error answer without a result fails the test here
    // instead of passing as an empty list.
    return answer.at("result").at("tools");
}

// Keeps the order of the list, so the comparisons below check order as well as membership. The
// expected order is by name, not by registration: monitor_attribute is registered after all host
// tools, yet stands before read_node.
std::vector<std::string> names(Json const& tools) {
    std::vector<std::string> out;
    for (Json const& tool : tools) out.push_back(tool.at("name"));
    return out;
}

// Compares `actual` with a golden file kept in tests/golden; with XQ_UPDATE_GOLDEN set in the
// environment the file is rewritten from `actual` first (review the difference before keeping
// it). A mismatch reports where the texts part.
::testing::AssertionResult matchesGolden(char const* file, std::string const& actual) {
    std::filesystem::path const path = std::filesystem::path(XQ_AREA_TEST_DIR) / "golden" / file;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below. The variable only has to exist; its value is not
    // looked at. Binary mode on both sides keeps line endings untouched, so the comparison is
    // truly by byte.
    if (std::getenv("XQ_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual;
    // A golden file that cannot be opened reads as empty text, so it shows up as a difference at
    // byte 0 rather than as a separate error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string const expected = text.str();
    if (expected == actual) return ::testing::AssertionSuccess();
    // Stops at the first differing byte or at the end of the shorter text. If one text is a prefix
    // of the other, the reported position is the length of the shorter one.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Shows up to 80 bytes before the difference and 80 from it on: a difference at byte 200
    // prints bytes 120 to 279. The start is never beyond the end of either text, which substr
    // requires.
    std::size_t const from = at < 80 ? 0 : at - 80;
    return ::testing::AssertionFailure() << path << " differs at byte " << at << "\nexpected: …"
                                         << expected.substr(from, 160) << "\nactual:   …" << actual.substr(from, 160);
}

TEST(HostToolDefinitions, ToolsListedByPolicy) {
    using M = McpAccessRule;
    // Even with everything denied, read_node and read_nodes stay listed next to the two
    // information tools. Denying reads hides browse_node, resolve_node and the monitoring tools.
    EXPECT_EQ(names(toolsList(policyOf(M::Deny, M::Deny, M::Deny))),
              (std::vector<std::string>{"get_access_policy", "get_connection_info", "read_node", "read_nodes"}));
    // Permitting writes and methods adds write_node, call_method and read_method_signature, while
    // the tools that depend on the read rule remain absent.
    EXPECT_EQ(names(toolsList(policyOf(M::Deny, M::Everywhere, M::Whitelist))),
              (std::vector<std::string>{"call_method", "get_access_policy", "get_connection_info",
                                        "read_method_signature", "read_node", "read_nodes", "write_node"}));
    // Whitelist counts as permitted for listing: a restricted read rule still brings in browsing,
    // resolving and monitoring.
    Json const everything = toolsList(policyOf(M::Whitelist, M::Everywhere, M::Whitelist));
    EXPECT_EQ(names(everything),
              (std::vector<std::string>{"browse_node", "call_method", "get_access_policy", "get_connection_info",
                                        "monitor_attribute", "monitor_events", "read_method_signature", "read_node",
                                        "read_nodes", "remove_monitoring", "resolve_node", "update_monitoring",
                                        "write_node"}));
    for (Json const& tool : everything) {
        std::vector<std::string> keys;
        // ordered_json iterates in insertion order, so this fixes the sequence of the five keys as
        // they are sent, and requires all five on every tool.
        for (auto const& item : tool.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations", "outputSchema"}))
            << tool["name"];
        EXPECT_EQ(std::prev(tool["inputSchema"].end()).key(), "examples") << tool["name"];
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false) << tool["name"];
    }
    // The whole list, byte for byte.
    EXPECT_TRUE(matchesGolden("tools_list_everything_permitted.json", everything.dump(2) + "\n"));
}

TEST(HostToolDefinitions, PublishedInputSchemasCarryTheSharedBounds) {
    Json tools = Json::object();
    for (mcp::tool const& tool : hostToolDefinitions(
             policyOf(McpAccessRule::Everywhere, McpAccessRule::Everywhere, McpAccessRule::Everywhere))) {
        // Takes the definitions directly, without a server, and keys them by name so that each
        // check can address its tool.
        tools[tool.name] = tool.to_json();
    }
    // Returns a reference into `tools`. The subscript inserts a null for an unknown key, so the
    // name must be one of the host's tools; `write` below holds on to such a reference while later
    // lookups run.
    auto schema = [&](char const* tool) -> Json const& { return tools[tool]["inputSchema"]; };
    EXPECT_EQ(schema("get_connection_info").dump(),
              R"({"type":"object","additionalProperties":false,"properties":{},"examples":[{}]})");
    // The first literal needs the delimiter j because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(schema("read_node")["properties"]["attributeId"].dump(),
              R"j({"type":"integer","description":"OPC UA attribute ID (integer 1-27); defaults to Value (13)",)j"
              R"("minimum":1,"maximum":27,"default":13})");
    EXPECT_EQ(
        schema("read_node")["properties"]["nodeId"].dump(),
        R"({"type":"string","description":"OPC UA NodeId, e.g. i=2258 or ns=2;s=Pump1","maxLength":1024,"minLength":1})");
    Json const& write = schema("write_node")["properties"];
    // valueJson may be empty as far as the schema goes, whereas dataTypeId needs at least one
    // character. The upper bound of 262144 is 256 * 1024 and is the same one that applies to each
    // input argument of call_method.
    EXPECT_EQ(write["valueJson"]["maxLength"], 262144);
    EXPECT_EQ(write["valueJson"]["minLength"], 0);
    EXPECT_EQ(write["dataTypeId"]["minLength"], 1);
    EXPECT_EQ(write["dataTypeId"]["maxLength"], 1024);
    EXPECT_EQ(schema("write_node")["required"].dump(), R"(["nodeId","dataTypeId","valueJson"])");
    EXPECT_EQ(schema("call_method")["properties"]["inputArguments"].dump(),
              R"({"type":"array","description":"Ordered strings of reversible OPC UA Variant JSON",)"
              R"("items":{"type":"string","maxLength":262144},"maxItems":64,"default":[]})");
    EXPECT_EQ(
        schema("browse_node")["properties"]["direction"].dump(),
        R"({"type":"string","enum":["Forward","Inverse","Both"],"default":"Forward","maxLength":1024,"minLength":1})");
    EXPECT_EQ(schema("resolve_node")["properties"]["path"].dump(),
              R"({"type":"string","minLength":1,"maxLength":1024,"examples":["/2:Plant/2:Motor","i=85/2:Plant"]})");
    // The bounds are repeated inside each array element: only nodeId is required, a left-out
    // attributeId means 13, and unknown keys are refused per element.
    EXPECT_EQ(schema("read_nodes")["properties"]["nodes"]["items"].dump(),
              R"({"type":"object","properties":{"nodeId":{"type":"string","minLength":1,"maxLength":1024},)"
              R"("attributeId":{"type":"integer","minimum":1,"maximum":27,"default":13}},"required":["nodeId"],)"
              R"("additionalProperties":false})");
    EXPECT_EQ(tools["write_node"]["annotations"].dump(), R"({"readOnlyHint":false,"destructiveHint":true})");
    EXPECT_EQ(tools["read_nodes"]["annotations"].dump(), R"({"readOnlyHint":true})");
    // The dash is spelled as its UTF-8 bytes. The literal is split after it because a hex escape
    // takes in every hex digit that follows, so the 64 would otherwise become part of the escape.
    EXPECT_NE(tools["read_nodes"]["description"].get<std::string>().find("Read 1\xe2\x80\x93"
                                                                         "64 node attributes"),
              std::string::npos);
}

TEST(HostToolDefinitions, InstructionsFollowTheReadRule) {
    // The two policies also differ in their write and method rules, so the prefix check below
    // shows that those rules leave the general text unchanged.
    std::string const withMonitoring =
        hostInstructions(policyOf(McpAccessRule::Whitelist, McpAccessRule::Deny, McpAccessRule::Deny));
    std::string const general =
        hostInstructions(policyOf(McpAccessRule::Deny, McpAccessRule::Everywhere, McpAccessRule::Everywhere));
    // Sizes are in bytes and pin the text: an edit that changes the length of either part has to
    // change its number here. The monitoring part adds 2684 bytes, 8565 in total.
    EXPECT_EQ(general.size(), 5881u);
    EXPECT_EQ(withMonitoring.size(), 5881u + 2684u);
    // rfind with position 0 can only match at the very start, so this is a starts-with test.
    EXPECT_EQ(withMonitoring.rfind(general, 0), 0u);
    EXPECT_NE(withMonitoring.find("must not be blindly retried.\n\nMonitoring workflow\n"), std::string::npos);
}

TEST(HostToolDefinitions, FrameAnswersEveryFailureAsAToolError) {
    // x2 is declared so that the unknown argument x is a prefix of a known name; the cases below
    // thus show that names are compared whole, and NodeId that case matters.
    Json const schema = Json::parse(R"({"type":"object","properties":{"nodeId":{},"methodId":{},"x2":{}}})");
    auto run = [&](Json const& arguments, ToolHandler const& handler) {
        return runToolFrame("read_node", schema, arguments, handler).dump();
    };
    // Echoes its arguments, so an answer with "seen" proves that the handler was reached. On
    // success the frame passes the handler's result on without wrapping it.
    auto ok = [](Json const& arguments) { return Json{{"seen", arguments}}; };
    EXPECT_EQ(run(Json::object(), ok), R"({"seen":{}})");

    struct Case {
        char const* name;
        Json arguments;
        ToolHandler handler;
        std::string answer;  // the error object
    } const cases[] = {
        {"unknown argument", Json{{"x", 1}}, ok,
         R"({"category":"invalid_arguments","operation":"read_node","message":"Unknown argument: x"})"},
        {"keys match exactly", Json{{"NodeId", "i=85"}}, ok,
         R"({"category":"invalid_arguments","operation":"read_node","message":"Unknown argument: NodeId"})"},
        {"arguments as an array", Json::array({1}), ok,
         R"({"category":"invalid_arguments","operation":"read_node","message":"Expected arguments object"})"},
        {"invalid argument", Json{{"nodeId", "ns=2;s=Pump1"}},
         [](Json const&) -> Json { throw std::invalid_argument("Invalid attributeId"); },
         R"({"category":"invalid_arguments","operation":"read_node","message":"Invalid attributeId","nodeId":"ns=2;s=Pump1"})"},
        {"JSON type error", Json{{"nodeId", 5}},
         [](Json const& a) -> Json { return a.at("nodeId").get<std::string>(); },
         R"({"category":"invalid_arguments","operation":"read_node","message":"[json.exception.type_error.302] type must be string, but is number"})"},
        {"internal", Json{{"methodId", "ns=2;s=M"}}, [](Json const&) -> Json { throw std::runtime_error("boom"); },
         R"({"category":"internal","operation":"read_node","message":"boom","methodId":"ns=2;s=M"})"},
        {"OPC UA failure of another operation", Json{{"nodeId", "ns=2;s=Arg"}},
         [](Json const&) -> Json {
             // The error names its own operation and node, both different from the call's. The
             // frame puts the tool's name in operation and moves Browse to uaOperation, and the
             // error's node wins over the nodeId argument. The code 2150891520 is 0x80340000 in
             // decimal.
             throw mcp_contract::uaError(UA_STATUSCODE_BADNODEIDUNKNOWN, "Browse", "ns=2;s=Walked", {});
         },
         R"j({"operation":"read_node","statusCode":2150891520,"statusName":"BadNodeIdUnknown","statusHex":"0x80340000","nodeId":"ns=2;s=Walked","category":"opcua","message":"BadNodeIdUnknown (0x80340000)","uaOperation":"Browse"})j"},
        {"ToolError of the tool itself", Json{{"nodeId", "ns=2;s=Arg"}},
         [](Json const&) -> Json {
             // This error already carries the tool's name, so no uaOperation appears. It has no
             // node of its own, so nodeId is filled in from the arguments.
             throw mcp_contract::ToolError("mcp_policy", "denied", Json{{"operation", "read_node"}});
         },
         R"({"operation":"read_node","category":"mcp_policy","message":"denied","nodeId":"ns=2;s=Arg"})"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Json const answer = runToolFrame("read_node", schema, c.arguments, c.handler);
        EXPECT_EQ(answer["isError"], true);
        EXPECT_EQ(answer["structuredContent"]["error"].dump(), c.answer);
        // Parsing into ordered_json keeps the key order, so the dump reproduces the text form
        // exactly. The error must appear twice with the same content, once structured and once as
        // a string in the first content block.
        Json const expected{{"error", Json::parse(c.answer)}};
        EXPECT_EQ(answer["content"][0]["text"], expected.dump());
    }

    // The published get_access_policy refuses any argument.
    auto const tools = hostToolDefinitions(McpAccessPolicy{});
    // Relies on get_access_policy being the first definition returned for a default policy;
    // reordering the definitions would hand the frame another tool's schema.
    Json const answer = runToolFrame("get_access_policy", tools.front().input_schema, Json{{"x", 1}}, ok);
    EXPECT_EQ(
        answer.dump(),
        R"({"isError":true,"structuredContent":{"error":{"category":"invalid_arguments","operation":"get_access_policy",)"
        R"("message":"Unknown argument: x"}},"content":[{"type":"text","text":"{\"error\":{\"category\":\"invalid_arguments\",)"
        R"(\"operation\":\"get_access_policy\",\"message\":\"Unknown argument: x\"}}"}]})");
}

TEST(HostToolDefinitions, RequiredStringArguments) {
    // The limit is 1024 bytes inclusive. The case with 256 lone 0xC3 bytes is 768 bytes long and
    // accepted, so the check looks at length and does not require valid UTF-8. A missing key and a
    // non-object get the same answer as a value of the wrong type.
    struct Case {
        Json arguments;
        char const* error;  // nullptr: accepted
    } const cases[] = {
        {Json{{"nodeId", std::string(1024, 'a')}}, nullptr},
        {Json{{"nodeId", std::string(1025, 'a')}}, "Invalid length: nodeId"},
        {Json{{"nodeId", std::string(512, 'a') + std::string(256, '\xc3')}}, nullptr},
        {Json{{"nodeId", std::string(342, 'x') +
                             [] {
                                 std::string s;
                                 // Each dash is one character but three bytes, so 228 of them make
                                 // 684 bytes.
                                 for (int i = 0; i < 228; ++i) s += "\xe2\x80\x93";
                                 return s;
                             }()}},
         "Invalid length: nodeId"},  // 342 + 684 bytes, though only 570 characters
        {Json{{"nodeId", ""}}, "Invalid length: nodeId"},
        {Json{{"nodeId", 85}}, "Expected string: nodeId"},
        {Json::object(), "Expected string: nodeId"},
        {Json::array(), "Expected string: nodeId"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "accepted");
        if (c.error == nullptr) {
            // An accepted value must come back unaltered, including its bytes that are not valid
            // UTF-8.
            EXPECT_EQ(requiredStringArgument(c.arguments, "nodeId"), c.arguments["nodeId"].get<std::string>());
            continue;
        }
        try {
            requiredStringArgument(c.arguments, "nodeId");
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(MonitoringToolDefinitions, DerivedSchemasAgreeWithTheCreationSchemas) {
    mcp::tool const attribute = monitoring::toolDefinition("monitor_attribute");
    mcp::tool const events = monitoring::toolDefinition("monitor_events");
    mcp::tool const update = monitoring::toolDefinition("update_monitoring");
    mcp::tool const remove = monitoring::toolDefinition("remove_monitoring");
    EXPECT_EQ(attribute.input_schema["properties"]["queueSize"]["default"], 1);
    EXPECT_EQ(events.input_schema["properties"]["queueSize"]["default"], 100);
    // Checked on the serialized text because the number's form matters: the maximum is sent as a
    // floating-point number and the default as an integer, a difference that comparing JSON values
    // would not show.
    EXPECT_NE(attribute.to_json().dump().find(R"("maximum":1000000000000.0,"default":250)"), std::string::npos);

    Json const& changes = update.input_schema["properties"]["changes"];
    // A change is either a switch of the monitoring mode or a change of settings. This branch
    // accepts monitoringMode alone, and the attribute settings below do not list it.
    EXPECT_EQ(changes["oneOf"][0].dump(),
              R"({"type":"object","properties":{"monitoringMode":{"type":"string","enum":["Reporting","Disabled"],)"
              R"("description":"Disabled retains the item but stops monitoring; Reporting enables delivery."}},)"
              R"("required":["monitoringMode"],"additionalProperties":false})");
    Json const& attributeChanges = changes["oneOf"][1]["anyOf"][0];
    std::vector<std::string> keys;
    for (auto const& item : attributeChanges["properties"].items()) {
        keys.push_back(item.key());
        // Only the top level is free of defaults; inside dataChangeFilter, deadbandType still
        // publishes None, as checked below.
        EXPECT_FALSE(item.value().contains("default")) << item.key();
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"queueSize", "discardOldest", "samplingIntervalMs", "timestampsToReturn",
                                              "dataChangeFilter"}));
    EXPECT_EQ(attributeChanges["properties"]["queueSize"]["maximum"], 1000);
    EXPECT_EQ(attributeChanges["properties"]["dataChangeFilter"]["properties"]["deadbandType"]["default"], "None");
    // No single setting is required, but minProperties refuses an empty object, so {"queueSize":5}
    // fits and {} does not.
    EXPECT_EQ(attributeChanges["required"], Json::array());
    EXPECT_EQ(attributeChanges["minProperties"], 1);

    Json const& settings = attribute.output_schema["oneOf"][0]["properties"]["settings"];
    // The settings in an answer drop the upper bounds that limit a request, such as 1000 for
    // queueSize in a change, while attributeId keeps its range.
    EXPECT_FALSE(settings["properties"]["queueSize"].contains("maximum"));
    EXPECT_FALSE(settings["properties"]["samplingIntervalMs"].contains("maximum"));
    EXPECT_EQ(settings["properties"]["attributeId"]["maximum"], 27);
    // dataChangeFilter is not among the required names, so a reader of the answer must cope with
    // its absence.
    EXPECT_EQ(
        settings["required"].dump(),
        R"(["nodeId","queueSize","discardOldest","monitoringMode","attributeId","samplingIntervalMs","timestampsToReturn"])");
    EXPECT_EQ(
        events.output_schema["oneOf"][0]["properties"]["settings"]["required"].dump(),
        R"(["nodeId","queueSize","discardOldest","monitoringMode","eventTypeId","minimumSeverity","where","selectFields"])");
    // The settings in an update's answer take one of several shapes, and the second must equal
    // what monitor_events publishes, so a change to one has to reach the other.
    EXPECT_EQ(update.output_schema["oneOf"][0]["properties"]["settings"]["anyOf"][1],
              events.output_schema["oneOf"][0]["properties"]["settings"]);
    // Removal is declared repeatable without further effect, in contrast to update_monitoring on
    // the next line.
    EXPECT_EQ(remove.annotations.dump(), R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true})");
    EXPECT_EQ(update.annotations["idempotentHint"], false);
    EXPECT_FALSE(attribute.output_schema.contains("examples"));
    std::string const filterText = attribute.input_schema["properties"]["dataChangeFilter"]["description"];
    // Pins the length of the description in bytes; rewording it means updating this number.
    EXPECT_EQ(filterText.size(), 213u);
}

}  // namespace
}  // namespace xq::torvan
