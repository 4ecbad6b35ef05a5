// The client object without a server: moves, resets, owners, refusals of a moved-from client,
// snapshots before connecting, timed and repeated callbacks on the stack's own loop.

#include "client_test_support.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/attribute_service.hpp>
#include <xq/client/browse_cursor_state.hpp>
#include <xq/client/browse_path.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/client/method_call.hpp>
#include <xq/client/node_owner_registry.hpp>
#include <xq/nodes/node_ref.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <open62541/types_generated_handling.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace xq {
namespace {

// Asynchronous starts on a moved-from client answer with this text. Synchronous calls use another
// one, kStopped in the test below.
constexpr char const* kStoppingMessage = "client is stopping and cannot accept asynchronous operations";

// Requires a StatusCodeException with exactly this code and text. A call that returns normally is
// recorded as a failure, and an exception of another type is not caught here, so it fails the
// whole test.
template <typename Call>
void expectStatus(Call&& call, UA_StatusCode code, std::string const& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(static_cast<UA_StatusCode>(error.code()), code) << message;
        EXPECT_EQ(error.message(), message);
    }
}

// What a call of a moved-from client answered: the status of the refusal (a thrown
// StatusCodeException, an error Result or a Bad service result) and its text.
struct Refusal {
    // Good stands for "not refused". A call that returns normally therefore yields Good and an
    // empty text, and fails a row that expects BadShutdown.
    UA_StatusCode code = UA_STATUSCODE_GOOD;
    std::string message;
};

// Turns the outcome of a call into data, so the table loop can name the failing entry and go on
// with the next row. Only StatusCodeException is translated; another exception type leaves the
// test.
template <typename Call>
Refusal refusalOf(Call&& call) {
    try {
        call();
    } catch (StatusCodeException const& error) {
        return {static_cast<UA_StatusCode>(error.code()), error.message()};
    }
    return {};
}

// Raises the error of a Result as the exception that throwing entry points use, so refusalOf needs
// to know one form of failure. A successful outcome passes without effect.
template <typename T>
void requireOutcome(Result<T, Error> const& outcome) {
    if (outcome.hasError()) throw StatusCodeException(outcome.error().code(), outcome.error().message());
}

// Does the same for raw service responses, which carry their failure in the response header
// instead of throwing. The text is made up here, so rows that use this helper compare the code
// alone.
template <typename Response>
void requireHeader(Response const& response) {
    UA_StatusCode const code = test::serviceResult(response.responseHeader);
    if (code != UA_STATUSCODE_GOOD) throw StatusCodeException(code, "service result");
}

