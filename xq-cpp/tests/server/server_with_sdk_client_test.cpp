// The server seen through the SDK's own client over loopback: typed attribute reads and a
// browse cursor over nodes of every class, methods answered at once and later, a history read
// through the client's service table, events in a client's event item, and a local item that
// hears a client's write.

#include "server_test_support.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/browse_cursor.hpp>
#include <xq/client/client.hpp>
#include <xq/client/method_call.hpp>
#include <xq/server/history_database.hpp>
#include <xq/subscriptions/client_subscriptions.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types_generated_handling.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace xq {
namespace {

using namespace std::chrono_literals;

// Namespace 1 is the server's own application namespace; the tests add the next one.
constexpr std::uint16_t kNs = 2;

using test::hasSubtype;
using test::objects;
using test::organizes;

// The hook runs after the loopback settings, so it can add to or override them. An empty function
// is skipped, since calling it would throw.
ServerConfig configured(std::uint16_t& port, std::function<void(ServerConfig&)> const& adjust) {
    ServerConfig config = test::loopbackConfig(port);
    if (adjust) adjust(config);
    return config;
}

// A served server and an SDK client on the stack's own event loop, connected to it. Members
// end in reverse order: the client disconnects while the server is still served.
struct Served {
    // Must stay above server: initialising server writes the chosen port here, and a later
    // declaration would set it back to 0.
    std::uint16_t port = 0;
    Server server;
    std::optional<test::ServingThread> serving;
    std::optional<Client> client;

    explicit Served(std::function<void(ServerConfig&)> const& adjust = {}) : server(configured(port, adjust)) {
        // The tests build their node ids with kNs, so another index would make them fail in
        // confusing places. Throwing here stops at the cause.
        if (server.addNamespace("urn:xq:test:sdk-client") != kNs)
            throw std::runtime_error("unexpected namespace index");
    }

    // Starts serving (after the nodes are in place) and connects the client.
    Client& connect() {
        // From here the serving thread works on the server, so nodes, methods and data sources are
        // added before connect is called.
        serving.emplace(server);
        ClientConfig config;
        config.logging(Logger());  // quiet
        std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        client.emplace(url.c_str(), std::move(config));
        client->connect();
        return *client;
    }
};

// Drives the client on this thread until `done` holds or the time runs out.
bool iterateUntil(Client& client, std::function<bool()> const& done, std::chrono::milliseconds limit = 10s) {
    // The client has no thread of its own in these tests: its callbacks run while this thread
    // drives it. State touched by client callbacks alone therefore needs no lock.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        client.runIterate(5);
    }
    return true;
}

std::string text(String const& value) { return value.toStdString(); }

// Describes one scalar method argument; typeIndex is an index into UA_TYPES, from which the data
// type id is taken. Value rank -1 means scalar, so an array would not match the declaration.
Argument argument(char const* name, UA_UInt32 typeIndex) {
    Argument a;
    a.name = String(name);
    a.dataType = NodeId(reinterpret_cast<NodeId const&>(UA_TYPES[typeIndex].typeId));
    a.valueRank = -1;
    return a;
}

array<Variant> doubles(std::initializer_list<double> values) {
    array<Variant> out(values.size());
    std::size_t i = 0;
    for (double v : values) out[i++] = Variant(v);
    return out;
}

// Expects every variant to hold a scalar double; the pointer is dereferenced without a check.
std::vector<double> doublesOf(array<Variant> const& values) {
    std::vector<double> out;
    for (Variant const& value : values) out.push_back(*value.scalarData<double>());
    return out;
}

