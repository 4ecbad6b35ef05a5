// The HTTP front end of the server: cpp-httplib's server plus what the stop path needs.
#pragma once

#include "mcp/server.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mcp {

class server::http_front : public httplib::Server {
 public:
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

}  // namespace mcp
