#pragma once
// The asio TCP connection manager, exercised directly: listeners, connections between its own
// listener and its own outgoing connections, and plain sockets as peers.

#include "asio_loop_test_support.hpp"

#include <fcntl.h>
#include <sys/resource.h>

namespace xq::test {
namespace {

template <class Flavour>
class AsioTcpManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = Flavour::create(io, AsioEventLoopOptions{true, false, false, 65536, 0});
        ASSERT_NE(loop, nullptr);
        cm = reinterpret_cast<UA_ConnectionManager*>(findSource(loop, "asio tcp connection manager"));
        ASSERT_NE(cm, nullptr);
        EXPECT_EQ(text(cm->protocol), "tcp");
    }
    void TearDown() override {
        loop->stop(loop);
        EXPECT_TRUE(runUntil(io, [&] { return loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
        EXPECT_EQ(loop->free(loop), UA_STATUSCODE_GOOD);
    }

    UA_StatusCode open(Params const& params, ConnectionRecorder& recorder) {
        return cm->openConnection(cm, params.get(), &recorder, nullptr, ConnectionRecorder::callback);
    }

    // Listens on 127.0.0.1 on a port the system chooses; returns the listener's port.
    UA_UInt16 listen(ConnectionRecorder& recorder) {
        Params params;
        params.port(0).flag("listen").text("address", "127.0.0.1");
        EXPECT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
        if (recorder.events.empty()) return 0;
        return static_cast<UA_UInt16>(std::stoi(recorder.events.back().params["listen-port"]));
    }

    uintptr_t connect(ConnectionRecorder& recorder, UA_UInt16 port, char const* host = "127.0.0.1") {
        Params params;
        params.port(port).text("address", host);
        EXPECT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
        return recorder.events.empty() ? 0 : recorder.events.front().id;
    }

    // Recorders live as long as the fixture: the stop in TearDown still reports to them.
    ConnectionRecorder& newRecorder() { return recorders.emplace_back(); }

    std::deque<ConnectionRecorder> recorders;
    typename Flavour::IoContext io;
    UA_EventLoop* loop = nullptr;
    UA_ConnectionManager* cm = nullptr;
};

TYPED_TEST_SUITE_P(AsioTcpManagerTest);

TYPED_TEST_P(AsioTcpManagerTest, RefusesBadOpenParameters) {
    auto& recorder = this->newRecorder();
    Params valid;
    valid.port(4840).text("address", "127.0.0.1");
    EXPECT_EQ(this->open(valid, recorder), UA_STATUSCODE_BADINVALIDARGUMENT);  // not started
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);

    Params noPort, wrongType, emptyAddress, addressArray, noAddress;
    noPort.text("address", "127.0.0.1");
    UA_Int32 number = 5;
    wrongType.port(0).flag("listen").scalar("address", &number, UA_TYPES_INT32);
    emptyAddress.port(4840).text("address", "");
    addressArray.port(4840).texts("address", {"127.0.0.1"});
    noAddress.port(4840);
    for (Params const* params : {&noPort, &wrongType, &emptyAddress, &addressArray, &noAddress})
        EXPECT_EQ(this->open(*params, recorder), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(this->cm->openConnection(this->cm, nullptr, &recorder, nullptr, ConnectionRecorder::callback),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(this->cm->openConnection(this->cm, valid.get(), &recorder, nullptr, nullptr),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_TRUE(recorder.events.empty());
}

TYPED_TEST_P(AsioTcpManagerTest, ListensOnEveryAddressAndReportsTheChosenPort) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    auto& recorder = this->newRecorder();
    Params params;
    params.port(0).flag("listen").texts("address", {});  // an empty array means every address
    ASSERT_EQ(this->open(params, recorder), UA_STATUSCODE_GOOD);
    ASSERT_GE(recorder.events.size(), 1u);
    if (recorder.events.size() == 2) {  // IPv6 available
        EXPECT_EQ(recorder.events[0].params["listen-address"], "::");
        EXPECT_EQ(recorder.events[1].params["listen-address"], "0.0.0.0");
        EXPECT_EQ(recorder.events[1].id, recorder.events[0].id + 1);
    }
    for (auto const& event : recorder.events) {
        EXPECT_EQ(event.state, UA_CONNECTIONSTATE_ESTABLISHED);
        EXPECT_NE(event.params.at("listen-port"), "0");
    }

    auto& validated = this->newRecorder();
    Params validate;
    validate.port(freePort()).flag("listen").flag("validate").text("address", "127.0.0.1");
    EXPECT_EQ(this->open(validate, validated), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(validated.events.empty());
    Params unresolvable;
    unresolvable.port(0).flag("listen").texts("address", {"no-such-host.invalid"});
    EXPECT_EQ(this->open(unresolvable, validated), UA_STATUSCODE_BADINTERNALERROR);
    Params mixed;
    mixed.port(0).flag("listen").texts("address", {"no-such-host.invalid", "127.0.0.1"});
    EXPECT_EQ(this->open(mixed, validated), UA_STATUSCODE_GOOD);
    ASSERT_EQ(validated.events.size(), 1u);
    // Validation took no id: the next one follows the listeners directly.
    EXPECT_EQ(validated.events[0].id, recorder.events.back().id + 1);
    EXPECT_EQ(validated.events[0].params["listen-address"], "127.0.0.1");
}

TYPED_TEST_P(AsioTcpManagerTest, ExchangesBytesInOrderAndClosesBothEnds) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    auto& server = this->newRecorder();
    auto& client = this->newRecorder();
    uintptr_t accepted = 0;
    server.action = [&](UA_ConnectionManager*, uintptr_t id, UA_ConnectionState state) {
        if (state == UA_CONNECTIONSTATE_ESTABLISHED && server.events.back().params.count("remote-address"))
            accepted = id;
    };
    UA_UInt16 const port = this->listen(server);
    uintptr_t const outgoing = this->connect(client, port);
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].state, UA_CONNECTIONSTATE_OPENING);
    ASSERT_TRUE(runUntil(this->io, [&] { return accepted != 0 && client.count(UA_CONNECTIONSTATE_ESTABLISHED) == 1; }));
    EXPECT_EQ(server.events.back().params["remote-address"], "127.0.0.1");

    std::string expected;
    for (int i = 0; i < 20; ++i) {
        std::string chunk(1000 + i, static_cast<char>('a' + i));
        expected += chunk;
        ASSERT_EQ(sendText(this->cm, outgoing, chunk), UA_STATUSCODE_GOOD);
    }
    ASSERT_TRUE(runUntil(this->io, [&] { return server.received(accepted).size() == expected.size(); }));
    EXPECT_EQ(server.received(accepted), expected);

    // A send after the close has begun used to answer Good and drop the bytes.
    EXPECT_EQ(this->cm->closeConnection(this->cm, outgoing), UA_STATUSCODE_GOOD);
    EXPECT_EQ(this->cm->closeConnection(this->cm, outgoing), UA_STATUSCODE_GOOD);
    EXPECT_EQ(sendText(this->cm, outgoing, "late"), UA_STATUSCODE_BADCONNECTIONCLOSED);
    EXPECT_EQ(client.count(UA_CONNECTIONSTATE_CLOSING), 0u);  // never inside closeConnection
    ASSERT_TRUE(runUntil(this->io, [&] {
        return client.count(UA_CONNECTIONSTATE_CLOSING) == 1 && server.count(UA_CONNECTIONSTATE_CLOSING, accepted) == 1;
    }));
    runFor(this->io, 20);
    EXPECT_EQ(client.count(UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(this->cm->closeConnection(this->cm, outgoing), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(sendText(this->cm, outgoing, "gone"), UA_STATUSCODE_BADNOTFOUND);
    UA_ByteString* none = nullptr;
    EXPECT_EQ(this->cm->sendWithConnection(this->cm, accepted, nullptr, none), UA_STATUSCODE_BADNOTFOUND);
}

TYPED_TEST_P(AsioTcpManagerTest, ConnectionsOutliveTheirClosedListener) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    auto& server = this->newRecorder();
    auto& client = this->newRecorder();
    UA_UInt16 const port = this->listen(server);
    uintptr_t const listener = server.events.at(0).id;
    uintptr_t const outgoing = this->connect(client, port);
    ASSERT_TRUE(runUntil(this->io, [&] { return server.events.size() == 2 && client.events.size() == 2; }));
    uintptr_t const accepted = server.events[1].id;
    ASSERT_EQ(this->cm->closeConnection(this->cm, listener), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(this->io, [&] { return server.count(UA_CONNECTIONSTATE_CLOSING, listener) == 1; }));
    ASSERT_EQ(sendText(this->cm, outgoing, "still here"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(this->io, [&] { return server.received(accepted) == "still here"; }));
}

TYPED_TEST_P(AsioTcpManagerTest, FailedConnectsEndWithClosingOnly) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    for (char const* host : {"127.0.0.1", "localhost"}) {  // a literal, and a name looked up on the side
        SCOPED_TRACE(host);
        auto& refused = this->newRecorder();
        this->connect(refused, freePort(), host);
        ASSERT_TRUE(runUntil(this->io, [&] { return refused.count(UA_CONNECTIONSTATE_CLOSING) == 1; }));
        EXPECT_EQ(refused.count(UA_CONNECTIONSTATE_ESTABLISHED), 0u);
        EXPECT_EQ(refused.events.front().state, UA_CONNECTIONSTATE_OPENING);
    }
    auto& unresolvable = this->newRecorder();
    this->connect(unresolvable, 4840, "no-such-host.invalid");
    ASSERT_TRUE(runUntil(this->io, [&] { return unresolvable.count(UA_CONNECTIONSTATE_CLOSING) == 1; }));
    EXPECT_EQ(unresolvable.count(UA_CONNECTIONSTATE_ESTABLISHED), 0u);

    auto& closedEarly = this->newRecorder();
    closedEarly.action = [&](UA_ConnectionManager* cm, uintptr_t id, UA_ConnectionState state) {
        if (state == UA_CONNECTIONSTATE_OPENING) cm->closeConnection(cm, id);
    };
    auto& server = this->newRecorder();
    this->connect(closedEarly, this->listen(server));
    ASSERT_TRUE(runUntil(this->io, [&] { return closedEarly.count(UA_CONNECTIONSTATE_CLOSING) == 1; }));
    runFor(this->io, 30);
    EXPECT_EQ(closedEarly.count(UA_CONNECTIONSTATE_ESTABLISHED), 0u);
    EXPECT_EQ(server.events.size(), 1u);  // nothing was accepted
}

TYPED_TEST_P(AsioTcpManagerTest, StopClosesEverythingBeforeTheLoopStops) {
    auto& recorder = this->newRecorder();
    this->loop->lock(this->loop);
    UA_EventSource& source = this->cm->eventSource;
    source.stop(&source);  // nothing open: stopped at once (also from stopped)
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPED);
    this->loop->unlock(this->loop);
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    this->connect(recorder, this->listen(recorder));
    ASSERT_TRUE(runUntil(this->io, [&] { return recorder.events.size() == 4; }));  // listener, opening, 2 x established
    EXPECT_EQ(source.free(&source), UA_STATUSCODE_BADINTERNALERROR);
    this->loop->stop(this->loop);
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPING);
    EXPECT_EQ(source.free(&source), UA_STATUSCODE_BADINTERNALERROR);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(recorder.count(UA_CONNECTIONSTATE_CLOSING), 3u);
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPED);
}

// An accept error other than the passing ones (here: no file descriptor left) used to close
// the listener for good. It now waits and accepts again once descriptors are back.
TYPED_TEST_P(AsioTcpManagerTest, ListenerSurvivesRunningOutOfFileDescriptors) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    auto& server = this->newRecorder();
    UA_UInt16 const port = this->listen(server);
    uintptr_t const listener = server.events.at(0).id;

