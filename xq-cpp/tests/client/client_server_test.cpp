// The client against real servers on 127.0.0.1: the stack's in-process server (on the stack's
// loop and on the GLib loop) and node-opcua as an independent peer.

#include "client_test_support.hpp"
#include "../security/recording_logger.hpp"

#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace xq {
namespace {

using test::await;
using test::awaitGlib;

// The same conversation against any server: connect, namespace array and table, operation
// limits, asynchronous write and read, cancellation, disconnect.
void exerciseServer(std::string const& url, std::string const& serverUri, std::uint32_t maxNodesPerRead) {
    Client client(url.c_str());
    auto connected = await(client, client.connectAsync());
    ASSERT_TRUE(connected.hasValue()) << StatusCodeException(connected.error()).what();
    EXPECT_TRUE(client.isFullyConnected());
    Client::ConnectionState const open = client.connectionState();
    EXPECT_EQ(open.channel, SecureChannelState::Open);
    EXPECT_EQ(open.session, SessionState::Activated);
    EXPECT_EQ(open.connectStatus, StatusCode());

    auto namespaces = await(client, client.readNamespaceArrayAsync());
    ASSERT_TRUE(namespaces.hasValue());
    ASSERT_GE(namespaces.value().size, 2u);
    EXPECT_EQ(namespaces.value()[0], "http://opcfoundation.org/UA/");
    EXPECT_EQ(namespaces.value()[1], serverUri.c_str());
    EXPECT_EQ(client.readNamespaceArray().size, namespaces.value().size);
    // The table was refreshed after activation (that read ran before ours completed).
    EXPECT_EQ(client.namespaceUri(1), serverUri.c_str());

    auto limits = await(client, client.readOperationLimitsAsync());
    ASSERT_TRUE(limits.hasValue());
    EXPECT_EQ(limits.value().maxNodesPerRead, maxNodesPerRead);
    EXPECT_EQ(client.readOperationLimits().maxNodesPerRead, maxNodesPerRead);

    auto written = await(client, client.serviceCalls.writeAsync(test::int32Write(1234)));
    ASSERT_TRUE(written.hasValue());
    EXPECT_EQ(test::serviceResult(written.value().responseHeader), UA_STATUSCODE_GOOD);
    ASSERT_EQ(written.value().results.size, 1u);
    EXPECT_EQ(written.value().results[0], StatusCode());

    auto read = await(client, client.serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)})));
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(test::firstInt32(read.value()), 1234);
    EXPECT_EQ(read.value().diagnosticInfos.data, nullptr) << "empty arrays are absent";

    // Cancelled before the loop saw the answer: the result reports the cancellation even though
    // the server's full answer arrives afterwards.
    auto pending = client.serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}));
    EXPECT_TRUE(pending.cancel());
    auto cancelled = await(client, std::move(pending));
    ASSERT_TRUE(cancelled.hasError());
    EXPECT_EQ(static_cast<UA_StatusCode>(cancelled.error().code()), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);

    auto disconnected = await(client, client.disconnectAsync());
    EXPECT_TRUE(disconnected.hasValue());
    EXPECT_FALSE(client.isFullyConnected());
    Client::ConnectionState const closed = client.connectionState();
    EXPECT_EQ(closed.channel, SecureChannelState::Closed);
    EXPECT_EQ(closed.session, SessionState::Closed);
}

TEST(ClientWithStackServer, FullConversation) {
    test::StackServer server;
    exerciseServer(server.url(), test::kServerUri, 1000);
}

TEST(ClientWithNodeOpcua, FullConversation) {
    test::NodeOpcuaServer server;
    // CI installs the peers: a missing one is a broken setup, never a reason to pass.
    if (server.url().empty()) FAIL() << server.failure();
    exerciseServer(server.url(), "urn:xq:test:node-opcua", 900);
}

