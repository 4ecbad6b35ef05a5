// Configuration, construction, moving, callbacks and namespaces of the server object.

#include "server_test_support.hpp"

#include <xq/nodes/node_ref.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace xq {
namespace {

using namespace std::chrono_literals;

// Exercises the configuration and server objects without a client: what a configuration carries
// and refuses, who holds the native UA_Server after a move, when callbacks fire and how namespaces
// resolve. Callback tests build the server from test::loopbackConfig and let a test::ServingThread
// drive it, while the test thread polls atomics that the callbacks change. Ownership of a native
// server is checked from both ends, through nativeHandle and through the reverse lookup
// serverFromRaw, and the two must agree after each move. Server refusals are expected as
// StatusCodeException, configuration refusals as standard exceptions.
std::string softwareVersion(ServerConfig const& config) { return config.buildInfo().softwareVersion.toStdString(); }

TEST(ServerConfig, DefaultsCarryThePortAndTheSdkVersion) {
    ServerConfig config(4841);
    EXPECT_EQ(softwareVersion(config), "1.6.0");
    EXPECT_TRUE(config.ownsNative());
    ASSERT_NE(config.eventLoop(), nullptr);

    // The version has to travel with the move, but the event loop may belong to one object only,
    // or both configurations would release the same loop.
    ServerConfig moved(std::move(config));
    EXPECT_EQ(softwareVersion(moved), "1.6.0");
    EXPECT_EQ(config.eventLoop(), nullptr);  // the source holds an empty owned configuration
    EXPECT_TRUE(config.ownsNative());
}

TEST(ServerConfig, UnavailableEventLoopsAndEmptyBuffersAreRefused) {
    ServerConfig config;
    EXPECT_THROW(config.useLibuvEventLoop(), std::logic_error);
    EXPECT_THROW(config.useQtEventLoop(), std::logic_error);
    EXPECT_THROW(config.useWxEventLoop(), std::logic_error);
    EXPECT_THROW(config.useDispatchEventLoop(), std::logic_error);
    // Remembered before the refused calls, so that the last check can show that a rejected
    // argument left the current loop in place.
    UA_EventLoop* const before = config.eventLoop();
    // Each of the two calls has one zero size, first 0 with 65536 and then 65536 with 0, so a
    // check on just one of them would let the other call through.
    EXPECT_THROW(config.useGtkEventLoop({true, true, true, 0, 65536}), std::invalid_argument);
    EXPECT_THROW(config.useGtkEventLoop({false, true, true, 65536, 0}), std::invalid_argument);
    EXPECT_EQ(config.eventLoop(), before);
}

TEST(ServerConfig, ReplacingTheLoggerTwiceReachesEveryComponent) {
    ServerConfig config;
    config.logging(Logger::stdOut(LogLevel::Error));
    // The second replacement is the harder one: it retires a logger the configuration itself owns,
    // and a component still pointing at the first would hold a dangling pointer.
    config.logging(Logger::stdOut(LogLevel::Warning));
    UA_Logger* const current = config.logging();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, config.ownedLogger());
    // The event loop, the security policies and the PKI each store their own logger pointer, so
    // each has to be compared with the current one.
    EXPECT_EQ(config.eventLoop()->logger, current);
    UA_ServerConfig* const raw = config.nativeHandle();
    for (std::size_t i = 0; i < raw->securityPoliciesSize; ++i) EXPECT_EQ(raw->securityPolicies[i].logger, current);
    EXPECT_EQ(raw->secureChannelPKI.logging, current);
}

TEST(ServerConfig, LimitsRoundTrip) {
    ServerConfig config;
    config.operationLimits({.maxNodesPerRead = 3, .maxNodesPerWrite = 4, .maxNodesPerMethodCall = 5});
    // One limit is read back through the wrapper and another in the native struct, which covers
    // both directions of the conversion.
    EXPECT_EQ(config.operationLimits().maxNodesPerRead, 3u);
    EXPECT_EQ(config.nativeHandle()->maxNodesPerMethodCall, 5u);
    config.verifyRequestTimestamp(RuleHandling::Abort);
    EXPECT_EQ(config.nativeHandle()->verifyRequestTimestamp, UA_RULEHANDLING_ABORT);
}

TEST(Server, SoftwareVersionIsTheSdksUnlessTheUserSetOne) {
    Server plain;
    EXPECT_EQ(softwareVersion(plain.config()), "1.6.0");

    std::uint16_t port = 0;
    ServerConfig custom = test::loopbackConfig(port);
    // The build info is fetched, changed in one field and set back whole, so its other fields keep
    // their values.
    BuildInfo info = custom.buildInfo();
    info.softwareVersion = String("7.1");
    custom.buildInfo(info);
    Server server(std::move(custom));
    // The version is read only after the move into the server and the startup, so neither step may
    // put the SDK's 1.6.0 over the user's 7.1.
    server.startup();
    EXPECT_EQ(softwareVersion(server.config()), "7.1");
    server.shutdown();
}