    // A peer that connects while this process cannot open one more descriptor: the kernel
    // completes the handshake, the accept fails with "too many open files".
    // One pass through the reactor first: the sanitizers check a type the first time it is
    // used and need a descriptor of their own to do so.
    runFor(this->io, 10);
    int const peer = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    int const lowestFree = ::open("/dev/null", O_RDONLY);  // the next descriptor the process would get
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit const tight{static_cast<rlim_t>(lowestFree), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int const connected = ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
    runFor(this->io, 150);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    EXPECT_EQ(server.count(UA_CONNECTIONSTATE_CLOSING, listener), 0u);

    ASSERT_TRUE(runUntil(this->io, [&] { return server.events.size() >= 2; }));
    EXPECT_EQ(server.events[1].state, UA_CONNECTIONSTATE_ESTABLISHED);
    EXPECT_EQ(server.events[1].params["remote-address"], "127.0.0.1");
    ::send(peer, "hi", 2, 0);
    uintptr_t const accepted = server.events[1].id;
    EXPECT_TRUE(runUntil(this->io, [&] { return server.received(accepted) == "hi"; }));
    close(peer);
    EXPECT_TRUE(runUntil(this->io, [&] { return server.count(UA_CONNECTIONSTATE_CLOSING, accepted) == 1; }));
}

// A plain loopback socket peer that reads only when told to: its small receive buffer lets the
// manager's sends back up into its own queue.
class SlowPeer {
public:
    SlowPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int const small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // inherited by the accepted socket
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    SlowPeer(SlowPeer const&) = delete;
    SlowPeer& operator=(SlowPeer const&) = delete;
    ~SlowPeer() {
        if (fd_ >= 0) close(fd_);
        close(listener_);
    }
    UA_UInt16 port() const { return port_; }
    bool accept() {
        fd_ = ::accept(listener_, nullptr, nullptr);
        return fd_ >= 0;
    }
    // Whatever has arrived, without waiting.
    void readAvailable() {
        char chunk[65536];
        for (;;) {
            ssize_t const n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) return;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Ends the connection with a reset instead of an orderly close.
    void reset() {
        linger const abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
    }
    std::string received;

private:
    int listener_ = -1;
    int fd_ = -1;
    UA_UInt16 port_ = 0;
};

// Chunk `i` of a byte stream whose every position is checkable: a chunk cut, lost, doubled or
// reordered shows in the comparison.
std::string patternChunk(int i, std::size_t size) {
    std::string chunk(size, '\0');
    for (std::size_t j = 0; j < size; ++j) chunk[j] = static_cast<char>((i * 131 + j * 7 + j / 251) & 0xff);
    return chunk;
}

TYPED_TEST_P(AsioTcpManagerTest, LargeSendsToAPeerThatDoesNotReadArriveCompleteAndInOrder) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    SlowPeer peer;
    auto& client = this->newRecorder();
    uintptr_t const outgoing = this->connect(client, peer.port());
    ASSERT_TRUE(runUntil(this->io, [&] { return client.count(UA_CONNECTIONSTATE_ESTABLISHED) == 1; }));
    ASSERT_TRUE(peer.accept());

