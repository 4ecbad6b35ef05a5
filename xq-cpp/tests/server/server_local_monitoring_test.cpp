// Server-local monitored items (a local write reaching the callback, refusal, removal, the
// server's move and destruction) and events the server emits, received by a client's event
// monitored item.

#include "server_test_support.hpp"

#include <xq/types/status_code_exception.hpp>

#include <open62541/client_subscriptions.h>
#include <open62541/types_generated_handling.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xq {
namespace {

using namespace std::chrono_literals;

// Covers two ways a server reports what happens in it: items it monitors on itself, with callbacks
// in the same process, and events it sends to a subscribed client. The local delivery test has no
// serving thread; serveUntil iterates the server on the test thread, so the callbacks run there
// and may fill plain vectors without a lock. The event delivery test serves on another thread and
// drives the C client itself, with onEvent copying the selected fields out. Refusals checked by
// expectStatus must match in both code and exact message.
constexpr std::uint16_t kNs = 1;

// One number gives both the node id and the browse name: 600 becomes node 600 in namespace 1,
// named Level600. The initial Int32 0 sets the type that the data-change callback later reads.
NodeId addVariable(Server& server, std::uint32_t id) {
    VariableAttributes attributes;
    attributes.value = Variant(std::int32_t{0});
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    return server.addVariable(NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::Organizes),
                              QualifiedName(kNs, "Level" + std::to_string(id)), attributes,
                              NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, id));
}

// Iterates `server` on this thread until `done` holds.
bool serveUntil(Server& server, std::function<bool()> const& done) {
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before each iteration, so one that already holds costs nothing.
    // After ten seconds the result is false, which lets the caller assert instead of hanging.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Passing false keeps the iteration from waiting for work; the short sleep then prevents a
        // busy loop.
        server.runIterate(false);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Only StatusCodeException is caught. A call that returns normally is recorded as a failure, and
// an exception of another type leaves the helper and fails the calling test.
template <typename Call>
void expectStatus(Call&& call, UA_StatusCode code, std::string const& message) {
    try {
        call();
        ADD_FAILURE() << "expected " << UA_StatusCode_name(code);
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), code) << UA_StatusCode_name(error.code());
        EXPECT_EQ(error.message(), message);
    }
}

TEST(ServerLocalMonitoring, LocalWriteReachesTheCallbackEvenAfterItThrew) {
    Server server{ServerConfig(test::freePort())};
    NodeId const level = addVariable(server, 600);
    server.startup();

    std::vector<std::int32_t> seen;
    std::vector<HandleState> states;
    DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = 10;
    auto item = server.monitor(
        level,
        [&](std::shared_ptr<LocalDataChangeMonitoredItem>, DataValue const& value) {
            seen.push_back(*value.value.scalarData<std::int32_t>());
            // Throws after recording, on the second notification. The values arrive as 0, 41, 42,
            // so the one for 41 fails, and 42 can arrive only if the item survived that.
            if (seen.size() == 2) throw std::runtime_error("callback failure");
        },
        parameters,
        [&](std::shared_ptr<LocalMonitoredItem>, HandleState state, MonitoringMode) { states.push_back(state); });
    // No iteration has run yet, so the Alive state must have been reported from within monitor
    // itself.
    EXPECT_EQ(states, std::vector<HandleState>{HandleState::Alive});
    EXPECT_TRUE(item->isAlive());
    EXPECT_EQ(server.localMonitoredItem(item->monitoredItemId()), item);

    // The initial 0 has to be seen before the first write. Otherwise 41 could be the first
    // notification and 42 the throwing one, with nothing after it to prove recovery. It also makes
    // seen.back() below valid.
    ASSERT_TRUE(serveUntil(server, [&] { return !seen.empty(); }));  // the initial value
    for (std::int32_t value : {41, 42}) {
        server.writeValue(level, Variant(value));
        ASSERT_TRUE(serveUntil(server, [&] { return seen.back() == value; }));
    }

    // The shared pointer keeps the object usable after the server has dropped the item, so its
    // state and later refusals can still be checked.
    item->remove();
    EXPECT_EQ(item->state(), 2);
    EXPECT_EQ(states, (std::vector<HandleState>{HandleState::Alive, HandleState::Deleted}));
    EXPECT_TRUE(server.localMonitoredItems().empty());
    // A second removal is refused by either route but with different codes: the item reports a
    // shutdown, while the server no longer knows the id.
    expectStatus([&] { item->remove(); }, UA_STATUSCODE_BADSHUTDOWN, "local monitored item is deleted");
    expectStatus([&] { server.removeLocalMonitoredItem(item->monitoredItemId()); },
                 UA_STATUSCODE_BADMONITOREDITEMIDINVALID, "local monitored item is deleted");
    server.shutdown();
}