TEST(Server, MovedFromServerHasNoNativeServer) {
    Server a;
    // Kept before the move, because afterwards a can no longer name the native server that b must
    // have taken over.
    UA_Server* const native = a.nativeHandle();
    Server b(std::move(a));
    EXPECT_EQ(a.nativeHandle(), nullptr);
    EXPECT_EQ(b.nativeHandle(), native);
    EXPECT_EQ(serverFromRaw(native), &b);
    EXPECT_THROW(a.startup(), StatusCodeException);

    // The alias makes the next line a real self-move without the compiler recognising it as one.
    // Releasing the target before taking over the source would destroy the native server here.
    Server& self = b;
    b = std::move(self);  // self-assignment changes nothing
    EXPECT_EQ(b.nativeHandle(), native);

    // A server built on a null pointer owns nothing. Assigning b to it must hand over the handle
    // and also repoint the reverse lookup from b to c.
    Server c(static_cast<UA_Server*>(nullptr));
    EXPECT_EQ(c.nativeHandle(), nullptr);
    c = std::move(b);
    EXPECT_EQ(serverFromRaw(native), &c);
}

TEST(Server, MovedFromServerRefusesEveryEntryPoint) {
    Server original;
    Server moved(std::move(original));

    NodeId const node(0, UA_NS0ID_SERVER);
    ReadValueId item;
    item.nodeId = node;
    WriteValue write;
    write.nodeId = node;
    BrowseDescription description;
    description.nodeId = node;
    BrowsePath path;
    constexpr char const* kMovedFrom = "The server was moved from or has no native server";
    struct Row {
        char const* entry;
        std::function<void()> call;
        // The defaults fit nearly every row. The monitor row overrides both: it passes an empty
        // callback yet expects the lifecycle message, so that check has to come before the one for
        // an empty callback.
        UA_StatusCode code = UA_STATUSCODE_BADINVALIDSTATE;
        char const* message = kMovedFrom;
    };
    // The try calls and readAsync report failure in their result instead of throwing. Turning that
    // result into an exception lets the loop below treat all rows alike.
    auto refuse = [](auto const& outcome) {
        if (outcome.hasError()) throw StatusCodeException(outcome.error().code(), outcome.error().message());
    };
    Row const rows[] = {
        {"config", [&] { (void)original.config(); }},
        {"config const", [&] { (void)std::as_const(original).config(); }},
        {"lock", [&] { original.lock(); }},
        {"unlock", [&] { original.unlock(); }},
        {"lifecycleState", [&] { (void)original.lifecycleState(); }},
        {"startup", [&] { original.startup(); }},
        {"runIterate", [&] { (void)original.runIterate(false); }},
        {"shutdown", [&] { original.shutdown(); }},
        {"addTimedCallback", [&] { (void)original.addTimedCallback([] {}, DateTime::now()); }},
        {"addRepeatedCallback", [&] { (void)original.addRepeatedCallback([] {}, 100); }},
        {"changeRepeatedCallbackInterval", [&] { original.changeRepeatedCallbackInterval(1, 100); }},
        {"findDataType", [&] { (void)original.findDataType(node); }},
        {"addNamespace", [&] { (void)original.addNamespace("urn:x"); }},
        {"namespaceByName", [&] { (void)original.namespaceByName(String("urn:x")); }},
        {"namespaceByIndex", [&] { (void)original.namespaceByIndex(0); }},
        {"tryRead", [&] { refuse(original.tryRead(item, TimestampsToReturn::Both)); }},
        {"readValue", [&] { (void)original.readValue(node); }},
        {"tryWrite", [&] { refuse(original.tryWrite(write)); }},
        {"writeValue", [&] { original.writeValue(node, Variant()); }},
        {"readBrowseName", [&] { (void)original.readBrowseName(node); }},
        {"writeDisplayName", [&] { original.writeDisplayName(node, LocalizedText()); }},
        {"readAsync", [&] { refuse(original.readAsync(item, TimestampsToReturn::Both, 0).get()); }},
        {"browsePage", [&] { (void)original.browsePage(description, 0); }},
        {"browseRecursive", [&] { (void)original.browseRecursive(description); }},
        {"forEachChildNode",
         [&] { original.forEachChildNode(node, [](NodeId, bool, NodeId) { return StatusCode(); }); }},
        {"translateBrowsePathToNodeIds", [&] { (void)original.translateBrowsePathToNodeIds(path); }},
        {"browseSimplifiedBrowsePath", [&] { (void)original.browseSimplifiedBrowsePath(node, {}); }},
        {"addVariable",
         [&] { (void)original.addVariable(node, node, QualifiedName(1, "x"), VariableAttributes{}, node, NodeId()); }},
        {"addObject",
         [&] { (void)original.addObject(node, node, QualifiedName(1, "x"), ObjectAttributes{}, node, NodeId()); }},
        {"nodeContext", [&] { (void)original.nodeContext(node); }},
        {"setNodeContext", [&] { original.setNodeContext(node, nullptr); }},
        {"setVariableNodeDynamic", [&] { original.setVariableNodeDynamic(node, true); }},
        {"dataTypes", [&] { (void)original.dataTypes(); }},
        {"setNodeTypeLifecycle", [&] { original.setNodeTypeLifecycle(node, {}); }},
        {"setMethodNodeCallback", [&] { original.setMethodNodeCallback(node, {}); }},
        {"methodNodeCallback", [&] { (void)original.methodNodeCallback(node); }},
        {"call", [&] { (void)original.call(node, node, {}); }},
        {"registerHistorizingNode", [&] { original.registerHistorizingNode(node, HistorizingNodeSettings{}); }},
        {"browse", [&] { (void)original.browse(description); }},
        {"monitor", [&] { (void)original.monitor(node, LocalDataChangeMonitoredItem::NotificationCallback()); },
         UA_STATUSCODE_BADINTERNALERROR, "local monitoring lifecycle is unavailable"},
        {"localMonitoredItem", [&] { (void)original.localMonitoredItem(1); }},
        {"localMonitoredItems", [&] { (void)original.localMonitoredItems(); }},
        {"removeLocalMonitoredItem", [&] { original.removeLocalMonitoredItem(1); }},
        {"createEvent", [&] { original.createEvent(node, node, 100, LocalizedText(), nullptr, nullptr, nullptr); }},
        {"nodeRef.readValue", [&] { (void)original.nodeRef(node).readValue(); }},
    };
    for (Row const& row : rows) {
        try {
            // A call that returns normally falls through to ADD_FAILURE. An exception of another
            // type is not caught here and fails the test as a whole.
            row.call();
            ADD_FAILURE() << row.entry << " answered a moved-from server";
        } catch (StatusCodeException const& error) {
            EXPECT_EQ(static_cast<UA_StatusCode>(error.code()), row.code) << row.entry;
            EXPECT_EQ(error.message(), row.message) << row.entry;
        }
    }
    // What never throws answers as for a server without anything.
    EXPECT_EQ(original.nativeHandle(), nullptr);
    // Removing a callback and dispatching a data change have no result to report, so on an empty
    // server they must return quietly.
    EXPECT_NO_THROW(original.removeCallback(1));
    EXPECT_NO_THROW(original.dispatchLocalDataChange(1, DataValue()));
    // The refusals belong to the source alone; the target still has its native server.
    EXPECT_NE(moved.nativeHandle(), nullptr);
}

