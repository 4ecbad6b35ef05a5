// Real open62541 clients and servers on the asio loops: a client against a server that runs the
// stack's own loop on its thread, and a server on one flavour's loop serving a client on the
// other's, both driven from the test thread.

#include "asio_loop_test_support.hpp"
#include "loopback_listener.hpp"

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel_async.h>
#include <open62541/client_subscriptions.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <atomic>
#include <thread>

namespace xq::test {
namespace {

// UA_NODEID_STRING only points at the literal, so the returned id owns nothing and must not be
// cleared.
UA_NodeId answerNode() { return UA_NODEID_STRING(1, const_cast<char*>("answer")); }

// The variant borrows the local answer. Adding the node copies the attributes, so the local may go
// out of scope afterwards.
void addAnswer(UA_Server* server) {
    UA_Int32 answer = 42;
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Variant_setScalar(&attributes.value, &answer, &UA_TYPES[UA_TYPES_INT32]);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    UA_Server_addVariableNode(server, answerNode(), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(1, const_cast<char*>("answer")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
}

// The variant points at the parameter and owns nothing, so it is not cleared after the write.
void writeAnswer(UA_Server* server, UA_Int32 value) {
    UA_Variant variant;
    UA_Variant_setScalar(&variant, &value, &UA_TYPES[UA_TYPES_INT32]);
    UA_Server_writeValue(server, answerNode(), variant);
}

// A server with ns=1;s=answer, iterated on its own thread with the stack's own event loop.
class ServerThread {
public:
    // A port that was free when chosen can be taken before the server binds it, so startup is
    // tried up to five times, each time with a new port and a new server. A failed server is
    // deleted and reset to null, which keeps the loop going.
    ServerThread() {
        for (int attempt = 0; attempt < 5 && !server_; ++attempt) {
            port_ = freePort();
            server_ = UA_Server_new();
            UA_ServerConfig* config = UA_Server_getConfig(server_);
            UA_ServerConfig_setMinimal(config, port_, nullptr);
            // This has to follow UA_ServerConfig_setMinimal, which fills in the configuration that
            // is narrowed here.
            listenOnLoopbackOnly(*config, port_);
            config->logging->log = nullptr;
            addAnswer(server_);
            if (UA_Server_run_startup(server_) != UA_STATUSCODE_GOOD) {
                UA_Server_delete(server_);
                server_ = nullptr;
            }
        }
        EXPECT_NE(server_, nullptr);
        // The thread is started even if all attempts failed. Its loop then ends at once because
        // server_ is null, and the destructor can join it in either case.
        thread_ = std::thread([this] {
            while (running_ && server_) UA_Server_run_iterate(server_, true);
        });
    }
    // The flag is cleared and the thread joined before shutdown, so no iteration is running while
    // the server is closed and deleted.
    ~ServerThread() {
        running_ = false;
        thread_.join();
        if (!server_) return;
        UA_Server_run_shutdown(server_);
        UA_Server_delete(server_);
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    UA_Server* get() const { return server_; }

private:
    UA_Server* server_ = nullptr;
    UA_UInt16 port_ = 0;
    // Atomic because the test thread clears it while the server thread reads it.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A client whose configuration owns an asio loop made by the driver.
class AsioClient {
public:
    // The loop is put in place before the defaults are set, because UA_ClientConfig_setDefault
    // creates one of its own only when none is given. It lives on the driver's context, so the
    // driver must outlive this object.
    explicit AsioClient(IoDriver& driver) {
        UA_ClientConfig config;
        std::memset(&config, 0, sizeof config);
        config.eventLoop = driver.createLoop(AsioEventLoopOptions{});
        EXPECT_NE(config.eventLoop, nullptr);
        // Marks the loop as owned by the client, which is why deleting the client also frees it.
        config.externalEventLoop = false;
        EXPECT_EQ(UA_ClientConfig_setDefault(&config), UA_STATUSCODE_GOOD);
        config.logging->log = nullptr;
        // The loop was created before the configuration had a logger, so it is given one now. Only
        // the pointer is shared, and it stays valid when the configuration moves into the client.
        config.eventLoop->logger = config.logging;
        // The client takes over the contents of the configuration, so the local must not be
        // cleared afterwards.
        client_ = UA_Client_newWithConfig(&config);
    }
    ~AsioClient() { UA_Client_delete(client_); }  // stops, drains and frees the loop it owns

    UA_Client* get() const { return client_; }
    UA_EventLoop* loop() const { return UA_Client_getConfig(client_)->eventLoop; }

    // The true argument asks for an asynchronous connect. A good result only means that the
    // attempt has begun; the rest happens while the driver runs, and the outcome is read through
    // state().
    UA_StatusCode connectAsync(std::string const& url) {
        UA_ClientConfig* config = UA_Client_getConfig(client_);
        UA_String_clear(&config->endpointUrl);
        config->endpointUrl = UA_String_fromChars(url.c_str());
        return __UA_Client_connect(client_, true);
    }

    struct State {
        UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
        UA_SessionState session = UA_SESSIONSTATE_CLOSED;
        UA_StatusCode status = UA_STATUSCODE_GOOD;
    };
    State state() const {
        State s;
        UA_Client_getState(client_, &s.channel, &s.session, &s.status);
        return s;
    }

    // The address of a Read is handed to the stack as user data, so the object must stay in place
    // until done is set.
    struct Read {
        bool done = false;
        UA_StatusCode status = UA_STATUSCODE_BADWAITINGFORRESPONSE;
        UA_Int32 value = 0;
    };
    UA_StatusCode readAsync(Read& result) {
        return UA_Client_readValueAttribute_async(
            client_, answerNode(),
            [](UA_Client*, void* userdata, UA_UInt32, UA_StatusCode status, UA_DataValue* value) {
                auto& r = *static_cast<Read*>(userdata);
                r.done = true;
                r.status = status;
                // The value belongs to the stack for the length of the callback, so the number is
                // copied out. A missing value or another type leaves result at 0, and the status
                // tells why.
                if (value && UA_Variant_hasScalarType(&value->value, &UA_TYPES[UA_TYPES_INT32]))
                    r.value = *static_cast<UA_Int32*>(value->value.data);
            },
            &result, nullptr);
    }

private:
    UA_Client* client_ = nullptr;
};

// Runs the drivers in turn until `done` holds.
bool driveUntil(std::vector<IoDriver*> const& drivers, std::function<bool()> const& done, int timeoutMs = 10000) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Short slices matter when both peers run on this one thread: each needs the other's
        // answer to get on, so neither may hold the thread for long.
        for (IoDriver* driver : drivers) driver->runFor(2);
    }
    return true;
}

// Every name other than "Standalone" yields the Boost driver.
std::unique_ptr<IoDriver> makeDriver(std::string const& name) {
    return name == "Standalone" ? makeStandaloneDriver() : makeBoostDriver();
}

class ClientOnAsioLoopTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ClientOnAsioLoopTest, ConnectsReadsSubscribesAndDisconnects) {
    ServerThread server;
    ASSERT_NE(server.get(), nullptr);
    // The driver is declared before the client, so it is destroyed after it and the context
    // outlives the loop.
    auto driver = makeDriver(GetParam());
    AsioClient client(*driver);
    ASSERT_EQ(client.connectAsync(server.url()), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(driveUntil({driver.get()}, [&] {
        auto s = client.state();
        // A bad status ends the wait as well, so a failed connection is reported at once and not
        // after the 10 s timeout. The assertion that follows tells the two outcomes apart.
        return s.session == UA_SESSIONSTATE_ACTIVATED || s.status != UA_STATUSCODE_GOOD;
    }));
    ASSERT_EQ(client.state().status, UA_STATUSCODE_GOOD);

    AsioClient::Read read;
    ASSERT_EQ(client.readAsync(read), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(driveUntil({driver.get()}, [&] { return read.done; }));
    EXPECT_EQ(read.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(read.value, 42);

    // The synchronous service calls drive the loop through its run slot.
    UA_CreateSubscriptionRequest request = UA_CreateSubscriptionRequest_default();
    // Publishing every 20 ms and sampling every 10 ms keep the wait for notifications short.
    request.requestedPublishingInterval = 20;
    UA_CreateSubscriptionResponse const subscription =
        UA_Client_Subscriptions_create(client.get(), request, nullptr, nullptr, nullptr);
    ASSERT_EQ(subscription.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    std::vector<UA_Int32> seen;
    UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(answerNode());
    item.requestedParameters.samplingInterval = 10;
    UA_MonitoredItemCreateResult created = UA_Client_MonitoredItems_createDataChange(
        client.get(), subscription.subscriptionId, UA_TIMESTAMPSTORETURN_BOTH, item, &seen,
        [](UA_Client*, UA_UInt32, void*, UA_UInt32, void* context, UA_DataValue* value) {
            if (value && UA_Variant_hasScalarType(&value->value, &UA_TYPES[UA_TYPES_INT32]))
                static_cast<std::vector<UA_Int32>*>(context)->push_back(*static_cast<UA_Int32*>(value->value.data));
        },
        nullptr);
    ASSERT_EQ(created.statusCode, UA_STATUSCODE_GOOD);
    UA_MonitoredItemCreateResult_clear(&created);
    // A new monitored item first reports the current value. Waiting for it also guarantees that
    // seen is not empty when back() is called below.
    ASSERT_TRUE(driveUntil({driver.get()}, [&] { return !seen.empty(); }));
    // The write goes straight to the server, so the 7 can reach the client only as a notification.
    writeAnswer(server.get(), 7);
    ASSERT_TRUE(driveUntil({driver.get()}, [&] { return seen.back() == 7; }));

    ASSERT_EQ(UA_Client_disconnectAsync(client.get()), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(driveUntil({driver.get()}, [&] { return client.state().channel == UA_SECURECHANNELSTATE_CLOSED; }));
}

INSTANTIATE_TEST_SUITE_P(Flavours, ClientOnAsioLoopTest, ::testing::Values("Standalone", "Boost"),
                         [](auto const& info) { return info.param; });

class ServerOnAsioLoopTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// Neither side has a thread of its own here: the test thread runs both contexts in turn, so each
// wait has to drive both drivers.
TEST_P(ServerOnAsioLoopTest, ServesAClientOnAnotherAsioLoop) {
    auto serverDriver = makeDriver(GetParam().first);
    auto clientDriver = makeDriver(GetParam().second);
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof config);
    // As for the client, the loop goes in before the defaults, and clearing externalEventLoop
    // makes the server its owner.
    config.eventLoop = serverDriver->createLoop(AsioEventLoopOptions{});
    ASSERT_NE(config.eventLoop, nullptr);
    config.externalEventLoop = false;
    UA_UInt16 const port = freePort();
    ASSERT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
    listenOnLoopbackOnly(config, port);
    config.logging->log = nullptr;
    config.eventLoop->logger = config.logging;
    UA_Server* server = UA_Server_newWithConfig(&config);
    ASSERT_NE(server, nullptr);
    addAnswer(server);
    ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
    {
        // The inner scope destroys the client while the server still exists, before the shutdown
        // below.
        AsioClient client(*clientDriver);
        std::vector<IoDriver*> const both{serverDriver.get(), clientDriver.get()};
        ASSERT_EQ(client.connectAsync("opc.tcp://127.0.0.1:" + std::to_string(port)), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(driveUntil(both, [&] {
            auto s = client.state();
            return s.session == UA_SESSIONSTATE_ACTIVATED || s.status != UA_STATUSCODE_GOOD;
        }));
        ASSERT_EQ(client.state().status, UA_STATUSCODE_GOOD);
        // 42 is also the value the node was created with, so only the second round, with 43, shows
        // that the client reads what was just written.
        for (UA_Int32 expected : {42, 43}) {
            writeAnswer(server, expected);
            AsioClient::Read read;
            ASSERT_EQ(client.readAsync(read), UA_STATUSCODE_GOOD);
            ASSERT_TRUE(driveUntil(both, [&] { return read.done; }));
            EXPECT_EQ(read.value, expected);
        }
        ASSERT_EQ(UA_Client_disconnectAsync(client.get()), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(driveUntil(both, [&] { return client.state().channel == UA_SECURECHANNELSTATE_CLOSED; }));
    }
    // Shutting down runs the server's loop until its listeners are closed.
    EXPECT_EQ(UA_Server_run_shutdown(server), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_delete(server), UA_STATUSCODE_GOOD);
}

// Both orders are run. The names combine the pair, for example StandaloneServesABoostClient, with
// the server's flavour first.
INSTANTIATE_TEST_SUITE_P(Pairs, ServerOnAsioLoopTest,
                         ::testing::Values(std::make_pair(std::string("Standalone"), std::string("Boost")),
                                           std::make_pair(std::string("Boost"), std::string("Standalone"))),
                         [](auto const& info) { return info.param.first + "ServesA" + info.param.second + "Client"; });

}  // namespace
}  // namespace xq::test