TEST(ClientObject, MovedFromClientRefusesEveryEntryPointAndCanBeRevived) {
    Client original("opc.tcp://127.0.0.1:1");
    // From here on original is the moved-from client and moved holds its connection state. The
    // rows below all call original.
    Client moved(std::move(original));

    constexpr char const* kStopped = "Client cannot accept operations while stopping";
    NodeId const node(0, UA_NS0ID_SERVER);
    ReadValueId item;
    item.nodeId = node;
    WriteValue write;
    write.nodeId = node;
    BrowsePath path;
    String const hosts[] = {String("127.0.0.1")};
    struct Row {
        char const* entry;
        std::function<void()> call;
        char const* message;  // null: the service header's BadShutdown
    };
    // Rows that discard their result with (void) need the refusal to be thrown by the call itself,
    // because refusalOf sees nothing else. Calls that return a Result go through requireOutcome,
    // and raw responses through requireHeader. The two operation limit and namespace reads expect
    // "Read service failed" because their refusal surfaces as that of the read they perform.
    Row const rows[] = {
        {"lock", [&] { original.lock(); }, kStopped},
        {"unlock", [&] { original.unlock(); }, kStopped},
        {"nativeHandle", [&] { (void)original.nativeHandle(); }, kStopped},
        {"nativeHandle const", [&] { (void)std::as_const(original).nativeHandle(); }, kStopped},
        {"config", [&] { (void)original.config(); }, kStopped},
        {"config const", [&] { (void)std::as_const(original).config(); }, kStopped},
        {"tryConnect", [&] { requireOutcome(original.tryConnect()); }, kStopped},
        {"connect", [&] { original.connect(); }, kStopped},
        {"connectAsync", [&] { (void)original.connectAsync(); }, kStoppingMessage},
        {"tryConnectUsername", [&] { requireOutcome(original.tryConnectUsername("user", "secret")); }, kStopped},
        {"tryConnectSecureChannel", [&] { requireOutcome(original.tryConnectSecureChannel()); }, kStopped},
        {"connectSecureChannelAsync", [&] { (void)original.connectSecureChannelAsync(); }, kStoppingMessage},
        {"tryDisconnect", [&] { requireOutcome(original.tryDisconnect()); }, kStopped},
        {"disconnectAsync", [&] { (void)original.disconnectAsync(); }, kStoppingMessage},
        {"tryDisconnectSecureChannel", [&] { requireOutcome(original.tryDisconnectSecureChannel()); }, kStopped},
        {"disconnectSecureChannelAsync", [&] { (void)original.disconnectSecureChannelAsync(); }, kStoppingMessage},
        {"tryActivateCurrentSession", [&] { requireOutcome(original.tryActivateCurrentSession()); }, kStopped},
        {"activateCurrentSessionAsync", [&] { (void)original.activateCurrentSessionAsync(); }, kStoppingMessage},
        {"tryActivateSession", [&] { requireOutcome(original.tryActivateSession(NodeId(), ByteString())); }, kStopped},
        {"activateSessionAsync", [&] { (void)original.activateSessionAsync(NodeId(), ByteString()); },
         kStoppingMessage},
        {"renewSecureChannel", [&] { original.renewSecureChannel(); }, kStopped},
        {"sessionAuthenticationToken",
         [&] {
             NodeId token;
             ByteString nonce;
             original.sessionAuthenticationToken(token, nonce);
         },
         kStopped},
        {"startListeningForReverseConnect", [&] { original.startListeningForReverseConnect(hosts, 4841); }, kStopped},
        {"secureChannelInfo", [&] { (void)original.secureChannelInfo(); }, kStopped},
        {"sessionInfo", [&] { (void)original.sessionInfo(); }, kStopped},
        {"writeValueScalarRaw",
         [&] {
             UA_Int32 value = 1;
             original.writeValueScalarRaw(node, &value, &UA_TYPES[UA_TYPES_INT32]);
         },
         kStopped},
        {"getConnectionAttributeScalarRaw",
         [&] {
             UA_String out = UA_STRING_NULL;
             original.getConnectionAttributeScalarRaw(QualifiedName(0, "securityPolicyUri"), &UA_TYPES[UA_TYPES_STRING],
                                                      &out);
         },
         kStopped},
        {"namespaceUri", [&] { (void)original.namespaceUri(0); }, kStopped},
        {"namespaceIndex", [&] { (void)original.namespaceIndex(String("urn:x")); }, kStopped},
        {"addNamespace", [&] { (void)original.addNamespace(String("urn:x")); }, kStopped},
        {"findDataType", [&] { (void)original.findDataType(node); }, kStopped},
        {"registerDataTypes", [&] { (void)original.registerDataTypes(nullptr); }, kStopped},
        {"hasDataTypes", [&] { (void)original.hasDataTypes(nullptr); }, kStopped},
        {"forEachChildNode",
         [&] { original.forEachChildNode(node, [](NodeId const&, bool, NodeId const&) { return StatusCode(); }); },
         kStopped},
        {"connectionAttribute", [&] { (void)original.connectionAttribute(QualifiedName(0, "securityMode")); },
         kStopped},
        {"tryReadNamespaceArray", [&] { requireOutcome(original.tryReadNamespaceArray()); }, "Read service failed"},
        {"readNamespaceArrayAsync", [&] { (void)original.readNamespaceArrayAsync(); }, kStoppingMessage},
        {"tryReadOperationLimits", [&] { requireOutcome(original.tryReadOperationLimits()); }, "Read service failed"},
        {"readOperationLimitsAsync", [&] { (void)original.readOperationLimitsAsync(); }, kStoppingMessage},
        {"addTimedCallback", [&] { (void)original.addTimedCallback([] {}, DateTime::nowMonotonic()); },
         kStoppingMessage},
        {"addRepeatedCallback", [&] { (void)original.addRepeatedCallback([] {}, 10); }, kStoppingMessage},
        {"changeRepeatedCallbackInterval", [&] { original.changeRepeatedCallbackInterval({1}, 10); }, kStopped},
        {"removeCallback", [&] { original.removeCallback({1}); }, kStopped},
        {"runIterate", [&] { original.runIterate(0); }, kStopped},
        {"runUntilInterrupt", [&] { original.runUntilInterrupt(); }, kStopped},
        {"cancelByRequestHandle", [&] { (void)original.cancelByRequestHandle(1); }, kStopped},
        {"cancelAsyncRequest", [&] { (void)cancelAsyncRequest(original, 1); }, kStopped},
        {"serviceCalls.read", [&] { requireHeader(original.serviceCalls.read(ReadRequest{})); }, nullptr},
        {"serviceCalls.readAsync", [&] { (void)original.serviceCalls.readAsync(ReadRequest{}); }, kStoppingMessage},
        {"tryRead", [&] { requireOutcome(original.tryRead(item, TimestampsToReturn::Both)); }, nullptr},
        {"readAsync", [&] { (void)original.readAsync(item, TimestampsToReturn::Both); }, kStoppingMessage},
        {"tryWrite", [&] { requireOutcome(original.tryWrite(write)); }, nullptr},
        {"writeValueAsync", [&] { (void)original.writeValueAsync(node, Variant()); }, kStoppingMessage},
        {"readBrowseName", [&] { (void)original.readBrowseName(node); }, nullptr},
        {"readBrowseNameAsync", [&] { (void)original.readBrowseNameAsync(node); }, kStoppingMessage},
        {"call", [&] { (void)original.call(node, node, {}); }, nullptr},
        {"callAsync", [&] { (void)original.callAsync(node, node, {}); }, kStoppingMessage},
        {"translateBrowsePathToNodeIds", [&] { (void)original.translateBrowsePathToNodeIds(path); }, nullptr},
        {"browsePathAsync", [&] { (void)original.browsePathAsync(path); }, kStoppingMessage},
        {"browseAsync",
         [&] {
             // Nothing is sent before the first page is asked for.
             ClientBrowseOperation browse = original.browseAsync(BrowseDescription{}, BrowseOptions{});
             // Creating the browse operation succeeds even on a moved-from client, so the refusal
             // has to arrive with the first page. Nothing iterates a loop here, hence the result
             // must be ready at once. If it were still pending, the throw below would fail the row
             // with a different code instead of calling get() on an unfinished operation.
             auto next = browse.nextAsync();
             if (!next.isReady()) throw StatusCodeException(UA_STATUSCODE_BADWAITINGFORRESPONSE, "still pending");
             requireOutcome(next.get());
         },
         nullptr},
        {"createSubscription", [&] { (void)original.createSubscription(100.0, {}); }, nullptr},
        {"createSubscriptionAsync",
         [&] { (void)original.createSubscriptionAsync(Subscription::Parameters{}, true, {}); }, kStoppingMessage},
        {"monitor",
         [&] {
             (void)original.monitor(node, DataChangeMonitoredItem::NotificationCallback(), nullptr,
                                    DataChangeMonitoredItem::MonitoringParameters{},
                                    MonitoredItem::StateChangeCallback());
         },
         nullptr},
        {"nodeRef.readValue", [&] { (void)original.nodeRef(node).readValue(); }, nullptr},
    };
    for (Row const& row : rows) {
        Refusal const refusal = refusalOf(row.call);
        EXPECT_EQ(refusal.code, UA_STATUSCODE_BADSHUTDOWN) << row.entry;
        // A null message means that only the code is checked. The guard is also needed because
        // comparing a std::string with a null character pointer is undefined.
        if (row.message != nullptr) {
            EXPECT_EQ(refusal.message, row.message) << row.entry;
        }
    }
    // Queries answer for a client that has nothing.
    EXPECT_FALSE(original.isFullyConnected());
    // State queries do not throw on a moved-from client. They report closed states, and the reason
    // appears in connectStatus.
    Client::ConnectionState const state = original.connectionState();
    EXPECT_EQ(state.channel, SecureChannelState::Closed);
    EXPECT_EQ(state.session, SessionState::Closed);
    EXPECT_EQ(state.connectStatus, StatusCode(UA_STATUSCODE_BADSHUTDOWN));
    EXPECT_EQ(original.subscription(1), nullptr);
    EXPECT_TRUE(original.subscriptions().empty());

    // A reset gives original a new stack client, after which asynchronous work is accepted again.
    // The last check shows that moved keeps its own URL, so reviving the source does not disturb
    // the target.
    original.resetWithConfig(ClientConfig());
    EXPECT_NO_THROW(detail::ensureClientAcceptsAsync(original));
    EXPECT_EQ(moved.config().endpointUrl(), "opc.tcp://127.0.0.1:1");
}

