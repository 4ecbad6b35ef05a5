// The GLib loop's TCP connection manager against real sockets on loopback.

#include "loop_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace xq::test {
namespace {

class GtkTcpManagerTest : public GtkLoopTest {
protected:
    // The manager is looked up after the loop has started, so the tests can open connections
    // straight away.
    void SetUp() override {
        GtkLoopTest::SetUp();
        createLoop({true, false, false, 4096, 0});
        startLoop();
        tcp = manager("tcp");
        ASSERT_NE(tcp, nullptr);
    }

    // The recorder is passed as the application pointer, which the callback casts back. It has to
    // outlive the connection, since closings are reported to it too.
    UA_StatusCode open(Params const& params, ConnectionRecorder& recorder) {
        return tcp->openConnection(tcp, params.get(), &recorder, nullptr, ConnectionRecorder::callback);
    }

    // Listens on 127.0.0.1 with a system-chosen port; returns the listener id and port.
    std::pair<uintptr_t, UA_UInt16> listen(ConnectionRecorder& recorder) {
        Params params;
        params.port(0).flag("listen").text("address", "127.0.0.1");
        // EXPECT instead of ASSERT, because ASSERT needs a function returning void. The check for
        // an empty recorder below then keeps back() from being called on an empty vector.
        EXPECT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
        EXPECT_FALSE(recorder.events.empty());
        if (recorder.events.empty()) return {0, 0};
        // The listener is reported from inside openConnection, so its event is there without
        // iterating the context. The recorder keeps the port as text, hence stoi.
        auto const& event = recorder.events.back();
        return {event.id, static_cast<UA_UInt16>(std::stoi(event.params.at("listen-port")))};
    }

    uintptr_t connect(ConnectionRecorder& recorder, UA_UInt16 port, char const* host = "127.0.0.1") {
        Params params;
        params.port(port).text("address", host);
        EXPECT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
        // Takes the id of the recorder's first event, so each outgoing connection needs a recorder
        // that has not been used yet. The first event stays the right one even if a hook has
        // already caused a closing event after it.
        return recorder.events.empty() ? 0 : recorder.events.front().id;
    }

    // Connects a plain socket of the test to `port` on 127.0.0.1: what ::connect returns.
    static int connectToLoopback(int fd, UA_UInt16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port comes in host byte order and is stored high byte first: 4840 is 0x12E8 and goes
        // out as 12 E8.
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    // The manager takes over the buffer, so the tests do not release it, whether the send succeeds
    // or is refused.
    UA_StatusCode send(uintptr_t id, std::string const& text) {
        UA_ByteString buffer = sendBuffer(text);
        return tcp->sendWithConnection(tcp, id, &UA_KEYVALUEMAP_NULL, &buffer);
    }

    // Points into the loop's list of event sources; the fixture does not free it separately.
    UA_ConnectionManager* tcp = nullptr;
    // Members, not locals: the loop is stopped in TearDown and reports the closings to them.
    ConnectionRecorder server, client, late, recorder;
};

TEST_F(GtkTcpManagerTest, ListenerAndOutgoingConnectionExchangeData) {
    auto [listenerId, port] = listen(server);
    ASSERT_NE(port, 0);  // the port the system chose, not the 0 asked for
    // A listener goes straight to established, without an opening event first.
    EXPECT_EQ(server.events[0].state, UA_CONNECTIONSTATE_ESTABLISHED);
    EXPECT_EQ(server.events[0].params.at("listen-address"), "127.0.0.1");

    uintptr_t const clientId = connect(client, port);
    // Only the opening event can be checked here: the context has not been iterated since the
    // open, so the connect has not completed yet.
    EXPECT_EQ(client.statesOf(clientId), (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING}));
    // Sent before the connect completes: written after the established callback.
    ASSERT_EQ(send(clientId, "hello"), UA_STATUSCODE_GOOD);
    // Three events on the server's recorder: the listener, the accepted connection and its first
    // data. Accepted connections report to the recorder of their listener, under an id of their
    // own.
    ASSERT_TRUE(iterateUntil(context, [&] { return server.events.size() >= 3; }));
    uintptr_t const acceptedId = server.events[1].id;
    EXPECT_NE(acceptedId, listenerId);
    EXPECT_EQ(server.events[1].params.at("remote-address"), "127.0.0.1");
    // The third event may carry just part of the text, since TCP keeps no message boundaries, so
    // this waits for the joined data.
    ASSERT_TRUE(iterateUntil(context, [&] { return server.received(acceptedId) == "hello"; }));

