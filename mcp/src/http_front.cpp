// The connection loop of the HTTP front end and the stream it serves each connection through.
#include "http_front.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace mcp {
namespace {

// Waits until the socket is ready for `events` or the time-out passes; true when ready (an
// error or hang-up counts as ready: the call that follows reports it).
bool wait_for(int sock, short events, std::chrono::microseconds timeout) {
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{sock, events, 0};
    int const ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ip_and_port(sockaddr_storage const& address, socklen_t length, std::string& ip, int& port) {
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<sockaddr_in const&>(address).sin_port);
  } else if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<sockaddr_in6 const&>(address).sin6_port);
  } else {
    return false;
  }
  std::array<char, NI_MAXHOST> text{};
  if (::getnameinfo(reinterpret_cast<sockaddr const*>(&address), length, text.data(), text.size(), nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return false;
  }
  ip = text.data();
  return true;
}

// A connection's socket with a read buffer and the bytes of an answer held back. An answer
// whose headers announce its length is kept (up to kHeld bytes; a larger write goes out at once
// with what is held before it) and sent in one call before the connection is read or waited on,
// and when the answer is complete. Any other answer (a stream in chunks, an interim
// "100 Continue") goes out write by write, as it is written.
class connection_stream final : public httplib::Stream {
 public:
  connection_stream(int sock, std::chrono::microseconds read_timeout, std::chrono::microseconds write_timeout)
      : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override {
    if (!flush()) return false;
    return read_begin_ < read_end_ || wait_for(sock_, POLLIN, read_timeout_);
  }
  // A streamed answer asks this before each part it produces: what it wrote goes out now, and
  // a peer that has closed the connection ends the stream.
  bool is_writable() const override { return flush() && wait_for(sock_, POLLOUT, write_timeout_) && peer_open(); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (!flush()) return -1;
    answer_begun_ = false;
    if (read_begin_ == read_end_) {
      ssize_t const got = receive(buffer_.data(), buffer_.size());
      if (got <= 0) return got;
      read_begin_ = 0;
      read_end_ = static_cast<std::size_t>(got);
    }
    std::size_t const taken = std::min(size, read_end_ - read_begin_);
    std::memcpy(ptr, buffer_.data() + read_begin_, taken);
    read_begin_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(char const* ptr, std::size_t size) override {
    if (!answer_begun_) {
      // The first write of an answer is its status line and headers.
      answer_begun_ = true;
      static constexpr std::string_view kLength = "\r\nContent-Length: ";
      hold_ = std::string_view(ptr, size).find(kLength) != std::string_view::npos;
    }
    if (hold_ && held_.size() + size <= kHeld) {
      held_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }

  // The library asks for both ends with every request; they are the connection's, so they
  // are looked up (two system calls and two conversions each) once per connection.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!remote_.known) remote_ = endpoint_of(::getpeername);
    ip = remote_.ip;
    port = remote_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!local_.known) local_ = endpoint_of(::getsockname);
    ip = local_.ip;
    port = local_.port;
  }
  socket_t socket() const override { return sock_; }

  // Sends what is held; false when the peer does not take it within the write time-out.
  bool flush() const { return held_.empty() || send_all(nullptr, 0); }

  // The next request has begun to arrive (or the connection ended or failed): false when the
  // keep-alive time-out passes first or the server stops listening.
  bool await_request(std::chrono::seconds keep_alive, std::atomic<socket_t> const& listener) {
    answer_begun_ = false;
    if (read_begin_ < read_end_) return true;
    auto const deadline = std::chrono::steady_clock::now() + keep_alive;
    // Woken every 10 ms to see whether the server stops.
    while (listener != INVALID_SOCKET) {
      if (wait_for(sock_, POLLIN, std::chrono::milliseconds(10))) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
  }

 private:
  static constexpr std::size_t kHeld = 16384;

  struct endpoint {
    bool known = false;
    std::string ip;
    int port = 0;
  };

  // One end of the connection by getpeername or getsockname; an end that cannot be read is
  // left empty (as the library leaves it) and asked again next time.
  endpoint endpoint_of(int (*name)(int, sockaddr*, socklen_t*)) const {
    endpoint out;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (name(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      out.known = ip_and_port(address, length, out.ip, out.port);
    }
    return out;
  }

  // The held bytes and then `size` bytes of `ptr` in as few calls as the socket takes them.
  bool send_all(char const* ptr, std::size_t size) const {
    std::size_t held_sent = 0;
    std::size_t sent = 0;
    while (held_sent < held_.size() || sent < size) {
      iovec parts[2];
      int count = 0;
      if (held_sent < held_.size()) {
        parts[count++] = {const_cast<char*>(held_.data()) + held_sent, held_.size() - held_sent};
      }
      if (sent < size) parts[count++] = {const_cast<char*>(ptr) + sent, size - sent};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      ssize_t const written = ::sendmsg(sock_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(sock_, POLLOUT, write_timeout_)) continue;
        held_.clear();
        return false;
      }
      std::size_t done = static_cast<std::size_t>(written);
      std::size_t const from_held = std::min(done, held_.size() - held_sent);
      held_sent += from_held;
      sent += done - from_held;
    }
    held_.clear();
    return true;
  }

  ssize_t receive(char* ptr, std::size_t size) {
    for (;;) {
      ssize_t const got = ::recv(sock_, ptr, size, MSG_DONTWAIT);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(sock_, POLLIN, read_timeout_)) continue;
      return -1;
    }
  }

