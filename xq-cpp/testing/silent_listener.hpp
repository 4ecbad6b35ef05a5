#pragma once
// A peer that is there and never speaks: for tests of what waits on a server that has gone
// silent, and of what is dropped while a connection can never complete. And one that hangs up
// as soon as it has heard the client's first message.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace xq::test {

// A socket listening on 127.0.0.1 at `port` (0: any free port), and its URL.
inline int listenOnLoopbackSocket(std::uint16_t port, std::string& url) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    url = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return fd;
}

// Listens on 127.0.0.1 and never accepts: the kernel completes the TCP handshake from the
// backlog, so a client's channel opens its socket and then waits for an answer that never
// comes.
class SilentListener {
public:
    SilentListener() : fd_(listenOnLoopbackSocket(0, url_)) {}
    ~SilentListener() { ::close(fd_); }
    SilentListener(SilentListener const&) = delete;
    SilentListener& operator=(SilentListener const&) = delete;

    std::string const& url() const { return url_; }

private:
    std::string url_;  // before fd_: the constructor fills it while it makes fd_
    int fd_ = -1;
};

// Listens on 127.0.0.1, accepts every connection, reads the first bytes the client sends (an
// OPC UA client's Hello) and closes the connection without a word, as a server that is not
// what the URL promised, or one that refuses this client, does.
class HangingUpListener {
public:
    HangingUpListener() : fd_(listenOnLoopbackSocket(0, url_)) {
        if (::pipe(wake_) != 0) {
            ::close(fd_);
            throw std::runtime_error("pipe failed");
        }
        thread_ = std::thread([this] {
            for (;;) {
                int const peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) return;  // shut down by the destructor
                // A client that connected and has not spoken yet may still be open when the
                // test ends (its stack closes it later): the destructor's wake ends the wait.
                pollfd waits[2] = {{peer, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
                }
                bool const stopping = (waits[1].revents & POLLIN) != 0;
                char hello[64];
                if (!stopping && ::recv(peer, hello, sizeof hello, 0) > 0) heard_.fetch_add(1);
                ::close(peer);
                if (stopping) return;
            }
        });
    }
    ~HangingUpListener() {
        // Ends a wait for a client's first bytes, and wakes the blocked accept with an error.
        [[maybe_unused]] auto const written = ::write(wake_[1], "x", 1);
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    HangingUpListener(HangingUpListener const&) = delete;
    HangingUpListener& operator=(HangingUpListener const&) = delete;

    std::string const& url() const { return url_; }
    // How many connections sent something before they were closed.
    int heard() const { return heard_.load(); }

private:
    std::string url_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // the destructor's word to the thread
    std::atomic<int> heard_{0};
    std::thread thread_;
};

}  // namespace xq::test
