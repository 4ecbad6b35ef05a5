#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace xq::test {

namespace {

// Binds 127.0.0.1:port (0: any) as a server will, with SO_REUSEADDR, and gives back the port
// it got, or 0 when the port is taken.
std::uint16_t probe(std::uint16_t port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int const on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    bool const bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// The ports below the system's range for automatic ones, from which the kernel never picks
// the local port of an outgoing connection: one handed out there cannot be taken by a
// connection some other test makes before its server binds it. Empty when the range starts
// too low to leave room.
std::pair<std::uint16_t, std::uint16_t> quietPorts() {
    unsigned low = 0;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%u", &low) != 1) low = 0;
        std::fclose(range);
    }
    constexpr unsigned kFirst = 10000;
    if (low < kFirst + 1000 || low > 65535) return {0, 0};
    return {static_cast<std::uint16_t>(kFirst), static_cast<std::uint16_t>(low - 1)};
}

// Reserves the port for this process: an abstract Unix socket named after it, which only one
// process can bind and which the kernel releases when the process ends, however it ends.
// The newest reservations are kept; a test process never runs that many servers at once.
// Called under freePort's lock.
bool reserve(std::uint16_t port) {
    constexpr std::size_t kKept = 256;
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
    held.push_back(fd);
    if (held.size() > kKept) {
        ::close(held.front());
        held.pop_front();
    }
    return true;
}

}  // namespace

std::uint16_t freePort() {
    static auto const [first, last] = quietPorts();
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint16_t const candidate =
            first != 0 ? static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(first, last)(random)) : 0;
        std::uint16_t const port = probe(candidate);
        if (port != 0 && reserve(port)) return port;
    }
    throw std::runtime_error("no free port that another test process has not taken");
}

}  // namespace xq::test
