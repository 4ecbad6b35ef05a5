/*
 * Relays TCP connections between a client and a local server and records which requests the client
 * sends. The acceptor thread opens a server connection for each client and starts two relay
 * threads, one per direction. Bytes from the client are also collected by inspect, which cuts them
 * into chunks, and decode counts the requests in them by type. The mutex guards these records and
 * the lists of sockets and relays, so the getters can be called while traffic flows.
 */
#include "service_tap.hpp"

#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace xq::torvan::test {

namespace {

// Lowest byte first, so 10 01 00 00 in hex is 16 + 256 = 272. The last byte is made unsigned
// before the shift, because from 0x80 on it would reach the sign bit of an int.
std::uint32_t readUInt32(std::uint8_t const* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Small messages are passed on at once instead of being held back to be merged, so the tap adds
// little delay.
void noDelay(int socket) {
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

ServiceTap::ServiceTap(std::string const& serverUrl) {
    // Takes the number after the last colon; stoi stops at the first character that is not a
    // digit, so a path behind the port does no harm. The host is ignored, as the tap connects to
    // the loopback address.
    serverPort_ = static_cast<std::uint16_t>(std::stoi(serverUrl.substr(serverUrl.rfind(':') + 1)));
    std::uint16_t const port = xq::test::freePort();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(port);
    // Listening starts before the constructor returns, so a client may connect to the URL right
    // away and wait in the queue. On failure the socket is closed by hand, because no destructor
    // runs for an object whose constructor throws.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 32) != 0) {
        close(listener_);
        throw std::runtime_error("the tap cannot listen");
    }
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
    // Started last, because the thread uses the listener and the server port set above.
    acceptor_ = std::thread([this] { accept(); });
}

ServiceTap::~ServiceTap() {
    running_ = false;
    // Joined first, so that no socket or relay can be added afterwards.
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Wakes the relays that block in recv. The lock is released before they are joined, since
        // a relay may need it to record a request and would otherwise wait forever.
        for (int socket : sockets_) shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& relay : relays_) relay.join();
    // Closed only when no relay is left; otherwise the system could give the same number to
    // another socket while a relay still uses it.
    for (int socket : sockets_) close(socket);
    close(listener_);
}

void ServiceTap::accept() {
    while (running_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Waits 50 ms at most, so that the loop soon sees running_ turn false even if nobody
        // connects.
        if (poll(&waiting, 1, 50) <= 0) continue;
        int const client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        int const server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(serverPort_);
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            continue;
        }
        noDelay(client);
        noDelay(server);
        // Held to the end of the pass, so both sockets and both threads are entered together.
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        relays_.emplace_back([this, client, server] { relay(client, server, true); });
        relays_.emplace_back([this, client, server] { relay(server, client, false); });
    }
}

void ServiceTap::relay(int from, int to, bool clientToServer) {
    std::vector<std::uint8_t> pending;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t const received = recv(from, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        if (clientToServer) {
            pending.insert(pending.end(), buffer, buffer + received);
            // Recorded before the bytes are sent on, so the server cannot have answered a request
            // that is missing from the counters.
            inspect(pending);
        }
        for (ssize_t sent = 0; sent < received;) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a vanished
            // receiver an error here instead of a signal that would end the process.
            ssize_t const written = send(to, buffer + sent, static_cast<std::size_t>(received - sent), MSG_NOSIGNAL);
            if (written <= 0) {
                shutdown(from, SHUT_RDWR);
                return;
            }
            sent += written;
        }
    }
    // Passes the end of the stream on and also ends the opposite relay, which reads from this
    // socket. Closing is left to the destructor.
    shutdown(to, SHUT_RDWR);
}