TEST(ClientObject, SelfMoveAssignmentChangesNothing) {
    Client client("opc.tcp://127.0.0.1:1");
    // Going through a reference avoids the compiler warning for moving a variable into itself.
    Client& alias = client;
    client = std::move(alias);
    // A self-move handled like any other move would leave the client emptied, and this check would
    // then throw as it does for a moved-from client.
    EXPECT_NO_THROW(detail::ensureClientAcceptsAsync(client));
    EXPECT_EQ(client.config().endpointUrl(), "opc.tcp://127.0.0.1:1");
}

// Compares two ways of tracking a client. A ClientOwner belongs to one connection and is cut off
// by a reset, while the node owner slot belongs to the client object and survives the reset. Both
// follow a move, since a move carries the connection to another object.
TEST(ClientObject, OwnersFollowMovesAndLoseResetConnections) {
    Client first("opc.tcp://127.0.0.1:1");
    detail::ClientOwner before(&first);
    auto slot = detail::nodeOwnerSlot(first);
    // No expectation reads the cursor; it is there to take part in the moves and the reset. Being
    // declared before second and third, it is destroyed after them and must cope with clients that
    // are gone.
    auto cursor = std::make_shared<detail::BrowseCursorState>(&first);

    Client second(std::move(first));
    // Both trackers were made for first and must now hold the address of second. Otherwise later
    // calls through them would reach the emptied object.
    EXPECT_EQ(before.client(), &second);
    EXPECT_EQ(slot->client.load(), &second);

    Client third("opc.tcp://127.0.0.1:2");
    // The target already has a connection of its own for port 2. The assignment replaces it, and
    // the trackers that came with second now point to third.
    third = std::move(second);
    EXPECT_EQ(before.client(), &third);
    EXPECT_EQ(slot->client.load(), &third);

    third.resetWithConfig(ClientConfig());
    // The old owner is detached rather than redirected, so work begun on the previous connection
    // cannot continue on the new one.
    EXPECT_EQ(before.client(), nullptr);
    EXPECT_EQ(slot->client.load(), &third) << "a reset keeps node handles on the same object";
    // An owner created after the reset binds to the new connection. Its detach clears its own
    // pointer and does not end the client, which is still moved from below.
    detail::ClientOwner after(&third);
    EXPECT_EQ(after.client(), &third);
    after.detach();
    EXPECT_EQ(after.client(), nullptr);

    { Client doomed(std::move(third)); }
    // The slot outlives the client here. Destruction stores null in it, so a node handle finds no
    // client instead of a dangling address.
    EXPECT_EQ(slot->client.load(), nullptr);
}