TEST(ServerLocalMonitoring, RefusedItemsAndArgumentsAreReported) {
    Server server{ServerConfig(test::freePort())};
    std::vector<HandleState> states;
    auto const recordState = [&](std::shared_ptr<LocalMonitoredItem>, HandleState state, MonitoringMode) {
        states.push_back(state);
    };
    auto const ignore = [](std::shared_ptr<LocalDataChangeMonitoredItem>, DataValue const&) {};
    // Node 999 was not added. The refused item reports Deleted with no Alive before it, so a state
    // callback must not rely on seeing Alive first.
    expectStatus([&] { server.monitor(NodeId(kNs, 999), ignore, {}, recordState); }, UA_STATUSCODE_BADNODEIDUNKNOWN,
                 "local data-change monitoring failed");
    EXPECT_EQ(states, std::vector<HandleState>{HandleState::Deleted});
    EXPECT_TRUE(server.localMonitoredItems().empty());
    // The node is unknown here too, yet the empty callback is what gets reported, so the arguments
    // are checked before the node is looked up.
    expectStatus([&] { server.monitor(NodeId(kNs, 999), LocalDataChangeMonitoredItem::NotificationCallback()); },
                 UA_STATUSCODE_BADINVALIDARGUMENT, "local monitored item callback is empty");

    // Event items: the arguments are checked, then the installed stack cannot serve them.
    auto const onEvent = [](std::shared_ptr<LocalEventMonitoredItem>, KeyValueMap const&) {};
    ReadValueId valueAttribute;
    valueAttribute.nodeId = NodeId(NodeId::Namespace0::Server);
    // Events come from the EventNotifier attribute, so asking for the value is an argument error,
    // reported ahead of the missing support that the next call meets.
    valueAttribute.attributeId = UA_ATTRIBUTEID_VALUE;
    expectStatus([&] { server.monitor(valueAttribute, EventMonitoredItem::MonitoringParameters{}, onEvent); },
                 UA_STATUSCODE_BADINVALIDARGUMENT, "event monitoring requires EventNotifier");
    expectStatus([&] { server.monitor(NodeId(NodeId::Namespace0::Server), onEvent, {}); },
                 UA_STATUSCODE_BADNOTSUPPORTED, "Server-local event monitoring is not supported by this build");
}

TEST(ServerLocalMonitoring, ItemsFollowAMovedServerAndDieWithIt) {
    std::vector<HandleState> states;
    // Declared outside the block, like states, so that both can be examined after the servers are
    // gone.
    std::shared_ptr<LocalDataChangeMonitoredItem> item;
    {
        Server first{ServerConfig(test::freePort())};
        NodeId const level = addVariable(first, 601);
        item = first.monitor(
            level, [](std::shared_ptr<LocalDataChangeMonitoredItem>, DataValue const&) {}, {},
            [&](std::shared_ptr<LocalMonitoredItem>, HandleState state, MonitoringMode) { states.push_back(state); });
        std::uint32_t const id = item->monitoredItemId();
        // The item must now name second as its owner and keep its id. An owner pointer left at
        // first would lead to an object without a native server.
        Server second(std::move(first));
        EXPECT_EQ(&item->requireOwner(), &second);
        EXPECT_EQ(item->monitoredItemId(), id);
        EXPECT_TRUE(item->isAlive());
        EXPECT_EQ(second.localMonitoredItem(id), item);
    }
    EXPECT_FALSE(item->isAlive());
    EXPECT_EQ(item->state(), 2);
    // Leaving the block destroys second and then the emptied first. Exactly one Deleted may come
    // from this, so the moved-from server must not report the item again.
    EXPECT_EQ(states, (std::vector<HandleState>{HandleState::Alive, HandleState::Deleted}));
    expectStatus([&] { item->setNotificationCallback([](auto, DataValue const&) {}); }, UA_STATUSCODE_BADSHUTDOWN,
                 "local monitored item is deleted");
}

