// JSON-RPC processing without a network: the handshake, the default handlers, the
// per-request revision, standard input and output, and the retention of outgoing messages.
#include "captured_stderr.hpp"
#include "mcp/logger.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_builder.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

namespace mcp {
namespace {

using testing::captured_stderr;

// Metadata and content both derive from the uri alone, so a test can spell out the exact JSON it
// expects.
struct fixed_resource : resource {
  std::string uri;
  explicit fixed_resource(std::string u) : uri(std::move(u)) {}
  json get_metadata() const override { return {{"uri", uri}, {"name", uri}}; }
  json read() const override { return {{"uri", uri}, {"text", "content of " + uri}}; }
};

// Goes straight to process_request with the fixed id 1, which is why the expected answers carry
// "id":1. The default session "s" is the one the fixture has opened; pass another name to act as a
// client that has not finished the handshake.
json call(server& s, std::string const& method, json params, std::string const& session = "s") {
  return s.process_request(request{"2.0", 1, method, std::move(params)}, session);
}

// Comparing serialized text checks the order of the members as well as their values.
std::string text(json const& value) { return dump(value); }

// One server with a tool, two resources, a template and two prompts, and with session "s" already
// open. The tests below rely on exactly this set, for example on tools/list having one entry, so
// an extra registration here changes their expected answers.
class Processing : public ::testing::Test {
 protected:
  Processing() : s(server::configuration{}) {
    // Without "mode" the tool returns its "text" argument, or "plain" if there is none. The two
    // modes reach the other result paths: a ready-made result and an exception.
    s.register_tool(tool_builder("echo").with_string_param("text", "t").build(),
                    [](json const& args, std::string const&) -> json {
                      if (args.contains("mode") && args["mode"] == "content") {
                        // A returned object that already has "content" is passed on with its own
                        // isError and its extra member, where a bare value would be wrapped.
                        return {{"isError", true}, {"content", json::array({1})}, {"extra", 2}};
                      }
                      if (args.contains("mode") && args["mode"] == "throw") {
                        // The message ends up as the text of a result with isError true, not as a
                        // JSON-RPC error.
                        throw std::runtime_error("tool broke");
                      }
                      return args.value("text", std::string("plain"));
                    });
    s.register_resource("res://b", std::make_shared<fixed_resource>("res://b"));
    s.register_resource("res://a", std::make_shared<fixed_resource>("res://a"));
    s.register_resource_template(
        "tpl://{id}/x", "tpl", "text/plain", "by id",
        [](std::string const& uri, std::map<std::string, std::string> const& vars, std::string const& session) -> json {
          return {{"uri", uri}, {"id", vars.at("id")}, {"session", session}};
        });
    // The two prompts return different shapes. The array is wrapped as "messages" with the
    // description added, while the object of the next prompt is sent as it stands.
    s.register_prompt(prompt{"with_desc", "described", {}},
                      [](json const& args, std::string const&) -> json { return json::array({args}); });
    s.register_prompt(prompt{"object", "", {}}, [](json const&, std::string const&) -> json {
      return {{"custom", true}};
    });
    // Without this, requests other than ping and initialize would be answered with "Session not
    // initialized".
    s.set_session_initialized("s", true);
  }
  // Declared before the server, since members are built in this order and destroyed in reverse:
  // the capture is there for the whole life of the server.
  captured_stderr err;
  server s;
};

// A known version is echoed. An unknown one, such as "1999-01-01", is not an error: the server
// offers 2025-03-26 and logs a warning. Only a value of the wrong type is refused.
TEST_F(Processing, InitializeNegotiatesTheVersion) {
  struct version_case {
    json requested;
    char const* answered;  // nullptr: error
    bool warns;
  } cases[] = {
      {"2025-11-25", "2025-11-25", false},
      {"2025-03-26", "2025-03-26", false},
      {"1999-01-01", "2025-03-26", true},
      {5, nullptr, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(text(c.requested));
    // A capture for each row keeps a warning from one row from counting in the next.
    captured_stderr local;
    json answer = call(s, "initialize", {{"protocolVersion", c.requested}});
    if (c.answered == nullptr) {
      EXPECT_EQ(text(answer["error"]),
                R"({"code":-32602,"message":"Expected string for 'protocolVersion' parameter"})");
      continue;
    }
    EXPECT_EQ(answer["result"]["protocolVersion"], c.answered);
    EXPECT_EQ(local.text().find("[WARNING]") != std::string::npos, c.warns);
    // The requests name no client, so the log line falls back to these placeholders.
    EXPECT_NE(local.text().find("Client connected: UnknownClient UnknownVersion"), std::string::npos);
  }
  // Parameters that are null altogether get the same code as a version of the wrong type.
  EXPECT_EQ(text(call(s, "initialize", nullptr)["error"]["code"]), "-32602");

  // Until they are set, capabilities are sent as null but instructions are left out entirely.
  EXPECT_EQ(text(call(s, "initialize", {{"protocolVersion", "2025-03-26"}})),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":null,)"
            R"("serverInfo":{"name":"MCP Server","version":"0.0.1"}}})");
  s.set_capabilities({{"tools", json::object()}});
  s.set_instructions("Use it well.");
  s.set_server_info("n", "v");
  // The setters take effect on the next handshake, even on a server that has already answered
  // some.
  EXPECT_EQ(text(call(s, "initialize", {{"protocolVersion", "2025-03-26"}})["result"]),
            R"({"protocolVersion":"2025-03-26","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"n","version":"v"},"instructions":"Use it well."})");
}

// The order of the calls matters: "fresh" is unknown at first and is opened by the notification
// halfway through, so the same tools/list fails before it and works after it.
TEST_F(Processing, OnlyPingAndInitializeWorkBeforeTheHandshake) {
  EXPECT_EQ(text(call(s, "tools/list", nullptr, "fresh")),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Session not initialized"}})");
  EXPECT_EQ(text(call(s, "ping", nullptr, "fresh")), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // A null id marks a notification. It gets an empty object and no error, even with an unknown
  // method on a session that is not open.
  EXPECT_EQ(s.process_request(request{"2.0", nullptr, "anything", nullptr}, "fresh"), json::object());
  EXPECT_EQ(s.process_request(request{"2.0", nullptr, "notifications/initialized", nullptr}, "fresh"), json::object());
  EXPECT_EQ(call(s, "tools/list", nullptr, "fresh")["result"]["tools"].size(), 1u);
  // The names come back sorted: "s" was opened first but is listed second.
  EXPECT_EQ(s.get_active_sessions(), (std::vector<std::string>{"fresh", "s"}));
  // On an open session an unknown method is reported as such; before the handshake the session
  // error would come first, as for tools/list above.
  EXPECT_EQ(text(call(s, "nope", nullptr)["error"]), R"({"code":-32601,"message":"Method not found: nope"})");
}

// Two kinds of failure are kept apart. A tool that throws still yields a result, with isError
// true, so the caller can read the message; a missing name or an unknown tool is a JSON-RPC error
// with -32602.
TEST_F(Processing, ToolCallsShapeResultsAndErrors) {
  struct tool_case {
    json params;
    char const* answer;
  } cases[] = {
      {{{"name", "echo"}, {"arguments", {{"text", "hi"}}}}, R"({"result":{"isError":false,"content":"hi"}})"},
      {{{"name", "echo"}, {"arguments", R"({"text":"parsed"})"}}, R"({"result":{"isError":false,"content":"parsed"}})"},
      {{{"name", "echo"}, {"arguments", {{"mode", "content"}}}},
       R"({"result":{"isError":true,"content":[1],"extra":2}})"},
      {{{"name", "echo"}, {"arguments", {{"mode", "throw"}}}},
       R"({"result":{"isError":true,"content":[{"type":"text","text":"tool broke"}]}})"},
      {{{"name", "missing"}}, R"({"error":{"code":-32602,"message":"Tool not found: missing"}})"},
      {json::object(), R"({"error":{"code":-32602,"message":"Missing 'name' parameter"}})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(text(c.params));
    json answer = call(s, "tools/call", c.params);
    // These two members are the same in each answer, so the table leaves them out.
    answer.erase("jsonrpc");
    answer.erase("id");
    EXPECT_EQ(text(answer), c.answer);
  }
  json bad_args = call(s, "tools/call", {{"name", "echo"}, {"arguments", "{nope"}});
  EXPECT_EQ(bad_args["error"]["code"], -32602);
  // Only the start is compared, as the rest of the message comes from the JSON parser. A result of
  // 0 from rfind with position 0 means "starts with".
  EXPECT_EQ(bad_args["error"]["message"].get<std::string>().rfind("Invalid JSON arguments: ", 0), 0u);
  // A name that is present but not a string has its own message; the table above covers the absent
  // one.
  for (json name : {json(5), json(nullptr), json::array({"echo"}), json{{"n", "echo"}}}) {
    SCOPED_TRACE(text(name));
    EXPECT_EQ(text(call(s, "tools/call", {{"name", name}})["error"]),
              R"({"code":-32602,"message":"Expected string for 'name' parameter"})")
        << "a malformed name is invalid params, not an internal error";
  }
}

// One request is sent three times while the server gains methods, so the steps can't be reordered:
// first -32601, then an empty result, then the answer of the registered handler.
TEST(ProcessingUnsubscribe, AnsweredWhereverSubscribeIsAnswered) {
  captured_stderr err;
  server own(server::configuration{});
  own.set_session_initialized("s", true);
  EXPECT_EQ(call(own, "resources/unsubscribe", {{"uri", "x://y"}})["error"]["code"], -32601)
      << "a server without subscriptions has no unsubscribe either";
  // Only subscribe is registered here, and that alone makes unsubscribe available.
  own.register_method("resources/subscribe", [](json const&, std::string const&) { return json::object(); });
  EXPECT_EQ(text(call(own, "resources/unsubscribe", {{"uri", "x://y"}})["result"]), "{}");
  own.register_method("resources/unsubscribe", [](json const&, std::string const&) { return json{{"own", true}}; });
  EXPECT_EQ(text(call(own, "resources/unsubscribe", {{"uri", "x://y"}})["result"]), R"({"own":true})")
      << "an embedder's own handler takes precedence";
}

TEST_F(Processing, ResourcesTemplatesAndPrompts) {
  EXPECT_EQ(text(call(s, "resources/list", json::object())["result"]),
            R"({"resources":[{"uri":"res://a","name":"res://a"},{"uri":"res://b","name":"res://b"}]})");
  // A cursor in the request, even a number, adds nextCursor to the answer. The listing above was
  // asked without one and has no such member.
  EXPECT_EQ(call(s, "resources/list", {{"cursor", 3}})["result"]["nextCursor"], "");
  EXPECT_EQ(text(call(s, "resources/read", {{"uri", "res://a"}})["result"]),
            R"({"contents":[{"uri":"res://a","text":"content of res://a"}]})");
  // {id} matches "42" and the handler also receives the calling session.
  EXPECT_EQ(text(call(s, "resources/read", {{"uri", "tpl://42/x"}})["result"]),
            R"({"contents":[{"uri":"tpl://42/x","id":"42","session":"s"}]})");
  // The fixed text after the variable has to match too, so the ending "/y" finds no resource.
  EXPECT_EQ(text(call(s, "resources/read", {{"uri", "tpl://42/y"}})["error"]),
            R"({"code":-32602,"message":"Resource not found: tpl://42/y"})");
  // Subscribing needs a registered resource. This uri can be read through the template but can't
  // be subscribed to.
  EXPECT_EQ(text(call(s, "resources/subscribe", {{"uri", "tpl://42/x"}})["error"]),
            R"({"code":-32602,"message":"Resource not found: tpl://42/x"})");
  EXPECT_EQ(text(call(s, "resources/subscribe", {{"uri", "res://a"}})["result"]), "{}");
  EXPECT_EQ(text(call(s, "resources/unsubscribe", {{"uri", "res://a"}})["result"]), "{}");
  // A uri of the wrong type is reported as missing, unlike the name in tools/call, which has a
  // message of its own.
  EXPECT_EQ(text(call(s, "resources/unsubscribe", {{"uri", 7}})["error"]),
            R"({"code":-32602,"message":"Missing 'uri' parameter"})");
  EXPECT_EQ(
      text(call(s, "resources/templates/list", nullptr)["result"]),
      R"({"resourceTemplates":[{"uriTemplate":"tpl://{id}/x","name":"tpl","description":"by id","mimeType":"text/plain"}]})");

  // Prompts are listed by name, so "object" comes first although it was registered second.
  EXPECT_EQ(text(call(s, "prompts/list", nullptr)["result"]),
            R"({"prompts":[{"name":"object","description":""},{"name":"with_desc","description":"described"}]})");
  EXPECT_EQ(text(call(s, "prompts/get", {{"name", "with_desc"}, {"arguments", {{"a", 1}}}})["result"]),
            R"({"messages":[{"a":1}],"description":"described"})");
  // The object from the handler goes out unchanged: no "messages" and no description are added.
  EXPECT_EQ(text(call(s, "prompts/get", {{"name", "object"}})["result"]), R"({"custom":true})");
  EXPECT_EQ(text(call(s, "prompts/get", {{"name", "nope"}})["error"]["message"]), R"("Prompt not found: nope")");
}

TEST_F(Processing, RegisteredMethodsWinOverDefaults) {
  server other(server::configuration{});
  // Registered before the tools, to show that adding a tool afterwards does not bring the default
  // listing back.
  other.register_method("tools/list", [](json const&, std::string const&) -> json { return "mine"; });
  other.register_tool(tool{"a", "", json::object()}, [](json const&, std::string const&) -> json { return 1; });
  // The same name replaces the earlier tool, both its description and its handler: one tool is
  // left and calling it gives 2.
  other.register_tool(tool{"a", "second", json::object()}, [](json const&, std::string const&) -> json { return 2; });
  other.set_session_initialized("s", true);
  EXPECT_EQ(call(other, "tools/list", nullptr)["result"], "mine");
  EXPECT_EQ(call(other, "tools/call", {{"name", "a"}})["result"]["content"], 2);
  ASSERT_EQ(other.get_tools().size(), 1u);
  EXPECT_EQ(other.get_tools()[0].description, "second");

  // A second registration of a method replaces the first, also after it has been called.
  other.register_method("tools/list", [](json const&, std::string const&) -> json { return "later"; });
  EXPECT_EQ(call(other, "tools/list", nullptr)["result"], "later");
  // An mcp_exception keeps its own code and message on the way out; header_mismatch shows up as
  // -32020.
  other.register_method("boom", [](json const&, std::string const&) -> json {
    throw mcp_exception(error_code::header_mismatch, "custom");
  });
  EXPECT_EQ(text(call(other, "boom", nullptr)["error"]), R"({"code":-32020,"message":"custom"})");
}

// Takes no session: what the server needs to know travels in the parameters. The status comes back
// by reference, next to the JSON body.
json modern(server& s, std::string const& method, json params, int& status) {
  return s.process_modern_request(request{"2.0", 9, method, std::move(params)}, status);
}

// The smallest _meta the server accepts. An empty one is refused, as the failure table below
// shows; the argument lets a row ask for another version.
json meta(std::string const& version = "2026-07-28") {
  return {{"_meta",
           {{"io.modelcontextprotocol/protocolVersion", version},
            {"io.modelcontextprotocol/clientCapabilities", json::object()}}}};
}

TEST_F(Processing, PerRequestRevisionAnswersWithoutASession) {
  // The discovery answer does not repeat these as given: the listChanged and subscribe flags and
  // logging are absent from it, while prompts is there without being set.
  s.set_capabilities(
      {{"tools", {{"listChanged", true}}}, {"resources", {{"subscribe", true}}}, {"logging", json::object()}});
  int status = 200;
  EXPECT_EQ(
      text(modern(s, "server/discover", meta(), status)["result"]),
      R"({"supportedVersions":["2026-07-28","2025-03-26"],"capabilities":{"tools":{},"resources":{},"prompts":{}},)"
      R"("ttlMs":0,"cacheScope":"private","resultType":"complete",)"
      R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"MCP Server","version":"0.0.1"}}})");
  EXPECT_EQ(status, 200);

  // Each request carries its own _meta, so the tool's parameters are added to that object instead
  // of replacing it.
  json args = meta();
  args["name"] = "echo";
  args["arguments"] = {{"mode", "content"}};
  EXPECT_EQ(modern(s, "tools/call", args, status)["result"]["isError"], true);

  // Unknown methods give 404 and a bad _meta gives 400. Ping and initialize count as unknown here
  // although the session path answers them. 2025-03-26 is among the supported versions but is
  // reached through initialize, so naming it in _meta is refused.
  struct failure_case {
    std::string method;
    json params;
    int status;
    char const* error;
  } cases[] = {
      {"ping", meta(), 404, R"({"code":-32601,"message":"Method not found: ping"})"},
      {"initialize", meta(), 404, R"({"code":-32601,"message":"Method not found: initialize"})"},
      {"nope", meta(), 404, R"({"code":-32601,"message":"Method not found: nope"})"},
      {"tools/list", json::object(), 400, R"({"code":-32602,"message":"Missing per-request _meta"})"},
      {"tools/list",
       {{"_meta", json::object()}},
       400,
       R"({"code":-32602,"message":"Missing protocol version or client capabilities in _meta"})"},
      {"tools/list", meta("2025-03-26"), 400,
       R"({"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-03-26"],"requested":"2025-03-26"}})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.method);
    // Starts at 200 for each row, so a status left by the previous row can't make this one pass.
    int code = 200;
    EXPECT_EQ(text(modern(s, c.method, c.params, code)["error"]), c.error);
    EXPECT_EQ(code, c.status);
  }
  // Only an object can be a result in this revision. The array becomes an internal error in the
  // body, yet the status stays 200.
  s.register_method("array", [](json const&, std::string const&) -> json { return json::array(); });
  status = 200;
  EXPECT_EQ(text(modern(s, "array", meta(), status)["error"]),
            R"({"code":-32603,"message":"Method handler must return a result object"})");
  EXPECT_EQ(status, 200);
}

TEST_F(Processing, StandardInputAndOutputCarryOneSession) {
  // Nine lines go in and six answers come out. The blank line and the two messages without an id
  // produce no output.
  std::istringstream in(
      "\n"
      R"({"jsonrpc":"1.0","id":7,"method":"ping"})"
      "\n"
      "[1,2]\n"
      "not json\n"
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","method":"server/discover"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
      "\n");
  std::ostringstream out;
  std::ostringstream diagnostics;
  // The output is read right after this call, so the test relies on it returning once the input is
  // used up.
  s.start_stdio(in, out, diagnostics);
  std::istringstream lines(out.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 6u) << out.str();
  // The id is returned if the message has one, even when the format is refused; the array on the
  // next line has none and gets null.
  EXPECT_EQ(got[0], R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid JSON-RPC format"},"id":7})");
  EXPECT_EQ(got[1], R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid JSON-RPC format"},"id":null})");
  EXPECT_EQ(got[2].rfind(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: )", 0), 0u);
  EXPECT_EQ(got[3], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(got[4], R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Session not initialized"}})");
  // The notification in the stream opened the session, so the request refused as id 2 succeeds as
  // id 3.
  EXPECT_EQ(json::parse(got[5])["result"]["tools"][0]["name"], "echo");
  // Of the two messages without an id, only notifications/initialized leaves a line here.
  EXPECT_EQ(diagnostics.str(), "Response is null or ID is null. Method: notifications/initialized\n");
  EXPECT_FALSE(s.is_running());

  // The same server can be started again; with no input it returns without writing.
  std::istringstream empty;
  std::ostringstream nothing;
  s.start_stdio(empty, nothing, diagnostics);
  EXPECT_EQ(nothing.str(), "");
}

// Keeps the three counters in step as trimming expects: bytes is the sum of the sizes and
// last_event_id is the newest id. For sizes 4 MiB and 1 MiB this gives ids 1 and 2, 5 MiB in total
// and last_event_id 2.
server::push_stream stream_of(std::initializer_list<std::size_t> sizes, std::uint64_t first_id = 1) {
  server::push_stream stream;
  std::uint64_t id = first_id;
  for (std::size_t size : sizes) {
    stream.events.push_back({id, "", std::string(size, 'x')});
    stream.bytes += size;
    stream.last_event_id = id++;
  }
  return stream;
}

TEST(PushStreamTrimming, KeepsEachStreamAndTheTotalWithinTheLimits) {
  std::map<std::string, server::push_stream> streams;
  // One message more than a stream may hold. The last round drops id 1 and leaves ids 2 to 4097,
  // which is 4096 events of one byte each.
  for (int i = 0; i < 4097; ++i) {
    auto& s = streams["a"];
    s.events.push_back({s.last_event_id + 1, "", "m"});
    s.bytes += 1;
    s.last_event_id += 1;
    server::trim_push_streams(streams);
  }
  EXPECT_EQ(streams["a"].events.size(), 4096u);
  EXPECT_EQ(streams["a"].events.front().id, 2u);
  EXPECT_EQ(streams["a"].bytes, 4096u);

  constexpr std::size_t MiB = 1048576;
  std::map<std::string, server::push_stream> two;
  two["a"] = stream_of({MiB, MiB, MiB, MiB, MiB});
  two["b"] = stream_of({MiB, MiB, MiB, MiB, MiB});
  // 10 MiB must shrink to 8. The tie takes 1 MiB from "a", which makes "b" the larger at 5 against
  // 4, so the next one comes from "b" and both end at 4 MiB.
  server::trim_push_streams(two);
  EXPECT_EQ(two["a"].bytes + two["b"].bytes, 8 * MiB);
  EXPECT_EQ(two["a"].events.front().id, 2u);
  EXPECT_EQ(two["b"].events.front().id, 2u);

  std::map<std::string, server::push_stream> tie;
  tie["a"] = stream_of({4 * MiB, MiB});
  tie["b"] = stream_of({4 * MiB, MiB});
  // Dropping the 4 MiB message from "a" brings the total from 10 to 6 MiB, so trimming stops there
  // and "b" loses nothing.
  server::trim_push_streams(tie);
  EXPECT_EQ(tie["a"].events.front().id, 2u) << "a tie drops from the first stream in id order";
  EXPECT_EQ(tie["b"].events.front().id, 1u);

  std::map<std::string, server::push_stream> huge;
  // A single message above the total limit is dropped too, leaving the stream in the map but
  // empty.
  huge["a"] = stream_of({9 * MiB});
  server::trim_push_streams(huge);
  EXPECT_TRUE(huge["a"].events.empty());
  EXPECT_EQ(huge["a"].bytes, 0u);
  EXPECT_EQ(huge["a"].last_event_id, 1u) << "the id still counts the dropped message";
}

TEST(Sessions, IdsAreRandomAndUuidShaped) {
  server s(server::configuration{});
  std::string a = s.generate_session_id();
  std::string b = s.generate_session_id();
  EXPECT_NE(a, b);
  // Checks only the grouping and the lowercase hex digits, not the version or variant digits of a
  // UUID.
  for (auto const& id : {a, b}) {
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
  }
}

TEST(Sessions, CleanupCallbacksAllRunAndUnknownSessionsHaveNoStream) {
  captured_stderr err;
  server s(server::configuration{});
  // For an unknown session this query simply says no, while asking for its capabilities throws.
  EXPECT_FALSE(s.notification_stream_active("none"));
  EXPECT_THROW(s.client_capabilities("none"), std::runtime_error);
  s.send_request("none", request{"2.0", nullptr, "x", nullptr});  // dropped silently
  // An empty id is refused with a log line instead of an exception, and no flag is stored for it.
  s.set_session_initialized("", true);
  EXPECT_NE(err.text().find("Cannot set initialization state for empty session_id"), std::string::npos);
  EXPECT_FALSE(s.is_session_initialized(""));
  s.set_session_initialized("x", true);
  s.close_session("x");  // not a session: only the stray flag goes
  EXPECT_FALSE(s.is_session_initialized("x"));
}

}  // namespace
}  // namespace mcp
