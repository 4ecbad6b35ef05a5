#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

namespace xq::test {

namespace {

std::uint16_t ephemeralPort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Reserves the port for this process: an abstract Unix socket named after it, which only one
// process can bind and which the kernel releases when the process ends, however it ends.
// The newest reservations are kept; a test process never runs that many servers at once.
bool reserve(std::uint16_t port) {
    constexpr std::size_t kKept = 256;
    static std::mutex mutex;
    static std::deque<int> held;

    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    std::string const name = "xq-test-port-" + std::to_string(port);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading zero byte
    auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(mutex);
    held.push_back(fd);
    if (held.size() > kKept) {
        ::close(held.front());
        held.pop_front();
    }
    return true;
}

}  // namespace

std::uint16_t freePort() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint16_t const port = ephemeralPort();
        if (reserve(port)) return port;
    }
    throw std::runtime_error("no free port that another test process has not taken");
}

}  // namespace xq::test