// --- Events ----------------------------------------------------------------------------------

struct ReceivedEvent {
    // The fields are copies, as the variants given to onEvent belong to the client library.
    std::string message;
    std::uint16_t severity = 0;
    std::string reason;
};

// Called from within UA_Client_run_iterate, with the vector as context. The fields arrive in the
// order of the select clauses: Message, Severity, Reason. An event with another field count is
// dropped, and a field of an unexpected type leaves its default, so the later comparison shows
// which one was wrong.
void onEvent(UA_Client*, UA_UInt32, void*, UA_UInt32, void* context, size_t count, UA_Variant* fields) {
    auto& received = *static_cast<std::vector<ReceivedEvent>*>(context);
    if (count != 3) return;
    ReceivedEvent event;
    if (UA_Variant_hasScalarType(&fields[0], &UA_TYPES[UA_TYPES_LOCALIZEDTEXT])) {
        UA_LocalizedText const& text = *static_cast<UA_LocalizedText const*>(fields[0].data);
        // A UA_String has no terminating zero, so the length must be passed along.
        event.message.assign(reinterpret_cast<char const*>(text.text.data), text.text.length);
    }
    if (UA_Variant_hasScalarType(&fields[1], &UA_TYPES[UA_TYPES_UINT16])) {
        event.severity = *static_cast<UA_UInt16 const*>(fields[1].data);
    }
    if (UA_Variant_hasScalarType(&fields[2], &UA_TYPES[UA_TYPES_STRING])) {
        UA_String const& text = *static_cast<UA_String const*>(fields[2].data);
        event.reason.assign(reinterpret_cast<char const*>(text.data), text.length);
    }
    received.push_back(std::move(event));
}

