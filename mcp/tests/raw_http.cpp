/*
 * Talks HTTP over a plain blocking socket and splits the answer by hand, so that no library hides
 * what the server sent. A connection collects the bytes it receives in one buffer that is not
 * emptied between reads, and the reading functions return that whole buffer. round_trip joins the
 * parts: it connects, sends the text built by http_request, reads until the peer closes or ten
 * seconds pass, and parses the result.
 */
#include "raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace mcp::testing {

std::optional<std::string> http_reply::header(std::string const& name) const {
  for (auto const& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// Shows repeated headers, which header() would hide by returning the first.
std::size_t http_reply::header_count(std::string const& name) const {
  std::size_t n = 0;
  for (auto const& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) ++n;
  }
  return n;
}

raw_connection::raw_connection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when a constructor throws, so the socket has to be closed here.
    close();
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

raw_connection::~raw_connection() { close(); }

void raw_connection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, as when the destructor follows an explicit close().
  fd_ = -1;
}

bool raw_connection::send_all(std::string const& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE could end the test program.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// False covers a timeout, an error and a peer that has closed (recv returns 0); callers stop
// reading in each case.
bool raw_connection::read_some(std::chrono::milliseconds time) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(time.count())) <= 0) return false;
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  received_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string raw_connection::read_until(std::string const& marker, std::chrono::milliseconds time) {
  // The deadline is fixed once, so a peer that sends a little at a time can't stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + time;
  while (received_.find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) break;
  }
  return received_;
}

std::string raw_connection::read_all(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) break;
  }
  return received_;
}

std::string http_request(std::string const& method, std::string const& path,
                         std::vector<std::pair<std::string, std::string>> const& headers, std::string const& body) {
  // "Connection: close" asks the server to hang up after its answer, which lets read_all finish
  // before its time is up.
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (auto const& [key, value] : headers) text += key + ": " + value + "\r\n";
  // A POST without a body still states a length of 0.
  if (!body.empty() || method == "POST") {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;
  return text;
}

http_reply parse_reply(std::string const& raw) {
  http_reply reply;
  std::size_t head_end = raw.find("\r\n\r\n");
  // An incomplete head leaves the status at 0, which no real answer has.
  if (head_end == std::string::npos) return reply;
  std::string head = raw.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 " is nine characters long, so the three digits start at index 9.
  reply.status = std::stoi(status_line.substr(9, 3));
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
    pos = next + 2;
  }
  std::string rest = raw.substr(head_end + 4);
  auto encoding = reply.header("Transfer-Encoding");
  if (encoding && *encoding == "chunked") {
    std::size_t at = 0;
    while (at < rest.size()) {
      std::size_t size_end = rest.find("\r\n", at);
      if (size_end == std::string::npos) break;
      // Chunk sizes are hexadecimal: "1a" means 26 bytes. A size of 0 ends the body.
      std::size_t size = std::stoul(rest.substr(at, size_end - at), nullptr, 16);
      if (size == 0) break;
      reply.body += rest.substr(size_end + 2, size);
      // Skips the data and the line break after it. For "5\r\nhello\r\n" the size line ends at 1,
      // the data starts at 3 and the next chunk is at 10.
      at = size_end + 2 + size + 2;
    }
  } else {
    reply.body = rest;
  }
  return reply;
}

http_reply round_trip(int port, std::string const& request_text) {
  raw_connection connection(port);
  connection.send_all(request_text);
  return parse_reply(connection.read_all(std::chrono::seconds(10)));
}

}  // namespace mcp::testing