  // False once the peer has closed its end (or the socket failed); bytes it sent are left in
  // place for the next read.
  bool peer_open() const {
    pollfd entry{sock_, POLLIN, 0};
    int const ready = ::poll(&entry, 1, 0);
    if (ready == 0) return true;
    if (ready < 0) return errno != EBADF;
    char byte = 0;
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  int sock_;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
  std::array<char, 4096> buffer_{};
  std::size_t read_begin_ = 0;
  std::size_t read_end_ = 0;
  mutable std::string held_;
  mutable endpoint remote_;
  mutable endpoint local_;
  bool answer_begun_ = false;
  bool hold_ = false;
};

// Whether a peer address (as the library writes it) is this machine's own: 127.0.0.0/8, ::1 and
// an IPv4 loopback address reached through a dual-stack listener.
bool loopback_peer(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.substr(0, kMapped.size()) == kMapped) address.remove_prefix(kMapped.size());
  return address == "::1" || address.substr(0, 4) == "127.";
}

// Answers to an agent on this machine go out as they are: the library would squeeze every answer
// whose client accepts gzip (as every fetch-based client does), a compression per call that saves
// nothing on loopback. Agents elsewhere on the network keep the encoding they ask for.
void keep_loopback_answers_plain(httplib::Request& req) {
  if (loopback_peer(req.remote_addr)) req.headers.erase("Accept-Encoding");
}

// A streamed answer is written a slice at a time: each write waits until the socket takes more.
constexpr std::size_t kSlice = 1 << 20;

// The next slice of `bytes` from `from` on, cut between whole characters when it is a string's
// body of well-formed UTF-8 (any other string is escaped whole, as its replacements need).
std::size_t slice_end(std::string_view bytes, std::size_t from, bool escaped, bool well_formed) {
  if (bytes.size() - from <= kSlice) return bytes.size();
  if (escaped && !well_formed) return bytes.size();
  std::size_t end = from + kSlice;
  while (escaped && end > from && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

void set_json_body(httplib::Request const& req, httplib::Response& res, json&& answer, char const* content_type) {
  std::vector<dump_piece> pieces = dump_pieces(answer);
  std::size_t length = 0;
  std::size_t held = 0;  // bytes that live in the answer rather than in the pieces
  for (auto const& piece : pieces) {
    length += piece.size;
    if (!piece.raw.empty()) held += piece.size;
  }
  // Below a megabyte the answer is joined: one body goes out with its headers in one send.
  constexpr std::size_t kStreamFrom = 1 << 20;
  bool const plain = !req.has_header("Accept-Encoding") && !req.has_header("Range");
  if (held < kStreamFrom || !plain) {
    if (pieces.size() == 1 && pieces.front().raw.empty()) {
      set_body(res, std::move(pieces.front().text), content_type);
      return;
    }
    std::string body;
    append_pieces(body, pieces);
    set_body(res, std::move(body), content_type);
    return;
  }
  // The pieces view bytes that a move of the answer leaves where they are. The library asks
  // for the body from the start on, each time from where the last write ended.
  struct streamed {
    json answer;
    std::vector<dump_piece> pieces;
    std::size_t index = 0;   // the piece being sent
    std::size_t from = 0;    // where in its bytes the next slice begins
    std::size_t sent = 0;    // body bytes sent
    bool well_formed = true; // the piece being sent is well-formed UTF-8, looked at once
    std::string escaped;     // the current slice of a string's body, escaped
  };
  auto body = std::make_shared<streamed>();
  body->answer = std::move(answer);
  body->pieces = std::move(pieces);
  res.set_content_provider(length, content_type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    streamed& state = *body;
    if (offset != state.sent || state.index >= state.pieces.size()) return false;
    dump_piece const& piece = state.pieces[state.index];
    std::string_view const bytes = piece.raw.empty() ? std::string_view(piece.text) : piece.raw;
    if (state.from == 0 && piece.escaped) state.well_formed = well_formed_utf8(bytes);
    std::size_t const end = slice_end(bytes, state.from, piece.escaped, state.well_formed);
    std::string_view out = bytes.substr(state.from, end - state.from);
    if (piece.escaped) {
      state.escaped.clear();
      append_string_body(state.escaped, out);
      out = state.escaped;
    }
    state.from = end;
    if (state.from == bytes.size()) {
      state.index += 1;
      state.from = 0;
    }
    state.sent += out.size();
    return sink.write(out.data(), out.size());
  });
}

bool server::http_front::process_and_close_socket(socket_t sock) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  connection_stream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                           seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
  bool served = false;
  for (std::size_t left = keep_alive_max_count_;
       left > 0 && svr_sock_ != INVALID_SOCKET && stream.await_request(seconds(keep_alive_timeout_sec_), svr_sock_);
       --left) {
    bool closed = false;
    served = process_request(stream, left == 1, closed, keep_loopback_answers_plain);
    if (!stream.flush()) served = false;
    if (!served || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace mcp
