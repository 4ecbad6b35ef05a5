// The HTTP transports seen through raw sockets: exact status lines, headers and bodies of the
// streamable endpoint, the replayable GET stream and the legacy event stream.
#include "captured_stderr.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_builder.hpp"
#include "raw_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace mcp {
namespace {

using namespace std::chrono_literals;
using testing::captured_stderr;
using testing::http_reply;
using testing::http_request;
using testing::raw_connection;
using testing::round_trip;

// Runs a real server on a loopback port for each fixture test and compares what comes back over
// the socket, often byte for byte. A test calls start() first, which fills in the server and its
// port; post() then sends one request, and open_session() performs the two-step handshake and
// returns the session id that later requests carry. The tests cover sessions on /mcp, the older
// pair of /sse and /message, and the revision that works without a session. Where a reply can't
// show something, the tests look in the captured log or ask the server object directly.
constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{"roots":{}},"clientInfo":{"name":"raw","version":"1"}}})";
constexpr char kInitialized[] = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

server::configuration local_config() {
  server::configuration config;
  config.host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the real number is known only after the server has
  // started.
  config.port = 0;
  config.threadpool_size = 2;
  return config;
}

class Http : public ::testing::Test {
 protected:
  // Registers "echo", which returns its "text" argument or an empty string when that is missing.
  // The port is read last because the configured one is 0 and would lead nowhere.
  void start(server::configuration config = local_config()) {
    s = std::make_unique<server>(config);
    s->register_tool(tool_builder("echo").with_string_param("text", "t").build(),
                     [](json const& args, std::string const&) -> json {
                       return json::array({{{"type", "text"}, {"text", args.value("text", "")}}});
                     });
    ASSERT_TRUE(s->start(false));
    port = s->listening_port();
  }

  // The headers are taken by value because the content type is appended to them before sending.
  // Callers must not pass a Content-Type of their own, or the request would carry two.
  http_reply post(std::string const& body, std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string const& path = "/mcp") {
    headers.emplace_back("Content-Type", "application/json");
    return round_trip(port, http_request("POST", path, headers, body));
  }

  // A streamable session that has completed the handshake.
  std::string open_session() {
    // The function returns a value, so it can't use ASSERT macros, which need a void function. A
    // failed handshake is recorded and the test goes on, with an empty id if the header was
    // missing.
    http_reply init = post(kInitialize);
    EXPECT_EQ(init.status, 200);
    std::string id = init.header("Mcp-Session-Id").value_or("");
    EXPECT_EQ(post(kInitialized, {{"Mcp-Session-Id", id}}).status, 202);
    return id;
  }

  // Declared before the server, so it is destroyed after it: members go in reverse order, and
  // whatever the server logs while shutting down still finds the capture in place.
  captured_stderr err;
  std::unique_ptr<server> s;
  int port = 0;
};

