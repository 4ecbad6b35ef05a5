#pragma once
// A peer that is there and never speaks: for tests of what waits on a server that has gone
// silent, and of what is dropped while a connection can never complete.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace xq::test {

// Listens on 127.0.0.1 and never accepts: the kernel completes the TCP handshake from the
// backlog, so a client's channel opens its socket and then waits for an answer that never
// comes.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd_);
            throw std::runtime_error("listen failed");
        }
        url_ = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(SilentListener const&) = delete;
    SilentListener& operator=(SilentListener const&) = delete;

    std::string const& url() const { return url_; }

private:
    int fd_ = -1;
    std::string url_;
};

}  // namespace xq::test