    ASSERT_EQ(send(acceptedId, "world"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(iterateUntil(context, [&] { return client.received(clientId) == "world"; }));
    EXPECT_EQ(client.statesOf(clientId)[1], UA_CONNECTIONSTATE_ESTABLISHED);

    // Closing one end closes the other; exactly one closing callback each, then the ids are gone.
    ASSERT_EQ(tcp->closeConnection(tcp, clientId), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(iterateUntil(context, [&] { return client.closed(clientId) && server.closed(acceptedId); }));
    // Gives a second closing callback time to show up; it would raise the count of four checked
    // below.
    iterateFor(context, 20);
    EXPECT_EQ(client.statesOf(clientId).back(), UA_CONNECTIONSTATE_CLOSING);
    EXPECT_EQ(client.of(clientId).size(), 4u);  // opening, established, data, closing
    EXPECT_EQ(tcp->closeConnection(tcp, clientId), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(send(clientId, "late"), UA_STATUSCODE_BADNOTFOUND);  // buffer still released (ASan)
}

// Each case fills in one set of parameters and gives the status expected from openConnection. The
// cases with the validate flag succeed, but like the refused ones they must not report anything.
TEST_F(GtkTcpManagerTest, RefusedOpensTable) {
    struct Case {
        char const* name;
        std::function<void(Params&)> fill;
        UA_StatusCode expected;
    };
    Case const cases[] = {
        {"no port", [](Params& p) { p.text("address", "127.0.0.1"); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"port of another type",
         [](Params& p) {
             // The value 1 is within the range of a port, so the refusal checked here is about the
             // type.
             UA_UInt32 v = 1;
             p.scalar("port", &v, UA_TYPES_UINT32).text("address", "x");
         },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no address", [](Params& p) { p.port(4840); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"empty address", [](Params& p) { p.port(4840).text("address", ""); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"validate only", [](Params& p) { p.port(4840).text("address", "127.0.0.1").flag("validate"); },
         UA_STATUSCODE_GOOD},
        {"listen on a host name only", [](Params& p) { p.port(0).flag("listen").text("address", "localhost"); },
         UA_STATUSCODE_BADINTERNALERROR},
        {"listen address of another type",
         [](Params& p) {
             // Same idea for the address: a number in place of a string is an invalid argument,
             // while a host name that cannot be listened on gives an internal error.
             UA_Int32 v = 1;
             p.port(0).flag("listen").scalar("address", &v, UA_TYPES_INT32);
         },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listen validate", [](Params& p) { p.port(0).flag("listen").flag("validate").text("address", "127.0.0.1"); },
         UA_STATUSCODE_GOOD},
    };
    for (auto const& c : cases) {
        // The recorder is shared by the cases, so events left from one would fail the emptiness
        // check of the next.
        recorder.events.clear();
        Params params;
        c.fill(params);
        EXPECT_EQ(open(params, recorder), c.expected) << c.name;
        EXPECT_TRUE(recorder.events.empty()) << c.name;  // nothing is opened, nothing reported
    }
    Params params;
    // These parameters are complete, so the missing callback is the sole reason for the first
    // refusal below.
    params.port(4840).text("address", "127.0.0.1");
    EXPECT_EQ(tcp->openConnection(tcp, params.get(), &recorder, nullptr, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(tcp->openConnection(tcp, nullptr, &recorder, nullptr, ConnectionRecorder::callback),
              UA_STATUSCODE_BADINVALIDARGUMENT);
}

TEST_F(GtkTcpManagerTest, ListeningSkipsHostNamesAndValidationReleasesThePort) {
    Params params;
    params.port(0).flag("listen").texts("address", {"127.0.0.1", "localhost"});
    ASSERT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
    // One event for two addresses: the literal address got a listener and the host name was passed
    // over. In the table above, a host name on its own fails because no listener is left.
    ASSERT_EQ(recorder.events.size(), 1u);
    UA_UInt16 const port = static_cast<UA_UInt16>(std::stoi(recorder.events[0].params.at("listen-port")));
    // Validating on a taken port fails; on a free one it binds and releases.
    Params taken;
    // The same parameters are opened three times below; the result changes with the state of the
    // port, not with the request.
    taken.port(port).flag("listen").flag("validate").text("address", "127.0.0.1");
    EXPECT_EQ(open(taken, recorder), UA_STATUSCODE_BADINTERNALERROR);
    ASSERT_EQ(tcp->closeConnection(tcp, recorder.events[0].id), UA_STATUSCODE_GOOD);
    // Closing a listener reports at once, inside closeConnection, so no iteration is needed before
    // this check.
    EXPECT_EQ(recorder.events.back().state, UA_CONNECTIONSTATE_CLOSING);
    EXPECT_EQ(open(taken, recorder), UA_STATUSCODE_GOOD);
    EXPECT_EQ(open(taken, recorder), UA_STATUSCODE_GOOD);  // the first validation released it
}

TEST_F(GtkTcpManagerTest, ClosingInsideTheOpeningCallbackStartsNoConnect) {
    UA_UInt16 const port = listen(server).second;
    // The hook runs inside openConnection, before the helper has returned the id, so it uses the
    // id from the event.
    client.hook = [](UA_ConnectionManager* cm, ConnectionEvent const& event) {
        if (event.state == UA_CONNECTIONSTATE_OPENING) cm->closeConnection(cm, event.id);
    };
    uintptr_t const id = connect(client, port);
    // Long enough for a connect that was started after all to reach the listener and be seen as a
    // second server event.
    iterateFor(context, 50);
    EXPECT_EQ(client.statesOf(id),
              (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING, UA_CONNECTIONSTATE_CLOSING}));
    // The one event is the listener's own.
    EXPECT_EQ(server.events.size(), 1u);  // nothing was accepted
}

TEST_F(GtkTcpManagerTest, PeerClosingItsSendingSideClosesTheConnection) {
    UA_UInt16 const port = listen(server).second;
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    // A blocking connect on the test's thread does not hang although the loop is not being
    // iterated: the kernel completes the handshake for a listening socket before the application
    // accepts.
    ASSERT_EQ(connectToLoopback(fd, port), 0);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.events.size() >= 2; }));
    uintptr_t const accepted = server.events[1].id;
    ASSERT_EQ(::send(fd, "abc", 3, 0), 3);
    // Ends the sending direction only; the peer's socket could still receive. The manager treats
    // the end of the stream as the end of the connection.
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.closed(accepted); }));
    // The data sent before the end of the stream has to be delivered before the closing callback,
    // not dropped with it.
    EXPECT_EQ(server.received(accepted), "abc");
    close(fd);
}

TEST_F(GtkTcpManagerTest, ClosingAListenerKeepsAcceptedConnections) {
    auto [listenerId, port] = listen(server);
    uintptr_t const clientId = connect(client, port);
    // Waits for the accept before the listener is closed. A connection still waiting in the accept
    // queue would be lost together with the listening socket.
    ASSERT_TRUE(iterateUntil(context, [&] { return server.events.size() >= 2; }));
    uintptr_t const accepted = server.events[1].id;
    ASSERT_EQ(tcp->closeConnection(tcp, listenerId), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(server.closed(listenerId));
    // Works whether or not the client has already seen its established callback, since text sent
    // during the connect is held back until then.
    ASSERT_EQ(send(clientId, "still here"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.received(accepted) == "still here"; }));
    // No longer accepting.
    uintptr_t const lateId = connect(late, port);
    ASSERT_TRUE(iterateUntil(context, [&] { return late.closed(lateId); }));
}

TEST_F(GtkTcpManagerTest, StopCancelsAnOutstandingConnectAndStopsTheLoop) {
    // A loopback listener whose accept queue is full leaves further connects outstanding.
    int const listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    // The bind asked for port 0, so the port the kernel chose is read back. It is in network byte
    // order, ready for the fillers, and needs ntohs for the helper below.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so a filler that finds the queue full returns at once instead of holding
        // up the test.
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    uintptr_t const id = connect(client, ntohs(address.sin_port));
    iterateFor(context, 100);
    // Makes sure the connect really is outstanding. Had it completed or failed by now, the stop
    // below would not be cancelling anything.
    ASSERT_EQ(client.statesOf(id), (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING}));
    EXPECT_EQ(tcp->eventSource.free(&tcp->eventSource), UA_STATUSCODE_BADINTERNALERROR);  // still running
    loop->stop(loop);
    // With a connect to cancel, the stop may not be finished when loop->stop returns, so the loop
    // is run until it reports stopped.
    ASSERT_TRUE(iterateUntil(context, [&] {
        loop->run(loop, 0);
        return loop->state == UA_EVENTLOOPSTATE_STOPPED;
    }));
    EXPECT_EQ(client.statesOf(id),
              (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING, UA_CONNECTIONSTATE_CLOSING}));
    EXPECT_EQ(tcp->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
    // The fillers and the listener are plain sockets of the test, unknown to the loop, so it has
    // to close them itself.
    for (int fd : fillers) close(fd);
    close(listener);
}

