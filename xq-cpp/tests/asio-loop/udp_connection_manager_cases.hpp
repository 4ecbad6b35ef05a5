/*
 * Checks the UDP connection manager of an asio event loop, for whichever flavour instantiates the
 * suite. The fixture starts a loop with that manager, and the tests open receiving and sending
 * sockets through it while recorders collect the callbacks. An open reports its socket before it
 * returns, so ids can be read at once. Datagrams and closes are reported only while the io context
 * is run, which is why a runUntil precedes the checks on them. Teardown has to stop the loop, run
 * it until it has stopped, and then free it.
 */
#pragma once
// The asio UDP connection manager, exercised directly with its own sending connections and
// plain sockets as peers.

#include "asio_loop_test_support.hpp"

namespace xq::test {
namespace {

// Members are destroyed in reverse order, so the recorders are still there when io goes and drops
// whatever handlers it holds.
template <class Flavour>
class AsioUdpManagerTest : public ::testing::Test {
protected:
    // Small on purpose, so the size limit is easy to hit: 64 bytes still arrive, 65 are dropped.
    static constexpr std::uint64_t kReceiveBuffer = 64;

    // The loop is started here, so the tests can open connections straight away; a failed ASSERT
    // keeps the test body from running.
    void SetUp() override {
        loop = Flavour::create(io, AsioEventLoopOptions{false, true, false, 0, kReceiveBuffer});
        ASSERT_NE(loop, nullptr);
        // The cast relies on the SDK's layout: a UA_ConnectionManager begins with its
        // UA_EventSource.
        cm = reinterpret_cast<UA_ConnectionManager*>(findSource(loop, "asio udp connection manager"));
        ASSERT_NE(cm, nullptr);
        EXPECT_EQ(text(cm->protocol), "udp");
        ASSERT_EQ(loop->start(loop), UA_STATUSCODE_GOOD);
    }
    // Stop only begins the shutdown. Sockets still open are closed by handlers that need io to
    // run, and the loop is freed only after it reports STOPPED. This also runs after a test that
    // has already stopped the loop itself.
    void TearDown() override {
        loop->stop(loop);
        EXPECT_TRUE(runUntil(io, [&] { return loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
        EXPECT_EQ(loop->free(loop), UA_STATUSCODE_GOOD);
    }

    // The recorder travels as the application pointer, and the connection context starts out null.
    UA_StatusCode open(Params const& params, ConnectionRecorder& recorder) {
        return cm->openConnection(cm, params.get(), &recorder, nullptr, ConnectionRecorder::callback);
    }

    // A receiving socket on 127.0.0.1:port; its id.
    uintptr_t listen(ConnectionRecorder& recorder, UA_UInt16 port) {
        Params params;
        params.port(port).flag("listen").text("address", "127.0.0.1");
        EXPECT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
        // The newest event belongs to this open, even on a recorder shared with other sockets; 0
        // means nothing was reported.
        return recorder.events.empty() ? 0 : recorder.events.back().id;
    }

    // Without the "listen" flag the port is the destination, and the socket can only be used for
    // sending.
    uintptr_t sender(ConnectionRecorder& recorder, UA_UInt16 port) {
        Params params;
        params.port(port).text("address", "127.0.0.1");
        EXPECT_EQ(open(params, recorder), UA_STATUSCODE_GOOD);
        return recorder.events.empty() ? 0 : recorder.events.back().id;
    }

    // Sends one datagram from a plain socket.
    static void sendRaw(UA_UInt16 port, std::string const& bytes) {
        // A plain socket can send what the tests need, including a zero-length datagram, which is
        // valid in UDP. It is not bound, so the system picks its source port.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(fd);
    }

    // A deque does not move its elements when it grows at the end, so earlier references, and the
    // recorder pointers held by open connections, stay valid.
    ConnectionRecorder& newRecorder() { return recorders.emplace_back(); }

    std::deque<ConnectionRecorder> recorders;  // outlive the stop in TearDown
    typename Flavour::IoContext io;
    UA_EventLoop* loop = nullptr;
    UA_ConnectionManager* cm = nullptr;
};

TYPED_TEST_SUITE_P(AsioUdpManagerTest);

// Each case fills fresh parameters and names the exact status. Bad parameters, a missing interface
// among them, give BADINVALIDARGUMENT; a host that cannot be resolved gives BADCONNECTIONREJECTED.
TYPED_TEST_P(AsioUdpManagerTest, RefusesBadOpens) {
    auto& recorder = this->newRecorder();
    UA_UInt32 widePort = 4840;
    UA_Int32 number = 1;
    struct Case {
        char const* what;
        std::function<void(Params&)> fill;
        UA_StatusCode expected;
    };
    std::vector<Case> const cases = {
        {"port of the wrong type",
         [&](Params& p) { p.scalar("port", &widePort, UA_TYPES_UINT32).text("address", "127.0.0.1"); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"sending without address", [](Params& p) { p.port(4840); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"sending to an address array", [](Params& p) { p.port(4840).texts("address", {"127.0.0.1"}); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"sending to an Int32", [&](Params& p) { p.port(4840).scalar("address", &number, UA_TYPES_INT32); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listening on an Int32",
         [&](Params& p) { p.port(0).flag("listen").scalar("address", &number, UA_TYPES_INT32); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"unresolvable host", [](Params& p) { p.port(4840).text("address", "no-such-host.invalid"); },
         UA_STATUSCODE_BADCONNECTIONREJECTED},
        {"multicast on a missing interface",
         [](Params& p) { p.port(4840).text("address", "239.255.1.2").text("interface", "nosuch0"); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"IPv6 multicast on a missing interface",
         [](Params& p) { p.port(4840).text("address", "ff02::1").text("interface", "nosuch0"); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"hop limit above 255",
         [](Params& p) {
             // An IP hop limit is one byte wide, so 256 is the first value that does not fit; cut
             // to a byte it would become 0.
             UA_UInt32 ttl = 256;
             p.port(4840).text("address", "239.255.1.2").scalar("ttl", &ttl, UA_TYPES_UINT32);
         },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"hop limit 255",
         [](Params& p) {
             UA_UInt32 ttl = 255;
             // The largest legal value. "validate" checks the parameters without opening a
             // connection, so this good case adds no event either.
             p.port(4840).text("address", "239.255.1.2").scalar("ttl", &ttl, UA_TYPES_UINT32).flag("validate");
         },
         UA_STATUSCODE_GOOD},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Params params;
        c.fill(params);
        EXPECT_EQ(this->open(params, recorder), c.expected);
    }
    // One check for the whole table: neither a refused open nor a validated one may call back.
    EXPECT_TRUE(recorder.events.empty());

    // These parameters are acceptable on a running loop, so the refusal below can only come from
    // the stopped state.
    this->loop->stop(this->loop);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
    Params valid;
    valid.port(4840).text("address", "127.0.0.1");
    EXPECT_EQ(this->open(valid, recorder), UA_STATUSCODE_BADINVALIDARGUMENT);  // not started
}

// Follows a sending connection through its whole life: open, closing, and gone, each with its own
// answer to a send.
TYPED_TEST_P(AsioUdpManagerTest, DatagramsTravelInOrderAndClosingIsReportedOnce) {
    auto& receiver = this->newRecorder();
    auto& sending = this->newRecorder();
    UA_UInt16 const port = freePort(SOCK_DGRAM);
    uintptr_t const listening = this->listen(receiver, port);
    uintptr_t const out = this->sender(sending, port);
    ASSERT_NE(listening, 0u);
    // Ids are handed out one after another, so the sender opened second gets the next one.
    ASSERT_EQ(out, listening + 1);
    EXPECT_EQ(sendText(this->cm, listening, "x"), UA_STATUSCODE_BADNOTFOUND);  // receiving only
    for (char const* datagram : {"one", "two", "three"})
        ASSERT_EQ(sendText(this->cm, out, datagram), UA_STATUSCODE_GOOD);
    // The received messages are compared joined together, so a lost, doubled or reordered datagram
    // shows.
    ASSERT_TRUE(runUntil(this->io, [&] { return receiver.received(listening) == "onetwothree"; }));
    ConnectionEvent const& last = receiver.events.back();
    EXPECT_EQ(last.params.at("remote-address"), "127.0.0.1");
    EXPECT_NE(last.params.at("remote-port"), "0");

    // A send after the close has begun used to answer Good and drop the datagram.
    EXPECT_EQ(this->cm->closeConnection(this->cm, out), UA_STATUSCODE_GOOD);
    // Closing again while the close is pending is still Good; once CLOSING has been reported the
    // id is unknown and both calls give BADNOTFOUND.
    EXPECT_EQ(this->cm->closeConnection(this->cm, out), UA_STATUSCODE_GOOD);
    EXPECT_EQ(sendText(this->cm, out, "late"), UA_STATUSCODE_BADCONNECTIONCLOSED);
    ASSERT_TRUE(runUntil(this->io, [&] { return sending.count(UA_CONNECTIONSTATE_CLOSING) == 1; }));
    // Gives a second CLOSING report time to show up before the count is checked.
    runFor(this->io, 20);
    EXPECT_EQ(sending.count(UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(this->cm->closeConnection(this->cm, out), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(sendText(this->cm, out, "gone"), UA_STATUSCODE_BADNOTFOUND);
}

// An empty datagram used to close the receiving socket (any host could shut it), and one
// longer than the buffer reached the stack cut short as if it were complete.
TYPED_TEST_P(AsioUdpManagerTest, EmptyAndOversizedDatagramsAreDropped) {
    auto& receiver = this->newRecorder();
    UA_UInt16 const port = freePort(SOCK_DGRAM);
    uintptr_t const listening = this->listen(receiver, port);
    this->sendRaw(port, "");
    this->sendRaw(port, std::string(TestFixture::kReceiveBuffer + 1, 'x'));
    this->sendRaw(port, std::string(TestFixture::kReceiveBuffer, 'f'));  // exactly fits
    // Two events are expected: the opened socket and the one datagram that fits. That datagram is
    // sent last, so its arrival shows that the socket outlived the two before it.
    ASSERT_TRUE(runUntil(this->io, [&] { return receiver.events.size() >= 2; }));
    runFor(this->io, 20);
    ASSERT_EQ(receiver.events.size(), 2u);
    EXPECT_EQ(receiver.events[1].message, std::string(TestFixture::kReceiveBuffer, 'f'));
    EXPECT_EQ(receiver.count(UA_CONNECTIONSTATE_CLOSING, listening), 0u);
}

// With no address given, the manager listens on every address, which can take more than one
// socket.
TYPED_TEST_P(AsioUdpManagerTest, ListeningOnEveryAddressAndRefusedBinds) {
    auto& recorder = this->newRecorder();
    UA_UInt16 const port = freePort(SOCK_DGRAM);
    Params validate;
    validate.port(port).flag("listen").flag("validate");
    EXPECT_EQ(this->open(validate, recorder), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(recorder.events.empty());

    Params everywhere;
    everywhere.port(port).flag("listen");
    ASSERT_EQ(this->open(everywhere, recorder), UA_STATUSCODE_GOOD);
    ASSERT_GE(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].id, 1u);  // validation took no id
    // A second event means a second socket was opened, and its id follows the first.
    if (recorder.events.size() == 2) {
        EXPECT_EQ(recorder.events[1].id, 2u);
    }
    this->sendRaw(port, "hello");
    ASSERT_TRUE(runUntil(this->io, [&] { return recorder.events.size() >= 3; }));
    EXPECT_EQ(recorder.events.back().message, "hello");

    // A recorder of its own, so that an empty event list speaks for the refused open alone.
    auto& refused = this->newRecorder();
    Params taken;
    taken.port(port).flag("listen").text("address", "127.0.0.1");  // the port is bound, no reuse
    EXPECT_EQ(this->open(taken, refused), UA_STATUSCODE_BADCONNECTIONREJECTED);
    EXPECT_TRUE(refused.events.empty());
}

// Both sockets share one recorder, so a complete stop must leave exactly two CLOSING events in it.
TYPED_TEST_P(AsioUdpManagerTest, StopWaitsForEveryClose) {
    auto& recorder = this->newRecorder();
    UA_UInt16 const port = freePort(SOCK_DGRAM);
    this->listen(recorder, port);
    this->sender(recorder, port);
    UA_EventSource& source = this->cm->eventSource;
    // The source refuses to be freed while it runs, and again below while it is stopping.
    EXPECT_EQ(source.free(&source), UA_STATUSCODE_BADINTERNALERROR);
    this->loop->stop(this->loop);
    // The closes complete only when io runs, so right after stop the source is still STOPPING.
    EXPECT_EQ(source.state, UA_EVENTSOURCESTATE_STOPPING);
    EXPECT_EQ(source.free(&source), UA_STATUSCODE_BADINTERNALERROR);
    ASSERT_TRUE(runUntil(this->io, [&] { return this->loop->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(recorder.count(UA_CONNECTIONSTATE_CLOSING), 2u);
}

// Multicast depends on the machine, so a refused membership or a datagram that does not arrive
// skips the test; a failing open or send on the sending side still fails it.
TYPED_TEST_P(AsioUdpManagerTest, MulticastRoundTripWhereTheMachineRoutesIt) {
    auto& receiver = this->newRecorder();
    auto& sending = this->newRecorder();
    UA_UInt16 const port = freePort(SOCK_DGRAM);
    Params listen;
    listen.port(port).flag("listen").flag("reuse").text("address", "239.255.42.99").text("interface", "127.0.0.1");
    if (this->open(listen, receiver) != UA_STATUSCODE_GOOD) GTEST_SKIP() << "no multicast membership on loopback";
    Params send;
    UA_UInt32 ttl = 1;
    // The sender has to use the receiver's group, port and interface. "loopback" lets this host
    // receive its own datagram, and a ttl of 1 keeps it from being routed beyond the local
    // network.
    send.port(port)
        .text("address", "239.255.42.99")
        .text("interface", "127.0.0.1")
        .flag("loopback")
        .scalar("ttl", &ttl, UA_TYPES_UINT32);
    ASSERT_EQ(this->open(send, sending), UA_STATUSCODE_GOOD);
    uintptr_t const out = sending.events.at(0).id;
    ASSERT_EQ(sendText(this->cm, out, "group"), UA_STATUSCODE_GOOD);
    // The first event is the opened receiver and the second the datagram; the wait is bounded,
    // since it may not come.
    if (!runUntil(
            this->io, [&] { return receiver.events.size() >= 2; }, 1000))
        GTEST_SKIP() << "this machine does not route multicast over loopback";
    EXPECT_EQ(receiver.events.back().message, "group");
}

// A new TYPED_TEST_P must be added to this list too, because only registered names are
// instantiated for the flavours.
REGISTER_TYPED_TEST_SUITE_P(AsioUdpManagerTest, RefusesBadOpens, DatagramsTravelInOrderAndClosingIsReportedOnce,
                            EmptyAndOversizedDatagramsAreDropped, ListeningOnEveryAddressAndRefusedBinds,
                            StopWaitsForEveryClose, MulticastRoundTripWhereTheMachineRoutesIt);

}  // namespace
}  // namespace xq::test
