// The GLib loop's UDP connection manager: datagrams on loopback, name resolution, multicast.

#include "loop_test_support.hpp"

#include <gio/gio.h>

#include <string>

namespace xq::test {
namespace {

// Gives each test a started loop with a UDP manager. Listeners, and senders to a literal address,
// are reported inside openConnection, so many checks here need no iteration; arriving datagrams
// and name resolution do.
class GtkUdpManagerTest : public GtkLoopTest {
protected:
    void SetUp() override {
        GtkLoopTest::SetUp();
        createLoop({false, true, false, 0, 2048});
        startLoop();
        udp = manager("udp");
        ASSERT_NE(udp, nullptr);
    }

    UA_StatusCode open(Params const& params, ConnectionRecorder& r) {
        return udp->openConnection(udp, params.get(), &r, nullptr, ConnectionRecorder::callback);
    }

    // A port free for UDP right now, on loopback.
    static UA_UInt16 freeUdpPort() {
        GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        // Port 0 lets the system choose. The port is read back from the bound socket, and the
        // socket is released at the end so that the test can bind the port itself.
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        g_socket_bind(socket, address, FALSE, nullptr);
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        UA_UInt16 const port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        // The address returned for the bound socket is a new reference, so it is released here
        // like the objects created above.
        g_object_unref(bound);
        g_object_unref(address);
        g_object_unref(loopback);
        g_object_unref(socket);
        return port;
    }

    uintptr_t listen(UA_UInt16 port, char const* address = "127.0.0.1") {
        Params params;
        params.port(port).flag("listen").text("address", address);
        EXPECT_EQ(open(params, listener), UA_STATUSCODE_GOOD);
        // The last event belongs to the open just made, which lets one recorder serve several
        // opens.
        return listener.events.empty() ? 0 : listener.events.back().id;
    }

    uintptr_t sender(UA_UInt16 port, char const* address = "127.0.0.1") {
        Params params;
        params.port(port).text("address", address);
        EXPECT_EQ(open(params, senders), UA_STATUSCODE_GOOD);
        // The last event is the established one for a literal address, and the opening one for a
        // host name that is still being resolved. Both carry the new id.
        return senders.events.empty() ? 0 : senders.events.back().id;
    }

    UA_StatusCode send(uintptr_t id, std::string const& text) {
        UA_ByteString buffer = sendBuffer(text);
        return udp->sendWithConnection(udp, id, &UA_KEYVALUEMAP_NULL, &buffer);
    }

