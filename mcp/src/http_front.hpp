// The HTTP front end of the server: cpp-httplib's server plus what the stop path needs.
#pragma once

#include "mcp/server.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace mcp {

class server::http_front : public httplib::Server {
 public:
  // Serves one accepted connection, keep-alive included, as the library would, through a
  // stream that holds what an answer writes until the answer is complete or the connection
  // is read or waited on again: the library writes the status line and headers and then the
  // body, which over a socket without delay left as two segments, each delivered (and woken
  // for) on its own.
  bool process_and_close_socket(socket_t sock) override;

  // Closes the listening socket whether or not the accept loop has started yet (the
  // library's own stop() does nothing before the loop runs, which would leave a server that
  // is stopped right after binding listening forever).
  void close_listener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }
};

// Response::set_content that takes the body over instead of copying it: an answer can be
// megabytes (a resource's text). The same headers and bytes as set_content.
inline void set_body(httplib::Response& res, std::string&& body, char const* content_type) {
  res.body = std::move(body);
  auto range = res.headers.equal_range("Content-Type");
  res.headers.erase(range.first, range.second);
  res.set_header("Content-Type", content_type);
}

// An answer as the body: written into one text, or, when it carries preserialised text (raw_json)
// and goes out as it is (no encoding asked for, no range), sent piece by piece from the answer
// itself with its length announced, so that a text of megabytes is never copied into a body.
// The bytes are those of dump(answer) either way.
void set_json_body(httplib::Request const& req, httplib::Response& res, json&& answer, char const* content_type);

// One JSON-RPC message as a server-sent event, "event: message\r\ndata: <json>\r\n\r\n", written
// into one string.
inline std::string sse_message(json const& message) {
  static constexpr char prefix[] = "event: message\r\ndata: ";
  static constexpr char suffix[] = "\r\n\r\n";
  std::string text = prefix;
  dump_to(text, message);
  text += suffix;
  return text;
}

}  // namespace mcp
