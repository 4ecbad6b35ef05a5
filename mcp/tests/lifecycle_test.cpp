// Starting, stopping and sweeping: the port is the server's alone, stop returns promptly
// with open streams and calls in flight, and no thread outlives the server.
#include "captured_stderr.hpp"
#include "mcp/server.hpp"
#include "raw_http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace mcp {
namespace {

using namespace std::chrono_literals;
using testing::captured_stderr;
using testing::http_request;
using testing::raw_connection;
using testing::round_trip;

// Port 0 lets the system pick a free port, so a test reads the real one from listening_port()
// after start; a non-zero argument asks for that very port.
server::configuration local_config(int port = 0) {
  server::configuration config;
  config.host = "127.0.0.1";
  config.port = port;
  config.threadpool_size = 2;
  return config;
}

// Reads the kernel's count from the "Threads:" line of the process status. The label is 8
// characters long, and stoi skips the blank after it. The result is -1 where the file or the line
// is missing, as on a system without /proc.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The thread count once threads that earlier tests' servers detached have finished exiting.
int settled_thread_count() {
  int last = thread_count();
  // Five equal readings in a row, 10 ms apart, count as settled, and a changed one starts the run
  // again: 9, 9, 8, 8, 8, 8, 8, 8 returns 8 after the last. The limit of 200 rounds ends the wait
  // after about two seconds.
  for (int stable = 0, i = 0; stable < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int now = thread_count();
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
  return last;
}

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";

// Runs the two-step MCP handshake: the initialize answer carries the new session's id in a header,
// and the notification sent with that id completes it. The id is empty if the header is missing.
std::string open_session(int port) {
  auto init = round_trip(port, http_request("POST", "/mcp", {{"Content-Type", "application/json"}}, kInitialize));
  std::string id = init.header("Mcp-Session-Id").value_or("");
  round_trip(port, http_request("POST", "/mcp", {{"Mcp-Session-Id", id}},
                                R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  return id;
}

TEST(Lifecycle, ASecondServerCannotShareThePort) {
  captured_stderr err;
  server first(local_config());
  ASSERT_TRUE(first.start(false));
  EXPECT_TRUE(first.start(false)) << "starting a running server is a no-op";
  int port = first.listening_port();

  server second(local_config(port));
  EXPECT_FALSE(second.start(false));
  EXPECT_FALSE(second.is_running());
  EXPECT_NE(err.text().find("Failed to start server on 127.0.0.1:" + std::to_string(port)), std::string::npos);

  // Every connection still reaches the first server.
  for (int i = 0; i < 5; ++i) {
    // Repeated because, with a shared port, a single request could reach the first server by
    // chance.
    EXPECT_EQ(round_trip(port, http_request("POST", "/mcp", {}, kInitialize)).status, 200);
  }
  first.stop();
  EXPECT_FALSE(first.start(false)) << "a stopped server is not started again";
}

TEST(Lifecycle, StoppingAServerThatNeverRanSaysNothing) {
  captured_stderr err;
  {
    // The inner block destroys the server before the captured text is read, so output from its
    // destructor would be caught as well.
    server idle(local_config());
    idle.stop();
    idle.stop();
  }
  EXPECT_EQ(err.text(), "");
}

TEST(Lifecycle, StopIsPromptWithOpenStreamsAndCallsInFlightAndLeavesNoThread) {
  captured_stderr err;
  int before = settled_thread_count();
  // Held by pointer so that the server can be destroyed at a chosen point, before the threads are
  // counted again.
  auto s = std::make_unique<server>(local_config());
  std::atomic<int> cleaned{0};
  s->register_session_cleanup("count", [&](std::string const&) { ++cleaned; });
  // Sleeps 500 ms, well past the 100 ms the test waits before stopping, so the call is still
  // running when stop is called.
  s->register_tool(tool{"slow", "", json{{"type", "object"}}}, [](json const&, std::string const&) -> json {
    std::this_thread::sleep_for(500ms);
    return "done";
  });
  ASSERT_TRUE(s->start(false));
  int port = s->listening_port();

  std::string id = open_session(port);
  raw_connection get_stream(port);
  get_stream.send_all(http_request("GET", "/mcp", {{"Mcp-Session-Id", id}}));
  // Waiting for this text shows that the stream is open before stop. It belongs to the session
  // opened above, while the legacy stream brings its own, which makes the two clean-ups expected
  // below.
  get_stream.read_until("text/event-stream", 3s);
  raw_connection legacy(port);
  legacy.send_all(http_request("GET", "/sse"));
  legacy.read_until("event: endpoint", 3s);

  // A client that keeps its connection open between requests.
  raw_connection keep_alive(port);
  // The length is written by hand: 40 is the exact byte count of the ping body, so a changed body
  // needs a new number.
  keep_alive.send_all("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nMcp-Session-Id: " + id +
                      "\r\nContent-Length: 40\r\n\r\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  keep_alive.read_until("\"result\"", 3s);

  // The slow call gets a thread of its own, since the test thread must be free to call stop
  // meanwhile.
  std::thread caller([&] {
    round_trip(port, http_request("POST", "/mcp", {{"Mcp-Session-Id", id}},
                                  R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"slow"}})"));
  });
  std::this_thread::sleep_for(100ms);

  auto start = std::chrono::steady_clock::now();
  s->stop();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 3s);
  EXPECT_EQ(cleaned, 2) << "both sessions ran their clean-up";
  EXPECT_FALSE(s->is_running());
  // The caller is a thread of this process too, so it must end before the count is compared.
  caller.join();
  s.reset();

  int after = thread_count();
  // Threads may still be exiting when stop returns, so the count is polled for up to about a
  // second.
  for (int i = 0; i < 100 && after != before; ++i) {
    std::this_thread::sleep_for(10ms);
    after = thread_count();
  }
  EXPECT_EQ(after, before) << "every thread the server started has ended";
  EXPECT_NE(err.text().find("MCP server stopped"), std::string::npos);
}

TEST(Lifecycle, InactiveSessionsAreSweptAfterTheirTimeout) {
  captured_stderr err;
  auto config = local_config();
  config.session_timeout = 1;
  server s(config);
  ASSERT_TRUE(s.start(false));
  int port = s.listening_port();
  std::string id = open_session(port);
  // The sweep is called directly, so the test decides when it happens: first well inside the
  // one-second timeout, then after 1100 ms, just past it.
  s.check_inactive_sessions();
  EXPECT_EQ(s.get_active_sessions(), std::vector<std::string>{id}) << "young sessions stay";
  std::this_thread::sleep_for(1100ms);
  s.check_inactive_sessions();
  EXPECT_TRUE(s.get_active_sessions().empty());
  EXPECT_NE(err.text().find("Closing inactive session: " + id), std::string::npos);
  EXPECT_EQ(round_trip(port, http_request("POST", "/mcp", {{"Mcp-Session-Id", id}},
                                          R"({"jsonrpc":"2.0","id":1,"method":"ping"})"))
                .status,
            404);
}

TEST(Lifecycle, ZeroWorkersMeansOne) {
  auto config = local_config();
  config.threadpool_size = 0;
  server s(config);
  s.register_method("m", [](json const&, std::string const&) -> json { return 1; });
  ASSERT_TRUE(s.start(false));
  // A legacy request is answered through the request pool, so it needs a worker.
  raw_connection stream(s.listening_port());
  stream.send_all(http_request("GET", "/sse"));
  std::string got = stream.read_until("session_id=", 3s);
  std::string tail = stream.read_until("\r\n\r\n", 1s);
  auto at = got.find("session_id=");
  ASSERT_NE(at, std::string::npos);
  // The marker "session_id=" is 11 characters long, and the 36 characters after it are taken as
  // the id.
  std::string path = "/message?session_id=" + got.substr(at + 11, 36);
  // Status 202 merely acknowledges the message; the answer itself arrives on the open stream,
  // which is read next.
  EXPECT_EQ(
      round_trip(s.listening_port(), http_request("POST", path, {}, R"({"jsonrpc":"2.0","id":3,"method":"ping"})"))
          .status,
      202);
  EXPECT_NE(stream.read_until("\"id\":3", 3s).find(R"({"jsonrpc":"2.0","id":3,"result":{}})"), std::string::npos);
}

}  // namespace
}  // namespace mcp