// Builds one node of each class on the server and reads the attributes back through the typed
// client calls. It then exercises a computed variable, a client write and a paged browse on the
// same session.
TEST(ServerWithSdkClient, NodesOfEveryClassReadBackThroughTypedReadsAndABrowseCursor) {
    Served s;
    Server& server = s.server;
    // The bindings follow the member order of the struct. The helper uses ids 100 to 105, the
    // object gets 106, and the method and the counter below continue with 107 and 108.
    auto const [variable, object, objectType, variableType, view, referenceType, dataType] =
        test::addNodesOfEveryClass(server, kNs, 100, NodeId(kNs, 106));
    // The method is not called in this test. It has a callback because that is what makes it read
    // back as executable.
    NodeId const method = server.addMethod(
        object, NodeId(NodeId::Namespace0::HasComponent), QualifiedName(kNs, "Drain"), MethodAttributes(),
        [](Server&, Server::MethodCall call, std::span<Variant const>) { call.complete({}); }, {}, {},
        Server::MethodOptions{.requestedNodeId = NodeId(kNs, 107)});

    // A variable whose value the server computes on every read.
    NodeId const counter =
        server.addVariable(objects(), organizes(), QualifiedName(kNs, "Counter"), VariableAttributes(),
                           NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, 108));
    // Static because the read function is a plain function pointer, so its lambda cannot capture.
    // The reset below lets the test run more than once in a process, and the atomic covers the use
    // from two threads.
    static std::atomic<std::int32_t> counterReads{0};
    counterReads = 0;
    // Zero initialisation leaves the write function null, which is why the client's write to the
    // counter is refused.
    UA_DataSource source{};
    source.read = [](UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_Boolean, UA_NumericRange const*,
                     UA_DataValue* out) -> UA_StatusCode {
        std::int32_t const n = ++counterReads;
        // Copies the number, because n is gone when the function returns while the stack still has
        // to send the value.
        UA_Variant_setScalarCopy(&out->value, &n, &UA_TYPES[UA_TYPES_INT32]);
        out->hasValue = true;
        return UA_STATUSCODE_GOOD;
    };
    // Installed before connect, while no other thread is using the server.
    ASSERT_EQ(UA_Server_setVariableNode_dataSource(server.nativeHandle(), *reinterpret_cast<UA_NodeId const*>(&counter),
                                                   source),
              UA_STATUSCODE_GOOD);

    Client& client = s.connect();

    struct Expected {
        NodeId id;
        NodeClass nodeClass;
        char const* name;
    };
    std::vector<Expected> const expected{
        {variable, NodeClass::Variable, "Level"},
        {object, NodeClass::Object, "Tank"},
        {objectType, NodeClass::ObjectType, "TankType"},
        {variableType, NodeClass::VariableType, "LevelType"},
        {view, NodeClass::View, "Overview"},
        {referenceType, NodeClass::ReferenceType, "Feeds"},
        {dataType, NodeClass::DataType, "Recipe"},
        {method, NodeClass::Method, "Drain"},
    };
    for (Expected const& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(client.readNodeClass(e.id), e.nodeClass);
        QualifiedName const browseName = client.readBrowseName(e.id);
        // The index survives the trip over the network, so the name is qualified by the tests'
        // namespace and not by namespace 0.
        EXPECT_EQ(browseName.namespaceIndex, kNs);
        EXPECT_EQ(text(browseName.name), e.name);
        LocalizedText const displayName = client.readDisplayName(e.id);
        EXPECT_EQ(text(displayName.text), e.name);  // completed from the browse name
        EXPECT_EQ(text(displayName.locale), "");
    }
    EXPECT_EQ(*client.readValue(variable).scalarData<std::int32_t>(), 42);
    EXPECT_EQ(client.readDataType(variable), NodeId(NodeId::Namespace0::Int32));  // derived from the value
    EXPECT_EQ(text(client.readInverseName(referenceType).text), "FedBy");
    EXPECT_TRUE(client.readIsAbstract(variableType));
    EXPECT_TRUE(client.readContainsNoLoops(view));
    EXPECT_TRUE(client.readExecutable(method));  // a method with a callback

    // The data source answers every read afresh and refuses writes.
    EXPECT_EQ(*client.readValue(counter).scalarData<std::int32_t>(), 1);
    EXPECT_EQ(*client.readValue(counter).scalarData<std::int32_t>(), 2);
    EXPECT_TRUE(client.tryWriteValue(counter, Variant(std::int32_t{9})).hasError());
    // The count goes on at 3: the refused write neither stored 9 nor caused a read in between.
    EXPECT_EQ(*client.readValue(counter).scalarData<std::int32_t>(), 3);

    // The client's write lands in the server's own read.
    client.writeValue(variable, Variant(std::int32_t{7}));
    EXPECT_EQ(*server.readValue(variable).scalarData<std::int32_t>(), 7);

    // Paged browsing with one reference per page finds each new child of Objects once.
    BrowseQuery query;
    // Browsing by Organizes leaves out Drain, which hangs under Tank by HasComponent, so three new
    // children are expected.
    query.nodeId = objects();
    query.referenceTypeId = organizes();
    std::vector<std::pair<std::string, NodeClass>> children;
    // One reference per page makes the server answer with continuation points, so the loop has to
    // fetch further pages. A lost or repeated page would show up in the comparison below.
    for (ReferenceDescription const& child : client.browse(query, BrowseOptions{.maxReferencesPerNode = 1})) {
        // Objects also holds nodes of the standard namespace, such as Server; the filter keeps the
        // nodes added by the tests.
        if (child.browseName.namespaceIndex == kNs) children.emplace_back(text(child.browseName.name), child.nodeClass);
    }
    // Sorting by name makes the result independent of the order in which the server lists its
    // references.
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children,
              (std::vector<std::pair<std::string, NodeClass>>{
                  {"Counter", NodeClass::Variable}, {"Level", NodeClass::Variable}, {"Tank", NodeClass::Object}}));
}

