// A real open62541 client on the GLib loop against an in-process server on its own thread.

#include "free_port.hpp"
#include "loop_test_support.hpp"
#include "loopback_listener.hpp"

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel_async.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace xq::test {
namespace {

// A server with one variable (ns=1;s=answer = 42), iterated on its own thread with the stack's
// own event loop.
class ServerThread {
public:
    // Zero keeps the stack's own limit on the token lifetime. The port is only known to be free at
    // the moment freePort() looks, so a startup that fails is tried again with a new port and a
    // new server, up to five times in all.
    explicit ServerThread(UA_UInt32 maxTokenLifetimeMs = 0) {
        for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
            port_ = freePort();
            server_ = UA_Server_new();
            UA_ServerConfig* config = UA_Server_getConfig(server_);
            UA_ServerConfig_setMinimal(config, port_, nullptr);
            listenOnLoopbackOnly(*config, port_);
            config->logging->log = nullptr;  // quiet
            if (maxTokenLifetimeMs) config->maxSecurityTokenLifetime = maxTokenLifetimeMs;
            // A local is enough here: adding the node copies the attributes and the value they
            // point to.
            UA_Int32 answer = 42;
            UA_VariableAttributes attributes = UA_VariableAttributes_default;
            UA_Variant_setScalar(&attributes.value, &answer, &UA_TYPES[UA_TYPES_INT32]);
            UA_Server_addVariableNode(
                server_, UA_NODEID_STRING(1, const_cast<char*>("answer")), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("answer")),
                UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
            if (UA_Server_run_startup(server_) == UA_STATUSCODE_GOOD) {
                started_ = true;
            } else {
                // A server that did not start is deleted without a shutdown, and the null pointer
                // keeps the destructor from deleting it a second time.
                UA_Server_delete(server_);
                server_ = nullptr;
            }
        }
        EXPECT_TRUE(started_);
        // Waiting inside the iteration keeps the thread from spinning. The flag is looked at only
        // between iterations, so clearing it takes effect once the current one returns.
        thread_ = std::thread([this] {
            while (running_) UA_Server_run_iterate(server_, true);
        });
    }
    // The order matters: clear the flag, join, then shut down. Shutdown iterates the server
    // itself, so the thread must have left UA_Server_run_iterate before it begins.
    ~ServerThread() {
        running_ = false;
        thread_.join();
        if (server_) {
            UA_Server_run_shutdown(server_);
            UA_Server_delete(server_);
        }
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    UA_UInt16 port() const { return port_; }
    UA_Server* server() const { return server_; }

private:
    UA_Server* server_ = nullptr;
    UA_UInt16 port_ = 0;
    bool started_ = false;
    // Atomic because the test's thread clears it while the server's thread reads it.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

struct ClientState {
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState session = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode connectStatus = UA_STATUSCODE_GOOD;
};

class ClientOnGlibLoopTest : public GtkLoopTest {
protected:
    // Tests that delete the client themselves set the pointer to null, which keeps this from
    // deleting it twice.
    void TearDown() override {
        if (client) UA_Client_delete(client);  // stops, drains and frees the loop it owns
        GtkLoopTest::TearDown();
    }

    // A client whose configuration owns a GLib loop made by our factory.
    void createClient(UA_UInt32 secureChannelLifeTimeMs = 0) {
        UA_ClientConfig config;
        // UA_ClientConfig_setDefault fills in what is still unset, so each field must start as
        // zero and not as stack garbage.
        std::memset(&config, 0, sizeof config);
        // Set before the defaults are applied: with no event loop in place,
        // UA_ClientConfig_setDefault would create the stack's own.
        config.eventLoop = detail::createGtkEventLoop(nullptr, {});
        ASSERT_NE(config.eventLoop, nullptr);
        // With true, the client would leave stopping and freeing the loop to the caller.
        config.externalEventLoop = false;
        ASSERT_EQ(UA_ClientConfig_setDefault(&config), UA_STATUSCODE_GOOD);
        // Checks that the defaults left our loop in place, and keeps the typed pointer on the way
        // so that a test can look at the loop's state.
        ASSERT_EQ(config.eventLoop, static_cast<UA_EventLoop*>(ownLoop = detail::asGtkEventLoop(config.eventLoop)));
        config.logging->log = nullptr;
        // The loop was created before the configuration had a logger, so it is given the silenced
        // one now.
        config.eventLoop->logger = config.logging;
        if (secureChannelLifeTimeMs) config.secureChannelLifeTime = secureChannelLifeTimeMs;
        // The client takes over the contents of the configuration, including the loop, so the
        // local struct is not cleared afterwards.
        client = UA_Client_newWithConfig(&config);
        ASSERT_NE(client, nullptr);
    }

    // Only starts the connect. Good means that it is under way; the outcome shows up in state()
    // while the context is iterated.
    UA_StatusCode connectAsync(std::string const& url) {
        UA_ClientConfig* config = UA_Client_getConfig(client);
        // The configuration owns its URL string: the old one is released first, then a fresh copy
        // is allocated from the argument.
        UA_String_clear(&config->endpointUrl);
        config->endpointUrl = UA_String_fromChars(url.c_str());
        config->noSession = false;
        return __UA_Client_connect(client, true);
    }

    ClientState state() {
        ClientState s;
        UA_Client_getState(client, &s.channel, &s.session, &s.connectStatus);
        return s;
    }

    // Also returns true when the connect has failed, so that a refusal ends the wait at once.
    // Callers must check connectStatus afterwards to tell the two apart.
    bool waitForSession() {
        return iterateUntil(context, [&] {
            ClientState s = state();
            return s.session == UA_SESSIONSTATE_ACTIVATED || s.connectStatus != UA_STATUSCODE_GOOD;
        });
    }

    struct ReadResult {
        bool done = false;
        // Starts as a bad status, so a read whose reply never came cannot be taken for a good one.
        UA_StatusCode status = UA_STATUSCODE_BADWAITINGFORRESPONSE;
        UA_Int32 value = 0;
    };

    // The userdata is the ReadResult on readAnswer()'s stack. The value is taken only from a good
    // reply that holds an Int32 scalar; otherwise it stays 0 and a comparison with 42 fails.
    static void onRead(UA_Client*, void* userdata, UA_UInt32, UA_StatusCode status, UA_DataValue* value) {
        auto& result = *static_cast<ReadResult*>(userdata);
        result.done = true;
        result.status = status;
        if (status == UA_STATUSCODE_GOOD && value && value->hasValue &&
            UA_Variant_hasScalarType(&value->value, &UA_TYPES[UA_TYPES_INT32]))
            result.value = *static_cast<UA_Int32*>(value->value.data);
    }

    // Reads ns=1;s=answer asynchronously; the reply is dispatched by iterating the context.
    ReadResult readAnswer() {
        // onRead writes to this local through a pointer, so the method has to stay here until the
        // reply has been dispatched.
        ReadResult result;
        UA_UInt32 requestId = 0;
        UA_StatusCode const sent = UA_Client_readValueAttribute_async(
            client, UA_NODEID_STRING(1, const_cast<char*>("answer")), onRead, &result, &requestId);
        // There is no reply to wait for when sending failed; the send status is returned in its
        // place, with done still false.
        if (sent != UA_STATUSCODE_GOOD) {
            result.status = sent;
            return result;
        }
        EXPECT_TRUE(iterateUntil(context, [&] { return result.done; }));
        return result;
    }

    void disconnect() {
        // Like the connect, this only begins the work; the channel closes while the context is
        // iterated.
        ASSERT_EQ(UA_Client_disconnectAsync(client), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(iterateUntil(context, [&] { return state().channel == UA_SECURECHANNELSTATE_CLOSED; }));
    }

    UA_Client* client = nullptr;
    // Not owned: it belongs to the client's configuration and dangles once the client is deleted.
    detail::GtkEventLoop* ownLoop = nullptr;
};

TEST_F(ClientOnGlibLoopTest, ConnectsReadsAndDisconnectsByIteratingTheContext) {
    ServerThread server;
    createClient();
    ASSERT_EQ(connectAsync(server.url()), UA_STATUSCODE_GOOD);
    // True here may still mean a failed connect, hence the check of connectStatus below.
    ASSERT_TRUE(waitForSession());
    ClientState s = state();
    ASSERT_EQ(s.connectStatus, UA_STATUSCODE_GOOD);
    EXPECT_EQ(s.channel, UA_SECURECHANNELSTATE_OPEN);
    // The test never starts the loop itself; connecting the client did.
    EXPECT_EQ(ownLoop->state, UA_EVENTLOOPSTATE_STARTED);

    ReadResult const first = readAnswer();
    EXPECT_EQ(first.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(first.value, 42);
    ReadResult const second = readAnswer();
    EXPECT_EQ(second.value, 42);

    disconnect();
    EXPECT_EQ(state().session, UA_SESSIONSTATE_CLOSED);
}

TEST_F(ClientOnGlibLoopTest, ServerOnTheGlibLoopServesAClientOnTheSameContext) {
    // Both ends on GLib loops of one context: the server's listener and accepted connections go
    // through the same TCP manager code as the client's outgoing one.
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof config);
    config.eventLoop = detail::createGtkEventLoop(nullptr, {});
    ASSERT_NE(config.eventLoop, nullptr);
    config.externalEventLoop = false;
    UA_UInt16 const port = freePort();
    ASSERT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
    ASSERT_NE(detail::asGtkEventLoop(config.eventLoop)->eventSources, nullptr);  // still ours
    config.logging->log = nullptr;
    config.eventLoop->logger = config.logging;
    UA_Server* server = UA_Server_newWithConfig(&config);
    ASSERT_NE(server, nullptr);
    UA_Int32 answer = 42;
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Variant_setScalar(&attributes.value, &answer, &UA_TYPES[UA_TYPES_INT32]);
    UA_Server_addVariableNode(server, UA_NODEID_STRING(1, const_cast<char*>("answer")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(1, const_cast<char*>("answer")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
    ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);

    createClient();
    ASSERT_EQ(connectAsync("opc.tcp://127.0.0.1:" + std::to_string(port)), UA_STATUSCODE_GOOD);
    // Iterating the one context dispatches the server's sources as well as the client's, so the
    // server needs neither a thread nor UA_Server_run_iterate.
    ASSERT_TRUE(waitForSession());
    ASSERT_EQ(state().connectStatus, UA_STATUSCODE_GOOD);
    EXPECT_EQ(readAnswer().value, 42);
    disconnect();
    // The client goes first, while the server can still be served from the shared context.
    UA_Client_delete(client);
    client = nullptr;

    EXPECT_EQ(UA_Server_run_shutdown(server), UA_STATUSCODE_GOOD);
    UA_Server_delete(server);  // stops, drains and frees its loop
}

TEST_F(ClientOnGlibLoopTest, DeletingAConnectedClientCompletes) {
    // The stack's delete disconnects synchronously, calling run with a timeout until the channel
    // is closed; the loop must make progress there rather than refuse and leave it spinning.
    ServerThread server;
    createClient();
    ASSERT_EQ(connectAsync(server.url()), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(waitForSession());
    std::atomic<bool> deleted{false};
    // A delete that hangs would block the test's own thread, where no assertion could report it.
    // The watchdog polls 100 times at 100 ms, which gives the 10 s of the message, and then aborts
    // the process.
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !deleted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!deleted) {
            std::fprintf(stderr, "UA_Client_delete did not return within 10 s\n");
            std::abort();
        }
    });
    UA_Client_delete(client);
    client = nullptr;
    // Ends the watchdog at its next poll, so the join takes about 100 ms at most.
    deleted = true;
    watchdog.join();
}

TEST_F(ClientOnGlibLoopTest, StaysConnectedOverSeveralSecureChannelLifetimes) {
    // The channel must be renewed before each lifetime ends (the stack renews at three quarters
    // of it and checks once a second, so the lifetime leaves it room even on a busy machine);
    // with a clock other than the stack's monotonic one it is not renewed, the server drops it
    // and the client quietly opens a new one.
    ServerThread server(6000);
    // Both ends get 6000 ms: the client asks for that lifetime and the server grants no longer
    // one.
    createClient(6000);
    ASSERT_EQ(connectAsync(server.url()), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(waitForSession());
    ASSERT_EQ(state().connectStatus, UA_STATUSCODE_GOOD);
    // Seven rounds of 2 s make 14 s. With lifetimes of 6 s, one channel can last that long only if
    // it is renewed at least twice.
    for (int round = 0; round < 7; ++round) {
        iterateFor(context, 2000);
        ClientState const s = state();
        ASSERT_EQ(s.channel, UA_SECURECHANNELSTATE_OPEN) << "round " << round;
        ASSERT_EQ(s.session, UA_SESSIONSTATE_ACTIVATED) << "round " << round;
        EXPECT_EQ(readAnswer().value, 42) << "round " << round;
    }
    // Asked of the server because the client's state looks the same after a renewal and after a
    // reopened channel.
    UA_ServerStatistics const statistics = UA_Server_getStatistics(server.server());
    EXPECT_EQ(statistics.scs.channelTimeoutCount, 0u);
    EXPECT_EQ(statistics.scs.cumulatedChannelCount, 1u);  // renewed, never reopened
    disconnect();
}

TEST_F(ClientOnGlibLoopTest, RefusedConnectIsReportedAsRejected) {
    // "Nothing answers here" must read BadConnectionRejected, by address and by host name.
    UA_UInt16 const port = freePort();
    for (std::string host : {"127.0.0.1", "localhost"}) {
        createClient();
        // Good even though nothing listens on the port: the refusal is found out only while the
        // context is iterated.
        ASSERT_EQ(connectAsync("opc.tcp://" + host + ":" + std::to_string(port)), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(iterateUntil(context, [&] { return state().connectStatus != UA_STATUSCODE_GOOD; })) << host;
        ClientState const s = state();
        EXPECT_EQ(s.channel, UA_SECURECHANNELSTATE_CLOSED) << host;
        EXPECT_EQ(s.connectStatus, UA_STATUSCODE_BADCONNECTIONREJECTED)
            << host << ": " << UA_StatusCode_name(s.connectStatus);
        // Deleted in each round, since createClient() overwrites the pointer without looking at
        // it.
        UA_Client_delete(client);
        client = nullptr;
    }
}

}  // namespace
}  // namespace xq::test