TEST_F(Http, StreamableSessionFromInitializeToDelete) {
  start();
  http_reply init = post(kInitialize);
  ASSERT_EQ(init.status, 200);
  std::string id = init.header("Mcp-Session-Id").value_or("");
  // The pattern is a lower-case UUID: 8 digits, three groups of a dash and 4, then a dash and 12,
  // which makes 36 characters.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
  EXPECT_EQ(init.header("Content-Type"), "application/json");
  EXPECT_EQ(init.header("MCP-Protocol-Version"), "2025-03-26");
  EXPECT_EQ(init.header("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(init.header("Access-Control-Allow-Headers"), "Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version");
  EXPECT_EQ(init.header("Access-Control-Expose-Headers"), "Mcp-Session-Id, MCP-Protocol-Version");
  // The whole body is compared as text, so the order of the members matters too. No capabilities
  // were configured, and they show up as null.
  EXPECT_EQ(init.body, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":null,)"
                       R"("serverInfo":{"name":"MCP Server","version":"0.0.1"}}})");
  EXPECT_EQ(s->client_capabilities(id), (json{{"roots", json::object()}}));

  // The session exists but the client has not yet sent its initialized notification. In this state
  // a GET is refused with a plain 400, while a POST gets a JSON-RPC error that carries the
  // request's id.
  http_reply early_get = round_trip(port, http_request("GET", "/mcp", {{"Mcp-Session-Id", id}}));
  EXPECT_EQ(early_get.status, 400);
  EXPECT_EQ(early_get.body, R"({"error":"Session not initialized"})");
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", {{"Mcp-Session-Id", id}}).body,
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Session not initialized"}})");

  http_reply initialized = post(kInitialized, {{"Mcp-Session-Id", id}});
  EXPECT_EQ(initialized.status, 202);
  EXPECT_EQ(initialized.body, "");
  EXPECT_EQ(s->get_active_sessions(), std::vector<std::string>{id});

  std::string two =
      R"([{"jsonrpc":"2.0","id":3,"method":"ping"},)"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}}])";
  // With text/event-stream among the accepted types, a batch with two answers comes back as one
  // event per answer, in the order of the requests. The same batch sent with only application/json
  // accepted returns an array instead.
  http_reply streamed = post(two, {{"Mcp-Session-Id", id}, {"Accept", "application/json, text/event-stream"}});
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(streamed.header("Cache-Control"), "no-cache");
  EXPECT_EQ(streamed.body,
            "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\r\n\r\n"
            "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"isError\":false,"
            "\"content\":[{\"type\":\"text\",\"text\":\"x\"}]}}\r\n\r\n");
  http_reply array = post(two, {{"Mcp-Session-Id", id}, {"Accept", "application/json"}});
  EXPECT_EQ(array.header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(array.body).size(), 2u);
  // A batch that yields a single answer is sent back as a bare object, neither as an array nor as
  // an event, even though the client accepts only the event stream.
  http_reply single =
      post(R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", {{"Mcp-Session-Id", id}, {"Accept", "text/event-stream"}});
  EXPECT_EQ(single.body, R"({"jsonrpc":"2.0","id":5,"result":{}})");
  // An empty batch has nothing to answer and gets the same 202 as a notification.
  EXPECT_EQ(post("[]", {{"Mcp-Session-Id", id}}).status, 202);

  struct refusal {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string answer;
  } refusals[] = {
      {kInitialize, {{"Mcp-Session-Id", id}}, 400, R"({"error":"Session already initialized. Delete and re-create."})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {}, 400, R"({"error":"Missing Mcp-Session-Id header"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       {{"Mcp-Session-Id", "nope"}},
       404,
       R"({"error":"Session not found"})"},
      {"{nope", {}, 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid JSON"}})"},
  };
  // The session opened above must still be alive here, since the first row expects its second
  // initialize to be refused. The last row fails at parsing, so its error has a null id.
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.body);
    http_reply reply = post(r.body, r.headers);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.body, r.answer);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }

  // This protocol version has no sessions, so GET and DELETE are turned down by the version header
  // alone. The reply is 405 and not the 400 that a DELETE without a session id gets a few lines
  // below.
  http_reply modern_get = round_trip(port, http_request("GET", "/mcp", {{"MCP-Protocol-Version", "2026-07-28"}}));
  EXPECT_EQ(modern_get.status, 405);
  EXPECT_EQ(modern_get.header("Allow"), "POST");
  EXPECT_EQ(round_trip(port, http_request("DELETE", "/mcp", {{"MCP-Protocol-Version", "2026-07-28"}})).status, 405);
  EXPECT_EQ(round_trip(port, http_request("DELETE", "/mcp")).status, 400);
  http_reply unknown_delete = round_trip(port, http_request("DELETE", "/mcp", {{"Mcp-Session-Id", "nope"}}));
  EXPECT_EQ(unknown_delete.status, 404);
  EXPECT_EQ(unknown_delete.body, "");

  EXPECT_EQ(round_trip(port, http_request("DELETE", "/mcp", {{"Mcp-Session-Id", id}})).status, 200);
  // Once deleted, an id is unknown for ordinary requests. An initialize that still carries it
  // succeeds, but under a fresh id, so the old one doesn't come back to life.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", id}}).status, 404);
  http_reply again = post(kInitialize, {{"Mcp-Session-Id", id}});
  EXPECT_EQ(again.status, 200) << "an initialize naming a gone session makes a new one";
  EXPECT_NE(again.header("Mcp-Session-Id"), id);

  EXPECT_EQ(round_trip(port, http_request("GET", "/elsewhere")).status, 404);
  EXPECT_NE(err.text().find("\"POST /mcp HTTP/1.1\" 202"), std::string::npos) << "access lines are logged";
}

