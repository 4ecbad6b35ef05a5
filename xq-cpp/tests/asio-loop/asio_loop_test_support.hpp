#pragma once
// Test helpers for the asio event loops: running an io_context until a condition holds and
// free loopback ports (the key-value parameters come from the shared params.hpp). Neither asio
// library is included here: one test file per flavour includes its library and instantiates the
// shared cases for it (the two libraries cannot share a translation unit).

#include "xq/eventloop/asio_event_loop.hpp"

#include "params.hpp"

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/util.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace xq::test {

inline constexpr AsioEventLoopOptions kNoSources{false, false, false, 65536, 65536};

// Runs `io` (never blocking longer than a few milliseconds at a time) until `done` holds or
// `timeoutMs` passed.
template <class IoContext>
bool runUntil(IoContext& io, std::function<bool()> const& done, int timeoutMs = 5000) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (io.stopped()) io.restart();
        if (io.run_one_for(std::chrono::milliseconds(5)) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

template <class IoContext>
void runFor(IoContext& io, int milliseconds) {
    runUntil(
        io, [] { return false; }, milliseconds);
}

// A port nobody uses right now on loopback (bound and released).
inline UA_UInt16 freePort(int type = SOCK_STREAM) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

inline std::string text(UA_String const& s) { return std::string(reinterpret_cast<char const*>(s.data), s.length); }

// The source registered with the loop whose name is `name`.
inline UA_EventSource* findSource(UA_EventLoop* loop, char const* name) {
    for (UA_EventSource* es = loop->eventSources; es; es = es->next) {
        if (text(es->name) == name) return es;
    }
    return nullptr;
}

}  // namespace xq::test

namespace xq::test {

// What a connection manager reported through the connection callback.
struct ConnectionEvent {
    uintptr_t id = 0;
    UA_ConnectionState state = UA_CONNECTIONSTATE_CLOSED;
    std::map<std::string, std::string> params;  // String and UInt16 values as text
    std::string message;
};

struct ConnectionRecorder {
    std::vector<ConnectionEvent> events;
    std::function<void(UA_ConnectionManager*, uintptr_t, UA_ConnectionState)> action;

    static void callback(UA_ConnectionManager* cm, uintptr_t id, void* application, void**, UA_ConnectionState state,
                         UA_KeyValueMap const* params, UA_ByteString message) {
        auto& self = *static_cast<ConnectionRecorder*>(application);
        ConnectionEvent event;
        event.id = id;
        event.state = state;
        for (std::size_t i = 0; params && i < params->mapSize; ++i) {
            UA_Variant const& value = params->map[i].value;
            std::string key = text(params->map[i].key.name);
            if (UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_STRING]))
                event.params[key] = text(*static_cast<UA_String*>(value.data));
            else if (UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_UINT16]))
                event.params[key] = std::to_string(*static_cast<UA_UInt16*>(value.data));
        }
        event.message.assign(reinterpret_cast<char const*>(message.data), message.length);
        self.events.push_back(event);
        if (self.action) self.action(cm, id, state);
    }

    std::size_t count(UA_ConnectionState state, uintptr_t id = 0) const {
        std::size_t n = 0;
        for (auto const& e : events) n += e.state == state && (id == 0 || e.id == id);
        return n;
    }
    std::string received(uintptr_t id) const {
        std::string all;
        for (auto const& e : events)
            if (e.id == id && e.state == UA_CONNECTIONSTATE_ESTABLISHED) all += e.message;
        return all;
    }
};

// Sends `bytes` through the manager as the stack does: in a buffer the manager allocated.
inline UA_StatusCode sendText(UA_ConnectionManager* cm, uintptr_t id, std::string const& bytes) {
    UA_ByteString buffer = UA_BYTESTRING_NULL;
    if (UA_StatusCode status = cm->allocNetworkBuffer(cm, id, &buffer, bytes.size()); status != UA_STATUSCODE_GOOD)
        return status;
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    UA_StatusCode const status = cm->sendWithConnection(cm, id, &UA_KEYVALUEMAP_NULL, &buffer);
    EXPECT_EQ(buffer.length, 0u);  // taken over in every case
    EXPECT_EQ(buffer.data, nullptr);
    return status;
}

}  // namespace xq::test

namespace xq::test {

// One flavour's io_context behind a plain interface, so that a test can put a server on one
// flavour's loop and its client on the other's (the two libraries cannot share a file).
class IoDriver {
public:
    virtual ~IoDriver() = default;
    virtual char const* name() const = 0;
    // A loop on this driver's io_context, or null.
    virtual UA_EventLoop* createLoop(AsioEventLoopOptions const& options) = 0;
    // Runs ready handlers, waiting at most `milliseconds` for one.
    virtual void runFor(int milliseconds) = 0;
};

// Defined by the flavour test files.
std::unique_ptr<IoDriver> makeStandaloneDriver();
std::unique_ptr<IoDriver> makeBoostDriver();

template <class IoContext>
class IoDriverOf : public IoDriver {
public:
    explicit IoDriverOf(char const* name) : name_(name) {}
    char const* name() const override { return name_; }
    void runFor(int milliseconds) override {
        if (io.stopped()) io.restart();
        io.run_one_for(std::chrono::milliseconds(milliseconds));
        io.poll();
    }
    IoContext io;

private:
    char const* name_;
};

}  // namespace xq::test