// Adds methods that share one signature, two doubles in and two doubles out, so a test differs
// just in its callback.
struct MethodServed : Served {
    std::vector<Argument> inputs{argument("a", UA_TYPES_DOUBLE), argument("b", UA_TYPES_DOUBLE)};
    std::vector<Argument> outputs{argument("sum", UA_TYPES_DOUBLE), argument("product", UA_TYPES_DOUBLE)};

    // The method is a component of Objects, so callers name Objects as the object of the call. The
    // browse name comes from the id: 300 gives M300.
    NodeId add(std::uint32_t id, Server::MethodCallback callback) {
        return server.addMethod(objects(), NodeId(NodeId::Namespace0::HasComponent),
                                QualifiedName(kNs, "M" + std::to_string(id)), MethodAttributes(), std::move(callback),
                                inputs, outputs, Server::MethodOptions{.requestedNodeId = NodeId(kNs, id)});
    }
};

// Calls one method alone first and then five requests in one batch that mixes success with several
// kinds of failure, to check that each result keeps its own status and place.
TEST(ServerWithSdkClient, MethodWithArgumentsAnswersTheClientOrRefusesItsArguments) {
    MethodServed s;
    NodeId const method = s.add(300, [](Server&, Server::MethodCall call, std::span<Variant const> in) {
        // Reads the arguments without checking them, which holds because the server compares count
        // and types with the declaration before the callback runs.
        double const a = *in[0].scalarData<double>();
        double const b = *in[1].scalarData<double>();
        call.complete(doubles({a + b, a * b}));
    });
    // Has the same declaration as the first method and gets fitting arguments, so its status can
    // come from nowhere but fail().
    NodeId const failing = s.add(301, [](Server&, Server::MethodCall call, std::span<Variant const>) {
        call.fail(UA_STATUSCODE_BADOUTOFRANGE);
    });
    Client& client = s.connect();

    std::vector<Variant> const good{Variant(3.0), Variant(4.0)};
    CallResult const answered = client.call(objects(), method, good);
    EXPECT_EQ(answered.statusCode, UA_STATUSCODE_GOOD);
    // For 3 and 4 the sum is 7 and the product 12, in the order in which the outputs are declared.
    EXPECT_EQ(doublesOf(answered.outputArguments), (std::vector<double>{7, 12}));

    // Failures are results, not exceptions: the method's own status, and the server's verdict
    // on arguments that do not match the declaration (checked before the callback runs). One
    // request carries them all; each keeps its own status, in order.
    struct Case {
        char const* what;
        NodeId method;
        std::vector<Variant> inputs;
        UA_StatusCode status;
    };
    std::vector<Case> const cases{
        {"answered", method, {Variant(1.0), Variant(2.0)}, UA_STATUSCODE_GOOD},
        {"method fails", failing, good, UA_STATUSCODE_BADOUTOFRANGE},
        {"one argument short", method, {Variant(3.0)}, UA_STATUSCODE_BADARGUMENTSMISSING},
        {"one argument too many",
         method,
         {Variant(3.0), Variant(4.0), Variant(5.0)},
         UA_STATUSCODE_BADTOOMANYARGUMENTS},
        {"wrong type", method, {Variant(3.0), Variant(String("four"))}, UA_STATUSCODE_BADINVALIDARGUMENT},
    };
    std::vector<CallMethodRequest> requests;
    for (Case const& c : cases) {
        CallMethodRequest request;
        request.objectId = objects();
        request.methodId = c.method;
        request.inputArguments = array<Variant>(std::span<Variant const>(c.inputs));
        requests.push_back(std::move(request));
    }
    std::vector<CallResult> const results = client.call(std::span<CallMethodRequest const>(requests));
    // Fatal, because the loop indexes results by the position of the case.
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i].statusCode, cases[i].status) << UA_StatusCode_name(results[i].statusCode);
        // The one successful case carries values and is checked after the loop; the remaining
        // cases must have none.
        if (cases[i].status == UA_STATUSCODE_GOOD) continue;
        // A refused call carries no values (the stack may still send the declared, empty slots).
        for (Variant const& output : results[i].outputArguments) EXPECT_TRUE(output.isEmpty());
    }
    // The inputs were 1 and 2, so the sum is 3 and the product 2, although four requests in the
    // same batch failed.
    EXPECT_EQ(doublesOf(results[0].outputArguments), (std::vector<double>{3, 2}));
}