TEST(ClientObject, ResetKeepsThePreviousUrlUnlessTheNewConfigurationHasOne) {
    Client client("opc.tcp://127.0.0.1:1");
    // A default configuration brings no endpoint URL, so port 1 is kept. The second reset brings
    // port 2, and that one wins.
    client.resetWithConfig(ClientConfig());
    EXPECT_EQ(client.config().endpointUrl(), "opc.tcp://127.0.0.1:1");
    ClientConfig withUrl;
    withUrl.endpointUrl(String("opc.tcp://127.0.0.1:2"));
    client.resetWithConfig(std::move(withUrl));
    EXPECT_EQ(client.config().endpointUrl(), "opc.tcp://127.0.0.1:2");
}

TEST(ClientObject, ConfigurationTakenOverKeepsItsUserCallbackAfterTheInternalOne) {
    // Declared before the client, so the vector still exists if the client reports states while it
    // is being destroyed; the callback captures it by reference.
    std::vector<SessionState> seen;
    ClientConfig config;
    config.stateCallback([&](SecureChannelState, SessionState session, StatusCode) { seen.push_back(session); });
    config.logging(Logger());
    config.sessionName(String("xq test session"));
    Client client("opc.tcp://127.0.0.1:1", std::move(config));
    EXPECT_TRUE(client.config().stateCallback());
    EXPECT_EQ(client.config().sessionName(), "xq test session");
    // The source let go of the record.
    EXPECT_FALSE(config.owning());
    // Connecting to a closed port reports states to the user callback.
    auto connecting = client.connectAsync();
    auto outcome = test::await(client, std::move(connecting));
    EXPECT_TRUE(outcome.hasError());
    // The client installs an internal callback of its own. Recorded states prove that the user
    // function is still reached through it after the configuration was taken over.
    EXPECT_FALSE(seen.empty());
}