// A peer that does not read fills the socket: what the socket does not take waits in the queue
// and goes out, complete and in order, once the peer reads again.
TEST_F(GtkTcpManagerTest, SendsBeyondWhatTheSocketTakesArriveCompleteAndInOrder) {
    UA_UInt16 const port = listen(server).second;
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    int const small = 4096;
    // Set before connecting, because the receive buffer influences the window offered when the
    // connection is set up.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(connectToLoopback(fd, port), 0);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.events.size() >= 2; }));
    uintptr_t const accepted = server.events[1].id;

    std::string expected;
    // 64 chunks of 64 KiB make 4 MiB. Neither the loop nor the peer runs in between, so the data
    // piles up well beyond what the socket takes.
    for (int chunk = 0; chunk < 64; ++chunk) {
        // The letters repeat after 26 chunks, so the chunk number is written over the start:
        // chunks 1 and 27 are both filled with 'b' but begin with "1" and "27". Swapped chunks are
        // then noticed, and the length stays 65536.
        std::string text(64 * 1024, static_cast<char>('a' + chunk % 26));
        text.replace(0, std::to_string(chunk).size(), std::to_string(chunk));
        expected += text;
        ASSERT_EQ(send(accepted, text), UA_STATUSCODE_GOOD) << chunk;
    }
    std::string received;
    std::vector<char> buffer(65536);
    ASSERT_TRUE(iterateUntil(
        context,
        [&] {
            // The peer reads inside the condition, between iterations. It must not block: the
            // queue is written by the loop on this same thread, so a waiting recv would keep the
            // data it waits for from being sent.
            ssize_t const n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) received.append(buffer.data(), static_cast<std::size_t>(n));
            return received.size() >= expected.size();
        },
        20000));
    // Compared through EXPECT_TRUE, so a mismatch does not print two strings of 4 MiB.
    EXPECT_TRUE(received == expected);
    close(fd);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.closed(accepted); }));
}