TEST(ClientWithStackServer, BlockingFormsAndTheirErrors) {
    test::StackServer server;
    Client client(server.url().c_str());
    client.connect();
    WriteResponse const written = client.serviceCalls.write(test::int32Write(55));
    EXPECT_EQ(test::serviceResult(written.responseHeader), UA_STATUSCODE_GOOD);
    EXPECT_EQ(server.value(), 55);
    ReadResponse const unknown = client.serviceCalls.read(test::valueRead({NodeId(7, 99)}));
    EXPECT_EQ(test::serviceResult(unknown.responseHeader), UA_STATUSCODE_GOOD);
    ASSERT_EQ(unknown.results.size, 1u);
    EXPECT_EQ(reinterpret_cast<UA_DataValue const*>(&unknown.results[0])->status, UA_STATUSCODE_BADNODEIDUNKNOWN);
    UnregisterNodesResponse const unregistered = client.serviceCalls.unregisterNodes(UnregisterNodesRequest{});
    EXPECT_EQ(test::serviceResult(unregistered.responseHeader), UA_STATUSCODE_BADNOTHINGTODO)
        << "a Bad ServiceResult comes back as a response, not an exception";
    client.disconnect();

    Client unreachable(("opc.tcp://127.0.0.1:" + std::to_string(test::freePort())).c_str());
    auto failed = unreachable.tryConnect();
    ASSERT_TRUE(failed.hasError());
    EXPECT_TRUE(failed.error().code().isBad());
    EXPECT_EQ(failed.error().message(), "Failed to connect to endpoint");
    EXPECT_EQ(failed.error().operation(), "Connect");
    EXPECT_EQ(failed.error().target(), "");
}

TEST(ClientWithStackServer, RefusedAndFailedAsynchronousSteps) {
    test::StackServer server;
    Client client(server.url().c_str());
    // Nothing is connected: the stack refuses, and the handle is complete on return.
    auto refused = client.serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}));
    EXPECT_TRUE(refused.isReady());
    auto refusal = refused.get();
    ASSERT_TRUE(refusal.hasError());
    EXPECT_TRUE(refusal.error().code().isBad());
    EXPECT_EQ(refusal.error().message(), "");

    // Every state the refused client reports, and how far its channel got by progress.
    std::vector<SecureChannelState> reported;
    ClientConfig config;
    config.stateCallback([&](SecureChannelState channel, SessionState, StatusCode) { reported.push_back(channel); });
    Client unreachable(("opc.tcp://127.0.0.1:" + std::to_string(test::freePort())).c_str(), std::move(config));
    auto connecting = await(unreachable, unreachable.connectAsync());
    ASSERT_TRUE(connecting.hasError());
    EXPECT_TRUE(connecting.error().code().isBad());
    EXPECT_EQ(connecting.error().message(), "");
    EXPECT_EQ(connecting.error().operation(), "");
    // The getter reports the failure that ended the connect, not Good.
    Client::ConnectionState const state = unreachable.connectionState();
    EXPECT_EQ(state.channel, SecureChannelState::Closed);
    EXPECT_EQ(state.session, SessionState::Closed);
    EXPECT_TRUE(state.connectStatus.isBad());
    SecureChannelState furthest = SecureChannelState::Closed;
    for (SecureChannelState channel : reported) furthest = furthestChannelState(furthest, channel);
    EXPECT_LT(static_cast<std::uint32_t>(furthest), static_cast<std::uint32_t>(SecureChannelState::HelSent))
        << "nothing listened, so no Hello was sent";
}

TEST(ClientWithStackServer, DestroyingTheClientCompletesOutstandingRequestsOnce) {
    test::StackServer server;
    std::map<int, std::vector<UA_StatusCode>> completions;
    int lifecycleCompletions = 0;
    {
        auto client = std::make_unique<Client>(server.url().c_str());
        ASSERT_TRUE(await(*client, client->connectAsync()).hasValue());
        for (int i = 0; i < 5; ++i) {
            client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}))
                .then([&completions, i](Result<ReadResponse, Error> outcome) {
                    completions[i].push_back(outcome.hasValue() ? test::serviceResult(outcome.value().responseHeader)
                                                                : static_cast<UA_StatusCode>(outcome.error().code()));
                });
        }
        client->disconnectSecureChannelAsync().then([&](Result<void, Error>) { ++lifecycleCompletions; });
        // A moved client keeps the requests: destruction of the moved-to object ends them.
        Client moved(std::move(*client));
        client.reset();
        EXPECT_TRUE(completions.empty());
    }
    ASSERT_EQ(completions.size(), 5u);
    for (auto const& [index, codes] : completions) {
        ASSERT_EQ(codes.size(), 1u) << "request " << index;
        EXPECT_TRUE(codes[0] == UA_STATUSCODE_BADSESSIONCLOSED || codes[0] == UA_STATUSCODE_BADSHUTDOWN)
            << UA_StatusCode_name(codes[0]);
    }
    EXPECT_EQ(lifecycleCompletions, 1);
}