TEST(ServerEvents, CreatedEventReachesAClientEventItemWithSelectedFields) {
    std::uint16_t port = 0;
    Server server(test::loopbackConfig(port));
    // An event type with a property of its own, so that extra event fields have a target.
    NodeId const alarmType =
        server.addObjectType(NodeId(NodeId::Namespace0::BaseEventType), NodeId(NodeId::Namespace0::HasSubtype),
                             QualifiedName(kNs, "TankEvent"), ObjectTypeAttributes(), NodeId(kNs, 700));
    VariableAttributes reason;
    reason.value = Variant(String("none"));
    server.addVariable(alarmType, NodeId(NodeId::Namespace0::HasProperty), QualifiedName(kNs, "Reason"), reason,
                       NodeId(NodeId::Namespace0::PropertyType), NodeId(kNs, 701));

    // The event type and its property are added before this thread starts, so the address space is
    // not built while being served.
    test::ServingThread serving(server);
    test::RawClient client(port);
    UA_CreateSubscriptionRequest subscriptionRequest = UA_CreateSubscriptionRequest_default();
    subscriptionRequest.requestedPublishingInterval = 20;
    UA_CreateSubscriptionResponse subscription =
        UA_Client_Subscriptions_create(client.get(), subscriptionRequest, nullptr, nullptr, nullptr);
    ASSERT_EQ(subscription.responseHeader.serviceResult, UA_STATUSCODE_GOOD);

    UA_SimpleAttributeOperand select[3];
    // UA_QUALIFIEDNAME wraps the literal without copying it. These names must therefore not be
    // cleared, and the const_cast only satisfies the C signature.
    UA_QualifiedName paths[3] = {UA_QUALIFIEDNAME(0, const_cast<char*>("Message")),
                                 UA_QUALIFIEDNAME(0, const_cast<char*>("Severity")),
                                 UA_QUALIFIEDNAME(kNs, const_cast<char*>("Reason"))};
    for (int i = 0; i < 3; ++i) {
        UA_SimpleAttributeOperand_init(&select[i]);
        select[i].typeDefinitionId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
        select[i].attributeId = UA_ATTRIBUTEID_VALUE;
        select[i].browsePathSize = 1;
        select[i].browsePath = &paths[i];
    }
    // Reason is declared on the custom type, not on BaseEventType, so its clause has to name node
    // 700 as the type where the path begins.
    select[2].typeDefinitionId = UA_NODEID_NUMERIC(kNs, 700);
    UA_EventFilter filter;
    UA_EventFilter_init(&filter);
    filter.selectClauses = select;
    filter.selectClausesSize = 3;
    UA_MonitoredItemCreateRequest itemRequest;
    UA_MonitoredItemCreateRequest_init(&itemRequest);
    itemRequest.itemToMonitor.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    itemRequest.itemToMonitor.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    itemRequest.monitoringMode = UA_MONITORINGMODE_REPORTING;
    // The filter is borrowed from the stack and must not be freed with the request. It, select and
    // paths have to stay alive until the create call returns.
    UA_ExtensionObject_setValueNoDelete(&itemRequest.requestedParameters.filter, &filter,
                                        &UA_TYPES[UA_TYPES_EVENTFILTER]);
    itemRequest.requestedParameters.queueSize = 10;
    std::vector<ReceivedEvent> received;
    UA_MonitoredItemCreateResult created =
        UA_Client_MonitoredItems_createEvent(client.get(), subscription.subscriptionId, UA_TIMESTAMPSTORETURN_BOTH,
                                             itemRequest, &received, &onEvent, nullptr);
    ASSERT_EQ(created.statusCode, UA_STATUSCODE_GOOD) << UA_StatusCode_name(created.statusCode);
    UA_MonitoredItemCreateResult_clear(&created);

    KeyValueMap fields;
    // The key is the browse name of the property, namespace included, and matches the third select
    // clause.
    fields.set(QualifiedName(kNs, "Reason"), Variant(String("overfill")));
    ByteString eventId;
    // The number 700 here is the severity; it merely equals the numeric id of the event type.
    server.createEvent(NodeId(NodeId::Namespace0::Server), alarmType, 700,
                       LocalizedText(String("en"), String("Tank level high")), &fields, nullptr, &eventId);
    EXPECT_GT(eventId.length, 0u);

    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (received.empty() && std::chrono::steady_clock::now() < deadline) UA_Client_run_iterate(client.get(), 20);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, "Tank level high");
    EXPECT_EQ(received[0].severity, 700);
    EXPECT_EQ(received[0].reason, "overfill");
}

TEST(ServerEvents, RecipientRestrictionsAreCheckedBeforeTheStack) {
    Server server{ServerConfig(test::freePort())};
    NodeId const session(0, 1);
    std::uint32_t const subscription = 1;
    std::uint32_t const monitoredItem = 2;
    EventDescription description;
    description.sourceNode = NodeId(NodeId::Namespace0::Server);
    description.eventType = NodeId(NodeId::Namespace0::BaseEventType);

    // The restrictions build on each other: an item needs its subscription, and a subscription its
    // session. This case names an item alone, the next a subscription alone, and both are invalid.
    description.monitoredItemId = &monitoredItem;
    expectStatus([&] { server.createEvent(description, nullptr); }, UA_STATUSCODE_BADINVALIDARGUMENT,
                 "Invalid event recipient restriction");
    description.monitoredItemId = nullptr;
    description.subscriptionId = &subscription;
    expectStatus([&] { server.createEvent(description, nullptr); }, UA_STATUSCODE_BADINVALIDARGUMENT,
                 "Invalid event recipient restriction");
    // Session and subscription together form a complete restriction, so the argument check passes
    // and the missing support is reported instead.
    description.sessionId = &session;
    expectStatus([&] { server.createEvent(description, nullptr); }, UA_STATUSCODE_BADNOTSUPPORTED,
                 "Event recipient restrictions are not supported by this build");
    try {
        server.createEvent(NodeId(NodeId::Namespace0::Server), NodeId(kNs, 12345), 1, LocalizedText(), nullptr, nullptr,
                           nullptr);
        ADD_FAILURE() << "an unknown event type must be refused";
    } catch (StatusCodeException const& error) {
        // The code comes from below the wrapper, so any bad status will do; only the message is
        // fixed.
        EXPECT_TRUE(error.code().isBad());
        EXPECT_EQ(error.message(), "createEvent failed");
    }
}

}  // namespace
}  // namespace xq