    // Far more than the socket buffers hold while the peer does not read: most of it queues.
    std::string expected;
    int chunk = 0;
    auto sendChunks = [&](int count, std::size_t size) {
        for (int i = 0; i < count; ++i, ++chunk) {
            std::string const bytes = patternChunk(chunk, size + static_cast<std::size_t>(chunk));
            expected += bytes;
            ASSERT_EQ(sendText(this->cm, outgoing, bytes), UA_STATUSCODE_GOOD);
        }
    };
    sendChunks(48, 96 * 1024);
    runFor(this->io, 20);
    // Small sends made while the queue is full must go behind it, not straight to the socket.
    peer.readAvailable();
    sendChunks(200, 100);
    sendChunks(8, 200 * 1024);
    ASSERT_LT(peer.received.size(), expected.size());

    ASSERT_TRUE(runUntil(
        this->io,
        [&] {
            peer.readAvailable();
            return peer.received.size() >= expected.size();
        },
        20000));
    ASSERT_EQ(peer.received.size(), expected.size());
    EXPECT_TRUE(peer.received == expected);
    EXPECT_EQ(client.count(UA_CONNECTIONSTATE_CLOSING), 0u);
}

TYPED_TEST_P(AsioTcpManagerTest, PeerResetEndsTheConnectionOnceQueuedOrNot) {
    ASSERT_EQ(this->loop->start(this->loop), UA_STATUSCODE_GOOD);
    for (bool const queued : {true, false}) {
        SCOPED_TRACE(queued ? "with bytes queued" : "with nothing queued");
        SlowPeer peer;
        auto& client = this->newRecorder();
        uintptr_t const outgoing = this->connect(client, peer.port());
        ASSERT_TRUE(runUntil(this->io, [&] { return client.count(UA_CONNECTIONSTATE_ESTABLISHED) == 1; }));
        ASSERT_TRUE(peer.accept());
        if (queued) {
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(sendText(this->cm, outgoing, patternChunk(i, 64 * 1024)), UA_STATUSCODE_GOOD);
        }
        peer.reset();
        if (queued) {
            // The manager finds out on its own; the queued buffers go with the connection (the
            // sanitizer build reports them if they leak).
            ASSERT_TRUE(runUntil(this->io, [&] { return client.count(UA_CONNECTIONSTATE_CLOSING) == 1; }));
        } else {
            // The socket refuses the send at once: the caller hears so, and the connection ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(sendText(this->cm, outgoing, "after the reset"), UA_STATUSCODE_BADCONNECTIONCLOSED);
            EXPECT_EQ(client.count(UA_CONNECTIONSTATE_CLOSING), 0u);  // never inside the send
            EXPECT_EQ(sendText(this->cm, outgoing, "and again"), UA_STATUSCODE_BADCONNECTIONCLOSED);
            ASSERT_TRUE(runUntil(this->io, [&] { return client.count(UA_CONNECTIONSTATE_CLOSING) == 1; }));
        }
        runFor(this->io, 30);
        EXPECT_EQ(client.count(UA_CONNECTIONSTATE_CLOSING), 1u);
        EXPECT_EQ(sendText(this->cm, outgoing, "gone"), UA_STATUSCODE_BADNOTFOUND);
    }
}

REGISTER_TYPED_TEST_SUITE_P(AsioTcpManagerTest, RefusesBadOpenParameters, ListensOnEveryAddressAndReportsTheChosenPort,
                            ExchangesBytesInOrderAndClosesBothEnds, ConnectionsOutliveTheirClosedListener,
                            FailedConnectsEndWithClosingOnly, StopClosesEverythingBeforeTheLoopStops,
                            ListenerSurvivesRunningOutOfFileDescriptors,
                            LargeSendsToAPeerThatDoesNotReadArriveCompleteAndInOrder,
                            PeerResetEndsTheConnectionOnceQueuedOrNot);

}  // namespace
}  // namespace xq::test