// A receiver of handle-less reads: every request it was handed, answered once, in order of
// arrival, with the service result and the first value.
struct CountingCompletion final : ServiceCompletion<ReadResponse> {
    struct Answer {
        UA_StatusCode serviceResult;
        std::optional<std::int32_t> value;
    };
    std::vector<Answer> answers;
    void answered(ReadResponse const& response) noexcept override {
        answers.push_back({test::serviceResult(response.responseHeader), test::firstInt32(response)});
    }
};

TEST(ClientWithStackServer, HandleLessRequestsAreAnsweredOnceEvenWhenTheClientGoes) {
    test::StackServer server;
    ReadRequest const request = test::valueRead({NodeId(1, test::kValueNode)});
    CountingCompletion reader;
    {
        Client unconnected(server.url().c_str());
        // The stack refuses what it cannot send; nothing is answered for it.
        EXPECT_THROW(unconnected.serviceCalls.readAsync(request, reader), StatusCodeException);
    }
    EXPECT_TRUE(reader.answers.empty());

    auto client = std::make_unique<Client>(server.url().c_str());
    ASSERT_TRUE(await(*client, client->connectAsync()).hasValue());
    for (int i = 0; i < 8; ++i) client->serviceCalls.readAsync(request, reader);
    test::iterateUntil(*client, [&] { return reader.answers.size() >= 8; }, 10000);
    ASSERT_EQ(reader.answers.size(), 8u);
    for (auto const& answer : reader.answers) {
        EXPECT_EQ(answer.serviceResult, UA_STATUSCODE_GOOD);
        EXPECT_TRUE(answer.value.has_value());
    }

    // Still in flight when the client goes: each is answered once before it has gone, by the
    // server while the session closes or with the connection's end.
    for (int i = 0; i < 5; ++i) client->serviceCalls.readAsync(request, reader);
    Client moved(std::move(*client));
    EXPECT_THROW(client->serviceCalls.readAsync(request, reader), StatusCodeException) << "a moved-from client";
    client.reset();
    { Client gone(std::move(moved)); }
    ASSERT_EQ(reader.answers.size(), 13u);
    for (std::size_t i = 8; i < reader.answers.size(); ++i) {
        UA_StatusCode const code = reader.answers[i].serviceResult;
        EXPECT_TRUE(code == UA_STATUSCODE_GOOD || code == UA_STATUSCODE_BADSESSIONCLOSED ||
                    code == UA_STATUSCODE_BADSHUTDOWN)
            << UA_StatusCode_name(code);
    }
}

TEST(ClientWithStackServer, ClosingTheSessionRunsNoTimerOfTheClosedClient) {
    test::StackServer server;
    int runs = 0;
    {
        Client client(server.url().c_str());
        ASSERT_TRUE(await(client, client.connectAsync()).hasValue());
        client.addRepeatedCallback([&] { ++runs; }, 1);
        client.addTimedCallback([&] { ++runs; }, DateTime::nowMonotonic());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Deleting the stack client runs its loop while the session closes: both timers are due.
    }
    EXPECT_EQ(runs, 0);
}

TEST(ClientWithStackServer, CancellationHandlerFollowsTheConnection) {
    test::StackServer server;
    Client client(server.url().c_str());
    ASSERT_TRUE(await(client, client.connectAsync()).hasValue());
    EXPECT_FALSE(cancelAsyncRequest(client, 999999)) << "not outstanding";

    auto pending = client.serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}));
    Client moved(std::move(client));
    EXPECT_TRUE(pending.cancel()) << "cancels through the moved-to client";
    auto outcome = await(moved, std::move(pending));
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(static_cast<UA_StatusCode>(outcome.error().code()), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);

    auto afterReset = moved.serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}));
    moved.resetWithConfig(ClientConfig());
    EXPECT_TRUE(afterReset.isReady());
    EXPECT_FALSE(afterReset.cancel()) << "the old connection is gone";
}