TEST(ClientObject, SnapshotsBeforeAnyConnection) {
    Client client("opc.tcp://127.0.0.1:1");
    Client::SecureChannelInfo channel = client.secureChannelInfo();
    EXPECT_EQ(channel.state, SecureChannelState::Closed);
    // There is no channel to ask yet, so the URL comes from the configuration. The values that
    // only a channel can supply stay empty: a policy URI of length 0 and a renewal time of 0
    // ticks.
    EXPECT_EQ(channel.endpointUrl, "opc.tcp://127.0.0.1:1");
    EXPECT_EQ(channel.securityPolicyUri.length, 0u);
    EXPECT_EQ(channel.nextRenewal.ticks, 0);

    // The identity type follows from the configured token and needs no session. Without a token it
    // reads "Anonymous", and after the user name token is set below it reads "Username/password".
    EXPECT_EQ(client.sessionInfo().identityType, "Anonymous");
    UA_UserNameIdentityToken token;
    UA_UserNameIdentityToken_init(&token);
    // UA_STRING wraps the literal without copying it. The token is therefore not cleared at the
    // end, because clearing would try to free the literal.
    token.userName = UA_STRING(const_cast<char*>("operator"));
    client.config().userIdentityToken(ExtensionObject(&token, &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]));
    EXPECT_EQ(client.sessionInfo().identityType, "Username/password");
    expectStatus(
        [&] {
            NodeId token;
            ByteString nonce;
            client.sessionAuthenticationToken(token, nonce);
        },
        UA_STATUSCODE_BADSESSIONCLOSED, "sessionAuthenticationToken failed");
}