TEST_F(Http, AMalformedBatchElementIsAnsweredAloneAndTheOthersRunOnce) {
  start();
  // Atomic because the tool runs on a server thread while the test reads the count from its own.
  std::atomic<int> calls{0};
  s->register_tool(tool_builder("count").build(), [&calls](json const&, std::string const&) -> json {
    return json::array({{{"type", "text"}, {"text", std::to_string(++calls)}}});
  });
  std::string id = open_session();
  std::string const count = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"count"}})";
  std::string const invalid =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC format"}})";
  // The expected answer includes the running number of the call. If an element ran twice or not at
  // all, this row or a later one would show the wrong number.
  auto counted = [](int n) {
    return R"({"jsonrpc":"2.0","id":3,"result":{"isError":false,"content":[{"type":"text","text":")" +
           std::to_string(n) + R"("}]}})";
  };
  // The rows must stay in this order, as the first three expect the counter to stand at 1, 2 and
  // 3.
  struct batch {
    std::string body;
    std::string answer;
  } batches[] = {
      {"[" + count + ",5]", "[" + counted(1) + "," + invalid + "]"},
      {R"(["x",)" + count + "]", "[" + invalid + "," + counted(2) + "]"},
      {R"([{"jsonrpc":"2.0","id":7,"method":5},)" + count + "]",
       R"([{"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid JSON-RPC format"}},)" + counted(3) + "]"},
      {R"([{"jsonrpc":2,"id":"a","method":"ping"},{"jsonrpc":"2.0","id":4,"method":"ping"}])",
       R"([{"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid JSON-RPC format"}},)"
       R"({"jsonrpc":"2.0","id":4,"result":{}}])"},
      // Beside notifications only, the refusal is the one answer.
      {std::string("[") + kInitialized + ",[]]", invalid},
      {"5", invalid},
  };
  // A malformed object keeps its own id in the error, such as 7 or "a". Elements that aren't
  // objects, such as 5, "x" or [], have no id to return and get null. The HTTP status stays 200
  // throughout, since the refusal is part of the JSON-RPC answer.
  for (auto const& b : batches) {
    SCOPED_TRACE(b.body);
    http_reply reply = post(b.body, {{"Mcp-Session-Id", id}, {"Accept", "application/json"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, b.answer);
  }
  EXPECT_EQ(calls.load(), 3) << "each valid element ran once";
}

// Builds the exact text of one event on the GET stream. The event id joins the session id and a
// counter, as in "<session>:3", and a client sends this same string back as Last-Event-ID to
// resume.
std::string event(std::string const& session, int id, json const& message) {
  return "id: " + session + ":" + std::to_string(id) + "\r\nevent: message\r\ndata: " + dump(message) + "\r\n\r\n";
}

request updated(std::string const& uri) {
  return request{"2.0", nullptr, "notifications/resources/updated", {{"uri", uri}}};
}

TEST_F(Http, GetStreamReplaysRetainedMessagesAndResumes) {
  start();
  std::string id = open_session();
  // No stream is open yet, so the three messages are kept by the session and numbered 1 to 3. The
  // first GET, sent without Last-Event-ID, must deliver all of them.
  for (int i = 1; i <= 3; ++i) s->send_request(id, request{"2.0", nullptr, "note", {{"n", i}}});
  EXPECT_FALSE(s->notification_stream_active(id));

  auto first = std::make_unique<raw_connection>(port);
  first->send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", id}}));
  std::string expected_tail = event(id, 3, request{"2.0", nullptr, "note", {{"n", 3}}}.to_json());
  // Waiting for the last of the three events makes sure that the body compared below is complete.
  std::string got = first->read_until(expected_tail, 5s);
  http_reply head = testing::parse_reply(got);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head.header("Cache-Control"), "no-cache");
  EXPECT_EQ(head.body, event(id, 1, request{"2.0", nullptr, "note", {{"n", 1}}}.to_json()) +
                           event(id, 2, request{"2.0", nullptr, "note", {{"n", 2}}}.to_json()) + expected_tail);
  EXPECT_TRUE(s->notification_stream_active(id));

  // Live delivery, then an idle heartbeat.
  s->send_request(id, updated("A"));
  std::string live = event(id, 4, updated("A").to_json());
  EXPECT_NE(first->read_until(live, 3s).find(live), std::string::npos);
  EXPECT_NE(first->read_until(live + "e\r\n: heartbeat\r\n\r\n\r\n", 4s).find(": heartbeat\r\n\r\n"),
            std::string::npos);

  // A second GET resuming after event 2 replays 3 and 4 and ends the first stream.
  raw_connection second(port);
  // Resuming names the last event already seen, so ":2" asks for what follows it: event 3 from
  // before the first stream, and event 4, which that stream delivered live. Delivery therefore
  // does not remove a message from what is kept.
  second.send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", id}, {"Last-Event-ID", id + ":2"}}));
  std::string replay = second.read_until(live, 5s);
  // The extra line break after event 3 belongs to the chunked transfer coding, where it closes a
  // chunk.
  EXPECT_NE(replay.find(expected_tail + "\r\n"), std::string::npos);
  EXPECT_EQ(replay.find(":1\r\n"), std::string::npos);
  auto waited_from = std::chrono::steady_clock::now();
  // The wait of 6s is longer than the 5s limit checked next. A stream left open would use up the
  // whole wait and fail the check.
  first->read_all(6s);  // returns early only when the server ends the first stream
  EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 5s) << "the second GET ends the first stream";
  first.reset();
  // Leaves the server time to finish with the first stream, whose cleanup must not mark the
  // session as having no stream.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(s->notification_stream_active(id)) << "the old stream's end leaves the new one active";

  // Retained notifications of one resource can be dropped; ids keep counting.
  s->send_request(id, updated("B"));
  // The notification for "A" was event 4 and is dropped, while "B" stays as event 5 and "after"
  // becomes 6. Resuming after 3 thus gives 5 and 6: the gap is not closed and no number is used
  // again.
  s->clear_resource_notifications(id, "A");
  s->send_request(id, request{"2.0", nullptr, "after", nullptr});
  raw_connection third(port);
  third.send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", id}, {"Last-Event-ID", id + ":3"}}));
  std::string after = event(id, 6, request{"2.0", nullptr, "after", nullptr}.to_json());
  std::string replayed = testing::parse_reply(third.read_until(after, 5s)).body;
  EXPECT_EQ(replayed, event(id, 5, updated("B").to_json()) + after);

  // A broadcast reaches only sessions that completed the handshake.
  std::string late = post(kInitialize).header("Mcp-Session-Id").value_or("");
  s->broadcast_notification(request{"2.0", nullptr, "everyone", nullptr});
  EXPECT_EQ(post(kInitialized, {{"Mcp-Session-Id", late}}).status, 202);
  raw_connection late_stream(port);
  late_stream.send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", late}}));
  EXPECT_EQ(testing::parse_reply(late_stream.read_until(": heartbeat", 4s)).body, ": heartbeat\r\n\r\n");
  // For the first session the broadcast is an ordinary message and takes the next number, 7.
  std::string everyone = event(id, 7, request{"2.0", nullptr, "everyone", nullptr}.to_json());
  EXPECT_NE(third.read_until(everyone, 3s).find(everyone), std::string::npos);

  // The id must name this session and an event it has issued, with nothing after the number. The
  // counter stands at 7, so 99 is out of range; the other rows have a foreign session, trailing
  // text, no number and a negative one.
  for (std::string const& bad : std::vector<std::string>{"other:1", id + ":1x", id + ":99", id + ":", id + ":-1"}) {
    SCOPED_TRACE(bad);
    http_reply refused =
        round_trip(port, http_request("GET", "/mcp", {{"Mcp-Session-Id", id}, {"Last-Event-ID", bad}}));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "");
  }
}