// --- the GLib event loop ---------------------------------------------------------------------

class GlibClient : public ::testing::Test {
protected:
    static std::unique_ptr<Client> makeClient(std::string const& url, std::uint32_t channelLifetimeMs = 0) {
        ClientConfig config;
        config.useGtkEventLoop(65536);
        config.logging(Logger());
        if (channelLifetimeMs != 0) config.secureChannelLifeTime(channelLifetimeMs);
        return std::make_unique<Client>(url.c_str(), std::move(config));
    }

    // Clients the tests make run on this context.
    test::GlibClientPump loop;
};

TEST_F(GlibClient, BlockingServiceCallsAreRefusedBeforeAnythingIsSent) {
    test::StackServer server;
    auto client = makeClient(server.url());
    ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());

    WriteResponse const refused = client->serviceCalls.write(test::int32Write(999));
    EXPECT_EQ(test::serviceResult(refused.responseHeader), UA_STATUSCODE_BADNOTSUPPORTED);
    // Give a request that might have left anyway every chance to arrive.
    test::iterateGlibUntil([] { return false; }, 200);
    EXPECT_EQ(server.value(), 7) << "the refused write reached the server";

    auto read = awaitGlib(client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)})));
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(test::firstInt32(read.value()), 7);
    EXPECT_EQ(client->namespaceUri(1), test::kServerUri);
}

// A server that stops answering is told by both of the stack's checks, through the handlers of
// the client's configuration: the connectivity check and the subscription's keep-alive.
TEST_F(GlibClient, ReportsAServerThatStopsAnsweringThroughItsInactivityHandlers) {
    test::StackServer server;
    auto client = makeClient(server.url());
    client->config().timeout(400);
    client->config().connectivityCheckInterval(200);
    int sessionReports = 0;
    std::vector<std::uint32_t> subscriptionReports;
    client->config().onInactivity([&] { ++sessionReports; });
    client->config().onSubscriptionInactivity([&](std::uint32_t id) { subscriptionReports.push_back(id); });
    ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
    Subscription::Parameters parameters;
    parameters.publishingInterval = 100.0;
    parameters.maxKeepAliveCount = 3;
    auto subscription = awaitGlib(client->createSubscriptionAsync(parameters, true, {}));
    ASSERT_TRUE(subscription.hasValue());
    std::uint32_t const id = subscription.value()->subscriptionId();

    server.pause();
    EXPECT_TRUE(test::iterateGlibUntil([&] { return sessionReports > 0 && !subscriptionReports.empty(); }, 10000));
    for (std::uint32_t const reported : subscriptionReports) EXPECT_EQ(reported, id);
    server.resume();
}

// A server that stops answering: the GLib loop is the UI thread and must not wait for it.
TEST_F(GlibClient, DestroyingTheClientOfASilentServerReturnsAtOnce) {
    using Clock = std::chrono::steady_clock;
    test::StackServer server;
    auto client = makeClient(server.url());
    client->config().timeout(2000);
    ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
    std::vector<SessionState> reported;
    client->config().stateCallback(
        [&](SecureChannelState, SessionState session, StatusCode) { reported.push_back(session); });
    server.pause();
    std::optional<Result<ReadResponse, Error>> outstanding;
    client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)})).then([&](auto outcome) {
        outstanding.emplace(std::move(outcome));
    });
    test::iterateGlibUntil([] { return false; }, 50);

    auto const start = Clock::now();
    client.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300)) << "destruction waited for the server";
    EXPECT_TRUE(reported.empty()) << "a destroyed client reported a state";

    // The close goes on as the loop runs and ends by itself; the outstanding request completes once.
    EXPECT_TRUE(test::iterateGlibUntil([] { return detail::clientsClosingInBackground() == 0; }, 8000));
    ASSERT_TRUE(outstanding.has_value());
    EXPECT_TRUE(outstanding->hasError() ||
                test::serviceResult(outstanding->value().responseHeader) != UA_STATUSCODE_GOOD);
    server.resume();
}