TEST(ClientObject, NamespaceTableStartsWithTheStandardAndConfiguredNamespaces) {
    ClientConfig config;
    String const configured[] = {"urn:xq:configured"};
    config.namespaces(configured);
    // A null URL is accepted, since nothing here connects.
    Client client(nullptr, std::move(config));
    EXPECT_EQ(client.namespaceUri(0), "http://opcfoundation.org/UA/");
    // Index 0 is the OPC UA namespace and index 1 is reserved for the local application, so the
    // first configured namespace gets 2. The one added below follows at 3.
    EXPECT_EQ(client.namespaceIndex(String("urn:xq:configured")), 2);
    expectStatus([&] { (void)client.namespaceUri(9); }, UA_STATUSCODE_BADNOTFOUND, "namespaceUri failed");
    expectStatus([&] { (void)client.namespaceIndex(String("urn:xq:absent")); }, UA_STATUSCODE_BADNOTFOUND,
                 "namespaceIndex failed");
    EXPECT_EQ(client.addNamespace(String("urn:xq:absent")), 3);
    // Adding a URI again returns its existing index, so repeating the call is harmless and creates
    // no duplicate entry.
    EXPECT_EQ(client.addNamespace(String("urn:xq:absent")), 3);
    expectStatus([&] { (void)client.remoteDataTypes({}); }, UA_STATUSCODE_BADNOTSUPPORTED, "remoteDataTypes failed");
}

TEST(ClientObject, RegisteredDataTypesChainNewestFirstAndOnlyOnce) {
    Client client;
    // The head of the chain before any registration. Registered arrays are put in front of it, and
    // it must stay reachable at the end.
    UA_DataTypeArray const* const own = client.config().rawCustomDataTypes();
    // The arrays hold no types, as only the linking matters here. The cleanup flag starts as true
    // so that the last expectation can show registration switching it off.
    auto a = std::make_shared<UA_DataTypeArray>(UA_DataTypeArray{nullptr, 0, nullptr, true});
    auto b = std::make_shared<UA_DataTypeArray>(UA_DataTypeArray{nullptr, 0, nullptr, true});
    EXPECT_EQ(client.registerDataTypes(a)->size(), 1u);
    EXPECT_TRUE(client.hasDataTypes(a.get()));
    EXPECT_FALSE(client.hasDataTypes(b.get()));
    EXPECT_FALSE(client.hasDataTypes(nullptr));
    // Only registered arrays count. What the client already had is not reported as registered, and
    // neither is null.
    EXPECT_FALSE(client.hasDataTypes(own));
    auto const afterB = client.registerDataTypes(b);
    EXPECT_EQ(afterB->size(), 2u);
    // A duplicate and a null leave the list at 2. Linking b a second time would make its next
    // pointer lead back to itself, and a lookup would not end.
    EXPECT_EQ(client.registerDataTypes(b)->size(), 2u);
    EXPECT_EQ(client.registerDataTypes(nullptr)->size(), 2u);
    // The chain now runs from b to a to own. Each registration becomes the new head and points to
    // the previous one.
    EXPECT_EQ(client.config().rawCustomDataTypes(), b.get());
    EXPECT_EQ(b->next, a.get());
    EXPECT_EQ(a->next, own);
    // With the flag set, the stack would free the array when it clears its configuration, although
    // the shared pointer owns it.
    EXPECT_FALSE(a->cleanup);
}

