// Idle event streams never starve requests: with every session holding its stream (the
// streamable GET stream or the legacy event stream) requests are still answered at once, and
// streams beyond the bound are refused instead of taking the last connection threads.
#include "captured_stderr.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_builder.hpp"
#include "raw_http.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

// The version stands directly in params, not under _meta, and no version header is sent, so the
// server takes the path that creates a session.
constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})";
// Without an id this is a notification, so the POST is answered 202 with no body.
constexpr char kInitialized[] = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr char kPing[] = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
// Far below the 2 s a stream's provider may wait for an event, so a request that had to wait for
// an idle stream would normally miss it.
constexpr auto kAnswerTime = 100ms;

// Holds the client's end of one event stream, so the stream stays open while the test sends other
// requests.
struct held_stream {
  std::string session_id;
  bool legacy = false;
  std::unique_ptr<raw_connection> connection;
};

// Runs a real server on a local port and talks to it over raw connections. streamable and legacy
// only send the GET; settle must follow before the stream counts as accepted, and before a legacy
// session id can be used.
class EventStreamCapacity : public ::testing::Test {
 protected:
  // A max_sessions of 0 means no session limit. Calling it again replaces the server, so one test
  // can go through several set-ups.
  void start(std::uint32_t max_sessions) {
    server::configuration config;
    config.host = "127.0.0.1";
    // Port 0 lets the system choose a free port, which is read back once the server listens.
    config.port = 0;
    config.threadpool_size = 2;
    config.max_sessions = max_sessions;
    s = std::make_unique<server>(config);
    s->register_tool(tool_builder("echo").with_string_param("text", "t").build(),
                     [](json const& args, std::string const&) -> json {
                       return json::array({{{"type", "text"}, {"text", args.value("text", "")}}});
                     });
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(s->start(false));
    port = s->listening_port();
  }

  http_reply post(std::string const& body, std::string const& session_id, std::string const& path = "/mcp") {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (!session_id.empty()) headers.emplace_back("Mcp-Session-Id", session_id);
    return round_trip(port, http_request("POST", path, headers, body));
  }

  // Starts a streamable GET; `open_stream_reply` tells whether it was accepted.
  held_stream streamable() {
    http_reply init = post(kInitialize, "");
    EXPECT_EQ(init.status, 200);
    held_stream held;
    held.session_id = init.header("Mcp-Session-Id").value_or("");
    // The handshake is completed first, because a GET for a session that is not initialized is
    // answered 400.
    EXPECT_EQ(post(kInitialized, held.session_id).status, 202);
    held.connection = std::make_unique<raw_connection>(port);
    held.connection->send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", held.session_id}}));
    return held;
  }

  // No session id is known yet: the server sends it in the stream's first event, and settle stores
  // it.
  held_stream legacy() {
    held_stream held;
    held.legacy = true;
    held.connection = std::make_unique<raw_connection>(port);
    held.connection->send_all(http_request("GET", "/sse"));
    return held;
  }

  // Waits until the stream answered: its status, and for a legacy stream its session id.
  static int settle(held_stream& held) {
    // For a streamable GET the end of the headers is enough. A legacy stream is read up to its
    // endpoint event, whose data line carries the session id.
    std::string marker = held.legacy ? "event: endpoint\r\ndata: " : "\r\n\r\n";
    std::string text = held.connection->read_until(marker, 5s);
    if (held.legacy) {
      auto at = text.find("session_id=");
      if (at != std::string::npos) {
        // "session_id=" has 11 characters, so the id starts at at + 11 and runs to the end of that
        // line: "session_id=ab12" gives "ab12".
        held.session_id = text.substr(at + 11, text.find("\r\n", at) - at - 11);
      }
      text = held.connection->read_until("\r\n\r\n", 1s);
    }
    // In "HTTP/1.1 200 OK" the status is the three characters from index 9. Text too short to hold
    // it gives 0, which equals no expected status.
    return text.size() > 12 ? std::stoi(text.substr(9, 3)) : 0;
  }