// Requests outstanding when the client goes end with it, during the destruction and each once,
// with BadSessionClosed: the answers a server that wakes up later gives reach no one.
TEST_F(GlibClient, DestroyingTheClientEndsItsOutstandingRequestsAtOnceAndNeverWithALateAnswer) {
    test::StackServer server;
    auto client = makeClient(server.url());
    client->config().timeout(5000);
    ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
    bool destroyed = false;
    int lateCalls = 0;  // anything of the destroyed client's dependants that runs afterwards
    std::vector<HandleState> liveStates;
    auto live = awaitGlib(client->createSubscriptionAsync(Subscription::Parameters{50.0}, true,
                                                          [&](std::shared_ptr<Subscription>, HandleState state) {
                                                              liveStates.push_back(state);
                                                              if (destroyed) ++lateCalls;
                                                          }));
    ASSERT_TRUE(live.hasValue());
    ReadValueId watched;
    watched.nodeId = NodeId(1, test::kValueNode);
    watched.attributeId = UA_ATTRIBUTEID_VALUE;
    std::vector<HandleState> itemStates;
    auto item = awaitGlib(client->monitorAsync(
        watched, {}, TimestampsToReturn::Both,
        [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {
            if (destroyed) ++lateCalls;
        },
        live.value(), MonitoringMode::Reporting,
        [&](std::shared_ptr<MonitoredItem>, HandleState state, MonitoringMode) {
            itemStates.push_back(state);
            if (destroyed) ++lateCalls;
        }));
    ASSERT_TRUE(item.hasValue());
    server.pause();

    std::map<std::string, std::vector<UA_StatusCode>> ended;
    auto record = [&ended](std::string name) {
        return [&ended, name](auto outcome) {
            ended[name].push_back(outcome.hasError() ? static_cast<UA_StatusCode>(outcome.error().code())
                                                     : UA_STATUSCODE_GOOD);
        };
    };
    NodeId const variable(1, test::kValueNode);
    for (std::string const name : {"read 1", "read 2", "read 3"}) client->readValueAsync(variable).then(record(name));
    client->writeValueAsync(variable, Variant(std::int32_t{99})).then(record("write"));
    client
        ->createSubscriptionAsync(Subscription::Parameters{}, true,
                                  [&](std::shared_ptr<Subscription>, HandleState) {
                                      if (destroyed) ++lateCalls;
                                  })
        .then(record("subscription"));
    client->serviceCalls.readAsync(test::valueRead({variable})).then([&ended](Result<ReadResponse, Error> outcome) {
        // The raw form keeps the stack's way: a response whose header carries the status.
        ended["raw read"].push_back(outcome.hasValue() ? test::serviceResult(outcome.value().responseHeader)
                                                       : static_cast<UA_StatusCode>(outcome.error().code()));
    });
    // Every request has left for the server, which reads none of them yet.
    test::iterateGlibUntil([] { return false; }, 50);
    ASSERT_TRUE(ended.empty());

    client.reset();
    destroyed = true;
    auto const expected = std::map<std::string, std::vector<UA_StatusCode>>{
        {"raw read", {UA_STATUSCODE_BADSESSIONCLOSED}},     {"read 1", {UA_STATUSCODE_BADSESSIONCLOSED}},
        {"read 2", {UA_STATUSCODE_BADSESSIONCLOSED}},       {"read 3", {UA_STATUSCODE_BADSESSIONCLOSED}},
        {"subscription", {UA_STATUSCODE_BADSESSIONCLOSED}}, {"write", {UA_STATUSCODE_BADSESSIONCLOSED}},
    };
    EXPECT_EQ(ended, expected) << "not ended by the destruction itself";
    ASSERT_FALSE(liveStates.empty() || itemStates.empty());
    EXPECT_EQ(liveStates.back(), HandleState::Deleted) << "the subscription outlived its client";
    EXPECT_EQ(itemStates.back(), HandleState::Deleted) << "the monitored item outlived its client";

    // The server wakes up, takes the write (a data change for the item), answers everything and
    // closes the session; nothing changes.
    server.resume();
    EXPECT_TRUE(test::iterateGlibUntil([] { return detail::clientsClosingInBackground() == 0; }, 8000));
    EXPECT_EQ(ended, expected) << "a late answer reached a request of the destroyed client";
    EXPECT_EQ(lateCalls, 0) << "a subscription or item of the destroyed client was called";
}

// A server that has just gone away, before the loop has seen it: the close cannot start, and
// the client is deleted at once. The stack reports the closed channel from inside that delete,
// and nothing may then free the client a second time.
TEST_F(GlibClient, DestroyingTheClientOfAServerThatJustWentAwayFreesItOnce) {
    for (int round = 0; round < 5; ++round) {
        auto server = std::make_unique<test::StackServer>();
        auto client = makeClient(server->url());
        ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
        // A request the server never reads: closing a socket with unread bytes resets it.
        server->pause();
        client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)})).then([](auto) {});
        test::iterateGlibUntil([] { return false; }, 20);
        server.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.reset();
        EXPECT_TRUE(test::iterateGlibUntil([] { return detail::clientsClosingInBackground() == 0; }, 8000));
        test::iterateGlibUntil([] { return false; }, 20);
    }
}