// Chunks: 3 bytes message type, 1 byte chunk type, 4 bytes size. A final "MSG" chunk of an
// unsecured channel then holds channel id, token id, sequence number and request id (4 bytes
// each), the request type's binary encoding id and the request itself.
void ServiceTap::inspect(std::vector<std::uint8_t>& pending) {
    std::size_t offset = 0;
    while (pending.size() - offset >= 8) {
        std::uint8_t const* chunk = pending.data() + offset;
        std::uint32_t const size = readUInt32(chunk + 4);
        // A chunk that has not fully arrived stays in pending for the next call. A size below the
        // 8 header bytes cannot be right, and zero would keep the loop on the same spot.
        if (size < 8 || pending.size() - offset < size) break;
        // 8 header bytes and four ids of 4 bytes make 24, so a larger chunk has at least one byte
        // of the encoding id.
        if (std::memcmp(chunk, "MSGF", 4) == 0 && size > 24) {
            // Points into pending without copying, so it must be used before the erase at the end.
            UA_ByteString const rest{size - 24, const_cast<std::uint8_t*>(chunk + 24)};
            UA_NodeId encodingId;
            std::size_t used = 0;
            // The encoding id comes in its compact forms: two bytes, four bytes or numeric.
            if (rest.data[0] == 0x00 && rest.length >= 2) {
                encodingId = UA_NODEID_NUMERIC(0, rest.data[1]);
                used = 2;
            } else if (rest.data[0] == 0x01 && rest.length >= 4) {
                // The bytes 01 00 77 02 in hex give namespace 0 and 0x77 + 0x02 * 256 = 631, the
                // id of a ReadRequest.
                encodingId = UA_NODEID_NUMERIC(rest.data[1], rest.data[2] | (rest.data[3] << 8));
                used = 4;
            } else {
                // An id meant to match no type, so the request is counted as "(unknown)".
                encodingId = UA_NODEID_NUMERIC(0xFFFF, 0);
            }
            decode(encodingId, UA_ByteString{rest.length - used, rest.data + used});
        } else if (std::memcmp(chunk, "MSG", 3) == 0) {
            std::lock_guard lock(mutex_);
            // Requests split over several chunks are not put together; the entry makes them
            // visible to the test.
            ++requests_["(chunked)"];
        }
        offset += size;
    }
    // Done once after the loop. With a chunk of 100 bytes and 30 bytes of the next one, offset is
    // 100 and the 30 remain.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void ServiceTap::decode(UA_NodeId const& encodingId, UA_ByteString body) {
    UA_DataType const* type = nullptr;
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        if (UA_NodeId_equal(&UA_TYPES[i].binaryEncodingId, &encodingId)) type = &UA_TYPES[i];
    }
    std::lock_guard lock(mutex_);
    if (type == nullptr) {
        ++requests_["(unknown)"];
        return;
    }
    ++requests_[type->typeName];
    if (type == &UA_TYPES[UA_TYPES_READREQUEST]) {
        UA_ReadRequest request;
        if (UA_decodeBinary(&body, &request, type, nullptr) != UA_STATUSCODE_GOOD) {
            ++otherReads_;
            return;
        }
        // A request is judged as a whole: one item that differs makes it count as other, and
        // several such items still add only one.
        bool plain = request.maxAge == 0 && request.timestampsToReturn == UA_TIMESTAMPSTORETURN_NEITHER;
        for (std::size_t i = 0; i < request.nodesToReadSize; ++i) {
            UA_ReadValueId const& item = request.nodesToRead[i];
            plain = plain && item.attributeId == UA_ATTRIBUTEID_VALUE && item.indexRange.length == 0 &&
                    item.dataEncoding.name.length == 0;
        }
        if (!plain) ++otherReads_;
        for (std::size_t i = 0; i < request.nodesToReadSize; ++i) {
            // Starting from an empty string lets the stack allocate the text, which is why it is
            // cleared on each pass.
            UA_String text = UA_STRING_NULL;
            UA_NodeId_print(&request.nodesToRead[i].nodeId, &text);
            // Counts occurrences, not requests: a request that names a node twice adds two.
            ++readNodes_[std::string(reinterpret_cast<char const*>(text.data), text.length)];
            UA_String_clear(&text);
        }
        UA_ReadRequest_clear(&request);
    } else if (type == &UA_TYPES[UA_TYPES_CREATESESSIONREQUEST]) {
        UA_CreateSessionRequest request;
        if (UA_decodeBinary(&body, &request, type, nullptr) == UA_STATUSCODE_GOOD) {
            // Copied out before the request, which owns the characters, is cleared.
            sessionNames_.emplace_back(reinterpret_cast<char const*>(request.sessionName.data),
                                       request.sessionName.length);
            UA_CreateSessionRequest_clear(&request);
        }
    }
}

std::map<std::string, std::uint64_t> ServiceTap::requests() const {
    // The copy is made under the lock, so the caller can go through it while the relays keep
    // counting.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> ServiceTap::sessionNames() const {
    std::lock_guard lock(mutex_);
    return sessionNames_;
}

std::uint64_t ServiceTap::otherReads() const {
    std::lock_guard lock(mutex_);
    return otherReads_;
}

std::map<std::string, std::uint64_t> ServiceTap::readNodes() const {
    std::lock_guard lock(mutex_);
    return readNodes_;
}

}  // namespace xq::torvan::test