TEST(Server, UnknownNativeServerFindsNoObject) {
    // Made through the C API, so no Server object stands behind it. The lookup must answer null,
    // and the test has to delete it by hand.
    UA_Server* const loose = UA_Server_new();
    EXPECT_EQ(serverFromRaw(loose), nullptr);
    UA_Server* dangling = nullptr;
    {
        Server server;
        dangling = server.nativeHandle();
        EXPECT_EQ(serverFromRaw(dangling), &server);
    }
    // The native server is gone by now, so its address may serve only as a key and must not be
    // followed. A leftover entry would return a pointer to the destroyed Server.
    EXPECT_EQ(serverFromRaw(dangling), nullptr);
    UA_Server_delete(loose);
}

TEST(Server, JsonConfigurationBuildsAServer) {
    Server server(String(R"({"applicationDescription": {"applicationUri": "urn:xq:test:json"}})"));
    ASSERT_NE(server.nativeHandle(), nullptr);
    EXPECT_EQ(serverFromRaw(server.nativeHandle()), &server);
    // Reading the URI back shows that the JSON text was really applied and not just accepted.
    EXPECT_EQ(server.config().applicationDescription().applicationUri, "urn:xq:test:json");
}

TEST(ServerCallbacks, TimedCallbackRunsOnceAtItsTime) {
    std::uint16_t port = 0;
    Server server(test::loopbackConfig(port));
    std::atomic<int> runs{0};
    auto const due = std::chrono::steady_clock::now() + 300ms;
    std::atomic<bool> early{false};
    // DateTime ticks are 100 ns long, so 3,000,000 of them make 300 ms, the same delay as due. The
    // time is given on the wall clock, while the check uses the steady clock.
    Server::CallbackId const id = server.addTimedCallback(
        [&] {
            // Allows 20 ms for the two clocks being read at slightly different moments: a run 285
            // ms after the start passes, one at 250 ms counts as early.
            if (std::chrono::steady_clock::now() + 20ms < due) early = true;
            ++runs;
        },
        DateTime(DateTime::now().ticks + 3'000'000));  // 300 ms from now
    {
        test::ServingThread serving(server);
        EXPECT_TRUE(test::waitFor([&] { return runs.load() == 1; }, 5s));
        // Keeps serving after the first run, so that a callback wrongly treated as repeating would
        // get the chance to run again.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(early.load());
    server.removeCallback(id);  // already gone: nothing happens
    server.removeCallback(987654);
    // An empty function is refused at registration, before it could be called from the serving
    // loop.
    EXPECT_THROW(server.addTimedCallback({}, DateTime::now()), StatusCodeException);
}

TEST(ServerCallbacks, RepeatedCallbackSurvivesItsExceptionsAndMayRemoveItself) {
    std::uint16_t port = 0;
    Server server(test::loopbackConfig(port));
    std::atomic<int> throwing{0};
    server.addRepeatedCallback(
        [&] {
            ++throwing;
            throw std::runtime_error("sensor offline");
        },
        20);
    std::atomic<int> selfRemoving{0};
    Server::CallbackId selfId = 0;
    std::mutex idMutex;
    {
        // The callback takes the same mutex before it reads selfId, so it cannot use the id before
        // this assignment has stored it.
        std::lock_guard guard(idMutex);
        selfId = server.addRepeatedCallback(
            [&] {
                ++selfRemoving;
                std::lock_guard inner(idMutex);
                server.removeCallback(selfId);
            },
            20);
    }
    // Declared last and therefore destroyed first, while the counters, the mutex and selfId that
    // the callbacks capture still exist.
    test::ServingThread serving(server);
    // Three runs prove that an exception neither ends the serving loop nor drops the callback that
    // threw it.
    EXPECT_TRUE(test::waitFor([&] { return throwing.load() >= 3; }, 5s));
    // Five periods of 20 ms, enough for a callback that had failed to remove itself to run again
    // and raise the count above 1.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(selfRemoving.load(), 1);
    EXPECT_THROW(server.addRepeatedCallback({}, 10), StatusCodeException);
}

TEST(ServerCallbacks, CallbacksSurviveAMoveOfTheServer) {
    std::uint16_t port = 0;
    // Held on the heap so that the moved-from object can be destroyed before serving starts. A
    // callback still tied to its address would then touch freed memory.
    auto a = std::make_unique<Server>(test::loopbackConfig(port));
    std::atomic<int> runs{0};
    a->addRepeatedCallback([&] { ++runs; }, 10);
    Server b(std::move(*a));
    a.reset();
    test::ServingThread serving(b);
    EXPECT_TRUE(test::waitFor([&] { return runs.load() >= 2; }, 5s));
}

TEST(ServerNamespaces, AddLookUpAndRefuse) {
    Server server;
    // Index 0 belongs to the OPC UA namespace in every server, so adding its URI finds the
    // existing entry.
    EXPECT_EQ(server.addNamespace("http://opcfoundation.org/UA/"), 0);
    std::uint16_t const index = server.addNamespace("urn:xq:test:plant");
    EXPECT_GT(index, 0);
    // Adding a known URI is not an error and creates no second entry; it returns the index from
    // the first call.
    EXPECT_EQ(server.addNamespace("urn:xq:test:plant"), index);
    EXPECT_EQ(server.namespaceByName(String("urn:xq:test:plant")), index);
    EXPECT_EQ(server.namespaceByIndex(index), "urn:xq:test:plant");
    // A null URI used to reach the stack, which answers 0 for any failure: a valid index.
    try {
        server.addNamespace(nullptr);
        ADD_FAILURE() << "a null namespace URI was accepted";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADINVALIDARGUMENT);
    }
    try {
        (void)server.namespaceByName(String("urn:nowhere"));
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADNOTFOUND);
        EXPECT_EQ(e.message(), "namespaceByName failed");
    }
    try {
        (void)server.namespaceByIndex(500);
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADNOTFOUND);
        EXPECT_EQ(e.message(), "namespaceByIndex failed");
    }
    // An unknown type gives null instead of an exception. A built-in one gives the entry of the
    // UA_TYPES table itself, so comparing addresses is enough.
    EXPECT_EQ(server.findDataType(NodeId(7, 4242)), nullptr);
    EXPECT_EQ(server.findDataType(NodeId(NodeId::Namespace0::Double)), &UA_TYPES[UA_TYPES_DOUBLE]);
}

}  // namespace
}  // namespace xq