// Reads the opening of a legacy stream and returns the session id from its endpoint event, or an
// empty string if none arrives. The caller must check for that.
std::string legacy_session(raw_connection& stream) {
  std::string text = stream.read_until("\r\n\r\nevent: endpoint\r\ndata: /message?session_id=", 3s);
  std::string got = stream.read_until("\r\n\r\n", 3s);
  std::smatch m;
  // The pattern demands the blank line after the id, so an event that has only partly arrived
  // doesn't match and the function reads on.
  std::regex endpoint("event: endpoint\r\ndata: /message\\?session_id=([0-9a-f-]{36})\r\n\r\n");
  if (!std::regex_search(text, m, endpoint)) {
    text = stream.read_until("\r\n\r\n\r\n", 1s);  // the chunk trailer
    if (!std::regex_search(text, m, endpoint)) return "";
  }
  // The match refers into text, so text must stay alive and unchanged until this line has copied
  // the id out.
  return m[1];
}

TEST_F(Http, LegacyEventStreamCarriesAnswersAndHeartbeats) {
  start();
  raw_connection stream(port);
  stream.send_all(http_request("GET", "/sse"));
  auto opened = std::chrono::steady_clock::now();
  std::string id = legacy_session(stream);
  ASSERT_EQ(id.size(), 36u) << stream.received();
  http_reply head = testing::parse_reply(stream.received());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head.header("Cache-Control"), "no-cache");
  EXPECT_TRUE(s->notification_stream_active(id)) << "an open legacy stream counts as a notification stream";

  // On the legacy transport the session travels in the query string, not in a header. The POST
  // itself returns only "Accepted"; the JSON-RPC answer arrives on the open stream.
  std::string path = "/message?session_id=" + id;
  http_reply accepted = post(kInitialize, {}, path);
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.body, "Accepted");
  EXPECT_EQ(accepted.header("Content-Type"), "text/plain");
  std::string answer = stream.read_until("\"protocolVersion\"", 3s);
  EXPECT_NE(answer.find(
                "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2025-03-26\""),
            std::string::npos);
  EXPECT_EQ(post(kInitialized, {}, path).status, 202);
  // The stream's text grows from read to read. Its present length marks where later events begin,
  // so the checks below can leave out the answer to initialize.
  std::size_t answered_at = stream.read_until("\"protocolVersion\"", 1s).size();
  // Without an id this ping is a notification, so it is accepted but must leave no trace on the
  // stream.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"ping"})", {}, path).status, 202);  // no answer event
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", {}, path).status, 202);
  std::string eight = stream.read_until("\"id\":8", 3s).substr(answered_at);
  EXPECT_NE(eight.find("event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":8,\"result\":{}}\r\n\r\n"),
            std::string::npos);
  // First and last position are equal only if there is exactly one event after the mark, the
  // answer to request 8.
  EXPECT_EQ(eight.find("event: message"), eight.rfind("event: message")) << "the notification got no answer";
  // The null id and null params are left out of the JSON, as the expected text shows. Events on
  // this stream also have no "id:" line, unlike those on /mcp.
  s->send_request(id, request{"2.0", nullptr, "pushed", nullptr});
  EXPECT_NE(stream.read_until("pushed", 3s)
                .find("event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"pushed\"}\r\n\r\n"),
            std::string::npos);

  struct legacy_post {
    std::string path;
    std::string body;
    int status;
    std::string answer;
  } posts[] = {
      {"/message", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 202, "Accepted"},
      {"/message", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 404, R"({"error":"Session not found"})"},
      {"/message", "nope", 400, R"({"error":"Invalid JSON"})"},
      {path, "nope", 400, R"({"error":"Invalid JSON"})"},
      {path, R"({"id":1,"method":"ping"})", 400, R"({"error":"Invalid request format"})"},
  };
  // A ping needs no session here, while tools/list does. The body is parsed before the session is
  // looked up, so "nope" without a session gives 400 and not 404. Valid JSON that lacks "jsonrpc"
  // is refused with a message of its own.
  for (auto const& p : posts) {
    SCOPED_TRACE(p.path + " " + p.body);
    http_reply reply = post(p.body, {}, p.path);
    EXPECT_EQ(reply.status, p.status);
    EXPECT_EQ(reply.body, p.answer);
  }

  // This heartbeat is a named event with data, whereas the /mcp stream sends a comment line, which
  // event stream clients skip.
  std::string heartbeat = "event: heartbeat\r\ndata: 0\r\n\r\n";
  EXPECT_NE(stream.read_until(heartbeat, 8s).find(heartbeat), std::string::npos);
  auto elapsed = std::chrono::steady_clock::now() - opened;
  // The heartbeat may come neither early nor late: at least 5s and less than 9s after the stream
  // was opened.
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 9s);

  // A client that goes away: the stream's next write fails and the session closes.
  stream.close();
  std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})";
  int status = 202;
  // The server learns of the closed connection only when a write fails, so the test polls for up
  // to 150 rounds with 100ms pauses, about 15s. Each accepted request also gives the server an
  // answer to write to the dead stream. The status turns to 404 once the session is gone.
  for (int i = 0; i < 150 && status == 202; ++i) {
    std::this_thread::sleep_for(100ms);
    status = post(ping, {}, path).status;
  }
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(s->notification_stream_active(id));
}