// Three threads take part: the serving thread receives the call and keeps it, this thread drives
// the client, and a third one completes the call later. The read in between shows that an open
// call does not block the session.
TEST(ServerWithSdkClient, DeferredMethodAnswerReachesAnAsynchronousCallWhileTheClientReadsOn) {
    MethodServed s;
    VariableAttributes level;
    level.value = Variant(std::int32_t{5});
    NodeId const variable = s.server.addVariable(objects(), organizes(), QualifiedName(kNs, "Level"), level,
                                                 NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, 310));
    // Guards kept, which the serving thread fills while this thread and the answering thread look
    // at it.
    std::mutex mutex;
    std::optional<Server::MethodCall> kept;
    NodeId const method = s.add(311, [&](Server&, Server::MethodCall call, std::span<Variant const>) {
        std::lock_guard guard(mutex);
        // Moving the call out and returning without complete() or fail() leaves it open; the
        // answer can then be given from another thread.
        kept = std::move(call);
    });
    Client& client = s.connect();

    std::vector<Variant> const inputs{Variant(1.0), Variant(2.0)};
    // Needs no lock, unlike kept: the continuation runs on this thread while it drives the client.
    std::optional<Result<CallResult, Error>> outcome;
    client.callAsync(objects(), method, inputs).then([&](Result<CallResult, Error> result) {
        outcome.emplace(std::move(result));
    });
    // The request is sent and handled while the client iterates, so wait until the server's
    // callback has really stored the call before going on.
    ASSERT_TRUE(iterateUntil(client, [&] {
        std::lock_guard guard(mutex);
        return kept.has_value();
    }));
    // The call waits on the server; the session goes on serving other requests meanwhile.
    EXPECT_EQ(*client.readValue(variable).scalarData<std::int32_t>(), 5);
    // The call has reached the server but nobody has completed it, so an outcome at this point
    // could not be the method's answer.
    EXPECT_FALSE(outcome.has_value());

    std::thread answering([&] {
        // The pause lets the client go back to iterating first, so the answer arrives while it is
        // waiting.
        std::this_thread::sleep_for(100ms);
        std::lock_guard guard(mutex);
        // True means that this completion was accepted as the answer to the open call.
        EXPECT_TRUE(kept->complete(doubles({1.5, 2.5})));
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    answering.join();
    ASSERT_TRUE(outcome->hasValue()) << outcome->error().message();
    EXPECT_EQ(outcome->value().statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(doublesOf(outcome->value().outputArguments), (std::vector<double>{1.5, 2.5}));
    std::lock_guard guard(mutex);
    // Once answered, the kept handle is no longer pending, even though the test still holds it.
    EXPECT_FALSE(kept->pending());
}

// One HistoryRead (raw values) through the client's service table.
HistoryReadResponse historyReadRaw(Client& client, NodeId const& node, std::uint32_t maxValues,
                                   ByteString const& continuationPoint) {
    // The window runs from 1970 to one minute ahead of now, wide enough for the samples written by
    // the test. A value limit of 0 means no limit.
    ReadRawModifiedDetails details;
    details.startTime = DateTime(UA_DateTime_fromUnixTime(0));
    details.endTime = DateTime(UA_DateTime_now() + UA_DATETIME_SEC * 60);
    details.numValuesPerNode = maxValues;
    HistoryReadRequest request;
    // Details travel in an extension object; the copy keeps it independent of the local variable.
    request.historyReadDetails.setCopy(&details, &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
    request.timestampsToReturn = TimestampsToReturn::Source;
    HistoryReadValueId item;
    item.nodeId = node;
    // Empty for a first page; for the next one it is the point from the previous answer, sent back
    // unchanged.
    item.continuationPoint = continuationPoint;
    request.nodesToRead.push_back(std::move(item));
    return client.serviceCalls.historyRead(request);
}

std::vector<std::int32_t> historyValues(HistoryReadResult const& result) {
    std::vector<std::int32_t> values;
    // A failed read or details of another kind give an empty list. The check has to come before
    // the cast, which trusts the type.
    if (!result.historyData.isNative() || result.historyData.type() != &UA_TYPES[UA_TYPES_HISTORYDATA]) return values;
    auto const& data = *static_cast<HistoryData const*>(result.historyData.data());
    for (DataValue const& value : data.dataValues) values.push_back(*value.value.scalarData<std::int32_t>());
    return values;
}

// Stores three samples, reads them in one answer and then in pages of two, and ends with a node
// that has no history.
TEST(ServerWithSdkClient, HistoryReadRawThroughTheServiceCallPagesWithContinuationPoints) {
    Served s([](ServerConfig& config) { config.setHistoryDatabase(HistoryDatabase::memory(4, 16)); });
    VariableAttributes attributes;
    attributes.value = Variant(std::int32_t{0});
    attributes.historizing = true;
    // The history bit is needed besides the read bit, or a client could not read the stored
    // values.
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE | UA_ACCESSLEVELMASK_HISTORYREAD;
    NodeId const level = s.server.addVariable(objects(), organizes(), QualifiedName(kNs, "Level"), attributes,
                                              NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, 400));
    // Registered before the samples are written, because the chosen strategy records a value when
    // it is set.
    s.server.registerHistorizingNode(
        level, {.maxHistoryDataResponseSize = 100, .historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET});
    std::int64_t tick = UA_DateTime_now() - UA_DATETIME_SEC * 10;
    for (std::int32_t value : {7, 8, 9}) {
        DataValue sample;
        sample.value = Variant(value);
        sample.hasValue = true;
        // Starts ten seconds back and moves on by one second before each sample, so 7, 8 and 9 are
        // stamped 9, 8 and 7 seconds before the start time. Distinct, rising timestamps fix the
        // order of the answer.
        sample.sourceTimestamp = DateTime(tick += UA_DATETIME_SEC);
        sample.hasSourceTimestamp = true;
        s.server.writeDataValue(level, sample);
    }
    Client& client = s.connect();

    HistoryReadResponse const all = historyReadRaw(client, level, 0, ByteString());
    ASSERT_EQ(all.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(all.results.size, 1u);
    EXPECT_EQ(all.results[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(historyValues(all.results[0]), (std::vector<std::int32_t>{7, 8, 9}));
    // An empty continuation point means that nothing is left to fetch.
    EXPECT_EQ(all.results[0].continuationPoint.length, 0u);

    // Two values per answer: the rest comes with the continuation point.
    HistoryReadResponse const first = historyReadRaw(client, level, 2, ByteString());
    ASSERT_EQ(first.results.size, 1u);
    EXPECT_EQ(historyValues(first.results[0]), (std::vector<std::int32_t>{7, 8}));
    // Fatal, since without a point the next request would start over and not continue.
    ASSERT_GT(first.results[0].continuationPoint.length, 0u);
    // Three samples with two per page leave one for the second page, and the point must be empty
    // after it.
    HistoryReadResponse const rest = historyReadRaw(client, level, 2, first.results[0].continuationPoint);
    ASSERT_EQ(rest.results.size, 1u);
    EXPECT_EQ(historyValues(rest.results[0]), (std::vector<std::int32_t>{9}));
    EXPECT_EQ(rest.results[0].continuationPoint.length, 0u);

    // A node without history is the result's failure, not the service's.
    HistoryReadResponse const none = historyReadRaw(client, objects(), 0, ByteString());
    EXPECT_EQ(none.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(none.results.size, 1u);
    EXPECT_TRUE(none.results[0].statusCode.isBad());
}

// Selects the value of a field that lies directly under the given event type, so the browse path
// has a single step.
SimpleAttributeOperand eventField(NodeId const& type, QualifiedName const& name) {
    SimpleAttributeOperand operand;
    operand.typeDefinitionId = type;
    operand.browsePath.push_back(QualifiedName(name));
    operand.attributeId = UA_ATTRIBUTEID_VALUE;
    return operand;
}

// Defines an event type with a field of its own, subscribes to it from the client and creates one
// event on the server. The fields must arrive in the order of the select clauses, with keys that
// tell which type each came from.
TEST(ServerWithSdkClient, CreatedEventReachesTheClientsEventItemWithFieldsInSelectClauseOrder) {
    std::vector<std::vector<std::pair<std::string, Variant>>> received;  // outlives the client
    Served s;
    Server& server = s.server;
    // An event type with a property of its own, selected last.
    NodeId const tankEvent =
        server.addObjectType(NodeId(NodeId::Namespace0::BaseEventType), hasSubtype(), QualifiedName(kNs, "TankEvent"),
                             ObjectTypeAttributes(), NodeId(kNs, 700));
    VariableAttributes reason;
    reason.value = Variant(String("none"));
    server.addVariable(tankEvent, NodeId(NodeId::Namespace0::HasProperty), QualifiedName(kNs, "Reason"), reason,
                       NodeId(NodeId::Namespace0::PropertyType), NodeId(kNs, 701));
    Client& client = s.connect();

    auto subscription = client.createSubscription(20.0, {});
    EventMonitoredItem::MonitoringParameters parameters;
    parameters.queueSize = 10;
    NodeId const baseEvent(NodeId::Namespace0::BaseEventType);
    // The order Severity, Reason, Message is not alphabetical and puts the custom field between
    // two standard ones, so sorting or grouping in the client would be noticed.
    parameters.filter.selectClauses.push_back(eventField(baseEvent, QualifiedName(0, "Severity")));
    parameters.filter.selectClauses.push_back(eventField(tankEvent, QualifiedName(kNs, "Reason")));
    parameters.filter.selectClauses.push_back(eventField(baseEvent, QualifiedName(0, "Message")));
    // Events are picked up at the Server object, the same node that the event is created on below.
    auto item = client.monitor(NodeId(NodeId::Namespace0::Server),
                               [&](std::shared_ptr<EventMonitoredItem> const&, KeyValueMap const& fields) {
                                   std::vector<std::pair<std::string, Variant>> event;
                                   for (KeyValuePair const& field : fields) {
                                       // The whole path is packed into the key's name, so the key
                                       // itself stays in namespace 0 even for the field from the
                                       // tests' namespace.
                                       EXPECT_EQ(field.key.namespaceIndex, 0);
                                       event.emplace_back(text(field.key.name), field.value);
                                   }
                                   received.push_back(std::move(event));
                               },
                               parameters, subscription, {});
    ASSERT_TRUE(item->isAlive());

    KeyValueMap fields;
    fields.set(QualifiedName(kNs, "Reason"), Variant(String("overfill")));
    {
        // The serving thread is iterating by now, so the server's lock is held while this thread
        // uses it. The block releases it before the client waits for the event.
        std::unique_lock guard(server);
        server.createEvent(NodeId(NodeId::Namespace0::Server), tankEvent, 700,
                           LocalizedText(String("en"), String("Tank level high")), &fields, nullptr, nullptr);
    }
    ASSERT_TRUE(iterateUntil(client, [&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    auto const& event = received[0];
    ASSERT_EQ(event.size(), 3u);
    EXPECT_EQ(event[0].first, "/Severity");
    // A field of the base event type has no type prefix, hence /Severity. For another type the key
    // starts with its id, followed by the field name with its namespace index.
    EXPECT_EQ(event[1].first, "ns=2;i=700/2:Reason");
    EXPECT_EQ(event[2].first, "/Message");
    EXPECT_EQ(*event[0].second.scalarData<std::uint16_t>(), 700);
    EXPECT_EQ(text(*event[1].second.scalarData<String>()), "overfill");
    LocalizedText const& message = *event[2].second.scalarData<LocalizedText>();
    EXPECT_EQ(text(message.text), "Tank level high");
    EXPECT_EQ(text(message.locale), "en");
}

// Puts a monitored item on the server itself and lets a client write to the variable, so the path
// runs from the client over the network to a callback on the serving thread.
TEST(ServerWithSdkClient, LocalDataChangeItemHearsAClientsWrite) {
    std::mutex mutex;
    std::vector<std::int32_t> seen;  // written by the serving thread, which outlives both
    Served s;
    VariableAttributes attributes;
    attributes.value = Variant(std::int32_t{0});
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    NodeId const level = s.server.addVariable(objects(), organizes(), QualifiedName(kNs, "Level"), attributes,
                                              NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, 600));
    Client& client = s.connect();

    // Returns a copy made under the lock, so the checks can look at it without holding up the
    // serving thread.
    auto const seenSoFar = [&] {
        std::lock_guard guard(mutex);
        return seen;
    };
    DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = 10;
    std::shared_ptr<LocalDataChangeMonitoredItem> item;
    {
        // Adding the item touches a server that is being served, so it needs the server's lock.
        // The lock is released before waiting, as the thread that delivers values needs the server
        // too.
        std::unique_lock guard(s.server);
        item = s.server.monitor(
            level,
            [&](std::shared_ptr<LocalDataChangeMonitoredItem>, DataValue const& value) {
                std::lock_guard guard(mutex);
                seen.push_back(*value.value.scalarData<std::int32_t>());
            },
            parameters);
    }
    ASSERT_TRUE(test::waitFor([&] { return !seenSoFar().empty(); }));  // the initial value
    // Waits for 41 to be seen before writing 42. Written back to back, both could fall between two
    // samples, and 41 would be missing from the list.
    for (std::int32_t value : {41, 42}) {
        client.writeValue(level, Variant(value));
        EXPECT_TRUE(test::waitFor([&] {
            auto const now = seenSoFar();
            // back() needs an entry, which the wait for the initial value has ensured.
            return now.back() == value;
        })) << value;
    }
    // The full list also shows that no value was reported twice.
    EXPECT_EQ(seenSoFar(), (std::vector<std::int32_t>{0, 41, 42}));
}

}  // namespace
}  // namespace xq