// On the GLib loop every task of the context runs inside the client's own iterate, among
// them the owner's task that destroys the client: the lifetime outlives the iterate.
TEST_F(GlibClient, ATaskThatDestroysTheClientInsideItsIterateLeavesNothingDangling) {
    test::StackServer server;
    for (bool const connected : {true, false}) {
        SCOPED_TRACE(connected ? "channel open" : "channel closed");
        auto client = makeClient(server.url());
        ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
        if (!connected) {
            ASSERT_TRUE(awaitGlib(client->disconnectAsync()).hasValue());
        }
        struct Holder {
            std::unique_ptr<Client>* client;
        } holder{&client};
        GSource* const task = g_idle_source_new();
        g_source_set_callback(
            task,
            [](gpointer data) -> gboolean {
                static_cast<Holder*>(data)->client->reset();
                return G_SOURCE_REMOVE;
            },
            &holder, nullptr);
        g_source_attach(task, g_main_context_get_thread_default());
        g_source_unref(task);
        Client* const raw = client.get();
        try {
            raw->runIterate(0);
        } catch (StatusCodeException const&) {
            // a disconnected client reports its connection status; what matters is what follows
        }
        EXPECT_EQ(client, nullptr);
        EXPECT_TRUE(test::iterateGlibUntil([] { return detail::clientsClosingInBackground() == 0; }, 8000));
    }
}

TEST_F(GlibClient, CancellingARequestToASilentServerCompletesAtOnce) {
    using Clock = std::chrono::steady_clock;
    test::StackServer server;
    auto client = makeClient(server.url());
    client->config().timeout(5000);
    ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
    server.pause();

    auto raw = client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}));
    auto typed = client->readValueAsync(NodeId(1, test::kValueNode));
    test::iterateGlibUntil([] { return false; }, 50);
    ASSERT_FALSE(raw.isReady());
    ASSERT_FALSE(typed.isReady());

    auto const start = Clock::now();
    EXPECT_TRUE(raw.cancel());
    EXPECT_TRUE(typed.cancel());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_TRUE(raw.isReady());
    ASSERT_TRUE(typed.isReady());
    auto const rawOutcome = raw.get();
    auto const typedOutcome = typed.get();
    ASSERT_TRUE(rawOutcome.hasError());
    EXPECT_EQ(static_cast<UA_StatusCode>(rawOutcome.error().code()), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    ASSERT_TRUE(typedOutcome.hasError());
    EXPECT_EQ(static_cast<UA_StatusCode>(typedOutcome.error().code()), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    EXPECT_FALSE(raw.cancel() || typed.cancel()) << "a completed request cannot be cancelled again";

    // The server wakes up and answers late: the answers are dropped and the client goes on.
    server.resume();
    auto read = awaitGlib(client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)})));
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(test::firstInt32(read.value()), 7);
}

TEST_F(GlibClient, StaysConnectedOverSeveralChannelLifetimes) {
    std::vector<SecureChannelState> closings;  // outlives the client, which reports while it closes
    // Renewal at three quarters of the lifetime, checked once a second: 2 s leaves it room on a
    // busy machine, and eight rounds still span more than two lifetimes.
    test::StackServer server({nullptr, 2000});
    auto client = makeClient(server.url(), 2000);
    ASSERT_TRUE(awaitGlib(client->connectAsync()).hasValue());
    client->config().stateCallback([&](SecureChannelState channel, SessionState, StatusCode) {
        if (channel == SecureChannelState::Closed) closings.push_back(channel);
    });
    int reads = 0;
    for (int round = 0; round < 8; ++round) {
        test::iterateGlibUntil([] { return false; }, 600);
        auto read = awaitGlib(client->serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)})));
        ASSERT_TRUE(read.hasValue());
        if (test::serviceResult(read.value().responseHeader) == UA_STATUSCODE_GOOD) ++reads;
    }
    EXPECT_EQ(reads, 8);
    EXPECT_TRUE(closings.empty());
    EXPECT_TRUE(client->isFullyConnected());
    client.reset();
}