TEST_F(Http, NinthSessionIsRefusedUntilOneCloses) {
  auto config = local_config();
  config.max_sessions = 8;
  start(config);
  std::vector<std::string> streamable;
  // Four sessions of each transport fill the table of 8, which shows that both kinds draw on the
  // same limit.
  for (int i = 0; i < 4; ++i) streamable.push_back(open_session());
  std::vector<std::unique_ptr<raw_connection>> legacy;
  for (int i = 0; i < 4; ++i) {
    legacy.push_back(std::make_unique<raw_connection>(port));
    legacy.back()->send_all(http_request("GET", "/sse"));
    // Waits for the reply's headers, so that each legacy session is in place before the next step.
    // The connections are kept in the vector because closing them would end their sessions.
    legacy.back()->read_until("text/event-stream", 3s);
  }
  http_reply refused = post(kInitialize);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"Too many sessions"})");
  http_reply refused_sse = round_trip(port, http_request("GET", "/sse"));
  EXPECT_EQ(refused_sse.status, 503);
  EXPECT_EQ(refused_sse.body, R"({"error":"Server is not accepting sessions"})");
  EXPECT_EQ(refused_sse.header("Content-Type"), "application/json");
  EXPECT_NE(err.text().find("Max sessions reached (8), rejecting SSE connection"), std::string::npos);

  // Deleting one streamable session frees exactly the slot that the next initialize needs.
  EXPECT_EQ(round_trip(port, http_request("DELETE", "/mcp", {{"Mcp-Session-Id", streamable[0]}})).status, 200);
  EXPECT_EQ(post(kInitialize).status, 200);
}

TEST_F(Http, AnInitializeFloodLocksOutNoAgentThatCompletesItsHandshake) {
  auto config = local_config();
  config.max_sessions = 8;
  config.handshake_timeout = 0;  // no wait: every half-open session may give its slot up at once
  start(config);
  std::string const call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo",)"
                           R"("arguments":{"text":"still here"}}})";
  // A session counts as served only if the tool's output comes back; a 200 that carries a JSON-RPC
  // error would not pass.
  auto served = [&](std::string const& id) {
    http_reply reply = post(call, {{"Mcp-Session-Id", id}});
    return reply.status == 200 && reply.body.find("still here") != std::string::npos;
  };
  std::string const early = open_session();

  // 200 initialize requests at once from one local process, none of them followed by its
  // handshake.
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  // Twenty threads with ten requests each make the 200. They share only the port, which they read,
  // and the two atomic counters.
  for (int t = 0; t < 20; ++t) {
    flood.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // Any status other than 200 counts as refused. How many are refused depends on timing, so
        // the test fixes only the sum.
        int const status = post(kInitialize).status;
        (status == 200 ? answered : refused)++;
      }
    });
  }
  for (auto& thread : flood) thread.join();
  EXPECT_EQ(answered + refused, 200);

  // The agent that had completed its handshake keeps its session, and a new one is served at
  // once: the flood's half-open sessions give their slots up first.
  EXPECT_TRUE(served(early));
  // The table may be full of half-open sessions at this point, so this handshake succeeds only if
  // one of them makes room.
  std::string const late = open_session();
  ASSERT_FALSE(late.empty());
  EXPECT_TRUE(served(late));
  // The early and the late agent are the two that completed their handshake, and the flood's
  // leftovers must not appear in this list.
  EXPECT_EQ(s->get_active_sessions().size(), 2u);

  // Sessions that completed their handshake are never given up: a full table of them refuses.
  std::vector<std::string> complete;
  // Six more bring the completed sessions to 2 + 6 = 8, the configured limit, so the next
  // initialize has nobody to displace and gets 503.
  for (int i = 0; i < 6; ++i) complete.push_back(open_session());
  http_reply full = post(kInitialize);
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.body, R"({"error":"Too many sessions"})");
  EXPECT_TRUE(served(early));
  EXPECT_TRUE(served(late));
  EXPECT_NE(err.text().find("Closing a session that did not complete its handshake: "), std::string::npos);
}

TEST_F(Http, MalformedInitializeLeavesNoSessionBehind) {
  auto config = local_config();
  // With a single slot, one failed attempt that kept its session would leave no room for the next
  // request.
  config.max_sessions = 1;
  start(config);
  // The client's name is a number where a string is expected, so the request is valid JSON-RPC but
  // fails while its parameters are read.
  std::string bad = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                    R"("clientInfo":{"name":5,"version":"1"}}})";
  for (int i = 0; i < 3; ++i) {
    http_reply reply = post(bad);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header_count("EXCEPTION_WHAT"), 0u) << "no exception text leaks to the client";
  }
  EXPECT_EQ(post(kInitialize).status, 200) << "the failed attempts did not use up the only slot";
}