// A peer that resets the connection while data is queued: the queue is dropped (ASan checks the
// buffers are released), later sends are refused, and exactly one closing callback is made.
TEST_F(GtkTcpManagerTest, PeerResetWithQueuedDataClosesOnce) {
    UA_UInt16 const port = listen(server).second;
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    int const small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(connectToLoopback(fd, port), 0);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.events.size() >= 2; }));
    uintptr_t const accepted = server.events[1].id;
    // The peer reads nothing, so much of these 4 MiB is still queued when the reset comes.
    for (int chunk = 0; chunk < 64; ++chunk) ASSERT_EQ(send(accepted, std::string(64 * 1024, 'x')), UA_STATUSCODE_GOOD);
    // Lingering switched on with a time of 0 seconds makes close reset the connection instead of
    // ending it in the normal way.
    linger const reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    ASSERT_TRUE(iterateUntil(context, [&] { return server.closed(accepted); }));
    EXPECT_EQ(send(accepted, "late"), UA_STATUSCODE_BADNOTFOUND);
    // Leaves time for a second closing callback, which the count below would catch.
    iterateFor(context, 20);
    EXPECT_EQ(server.statesOf(accepted).back(), UA_CONNECTIONSTATE_CLOSING);
    auto const states = server.statesOf(accepted);
    EXPECT_EQ(std::count(states.begin(), states.end(), UA_CONNECTIONSTATE_CLOSING), 1);
}

TEST_F(GtkTcpManagerTest, ThrowingConnectionCallbackDoesNotEscape) {
    UA_UInt16 const port = listen(server).second;
    // Throws for events that carry data and lets the listener's and the accepted connection's
    // first events pass, so the connection is set up normally.
    server.hook = [](UA_ConnectionManager*, ConnectionEvent const& event) {
        if (!event.message.empty()) throw std::runtime_error("callback failure");
    };
    uintptr_t const id = connect(client, port);
    send(id, "one");
    // The third event is "one": the recorder stores an event before calling the hook, so it is
    // counted although the hook threw.
    ASSERT_TRUE(iterateUntil(context, [&] { return server.events.size() >= 3; }));
    send(id, "two");
    // The second text arriving on the same id shows that the exception did not end the connection.
    ASSERT_TRUE(iterateUntil(context, [&] { return server.received(server.events[1].id) == "onetwo"; }));
}

}  // namespace
}  // namespace xq::test