    UA_ConnectionManager* udp = nullptr;
    // Members for the same reason as in the TCP tests: TearDown stops the loop, and the closings
    // are reported to them after the test body has ended.
    ConnectionRecorder listener, senders, other;
};

TEST_F(GtkUdpManagerTest, DatagramRoundTripOnLoopback) {
    UA_UInt16 const port = freeUdpPort();
    uintptr_t const listenId = listen(port);
    EXPECT_EQ(listener.statesOf(listenId), (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_ESTABLISHED}));
    uintptr_t const sendId = sender(port);
    // Both states are there without iterating: a literal address needs no lookup, so the socket is
    // ready when openConnection returns.
    EXPECT_EQ(senders.statesOf(sendId),
              (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING, UA_CONNECTIONSTATE_ESTABLISHED}));
    ASSERT_EQ(send(sendId, "ping"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(send(sendId, ""), UA_STATUSCODE_GOOD);  // an empty datagram is a message too
    // Three events: the listener's own, "ping" and the empty datagram. The listener's event also
    // has an empty message, so counting is what shows that the empty datagram arrived.
    ASSERT_TRUE(iterateUntil(context, [&] { return listener.of(listenId).size() == 3; }));
    auto const events = listener.of(listenId);
    EXPECT_EQ(events[1].message, "ping");
    EXPECT_EQ(events[1].params.at("remote-address"), "127.0.0.1");
    EXPECT_NE(events[1].params.at("remote-port"), "0");
    EXPECT_EQ(events[2].message, "");
    // Both datagrams left through the same sending socket, so they show the same remote port.
    EXPECT_EQ(events[2].params.at("remote-port"), events[1].params.at("remote-port"));

    // Listening sockets do not send; their buffer is still released.
    EXPECT_EQ(send(listenId, "x"), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(send(999, "x"), UA_STATUSCODE_BADNOTFOUND);
    // The id is valid here, so the refusal comes from the missing buffer; it has the same status
    // as an unknown id.
    EXPECT_EQ(udp->sendWithConnection(udp, sendId, &UA_KEYVALUEMAP_NULL, nullptr), UA_STATUSCODE_BADNOTFOUND);

    // Closing completes at once, with one closing callback.
    ASSERT_EQ(udp->closeConnection(udp, sendId), UA_STATUSCODE_GOOD);
    EXPECT_EQ(senders.statesOf(sendId).back(), UA_CONNECTIONSTATE_CLOSING);
    EXPECT_EQ(udp->closeConnection(udp, sendId), UA_STATUSCODE_BADNOTFOUND);
}

TEST_F(GtkUdpManagerTest, ClosingInsideTheDatagramCallbackStopsDelivery) {
    UA_UInt16 const port = freeUdpPort();
    uintptr_t const listenId = listen(port);
    listener.hook = [](UA_ConnectionManager* cm, ConnectionEvent const& event) {
        // The listener's own event is established too, but with an empty message. Comparing the
        // text keeps the hook from closing the listener while it is still being opened.
        if (event.state == UA_CONNECTIONSTATE_ESTABLISHED && event.message == "first")
            cm->closeConnection(cm, event.id);
    };
    uintptr_t const sendId = sender(port);
    // Both are sent before the context is iterated, so the second can already be waiting in the
    // socket when the hook closes it.
    send(sendId, "first");
    send(sendId, "second");
    ASSERT_TRUE(iterateUntil(context, [&] { return listener.closed(listenId); }));
    // Time for "second" to turn up if delivery went on after the close.
    iterateFor(context, 30);
    EXPECT_EQ(listener.received(listenId), "first");
    EXPECT_EQ(listener.of(listenId).size(), 3u);  // established, "first", closing
}

TEST_F(GtkUdpManagerTest, SendingToAHostNameResolvesFirst) {
    UA_UInt16 const port = freeUdpPort();
    uintptr_t const listenId = listen(port);
    uintptr_t const sendId = sender(port, "localhost");
    // Unlike a literal address, a host name leaves the open at opening until the lookup has
    // finished in a later iteration.
    EXPECT_EQ(senders.statesOf(sendId), (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING}));
    // A TCP connection keeps what is sent during opening; a UDP sender refuses it.
    EXPECT_EQ(send(sendId, "early"), UA_STATUSCODE_BADNOTFOUND);  // still resolving
    ASSERT_TRUE(iterateUntil(context, [&] { return senders.of(sendId).size() >= 2; }));
    // The lookup may also end in closing, depending on the machine, so the send is tried just in
    // the established case.
    if (senders.statesOf(sendId)[1] == UA_CONNECTIONSTATE_ESTABLISHED) {
        ASSERT_EQ(send(sendId, "resolved"), UA_STATUSCODE_GOOD);
        // "localhost" may resolve to ::1 first, which the IPv4 listener does not hear.
        iterateUntil(
            context, [&] { return listener.received(listenId) == "resolved"; }, 500);
    }

    // The top-level domain "invalid" is reserved and does not resolve. The long timeout below
    // leaves room for a slow resolver.
    uintptr_t const unresolved = sender(port, "no-such-host.invalid");
    ASSERT_TRUE(iterateUntil(
        context, [&] { return senders.closed(unresolved); }, 20000));
    EXPECT_EQ(senders.statesOf(unresolved),
              (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING, UA_CONNECTIONSTATE_CLOSING}));
}

TEST_F(GtkUdpManagerTest, RefusedOpensTable) {
    struct Case {
        char const* name;
        std::function<void(Params&)> fill;
        UA_StatusCode expected;
    };
    // An address is required for sending but not for listening: the last case has none and still
    // passes. A literal address is needed to listen, while a sender may give a host name.
    Case const cases[] = {
        {"no port", [](Params& p) { p.text("address", "127.0.0.1"); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"sending without address", [](Params& p) { p.port(4840); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"sending to an empty address", [](Params& p) { p.port(4840).text("address", ""); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"sending, validate only", [](Params& p) { p.port(4840).text("address", "127.0.0.1").flag("validate"); },
         UA_STATUSCODE_GOOD},
        {"listening on a host name", [](Params& p) { p.port(0).flag("listen").text("address", "localhost"); },
         UA_STATUSCODE_BADCONNECTIONREJECTED},
        {"listening address of another type",
         [](Params& p) {
             // A number where a string is expected is refused as an invalid argument, not as a
             // rejected connection.
             UA_Int32 v = 1;
             p.port(0).flag("listen").scalar("address", &v, UA_TYPES_INT32);
         },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listening, validate only", [](Params& p) { p.port(0).flag("listen").flag("validate"); }, UA_STATUSCODE_GOOD},
    };
    for (auto const& c : cases) {
        other.events.clear();
        Params params;
        c.fill(params);
        EXPECT_EQ(open(params, other), c.expected) << c.name;
        // Applies to the successful cases too: validating reports no connection.
        EXPECT_TRUE(other.events.empty()) << c.name;
    }
}

TEST_F(GtkUdpManagerTest, APortIsSharedOnlyWhenReuseIsAsked) {
    UA_UInt16 const port = freeUdpPort();
    listen(port);
    Params again;
    again.port(port).flag("listen").text("address", "127.0.0.1");
    // The first listener is still open, so the port is taken, and this request does not ask to
    // share it.
    EXPECT_EQ(open(again, other), UA_STATUSCODE_BADCONNECTIONREJECTED);

    UA_UInt16 const shared = freeUdpPort();
    Params reuse;
    // Both opens below use these parameters, so both sockets ask for reuse before they bind.
    reuse.port(shared).flag("listen").flag("reuse").text("address", "127.0.0.1");
    EXPECT_EQ(open(reuse, other), UA_STATUSCODE_GOOD);
    EXPECT_EQ(open(reuse, other), UA_STATUSCODE_GOOD);
}

TEST_F(GtkUdpManagerTest, SendingToAGroupOnAMissingInterfaceCloses) {
    uintptr_t const id = [&] {
        Params params;
        params.port(4840).text("address", "239.255.0.1").text("interface", "no-such-interface0");
        // The open succeeds although the interface does not exist; the failure is reported through
        // the closing callback, which has already been made when openConnection returns.
        EXPECT_EQ(open(params, senders), UA_STATUSCODE_GOOD);
        return senders.events.front().id;
    }();
    EXPECT_EQ(senders.statesOf(id),
              (std::vector<UA_ConnectionState>{UA_CONNECTIONSTATE_OPENING, UA_CONNECTIONSTATE_CLOSING}));
}

TEST_F(GtkUdpManagerTest, MulticastRoundTripWhereTheMachineHasARoute) {
    UA_UInt16 const port = freeUdpPort();
    Params listenParams;
    listenParams.port(port).flag("listen").flag("reuse").text("address", "239.255.77.77");
    // Joining a group depends on the network setup, so a failure here skips the test instead of
    // failing it. The same goes for the send and the delivery below.
    if (open(listenParams, listener) != UA_STATUSCODE_GOOD) GTEST_SKIP() << "no multicast route on this machine";
    uintptr_t const listenId = listener.events.back().id;
    Params sendParams;
    // A TTL of 1 keeps the datagrams from being forwarded beyond the local network.
    UA_UInt32 ttl = 1;
    // The loopback flag matters because sender and listener are on the same machine: without it
    // the listener could miss the group's datagrams.
    sendParams.port(port).text("address", "239.255.77.77").flag("loopback").scalar("ttl", &ttl, UA_TYPES_UINT32);
    ASSERT_EQ(open(sendParams, senders), UA_STATUSCODE_GOOD);
    uintptr_t const sendId = senders.events.back().id;
    ASSERT_EQ(senders.statesOf(sendId).back(), UA_CONNECTIONSTATE_ESTABLISHED);
    UA_StatusCode const sent = send(sendId, "group");
    if (sent != UA_STATUSCODE_GOOD) GTEST_SKIP() << "multicast send refused here";
    if (!iterateUntil(
            context, [&] { return listener.received(listenId) == "group"; }, 1000))
        GTEST_SKIP() << "multicast not looped back on this machine";
}

TEST_F(GtkUdpManagerTest, StopClosesEverySocketBeforeReturning) {
    UA_UInt16 const port = freeUdpPort();
    uintptr_t const listenId = listen(port);
    uintptr_t const sendId = sender(port);
    // The context is not iterated between the stop and the checks, so the closing callbacks must
    // have been made inside loop->stop. TearDown then finds the loop stopped and does not stop it
    // again.
    loop->stop(loop);
    EXPECT_TRUE(listener.closed(listenId));
    EXPECT_TRUE(senders.closed(sendId));
    EXPECT_EQ(udp->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_STOPPED);
}

}  // namespace
}  // namespace xq::test