// A type id is found as the stack's own lookup finds it: its own table first, whatever a
// registered custom type claims, then the custom types, also for an id of namespace 0 that
// the table lacks.
TEST(ClientObject, DataTypesAreFoundAsTheStackFindsThem) {
    // All three custom types are copies of the built-in Double and differ in name and id. The
    // first keeps the standard id and so competes with the built-in table. The second has a
    // namespace 0 id that the table lacks. The third uses Double's number in namespace 2, which
    // catches a lookup that ignores the namespace.
    UA_DataType customDouble = UA_TYPES[UA_TYPES_DOUBLE];
    customDouble.typeName = "CustomDouble";
    UA_DataType customMissing = UA_TYPES[UA_TYPES_DOUBLE];
    customMissing.typeName = "CustomMissing";
    customMissing.typeId = UA_NODEID_NUMERIC(0, 999999);
    UA_DataType customServer = UA_TYPES[UA_TYPES_DOUBLE];
    customServer.typeName = "CustomServer";
    customServer.typeId = UA_NODEID_NUMERIC(2, UA_NS0ID_DOUBLE);
    UA_DataType customTypes[] = {customDouble, customMissing, customServer};
    // The cleanup flag is false because the types live in a local array that must not be freed.
    auto array = std::make_shared<UA_DataTypeArray>(UA_DataTypeArray{nullptr, 3, customTypes, false});
    Client client;  // after the types, which it views until it goes
    (void)client.registerDataTypes(array);
    UA_DataTypeArray const* const registered = client.config().rawCustomDataTypes();
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        NodeId const& id = wrapped(UA_TYPES[i].typeId);
        // The stack's own lookup over the same chain serves as the reference for each built-in
        // type, so an id shared by several entries must also resolve to the same pointer.
        EXPECT_EQ(client.findDataType(id), UA_findDataTypeWithCustom(&UA_TYPES[i].typeId, registered))
            << UA_TYPES[i].typeName;
    }
    EXPECT_EQ(client.findDataType(NodeId(0, UA_NS0ID_DOUBLE)), &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_EQ(client.findDataType(NodeId(0, 999999)), &customTypes[1]);
    EXPECT_EQ(client.findDataType(NodeId(2, UA_NS0ID_DOUBLE)), &customTypes[2]);
    // Neither an unknown number nor a string id that spells a type name matches, because the
    // lookup compares ids and not names.
    EXPECT_EQ(client.findDataType(NodeId(0, 999998)), nullptr);
    EXPECT_EQ(client.findDataType(NodeId(0, "Double")), nullptr);
}

// --- timed and repeated callbacks ---------------------------------------------------------------