  // Every held session answers a ping within the time limit while all streams stay open.
  void expect_requests_answered(std::vector<held_stream>& streams) {
    for (auto& held : streams) {
      SCOPED_TRACE(held.session_id);
      auto begin = std::chrono::steady_clock::now();
      // The transports answer in different places: a legacy POST gets 202 and its result arrives
      // on the held stream, while a streamable POST gets 200 with the result in its body.
      http_reply reply =
          held.legacy ? post(kPing, "", "/message?session_id=" + held.session_id) : post(kPing, held.session_id);
      auto took = std::chrono::steady_clock::now() - begin;
      EXPECT_EQ(reply.status, held.legacy ? 202 : 200);
      EXPECT_LT(took, kAnswerTime);
      if (held.legacy) {
        EXPECT_NE(held.connection->read_until(R"("id":7,"result":{})", 2s).find(R"("id":7,"result":{})"),
                  std::string::npos)
            << "the answer arrives on the legacy stream";
      } else {
        EXPECT_EQ(reply.body, R"({"jsonrpc":"2.0","id":7,"result":{}})");
      }
    }
  }

  // Declared before the server and so destroyed after it, which keeps std::cerr redirected while
  // the server shuts down.
  captured_stderr err;
  std::unique_ptr<server> s;
  int port = 0;
};

// Every layout adds up to 8 streams, the session limit given to start, so each round fills the
// server with a different mix.
TEST_F(EventStreamCapacity, SessionLimitReachedOnEachTransportAndOnBoth) {
  struct layout {
    char const* name;
    int streamable;
    int legacy;
  } layouts[] = {{"streamable", 8, 0}, {"legacy", 0, 8}, {"both", 4, 4}};
  for (auto const& l : layouts) {
    SCOPED_TRACE(l.name);
    start(8);
    std::vector<held_stream> streams;
    for (int i = 0; i < l.streamable; ++i) streams.push_back(streamable());
    for (int i = 0; i < l.legacy; ++i) streams.push_back(legacy());
    // All streams are settled before the limit is tried, so every session exists by then.
    for (auto& held : streams) EXPECT_EQ(settle(held), 200);

    EXPECT_EQ(post(kInitialize, "").status, 503) << "the session limit still holds";
    EXPECT_EQ(round_trip(port, http_request("GET", "/sse")).status, 503);
    expect_requests_answered(streams);
    // Stops the server while the clients still hold their streams open.
    s->stop();
  }
}

// With no session limit only the stream bound can refuse: of the 32 streams, every fourth is
// legacy, 8 against 24 streamable, and together they fill one shared bound.
TEST_F(EventStreamCapacity, StreamsBeyondTheBoundAreRefusedWithoutASessionLimit) {
  start(0);
  std::uint32_t bound = s->event_stream_limit();
  ASSERT_EQ(bound, 32u);
  std::vector<held_stream> streams;
  for (std::uint32_t i = 0; i < bound; ++i) streams.push_back(i % 4 == 0 ? legacy() : streamable());
  for (auto& held : streams) ASSERT_EQ(settle(held), 200);

  // The new session itself is accepted; only its GET is refused.
  held_stream extra = streamable();
  EXPECT_EQ(settle(extra), 405) << "a streamable GET over the bound is told no stream is offered";
  EXPECT_NE(extra.connection->received().find("Allow: POST, DELETE"), std::string::npos);
  EXPECT_EQ(round_trip(port, http_request("GET", "/sse")).status, 503);
  expect_requests_answered(streams);

  // A stream that ends gives its place to the next (the server notices at its next heartbeat).
  streams[1].connection->close();
  int status = 0;
  // Tries up to 50 times, 200 ms apart, because the place is freed only when the server notices
  // the closed connection. Each try opens a new session, which works as sessions are unlimited
  // here.
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(200ms);
    held_stream replacement = streamable();
    status = settle(replacement);
  }
  EXPECT_EQ(status, 200);
}

// Two sessions under a bound of 4 open 2 + 3 x 2 = 8 streams in turn. Replaced streams may still
// be counted while they leave, so a session whose stream is active must get past the bound.
TEST_F(EventStreamCapacity, ReopeningItsOwnStreamIsNotRefusedAtTheBound) {
  start(2);
  ASSERT_EQ(s->event_stream_limit(), 4u);
  std::vector<held_stream> streams;
  streams.push_back(streamable());
  streams.push_back(streamable());
  for (auto& held : streams) ASSERT_EQ(settle(held), 200);
  // Fill the bound with second streams of the same sessions, which replace the first ones.
  for (int round = 0; round < 3; ++round) {
    for (auto& held : streams) {
      // The new connection is made before the assignment drops the old one, and the old stream is
      // still the session's active one unless the server has already seen it end.
      held.connection = std::make_unique<raw_connection>(port);
      held.connection->send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", held.session_id}}));
      EXPECT_EQ(settle(held), 200);
    }
  }
  // The pings show that the sessions themselves survived having their streams replaced.
  expect_requests_answered(streams);
}

}  // namespace
}  // namespace mcp
