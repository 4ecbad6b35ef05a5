// A tiny HTTP/1.1 client over a loopback socket, so tests see the exact bytes a server sends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mcp::testing {

struct http_reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // de-chunked

  // The value of the first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string const& name) const;
  std::size_t header_count(std::string const& name) const;
};

// One open connection; closes on destruction.
class raw_connection {
 public:
  explicit raw_connection(int port);
  ~raw_connection();
  raw_connection(raw_connection const&) = delete;
  raw_connection& operator=(raw_connection const&) = delete;

  bool send_all(std::string const& bytes);
  // Reads until `marker` has been received (counting from the start of the connection) or
  // the time is up; returns everything received so far.
  std::string read_until(std::string const& marker, std::chrono::milliseconds time);
  // Reads until the peer closes or the time is up.
  std::string read_all(std::chrono::milliseconds time);
  std::string const& received() const { return received_; }
  void close();

 private:
  bool read_some(std::chrono::milliseconds time);

  int fd_ = -1;
  std::string received_;
};

// Builds a request with "Host", "Connection: close" and a "Content-Length" for a body.
std::string http_request(std::string const& method, std::string const& path,
                         std::vector<std::pair<std::string, std::string>> const& headers = {},
                         std::string const& body = "");

// Sends one request on a fresh connection and parses the whole answer.
http_reply round_trip(int port, std::string const& request_text);

http_reply parse_reply(std::string const& raw);

}  // namespace mcp::testing