TEST_F(Http, PerRequestRevisionChecksHeadersAgainstTheBody) {
  start();
  // In this revision every request states its protocol version and the client's capabilities in
  // its own params, which is why the test never sends an initialize.
  json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
               {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  // Wraps a method and its params in a request carrying that metadata. The id defaults to 1;
  // passing null leaves it out and makes the message a notification.
  auto body = [&](std::string const& method, json params, json id = 1) {
    params["_meta"] = meta;
    json out = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    if (!id.is_null()) out["id"] = id;
    return dump(out);
  };
  using headers = std::vector<std::pair<std::string, std::string>>;
  headers version{{"MCP-Protocol-Version", "2026-07-28"}};
  // Works on a copy, so the extra headers of one case don't carry over into the next.
  auto with = [&](headers more) {
    headers all = version;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  std::string echo_call = body("tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}});

  http_reply ok = post(echo_call, with({{"Mcp-Method", "tools/call"}, {"Mcp-Name", "echo"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("MCP-Protocol-Version"), "2026-07-28");
  json result = json::parse(ok.body)["result"];
  EXPECT_EQ(result["content"][0]["text"], "hi");
  EXPECT_EQ(result["resultType"], "complete");
  EXPECT_EQ(result["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "MCP Server");

  struct modern_case {
    std::string body;
    headers sent;
    int status;
    std::string error;
  } cases[] = {
      {echo_call, with({{"Mcp-Method", "tools/list"}, {"Mcp-Name", "echo"}}), 400,
       R"({"code":-32020,"message":"Mcp-Method header does not match method"})"},
      {echo_call, with({{"Mcp-Method", "tools/call"}}), 400,
       R"({"code":-32020,"message":"Missing Mcp-Name header or body value"})"},
      {echo_call, with({{"Mcp-Method", "tools/call"}, {"Mcp-Name", "=?base64?ZWNobw?="}}), 400,
       R"({"code":-32020,"message":"Mcp-Name header does not match body value"})"},
      {echo_call,
       {{"Mcp-Method", "tools/call"}, {"Mcp-Name", "echo"}},
       400,
       R"({"code":-32020,"message":"MCP-Protocol-Version header does not match _meta"})"},
      {"[1]", version, 400, R"({"code":-32600,"message":"Expected a single JSON-RPC request or notification"})"},
      {body("ping", json::object(), 1.5), version, 400,
       R"({"code":-32600,"message":"Expected a single JSON-RPC request or notification"})"},
      {body("ping", json::object()), with({{"Mcp-Method", "ping"}}), 404,
       R"({"code":-32601,"message":"Method not found: ping"})"},
  };
  // The headers have to repeat what the body says: version, method and, for a tool call, the
  // tool's name. "echo" is four bytes and its Base64 form ends in "==", so "ZWNobw" without it is
  // refused and not compared as plain text. The row without a version header shows that the value
  // in the body alone is not enough.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.body);
    http_reply reply = post(c.body, c.sent);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(dump(json::parse(reply.body)["error"]), c.error);
  }
  EXPECT_EQ(post(body("tools/call", {{"name", "echo"}, {"arguments", {{"text", "y"}}}}),
                 with({{"Mcp-Method", "tools/call"}, {"Mcp-Name", "=?base64?ZWNobw==?="}}))
                .status,
            200);
  // No tool named "ab" is registered here, yet the status is 200: the encoded header agrees with
  // the body, and that is what this check is about.
  EXPECT_EQ(
      post(body("tools/call", {{"name", "ab"}}), with({{"Mcp-Method", "tools/call"}, {"Mcp-Name", "=?base64?YWI=?="}}))
          .status,
      200);
  // A notification has no answer, so it gets 202 and an empty body even for a method that nobody
  // handles here.
  http_reply note = post(body("notifications/x", json::object(), nullptr), with({{"Mcp-Method", "notifications/x"}}));
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
}

TEST_F(Http, AccessChecksOriginThenBearerToken) {
  auto config = local_config();
  config.allowed_origins = {"http://app"};
  start(config);
  std::vector<std::string> tokens;
  std::mutex tokens_mutex;
  s->set_auth_handler([&](std::string const& token, std::string const& remote) {
    // The handler runs on the server's threads, so the shared list is guarded. It records every
    // token it is asked about, which lets the test see afterwards what reached it.
    std::lock_guard lock(tokens_mutex);
    tokens.push_back(token);
    EXPECT_EQ(remote, "127.0.0.1");
    // The second form, with a leading space, is accepted on purpose. "Bearer " is cut off as a
    // fixed prefix, so a header with two spaces hands over " secret", and the test can tell that
    // nothing was trimmed.
    return token == "secret" || token == " secret";
  });

  using headers = std::vector<std::pair<std::string, std::string>>;
  struct access_case {
    headers sent;
    int status;
    bool cors;
  } cases[] = {
      {{}, 401, false},
      {{{"Authorization", "Bearer "}}, 401, false},
      {{{"Authorization", "bearer secret"}}, 401, false},
      {{{"Authorization", "Bearer wrong"}}, 401, false},
      {{{"Authorization", "Bearer secret"}}, 200, false},
      {{{"Authorization", "Bearer  secret"}}, 200, false},
      {{{"Authorization", "Bearer secret"}, {"Origin", "http://app"}}, 200, true},
      {{{"Origin", "http://app"}}, 401, true},
      {{{"Authorization", "Bearer secret"}, {"Origin", "http://App"}}, 403, false},
      {{{"Authorization", "Bearer secret"}, {"Origin", "http://app/"}}, 403, false},
      {{{"Origin", "http://evil"}}, 403, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.sent.empty() ? "none" : c.sent[0].second);
    http_reply reply = post(kInitialize, c.sent);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(reply.body, "");
    }
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "");
    }
    // An allowed origin gets its header even on a 401, so a page in a browser can read the
    // refusal. A request without an origin gets none.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin").has_value(), c.cors);
    if (c.cors) {
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "http://app");
      EXPECT_EQ(reply.header("Vary"), "Origin");
    }
  }
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), " secret"), 1) << "the token is passed on untrimmed";
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), ""), 0) << "\"Bearer \" alone never reaches the check";

  // Browsers send preflight requests without credentials, so this one must succeed although a
  // token check is set and none is sent. The path doesn't matter either.
  http_reply preflight = round_trip(port, http_request("OPTIONS", "/anything"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version, Mcp-Method, Mcp-Name");
  EXPECT_EQ(preflight.header("Access-Control-Expose-Headers"), "Mcp-Session-Id, MCP-Protocol-Version");
  // When the browser lists the headers it wants to send, that list is returned in place of the
  // default one.
  http_reply echoed = round_trip(
      port,
      http_request("OPTIONS", "/mcp", {{"Access-Control-Request-Headers", "X-Custom"}, {"Origin", "http://app"}}));
  EXPECT_EQ(echoed.status, 204);
  EXPECT_EQ(echoed.header("Access-Control-Allow-Headers"), "X-Custom");
  EXPECT_EQ(echoed.header("Access-Control-Allow-Origin"), "http://app");

  s->set_auth_handler(nullptr);
  EXPECT_EQ(post(kInitialize).status, 200) << "without a check nothing is refused with 401";
}

// The peer's address is looked up once per connection: every request on a kept-alive connection
// still names it, and a later connection names its own.
TEST_F(Http, EachRequestNamesThePeerOfItsOwnConnection) {
  start();
  // Three requests whose answers differ, so that each answer's end shows it has come.
  struct exchange {
    std::string body;
    std::string session;
    std::string answer;
  } const exchanges[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "", R"({"error":"Missing Mcp-Session-Id header"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "nope", R"({"error":"Session not found"})"},
      {"{nope", "", R"("message":"Invalid JSON"}})"},
  };
  // Sends the given number of requests over one connection. The text is written by hand without
  // "Connection: close", so HTTP/1.1 keeps the connection open between them.
  auto serve = [&](std::size_t requests) {
    raw_connection connection(port);
    for (std::size_t i = 0; i < requests; ++i) {
      exchange const& e = exchanges[i];
      std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
      if (!e.session.empty()) request += "Mcp-Session-Id: " + e.session + "\r\n";
      request += "Content-Length: " + std::to_string(e.body.size()) + "\r\n\r\n" + e.body;
      ASSERT_TRUE(connection.send_all(request));
      // The answer is awaited before the next request goes out, so the requests never overlap on
      // the connection.
      EXPECT_NE(connection.read_until(e.answer, 5s).find(e.answer), std::string::npos) << "answer " << i;
    }
  };
  serve(3);
  serve(2);

  // Each line is logged before its answer is written, so all five are in.
  std::regex const line(R"(\[INFO\]\x1b\[0m (127\.0\.0\.1:\d+) - "POST /mcp HTTP/1\.1" 40\d)");
  std::vector<std::string> peers;
  std::istringstream lines(err.text());
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line)) peers.push_back(match[1].str());
  }
  // Entries 0 to 2 belong to the first connection and 3 and 4 to the second, following the order
  // of the two calls above.
  ASSERT_EQ(peers.size(), 5u) << err.text();
  EXPECT_EQ(peers[1], peers[0]);
  EXPECT_EQ(peers[2], peers[0]);
  EXPECT_EQ(peers[4], peers[3]);
  EXPECT_NE(peers[3], peers[0]) << "a connection does not keep the address of one served before it";
  // Port 0 would mean that the address had been logged without a real lookup.
  EXPECT_NE(peers[0], "127.0.0.1:0");
}