TEST(ClientCallbacks, TimedCallbackRunsOnceEvenWhenItThrows) {
    Client client;
    int runs = 0;
    // Ticks are 100 ns long, so 10'000 ticks make the callback due after 1 ms.
    auto const id = client.addTimedCallback(
        [&] {
            ++runs;
            // The stack calls the timer from C code, which an exception must not cross. The
            // wrapper has to swallow it, otherwise the iteration below would end in this error.
            throw std::runtime_error("dropped");
        },
        DateTime(DateTime::nowMonotonic().ticks + 10'000));
    test::iterateUntil(
        client, [&] { return runs > 0; }, 2000);
    // The condition stays false, so the loop keeps turning until the limit is reached and a second
    // run would have time to show up.
    test::iterateUntil(
        client, [] { return false; }, 50);
    EXPECT_EQ(runs, 1);
    EXPECT_NO_THROW(client.removeCallback(id));  // already gone: nothing happens
}

TEST(ClientCallbacks, RemovedTimedCallbackNeverRuns) {
    Client client;
    bool ran = false;
    // Due after 200'000 ticks, that is 20 ms. The loop below runs with a limit of 100, so the due
    // time passes while it is turning and a timer that was still registered would fire.
    auto const id = client.addTimedCallback([&] { ran = true; }, DateTime(DateTime::nowMonotonic().ticks + 200'000));
    client.removeCallback(id);
    test::iterateUntil(
        client, [] { return false; }, 100);
    EXPECT_FALSE(ran);
    // Removing an id that was not handed out is ignored. Changing the interval of an unknown id
    // throws instead, as a later test checks.
    EXPECT_NO_THROW(client.removeCallback(Client::CallbackId{987654}));
}

TEST(ClientCallbacks, CallbacksThatRemoveThemselvesFinishTheirFunction) {
    Client client;
    // The lambdas capture the ids by reference because a callback's id exists only once
    // registration has returned. They are read later, when the loop runs the callbacks.
    Client::CallbackId repeated{};
    Client::CallbackId timed{};
    int repeatedRuns = 0;
    bool timedDone = false;
    // The captured string outlives the removal only if the running function is kept alive.
    std::string const marker(64, 'x');
    // The marker is captured by value, and 64 characters normally exceed a string's inline buffer.
    // Its storage is then on the heap and goes away with the function object, so reading it after
    // the removal touches freed memory unless the running function is kept alive.
    repeated = client.addRepeatedCallback(
        [&, marker] {
            ++repeatedRuns;
            client.removeCallback(repeated);
            EXPECT_EQ(marker.size(), 64u);
        },
        5);
    timed = client.addTimedCallback(
        [&, marker] {
            // A timed callback runs once anyway, so its own removal must not collide with the
            // cleanup that follows the run.
            client.removeCallback(timed);
            timedDone = marker.size() == 64u;
        },
        DateTime::nowMonotonic());
    test::iterateUntil(
        client, [&] { return repeatedRuns > 0 && timedDone; }, 2000);
    // A limit of 60 leaves room for about twelve more intervals of 5, so a repeated callback that
    // was not removed would raise the count above 1.
    test::iterateUntil(
        client, [] { return false; }, 60);
    EXPECT_EQ(repeatedRuns, 1);
    EXPECT_TRUE(timedDone);
}

TEST(ClientCallbacks, RefusedRegistrationsLeaveNothingBehind) {
    Client client;
    // An empty function is refused at registration, where the caller can still see the error, and
    // not when the timer fires.
    expectStatus([&] { (void)client.addRepeatedCallback(nullptr, 10); }, UA_STATUSCODE_BADINVALIDARGUMENT,
                 "addRepeatedCallback callback is null");
    expectStatus([&] { (void)client.addTimedCallback(nullptr, DateTime::nowMonotonic()); },
                 UA_STATUSCODE_BADINVALIDARGUMENT, "addTimedCallback callback is null");
    EXPECT_THROW(client.changeRepeatedCallbackInterval(Client::CallbackId{424242}, 10), StatusCodeException);
}

TEST(ClientCallbacks, DestroyingTheClientRemovesDueTimersBeforeFreeingThem) {
    // Lives outside the inner block, so the flag is still valid if a timer fires during
    // destruction and can be checked afterwards.
    bool ran = false;
    {
        Client client;
        client.runIterate(0);  // the loop runs, so deleting the stack client stops it by running it
        client.addRepeatedCallback([&] { ran = true; }, 1);
        client.addTimedCallback([&] { ran = true; }, DateTime::nowMonotonic());
        // Sleeping without iterating makes both timers overdue: the interval is 1 ms and the timed
        // callback is due at once. The destructor then meets them while the loop is still started,
        // and has to remove them before the loop runs again to stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(ran) << "a timer fired after its client was cleaned up";
}

// Whether a failed connect reached a listening server hangs on this ordering. Closing is the
// stack's highest value but no progress; ordering by value would rank it above HelSent.
TEST(ClientStates, FurthestChannelStateRanksByHandshakeProgressNotByValue) {
    using S = SecureChannelState;
    // A row gives the furthest state so far, the state just reported and the one to keep.
    struct Row {
        S furthest;
        S reported;
        S expected;
    };
    // A report replaces the kept state only if it is further along the handshake: Connecting
    // followed by HelSent gives HelSent, while Open followed by Closed stays Open. Closing does
    // not even replace Closed. The value 99 names no state and counts as no progress, so
    // Connecting is kept.
    Row const rows[] = {
        {S::Connecting, S::Closing, S::Connecting},
        {S::HelSent, S::Closing, S::HelSent},
        {S::Closed, S::Closing, S::Closed},
        {S::Open, S::Closed, S::Open},
        {S::Closed, S::Connecting, S::Connecting},
        {S::Connecting, S::HelSent, S::HelSent},
        {S::OpnSent, S::Open, S::Open},
        {S::Open, S::Connecting, S::Open},
        {S::Connecting, static_cast<S>(99), S::Connecting},
    };
    for (Row const& row : rows) {
        // The states are printed as numbers, which also works for the row whose value has no name.
        EXPECT_EQ(furthestChannelState(row.furthest, row.reported), row.expected)
            << "furthest " << static_cast<std::uint32_t>(row.furthest) << ", reported "
            << static_cast<std::uint32_t>(row.reported);
    }
}

}  // namespace
}  // namespace xq