// The session's snapshot is read at every state the connect passes through, as the connection
// information does: the step between Created and Activated is a normal one and logs no Error,
// and the activated session has its token.
TEST_F(GlibClient, SessionSnapshotsDuringTheConnectLogNoError) {
    test::StackServer server;
    auto record = std::make_shared<test::LogRecord>();
    ClientConfig config;
    config.useGtkEventLoop(65536);
    config.logging(test::recordingLogger(record));
    std::vector<SessionState> seen;
    Client client(server.url().c_str(), std::move(config));
    client.config().stateCallback([&](SecureChannelState, SessionState session, StatusCode) {
        seen.push_back(session);
        (void)client.sessionInfo();
    });
    auto connected = client.connectAsync();
    // Also read between the stack's reports, as a posted snapshot does.
    test::iterateGlibUntil([&] {
        (void)client.sessionInfo();
        return connected.isReady();
    }, 10000);
    ASSERT_TRUE(awaitGlib(std::move(connected)).hasValue());
    EXPECT_NE(std::find(seen.begin(), seen.end(), SessionState::ActivateRequested), seen.end());
    for (test::LogEntry const& entry : record->entries)
        EXPECT_LT(entry.level, LogLevel::Error) << entry.text;
    Client::SessionInfo const activated = client.sessionInfo();
    EXPECT_EQ(activated.state, SessionState::Activated);
    EXPECT_FALSE(activated.authenticationToken.isNull());
    client.config().stateCallback(nullptr);
}

TEST_F(GlibClient, SignAndEncryptWithUserName) {
    test::Identity const serverIdentity =
        test::makeIdentity({.commonName = "xq test server", .applicationUri = test::kServerUri});
    test::Identity const clientIdentity =
        test::makeIdentity({.commonName = "xq test client", .applicationUri = "urn:xq:test:client"});
    test::StackServer server({&serverIdentity, 0});

    ClientConfig config;
    config.useGtkEventLoop(65536);
    config.logging(Logger());
    // None stays available: the stack discovers the endpoints over it first.
    SecurityPolicy const policies[] = {SecurityPolicy::None, SecurityPolicy::Basic256Sha256};
    config.setSecurityPolicies(policies, clientIdentity.certificateDer(), clientIdentity.privateKeyDer());
    config.setAuthSecurityPolicies(policies, clientIdentity.certificateDer(), clientIdentity.privateKeyDer());
    config.securityMode(MessageSecurityMode::SignAndEncrypt);
    config.securityPolicyUri(String("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"));
    ApplicationDescription description = config.clientDescription();
    description.applicationUri = "urn:xq:test:client";
    config.clientDescription(description);
    UA_UserNameIdentityToken token;
    UA_UserNameIdentityToken_init(&token);
    token.userName = UA_STRING(const_cast<char*>(test::kUserName));
    token.password = UA_BYTESTRING(const_cast<char*>(test::kPassword));
    config.userIdentityToken(ExtensionObject(&token, &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]));

    Client client(server.url().c_str(), std::move(config));
    auto connected = awaitGlib(client.connectAsync());
    ASSERT_TRUE(connected.hasValue()) << StatusCodeException(connected.error()).what();
    Client::SecureChannelInfo const channel = client.secureChannelInfo();
    EXPECT_EQ(channel.securityMode, MessageSecurityMode::SignAndEncrypt);
    EXPECT_EQ(channel.securityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_EQ(client.sessionInfo().identityType, "Username/password");
    EXPECT_EQ(client.sessionInfo().state, SessionState::Activated);

    auto written = awaitGlib(client.serviceCalls.writeAsync(test::int32Write(31)));
    ASSERT_TRUE(written.hasValue());
    EXPECT_EQ(server.value(), 31);
}

}  // namespace
}  // namespace xq