// An agent on this machine gets its answers as they are, whatever encodings it accepts: squeezing
// every answer to a loopback peer cost a compression per call and bought nothing.
TEST_F(Http, AnswersToThisMachineAreNeverCompressed) {
  start();
  std::string const id = open_session();
  // Long enough for the HTTP library to squeeze it, were it allowed to.
  std::string const text(4096, 'a');
  std::string const call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":")" +
                           text + R"("}}})";
  std::string const answer = R"({"jsonrpc":"2.0","id":7,"result":{"isError":false,"content":[{"type":"text","text":")" +
                             text + R"("}]}})";
  // Each encoding is offered alone and in combination, since the server must leave the answer as
  // it is whichever of them it could have chosen.
  for (char const* accepted : {"gzip, deflate", "br, gzip, deflate", "gzip", "br"}) {
    SCOPED_TRACE(accepted);
    http_reply reply = post(call, {{"Mcp-Session-Id", id}, {"Accept-Encoding", accepted}});
    EXPECT_EQ(reply.status, 200);
    // The message is evaluated only if the check fails, and the header is then present, so the
    // dereference can't hit an empty optional.
    EXPECT_FALSE(reply.header("Content-Encoding").has_value()) << *reply.header("Content-Encoding");
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not thousands of
    // characters.
    EXPECT_TRUE(reply.body == answer) << reply.body.size() << " bytes against " << answer.size();
  }
}

TEST_F(Http, AToolResultOfMegabytesGoesOutAsTheSameBytesInPieces) {
  // The structured text of a tool, long enough to be sent from the answer slice by slice, with
  // characters that need escapes and characters across the slices' boundaries.
  std::string structured = R"({"results":[{"valueJson":")";
  while (structured.size() < 2 * 1048576 + 7) structured += R"(\"q\" \\ )" "\xc3\xa9\xf0\x9f\x98\x80";
  structured += "\"}]}";
  // Built by hand and not through start(), so that "big" is registered before the server runs. The
  // port must then be set here too, because post() relies on it.
  s = std::make_unique<server>(local_config());
  s->register_tool(tool_builder("big").build(), [&](json const&, std::string const&) -> json {
    return text_tool_result(raw_bytes(structured.begin(), structured.end()), false);
  });
  ASSERT_TRUE(s->start(false));
  port = s->listening_port();
  std::string const id = open_session();
  // The expected bytes are made the ordinary way, by parsing the text into a tree and dumping the
  // whole. The members are added in the order the server writes them, because the comparison is
  // byte for byte.
  json tree = json::object();
  tree["isError"] = false;
  tree["structuredContent"] = json::parse(structured);
  tree["content"] = json::array({json{{"type", "text"}, {"text", structured}}});
  std::string const expected = dump(json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", tree}});
  std::string const call = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"big"}})";
  // Streamed to this machine whatever it accepts, with the length it announces.
  for (char const* accepted : {"", "gzip"}) {
    SCOPED_TRACE(accepted);
    std::vector<std::pair<std::string, std::string>> headers = {{"Mcp-Session-Id", id}};
    // The empty entry stands for a request with no Accept-Encoding header at all.
    if (*accepted != '\0') headers.emplace_back("Accept-Encoding", accepted);
    http_reply reply = post(call, headers);
    EXPECT_EQ(reply.status, 200);
    // The length must be announced up front and be exact, even though the body goes out in pieces.
    EXPECT_EQ(reply.header("Content-Length").value_or(""), std::to_string(expected.size()));
    EXPECT_TRUE(reply.body == expected) << reply.body.size() << " bytes against " << expected.size();
  }
}

TEST_F(Http, LoopbackServerRefusesForeignHostsAndOriginsAgainstDnsRebinding) {
  start();
  struct host_case {
    std::string host;
    char const* origin;  // nullptr: no Origin header
    int status;
  } cases[] = {
      {"127.0.0.1", nullptr, 200},
      {"127.0.0.1:" + std::to_string(port), nullptr, 200},
      {"localhost:" + std::to_string(port), nullptr, 200},
      {"LocalHost", nullptr, 200},
      {"[::1]:8080", nullptr, 200},
      {"[::1]", nullptr, 200},
      {"evil.example.com", nullptr, 403},
      {"evil.example.com:" + std::to_string(port), nullptr, 403},
      {"127.0.0.1.evil.example.com", nullptr, 403},
      {"localhost.evil.example.com", nullptr, 403},
      {"127.0.0.1:80x", nullptr, 403},
      {"[::1]evil", nullptr, 403},
      {"", nullptr, 403},
      {"localhost", "http://localhost:6274", 200},
      {"localhost", "http://127.0.0.1", 200},
      {"localhost", "https://[::1]:443", 200},
      {"localhost", "http://evil.example.com", 403},
      {"localhost", "http://localhost.evil.example.com", 403},
      {"localhost", "http://localhost@evil.example.com", 403},
      {"localhost", "http://localhost/path", 403},
      {"localhost", "file://localhost", 403},
      {"localhost", "null", 403},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.host + " " + (c.origin ? c.origin : "-"));
    std::string text = "POST /mcp HTTP/1.1\r\n";
    // An empty host in the table means that the header is left out altogether, which is refused as
    // well. The request is put together by hand so that this is possible.
    if (!c.host.empty()) text += "Host: " + c.host + "\r\n";
    if (c.origin) text += std::string("Origin: ") + c.origin + "\r\n";
    text += "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            std::to_string(std::string(kInitialize).size()) + "\r\n\r\n" + kInitialize;
    http_reply reply = round_trip(port, text);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(reply.header("Access-Control-Allow-Origin").has_value());
    }
    if (c.status == 200 && c.origin) {
      // No origins were configured, so a loopback origin is allowed by default and returned
      // exactly as it was sent.
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), c.origin);
    }
  }
  // The event streams and the legacy message path are guarded the same way.
  EXPECT_EQ(round_trip(port, "GET /sse HTTP/1.1\r\nHost: evil.example.com\r\nConnection: close\r\n\r\n").status, 403);
  EXPECT_EQ(round_trip(port, "GET /mcp HTTP/1.1\r\nHost: evil.example.com\r\nConnection: close\r\n\r\n").status, 403);
}

TEST(Binding, LoopbackHostsAreTheOnesReachableFromThisMachineOnly) {
  // The whole 127 range counts as loopback, not just 127.0.0.1. The name is matched in any letter
  // case, and the IPv6 address with or without brackets.
  for (char const* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(server::loopback_binding(host)) << host;
  }
  // The wildcard addresses and an empty host are not loopback, nor is a link-local address such as
  // fe80::1. Names that merely begin like a loopback address fail too, and "127.x.0.1" shows that
  // the parts must be numbers.
  for (char const* host : {"0.0.0.0", "::", "", "192.168.1.10", "127.0.0.1.example.com", "127.x.0.1",
                           "localhost.example.com", "fe80::1"}) {
    EXPECT_FALSE(server::loopback_binding(host)) << host;
  }
}

}  // namespace
}  // namespace mcp
