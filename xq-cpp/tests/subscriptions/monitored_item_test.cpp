// Monitored items against the in-process stack server: creation (blocking, asynchronous, the
// default subscription), delivery of data changes and events, single-item operations and the
// failure paths of creation.
#include "subscription_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xq::test {
namespace {

// Drives client-side monitored items through creation, delivery, change and removal, and checks
// the callbacks, states and errors an application sees. A test that talks to a server starts an
// EventServer, connects a Client and, as a rule, opens a subscription with a publishing interval
// of 20.0 before it creates items. Blocking calls are checked as soon as they return; for
// asynchronous completions and notifications the test turns the client with iterateUntil or await
// until a condition holds. Callbacks write into the test's locals, which the checks then read, and
// ItemLog is the shared recorder for state changes.
struct ItemLog {
    std::vector<std::pair<HandleState, MonitoringMode>> calls;
    // The returned callback holds a bare pointer to this log, so the log must neither move nor be
    // destroyed while an item can still report a state through it.
    MonitoredItem::StateChangeCallback callback() {
        return [this](std::shared_ptr<MonitoredItem> item, HandleState state, MonitoringMode mode) {
            EXPECT_NE(item, nullptr);
            calls.emplace_back(state, mode);
        };
    }
};

// Serves the overloads that take a ReadValueId instead of a NodeId, where the caller has to name
// the attribute. The Value attribute suits data-change items; event items need EventNotifier, and
// the argument test uses this mismatch.
ReadValueId valueOf(NodeId node) {
    ReadValueId id;
    id.nodeId = std::move(node);
    id.attributeId = UA_ATTRIBUTEID_VALUE;
    return id;
}

DataChangeMonitoredItem::MonitoringParameters fastSampling() {
    DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = 20.0;
    parameters.queueSize = 10;
    return parameters;
}

// Passes when the call throws a StatusCodeException with exactly this code and message. An
// exception of another type is not caught here and fails the test through the framework. The
// message is compared apart from what(), which merely explains a mismatch of the code.
void expectStatus(std::function<void()> const& call, StatusCode code, std::string const& message) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), code) << error.what();
        EXPECT_EQ(error.message(), message);
    }
}

// The log is inspected before the client is iterated, so its single Alive entry must have been
// made inside the blocking monitor call. The value phase follows: first the initial 7, then one
// notification for each write.
TEST(MonitoredItem, DataChangesArriveForValueWritesAndAliveComesBeforeTheReturn) {
    // The log and the values are declared before the client, so they are destroyed after it, and
    // the callbacks that refer to them cannot outlive them.
    ItemLog log;
    std::vector<std::int32_t> values;
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto item = client.monitor(
        NodeId(1, kValueNode),
        [&](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const& value) {
            EXPECT_NE(self, nullptr);
            // A notification from which int32Of gets no number leaves the list as it is.
            if (auto number = int32Of(value)) values.push_back(*number);
        },
        subscription, fastSampling(), log.callback());
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].first, HandleState::Alive);
    EXPECT_TRUE(item->isAlive());
    EXPECT_NE(item->monitoredItemId(), 0u);
    EXPECT_EQ(item->itemToMonitor().attributeId, static_cast<std::uint32_t>(UA_ATTRIBUTEID_VALUE));
    EXPECT_EQ(item->timestampsToReturn(), TimestampsToReturn::Both);
    EXPECT_EQ(item->monitoringMode(), MonitoringMode::Reporting);
    EXPECT_EQ(subscription->monitoredItem(item->monitoredItemId()), item);

    // This wait also makes the later ones valid: they call values.back(), which needs a list that
    // is not empty.
    ASSERT_TRUE(iterateUntil(client, [&] { return !values.empty(); })) << "the initial value";
    EXPECT_EQ(values.front(), 7);
    server.writeValue(41);
    // Waiting for 41 before writing 42 keeps the two writes apart, so each has to arrive in a
    // notification of its own.
    ASSERT_TRUE(iterateUntil(client, [&] { return values.back() == 41; }));
    server.writeValue(42);
    ASSERT_TRUE(iterateUntil(client, [&] { return values.back() == 42; }));
}

TEST(MonitoredItem, AnItemKeepsDeliveringAfterTheApplicationDroppedItAndAThrowingCallbackIsHarmless) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    int calls = 0;
    std::int32_t last = 0;
    // The owner that monitor returns is a temporary turned straight into a weak pointer, so after
    // this statement the test itself keeps nothing alive.
    std::weak_ptr<DataChangeMonitoredItem> watch =
        client.monitor(NodeId(1, kValueNode),
                       [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const& value) {
                           ++calls;
                           // The fallback of -1 marks a value that could not be read and cannot be
                           // taken for the 5 awaited below.
                           last = int32Of(value).value_or(-1);
                           // The throw comes after both variables are set, so the delivery is
                           // still recorded. Seeing 5 later shows that an exception from the first
                           // delivery did not stop the following ones.
                           throw std::runtime_error("callback failure");
                       },
                       subscription, fastSampling(), {});
    ASSERT_TRUE(iterateUntil(client, [&] { return calls >= 1; }));
    server.writeValue(5);
    ASSERT_TRUE(iterateUntil(client, [&] { return last == 5; }));
    EXPECT_FALSE(watch.expired()) << "the stack's context keeps the item";
    // The removal blocks, so the expiry can be checked on the next line without iterating the
    // client again.
    subscription->remove();
    EXPECT_TRUE(watch.expired()) << "freed once the stack dropped it";
}

// The removal is started from inside the delivery and its pending result is dropped, which does
// not cancel it: the item still reaches Deleted. The count of one shows that no further delivery
// came in the meantime.
TEST(MonitoredItem, ACallbackMayRemoveItsOwnItem) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    int calls = 0;
    auto item = client.monitor(NodeId(1, kValueNode),
                               [&](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const&) {
                                   ++calls;
                                   (void)self->removeAsync();
                               },
                               subscription, fastSampling(), {});
    ASSERT_TRUE(iterateUntil(client, [&] { return item->state() == HandleState::Deleted; }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(subscription->monitoredItems().empty());
}

// A callback is handed the owner that the item's stack context holds, not one of its own. A
// callback that ends its item, by removing the item or its subscription or by disconnecting,
// may copy that owner afterwards and keep the item past the stack's release of the context; once
// the copy goes, nothing else keeps the item. The stack lets the context go in a later iterate
// (its blocking services refuse to run inside its callbacks), and the SDK defers a release that
// would come inside a delivery; an owner used after it was freed shows up under the sanitizers.
TEST(MonitoredItem, ACallbackThatEndsItsItemMayKeepTheOwnerItWasHandedAndOnlyThatCopyKeepsTheItem) {
    struct Case {
        char const* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // what they act on is passed in.
        void (*end)(Client&, Subscription&, DataChangeMonitoredItem&);
    };
    Case const cases[] = {
        {"the item's removal", [](Client&, Subscription&, DataChangeMonitoredItem& item) { (void)item.removeAsync(); }},
        {"the subscription's removal",
         [](Client&, Subscription& subscription, DataChangeMonitoredItem&) { (void)subscription.removeAsync(); }},
        {"a disconnect",
         [](Client& client, Subscription&, DataChangeMonitoredItem&) { (void)client.disconnectAsync(); }},
    };
    EventServer server;
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a client and a subscription of its own, because two of the cases end one
        // or the other. The server is shared by all three.
        Client client = connectedClient(server.url());
        auto subscription = client.createSubscription(20.0, {});
        int calls = 0;
        std::shared_ptr<DataChangeMonitoredItem> kept;
        std::weak_ptr<DataChangeMonitoredItem> const watch =
            client.monitor(NodeId(1, kValueNode),
                           [&](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const&) {
                               // A further delivery would be counted and then leave without ending
                               // the item a second time, so the check for exactly one call can
                               // notice it.
                               if (++calls > 1) return;
                               test.end(client, *subscription, *self);
                               // The copy is taken after the ending call on purpose. Taken before
                               // it, the copy would itself keep the item alive during that call,
                               // and the test would no longer show that the owner handed in stays
                               // valid.
                               kept = self;
                           },
                           subscription, fastSampling(), {});
        // The pointer is tested first because it is null until the callback has run.
        ASSERT_TRUE(iterateUntil(client, [&] { return kept && kept->state() == HandleState::Deleted; }));
        EXPECT_EQ(calls, 1);
        // The owner made by lock() is a temporary that ends with this statement, so it does not
        // disturb the expiry check below.
        EXPECT_EQ(kept, watch.lock());
        kept.reset();
        EXPECT_TRUE(watch.expired()) << "nothing but the copy kept the item";
    }
}

// The running callback's own captures must outlive its call even when it replaces or clears
// itself; the captured strings own heap memory, so a callback destroyed mid-call shows up as a
// use after free under the sanitizers and as a wrong tag otherwise.
TEST(MonitoredItem, ACallbackThatReplacesOrClearsItselfFinishesOnItsOwnState) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    std::vector<std::string> seen;

    auto replacing = client.monitor(
        NodeId(1, kValueNode),
        [&seen, tag = std::string(64, 'a')](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const&) {
            // The replacement is installed before the running callback reads its own tag. Were the
            // running callback destroyed at this call, the push below would read a dead string.
            self->setNotificationCallback(
                [&seen, tag = std::string(64, 'b')](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {
                    seen.push_back(tag);
                });
            seen.push_back(tag);
        },
        subscription, fastSampling(), {});
    // The first notification has to be over before the write, so that the value 11 reaches the
    // replacement and not the original callback.
    ASSERT_TRUE(iterateUntil(client, [&] { return !seen.empty(); }));
    server.writeValue(11);
    ASSERT_TRUE(iterateUntil(client, [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0], std::string(64, 'a'));
    EXPECT_EQ(seen[1], std::string(64, 'b')) << "the replacement takes the next notification";
    // The first item must go before the second half: its replacement still appends to the same
    // list and would add a 'b' when 12 is written.
    replacing->remove();

    seen.clear();
    auto silenced = client.monitor(
        NodeId(1, kValueNode),
        [&seen, tag = std::string(64, 'c')](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const&) {
            self->setNotificationCallback({});
            seen.push_back(tag);
        },
        subscription, fastSampling(), {});
    ASSERT_TRUE(iterateUntil(client, [&] { return !seen.empty(); }));
    server.writeValue(12);
    // This wait is meant to run out. Its limit of 300 bounds how long the test looks for a
    // notification that must not show up.
    EXPECT_FALSE(iterateUntil(
        client, [&] { return seen.size() > 1; }, 300))
        << "an empty callback drops them";
    EXPECT_EQ(seen, std::vector<std::string>{std::string(64, 'c')});
    // Clearing the callback silences the item but does not end it.
    EXPECT_TRUE(silenced->isAlive());
}

// A callback small enough to live inside the std::function itself (no heap of its own): a slot
// overwritten while its callback runs shows up as a wrong tag rather than as a use after free.
struct Tagged {
    // A raw pointer keeps the object small and trivially copyable. The string must therefore
    // outlive any callback slot that holds a copy.
    std::string* seen;
    char tag;
    void operator()(std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) const { *seen += tag; }
};

// Whatever a callback does to its own callback during its delivery, the running callback ends
// on its own state, the last callback set takes the next notification, and a callback set
// between deliveries afterwards takes the one after.
TEST(MonitoredItem, ACallbackChangedSeveralTimesDuringItsDeliveryEndsOnItsOwnStateAndTheLastChangeHolds) {
    struct Case {
        char const* name;
        // Runs inside the first delivery, before the running callback appends its own 'a'.
        void (*change)(DataChangeMonitoredItem& self, std::string& seen);
        // Appended to "a" to form the text expected after the next write.
        char const* afterNextWrite;  // what the next notification adds
    };
    Case const cases[] = {
        {"replaced twice",
         [](DataChangeMonitoredItem& self, std::string& seen) {
             // Traced: the first delivery sets 'b', then 'c', then appends 'a'. The next write
             // adds 'c', giving "ac", and the 'd' set afterwards ends the case at "acd". The 'b'
             // callback never runs.
             self.setNotificationCallback(Tagged{&seen, 'b'});
             self.setNotificationCallback(Tagged{&seen, 'c'});
         },
         "c"},
        {"replaced, then cleared",
         [](DataChangeMonitoredItem& self, std::string& seen) {
             // Here the last change is the clearing, so the 'b' set just before it must not
             // surface with the next write.
             self.setNotificationCallback(Tagged{&seen, 'b'});
             self.setNotificationCallback({});
         },
         ""},
        {"cleared, then replaced",
         [](DataChangeMonitoredItem& self, std::string& seen) {
             // The reverse order: an earlier clearing must not win over the callback set after it.
             self.setNotificationCallback({});
             self.setNotificationCallback(Tagged{&seen, 'c'});
         },
         "c"},
    };
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    // The number is raised before each write, so the cases write 101 and 102, 103 and 104, then
    // 105 and 106. Each value differs from the one before, which a data-change item needs in order
    // to report it.
    std::int32_t written = 100;
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        // Bundles the string and the case so that the lambda captures one reference and one
        // character. Capturing both separately would add a pointer and could push the callable out
        // of the std::function's internal storage.
        struct Probe {
            std::string seen;
            Case const* test;
        } probe{{}, &test};
        std::string& seen = probe.seen;
        // Small as Tagged, so that the running callback lives inside its std::function too.
        auto item =
            client.monitor(NodeId(1, kValueNode),
                           [&probe, tag = 'a'](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const&) {
                               // The change is made in the first delivery alone; once something
                               // has been recorded, this callback does nothing more.
                               if (!probe.seen.empty()) return;
                               probe.test->change(*self, probe.seen);
                               probe.seen += tag;
                           },
                           subscription, fastSampling(), {});
        ASSERT_TRUE(iterateUntil(client, [&] { return !seen.empty(); }));
        EXPECT_EQ(seen, "a");
        server.writeValue(++written);
        std::string const expected = std::string("a") + test.afterNextWrite;
        // The expected text decides how to wait. For "ac" a second character must arrive. When it
        // stays at "a" nothing may arrive, so the other branch waits a bounded time and requires
        // the wait to fail.
        if (expected.size() > 1) {
            ASSERT_TRUE(iterateUntil(client, [&] { return seen.size() > 1; }));
        } else {
            EXPECT_FALSE(iterateUntil(
                client, [&] { return seen.size() > 1; }, 300))
                << "the clearing holds";
        }
        EXPECT_EQ(seen, expected);
        // Set while no delivery is running. In the case that ended with a clearing, this also
        // shows that a silenced item can be given a callback again.
        item->setNotificationCallback(Tagged{&seen, 'd'});
        server.writeValue(++written);
        ASSERT_TRUE(iterateUntil(client, [&] { return seen.back() == 'd'; }));
        EXPECT_EQ(seen, expected + "d");
        // The callbacks point at the probe, which ends with this pass of the loop, so the item has
        // to be removed first.
        item->remove();
    }
}

// A callback replaced during a delivery, its own or another item's, is destroyed once that
// delivery returns, not kept until its item goes; the replacement takes the next notification.
TEST(MonitoredItem, ACallbackReplacedDuringADeliveryIsDestroyedWhenTheDeliveryReturns) {
    struct Case {
        char const* name;
        bool otherItem;
    };
    Case const cases[] = {{"its own callback", false}, {"another item's callback", true}};
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    std::int32_t written = 200;
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        std::string seen;
        // The token serves as a probe for the callback's lifetime. The callback captures a copy of
        // it, so the weak pointer expires when the last copy of the callback is destroyed.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> const watch = token;
        // Held as a plain value so that the callback captures a bool rather than a reference to
        // the case.
        bool const replacesItself = !test.otherItem;
        auto target = client.monitor(
            NodeId(1, kValueNode),
            [&seen, token, replacesItself](std::shared_ptr<DataChangeMonitoredItem> const& self, DataValue const&) {
                seen += 't';
                // The call replaces the very callback that is running, and the token it captured
                // must survive until the delivery has returned.
                if (replacesItself) self->setNotificationCallback(Tagged{&seen, 'r'});
            },
            subscription, fastSampling(), {});
        // Without this reset the test's own reference would keep the token alive, and the weak
        // pointer could not expire however the callback was treated.
        token.reset();
        std::shared_ptr<DataChangeMonitoredItem> changer;
        if (test.otherItem) {
            // The second item exists in just one of the cases. Its callback replaces the target's,
            // so the change comes from a delivery that is not the target's own.
            changer = client.monitor(NodeId(1, kValueNode),
                                     [&seen, &target, replaced = false](std::shared_ptr<DataChangeMonitoredItem> const&,
                                                                        DataValue const&) mutable {
                                         // The exchange returns the previous flag: false on the
                                         // first delivery, which goes on to the replacement, and
                                         // true on later ones, which return. The flag lives in the
                                         // lambda, hence the mutable.
                                         if (std::exchange(replaced, true)) return;
                                         target->setNotificationCallback(Tagged{&seen, 'r'});
                                     },
                                     subscription, fastSampling(), {});
        }
        ASSERT_TRUE(iterateUntil(client, [&] { return watch.expired(); })) << "destroyed after the delivery";
        EXPECT_TRUE(target->isAlive());
        // The search for 'r' starts at this length, so an 'r' recorded before the write does not
        // count. With "tr" recorded, for instance, it starts at index 2.
        std::size_t const before = seen.size();
        server.writeValue(++written);
        ASSERT_TRUE(iterateUntil(client, [&] { return seen.find('r', before) != std::string::npos; }));
        // Both items go before the pass ends, since their callbacks refer to locals of the loop
        // body. The second pointer is null when the target replaced its own callback.
        target->remove();
        if (changer) changer->remove();
    }
}

// A blocking creation inside a callback is refused by the stack: the new item ends Deleted and
// its context is freed while the delivery still runs, which leaves nothing for the delivery's
// end to touch (a freed context shows up under the sanitizers).
TEST(MonitoredItem, ABlockingCreationRefusedInsideACallbackLeavesTheDeliveryIntact) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    // Starts empty, so a state callback that never ran stays distinct from one that reported a
    // state.
    std::optional<HandleState> nestedState;
    bool refused = false;
    int calls = 0;
    auto item = client.monitor(
        NodeId(1, kValueNode),
        [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {
            // The nested creation is attempted in the first delivery alone; later deliveries are
            // just counted.
            if (++calls > 1) return;
            try {
                // The item has no other owner in the test: the call throws instead of returning
                // it, so its end is observed through the state callback alone.
                client.monitor(
                    NodeId(1, kValueNode), [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {},
                    subscription, fastSampling(),
                    [&](std::shared_ptr<MonitoredItem>, HandleState state, MonitoringMode) { nestedState = state; });
            } catch (StatusCodeException const&) {
                // Catching the refusal here keeps it from leaving the outer callback, so the
                // delivery under test ends normally.
                refused = true;
            }
        },
        subscription, fastSampling(), {});
    ASSERT_TRUE(iterateUntil(client, [&] { return calls >= 1; }));
    EXPECT_TRUE(refused);
    EXPECT_EQ(nestedState, HandleState::Deleted);
    server.writeValue(301);
    ASSERT_TRUE(iterateUntil(client, [&] { return calls >= 2; })) << "the item keeps delivering";
    // The one entry is the outer item; the refused one left nothing in the subscription's
    // registry.
    EXPECT_EQ(subscription->monitoredItems().size(), 1u);
}

// A callback changed between deliveries takes the next one, for an item created
// asynchronously too; once the stack has let the item go, changing its callback touches
// nothing the stack held (a freed context shows up under the sanitizers).
TEST(MonitoredItem, ACallbackChangedBetweenDeliveriesTakesTheNextOneAndARemovedItemCanStillBeCleared) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    std::string seen;
    auto created = await(
        client,
        client.monitorAsync(valueOf(NodeId(1, kValueNode)), fastSampling(), TimestampsToReturn::Both,
                            [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) { seen += 'a'; },
                            subscription, MonitoringMode::Reporting, {}));
    // Two separate questions: whether the operation completed while the client was being iterated,
    // and whether it completed with an item rather than an error.
    ASSERT_TRUE(created.has_value() && created->hasValue());
    std::shared_ptr<DataChangeMonitoredItem> const item = created->value();
    ASSERT_TRUE(iterateUntil(client, [&] { return !seen.empty(); }));
    item->setNotificationCallback(
        [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) { seen += 'b'; });
    server.writeValue(21);
    ASSERT_TRUE(iterateUntil(client, [&] { return seen.back() == 'b'; }));
    // The initial value gave 'a' through the callback passed at creation, and the write gave 'b'
    // through its replacement.
    EXPECT_EQ(seen, "ab");

    item->remove();
    EXPECT_EQ(item->state(), HandleState::Deleted);
    // Unlike remove or a mode change, which throw on a deleted item, clearing the callback must
    // stay permitted and leave the state as it is.
    item->clearNotificationCallback();
    EXPECT_EQ(item->state(), HandleState::Deleted);
}

TEST(MonitoredItem, EventItemDeliversOneEntryPerSelectClauseInSelectClauseOrder) {
    // The callback writes to these by reference. Declared ahead of the client, they are destroyed
    // after it.
    std::vector<std::string> keys;
    std::optional<std::uint16_t> severity;
    std::string message;
    ItemLog log;
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    EventMonitoredItem::MonitoringParameters parameters;
    parameters.queueSize = 10;
    // The clauses ask for Message, Severity and SourceName in this order, and the callback below
    // relies on the positions 0 and 1.
    parameters.filter.selectClauses.push_back(baseEventField("Message"));
    parameters.filter.selectClauses.push_back(baseEventField("Severity"));
    parameters.filter.selectClauses.push_back(baseEventField("SourceName"));
    auto item = client.monitor(
        NodeId(0, UA_NS0ID_SERVER),
        [&](std::shared_ptr<EventMonitoredItem> const&, KeyValueMap const& fields) {
            // Events may come more than once because the wait triggers repeatedly, so the keys are
            // restarted and describe one event.
            keys.clear();
            for (KeyValuePair const& field : fields) {
                // The view as the stack's own type gives access to the name's bytes and length.
                // The length is needed because such a string need not end in a null character.
                auto const& key = *reinterpret_cast<UA_QualifiedName const*>(&field.key);
                EXPECT_EQ(key.namespaceIndex, 0);
                keys.emplace_back(reinterpret_cast<char const*>(key.name.data), key.name.length);
            }
            auto const& values = *reinterpret_cast<UA_KeyValueMap const*>(&fields);
            // The count and the type of the second entry are checked before its data pointer is
            // read as a UInt16. If either does not fit, severity stays empty and the wait below
            // goes on.
            if (values.mapSize == 3 && UA_Variant_hasScalarType(&values.map[1].value, &UA_TYPES[UA_TYPES_UINT16])) {
                severity = *static_cast<UA_UInt16 const*>(values.map[1].value.data);
                auto const* text = static_cast<UA_LocalizedText const*>(values.map[0].value.data);
                message.assign(reinterpret_cast<char const*>(text->text.data), text->text.length);
            }
        },
        parameters, subscription, log.callback());
    ASSERT_EQ(log.calls.size(), 1u);
    // The call passed a bare NodeId, so the attribute was filled in by the overload that takes
    // event parameters.
    EXPECT_EQ(item->itemToMonitor().attributeId, static_cast<std::uint32_t>(UA_ATTRIBUTEID_EVENTNOTIFIER));
    EXPECT_EQ(item->monitoringParameters().filter.selectClauses.size, 3u);

    // The server publishes what it has only after the item exists; retrigger until one arrives.
    ASSERT_TRUE(iterateUntil(client, [&] {
        if (!severity) server.triggerEvent(700, "level high");
        return severity.has_value();
    }));
    // Each key is the browse name with a leading slash, in namespace 0, and the order is that of
    // the select clauses rather than an alphabetical one.
    EXPECT_EQ(keys, (std::vector<std::string>{"/Message", "/Severity", "/SourceName"}));
    EXPECT_EQ(*severity, 700);
    EXPECT_EQ(message, "level high");
}

// An event callback is kept as a data-change one is: one that replaces itself during its
// delivery ends on its own state (its captures live inside its std::function, so a slot
// overwritten mid-call shows as a wrong tag), and the replacement takes the events after.
TEST(MonitoredItem, AnEventCallbackThatReplacesItselfEndsOnItsOwnStateAndTheReplacementTakesTheNextEvent) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    EventMonitoredItem::MonitoringParameters parameters;
    parameters.queueSize = 10;
    parameters.filter.selectClauses.push_back(baseEventField("Severity"));
    std::string seen;
    auto item =
        client.monitor(NodeId(0, UA_NS0ID_SERVER),
                       [&seen, tag = 'a'](std::shared_ptr<EventMonitoredItem> const& self, KeyValueMap const&) {
                           // As in the data-change tests, the slot is overwritten first and the
                           // running callback's tag is read afterwards.
                           self->setNotificationCallback([&seen, tag = 'b'](std::shared_ptr<EventMonitoredItem> const&,
                                                                            KeyValueMap const&) { seen += tag; });
                           seen += tag;
                       },
                       parameters, subscription, {});
    // As above: the server publishes events only once the item exists.
    ASSERT_TRUE(iterateUntil(client, [&] {
        // Events are triggered until both callbacks have had one: the first event gives 'a', the
        // second 'b'.
        if (seen.size() < 2) server.triggerEvent(500, "level high");
        return seen.size() >= 2;
    }));
    // Several triggered events can already be under way when the second arrives, so the text may
    // be longer, such as "abbb". The first two characters settle who took which event.
    EXPECT_EQ(seen.substr(0, 2), "ab");
    // Searching from index 1 proves that the original callback did not run again after replacing
    // itself.
    EXPECT_EQ(seen.find('a', 1), std::string::npos) << seen;
}

TEST(MonitoredItem, AsynchronousCreationCompletesAfterTheAliveCall) {
    // Both the state callback and the continuation append here, so the list gives their relative
    // order.
    std::vector<std::string> order;
    std::vector<std::int32_t> values;
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto pending = client.monitorAsync(
        valueOf(NodeId(1, kValueNode)), fastSampling(), TimestampsToReturn::Source,
        [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const& value) {
            if (auto number = int32Of(value)) values.push_back(*number);
        },
        subscription, MonitoringMode::Reporting,
        [&](std::shared_ptr<MonitoredItem>, HandleState state, MonitoringMode) {
            order.push_back(state == HandleState::Alive ? "alive" : "other");
        });
    std::optional<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>> outcome;
    // The continuation is attached before the client is iterated, and the pending object is given
    // up to it by the move.
    std::move(pending).then([&](Result<std::shared_ptr<DataChangeMonitoredItem>, Error> result) {
        order.push_back("continuation");
        outcome.emplace(std::move(result));
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->hasValue());
    EXPECT_EQ(order, (std::vector<std::string>{"alive", "continuation"}));
    auto item = outcome->value();
    EXPECT_TRUE(item->isAlive());
    // Source is asked for rather than Both, the value an item reports when none was named, so the
    // check shows that the argument was carried through.
    EXPECT_EQ(item->timestampsToReturn(), TimestampsToReturn::Source);
    ASSERT_TRUE(iterateUntil(client, [&] { return !values.empty(); }));
}

TEST(MonitoredItem, ABatchCreationAnswersEachItemAndOnlyTheRefusedOneEndsDeleted) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    std::vector<std::int32_t> values;
    ItemLog refusedLog;
    // All three start out alike and are then told apart: index 0 stays valid, index 1 names an
    // unknown node, and index 2 is created disabled.
    std::vector<DataChangeMonitoredItem::Creation> creations(3);
    for (auto& creation : creations) {
        creation.itemToMonitor = valueOf(NodeId(1, kValueNode));
        creation.parameters = fastSampling();
        creation.notificationCallback = [&](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const& value) {
            if (auto number = int32Of(value)) values.push_back(*number);
        };
    }
    creations[1].itemToMonitor = valueOf(NodeId(1, 99999));
    creations[1].stateCallback = refusedLog.callback();
    creations[2].mode = MonitoringMode::Disabled;
    // The outer Result answers for the request as a whole, the inner ones for the single items. A
    // refused item therefore leaves the outer Result a success.
    std::optional<Result<std::vector<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>>, Error>> outcome;
    client.monitorAsync(std::move(creations), TimestampsToReturn::Source, subscription).then([&](auto result) {
        outcome.emplace(std::move(result));
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->hasValue());
    auto& items = outcome->value();
    // The answers come one for each creation and in the same order, so the index ties an answer to
    // its creation.
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[0].hasValue());
    EXPECT_TRUE(items[0].value()->isAlive());
    EXPECT_EQ(items[0].value()->timestampsToReturn(), TimestampsToReturn::Source);
    ASSERT_TRUE(items[1].hasError());
    EXPECT_EQ(items[1].error().code(), StatusCode(StatusCode::Code::BadNodeIdUnknown));
    ASSERT_EQ(refusedLog.calls.size(), 1u);
    EXPECT_EQ(refusedLog.calls[0].first, HandleState::Deleted);
    ASSERT_TRUE(items[2].hasValue());
    EXPECT_EQ(items[2].value()->monitoringMode(), MonitoringMode::Disabled);
    EXPECT_NE(items[0].value()->monitoredItemId(), items[2].value()->monitoredItemId());
    // Of the three creations the refused one is not registered, which leaves two.
    EXPECT_EQ(subscription->monitoredItems().size(), 2u);
    // The values can be put down to index 0: index 1 was refused, and a disabled item does not
    // report.
    ASSERT_TRUE(iterateUntil(client, [&] { return !values.empty(); }));
}

TEST(MonitoredItem, RejectedCreationsEndDeletedBeforeTheCallerHears) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    ItemLog blockingLog;
    // The throwing form hands no item back, so the state callback is the one place where the test
    // can see what became of it.
    expectStatus(
        [&] {
            client.monitor(
                NodeId(1, 99999), [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {},
                subscription, {}, blockingLog.callback());
        },
        StatusCode(StatusCode::Code::BadNodeIdUnknown), "");
    ASSERT_EQ(blockingLog.calls.size(), 1u);
    EXPECT_EQ(blockingLog.calls[0].first, HandleState::Deleted);

    ItemLog asyncLog;
    std::optional<std::size_t> callsAtCompletion;
    // The notification callback is left empty here and the request still reaches the server, whose
    // refusal comes back. The blocking overload rejects an empty one at once, as the argument test
    // shows.
    auto pending = client.monitorAsync(valueOf(NodeId(1, 99999)), {}, TimestampsToReturn::Both, {}, subscription,
                                       MonitoringMode::Reporting, asyncLog.callback());
    std::optional<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>> outcome;
    std::move(pending).then([&](Result<std::shared_ptr<DataChangeMonitoredItem>, Error> result) {
        // The count is taken inside the continuation. A 1 there proves that the Deleted call came
        // first; counting after the wait would not show the order.
        callsAtCompletion = asyncLog.calls.size();
        outcome.emplace(std::move(result));
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->hasError());
    EXPECT_EQ(outcome->error().code(), StatusCode(StatusCode::Code::BadNodeIdUnknown));
    EXPECT_EQ(outcome->error().message(), "Monitored item operation failed");
    EXPECT_EQ(outcome->error().operation(), "Monitor");
    EXPECT_EQ(callsAtCompletion, 1u);
    // The checks before this one do not stop the test, so at() is used: on an empty log it throws
    // instead of reading out of bounds.
    EXPECT_EQ(asyncLog.calls.at(0).first, HandleState::Deleted);
}

TEST(MonitoredItem, ACreateTheStackRefusesReleasesTheItemAndReportsDeleted) {
    EventServer server;
    Client client = connectedClient(server.url());
    // Alive on the client side but unknown to the stack: it refuses the request before it
    // takes the item's context over, and never calls its delete callback.
    auto unknown = std::make_shared<Subscription>(&client);
    // Marking the handle alive gets it past the client's own check, which would answer with
    // BadInvalidArgument. The BadSubscriptionIdInvalid expected below thus comes from further
    // down.
    unknown->markAlive();
    ItemLog log;
    std::weak_ptr<MonitoredItem> seen;
    expectStatus(
        [&] {
            client.monitor(
                NodeId(1, kValueNode), [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {},
                unknown, {},
                [&](std::shared_ptr<MonitoredItem> item, HandleState state, MonitoringMode mode) {
                    // ItemLog keeps no reference to the item, so this callback records by hand. It
                    // stores a weak pointer, as a strong one would itself prevent the release
                    // being tested.
                    seen = item;
                    log.calls.emplace_back(state, mode);
                });
        },
        StatusCode(StatusCode::Code::BadSubscriptionIdInvalid), "");
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].first, HandleState::Deleted);
    EXPECT_TRUE(seen.expired()) << "the item and its context were released";
}

// The checks differ in which argument is unusable: a missing callback, a null subscription, an
// attribute that does not fit the item, and a subscription that belongs to another client or was
// removed.
TEST(MonitoredItem, CreationArgumentsAreCheckedBeforeAnythingIsSent) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto noop = [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {};
    StatusCode const invalid(StatusCode::Code::BadInvalidArgument);
    ItemLog log;
    expectStatus([&] { client.monitor(NodeId(1, kValueNode), {}, subscription, {}, log.callback()); }, invalid,
                 "createMonitoredItem callback is null");
    // No item was made, so not even a Deleted state is announced. A creation that the server
    // refuses does announce one.
    EXPECT_TRUE(log.calls.empty());
    expectStatus(
        [&] {
            (void)client.monitorAsync(valueOf(NodeId(1, kValueNode)), {}, TimestampsToReturn::Both, noop, nullptr,
                                      MonitoringMode::Reporting, {});
        },
        invalid, "invalid subscription handle");
    expectStatus(
        [&] {
            // valueOf names the Value attribute, which is readable on the server node but cannot
            // deliver events.
            client.monitor(valueOf(NodeId(0, UA_NS0ID_SERVER)), EventMonitoredItem::MonitoringParameters{},
                           [](std::shared_ptr<EventMonitoredItem> const&, KeyValueMap const&) {}, subscription,
                           MonitoringMode::Reporting, {});
        },
        invalid, "event monitored item requires EventNotifier attribute");

    // This subscription is alive, but it belongs to the second client. Being alive is not enough;
    // the handle must also be the calling client's own.
    Client other = connectedClient(server.url());
    auto foreign = other.createSubscription(20.0, {});
    expectStatus([&] { client.monitor(NodeId(1, kValueNode), noop, foreign, {}, {}); }, invalid,
                 "invalid subscription handle");
    // The opposite case: the right client, but a handle that is no longer alive. Both give the
    // same message as a null handle.
    auto removed = client.createSubscription(20.0, {});
    removed->remove();
    expectStatus([&] { client.monitor(NodeId(1, kValueNode), noop, removed, {}, {}); }, invalid,
                 "invalid subscription handle");
}

TEST(MonitoredItem, MonitorWithoutSubscriptionSharesADefaultUntilItIsGone) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto noop = [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {};
    // A null subscription selects the shared default in this blocking overload. The asynchronous
    // form given a null handle in the test above refuses it instead.
    auto first = client.monitor(NodeId(1, kValueNode), noop, nullptr, {}, {});
    auto second = client.monitor(NodeId(1, kValueNode), noop, nullptr, {}, {});
    ASSERT_NE(first->subscription(), nullptr);
    EXPECT_EQ(first->subscription(), second->subscription());
    // No interval was asked for, so 500.0 is what the default subscription uses.
    EXPECT_EQ(first->subscription()->parameters().publishingInterval, 500.0);
    first->subscription()->remove();
    // With the default removed, the next creation must not reuse the dead handle but has to make a
    // new default.
    auto third = client.monitor(NodeId(1, kValueNode), noop, nullptr, {}, {});
    EXPECT_NE(third->subscription(), first->subscription());
    EXPECT_TRUE(third->isAlive());
}

// The log holds one call after creation. Asking for the same mode leaves it at one, Sampling makes
// it two and Disabled makes it three.
TEST(MonitoredItem, ModeChangesAreAnnouncedOnlyWhenTheModeChanges) {
    ItemLog log;
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto item = client.monitor(
        NodeId(1, kValueNode), [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {}, subscription,
        fastSampling(), log.callback());
    item->setMonitoringMode(MonitoringMode::Reporting);
    EXPECT_EQ(log.calls.size(), 1u) << "same mode: nothing announced";
    item->setMonitoringMode(MonitoringMode::Sampling);
    ASSERT_EQ(log.calls.size(), 2u);
    // A mode change comes through the same callback as a state change. The state is repeated as
    // Alive, and the second argument carries the news.
    EXPECT_EQ(log.calls[1], std::make_pair(HandleState::Alive, MonitoringMode::Sampling));
    EXPECT_EQ(item->monitoringMode(), MonitoringMode::Sampling);

    auto changed = await(client, item->setMonitoringModeAsync(MonitoringMode::Disabled));
    ASSERT_TRUE(changed && changed->hasValue());
    EXPECT_EQ(item->monitoringMode(), MonitoringMode::Disabled);
    EXPECT_EQ(log.calls.size(), 3u);
}

TEST(MonitoredItem, ModifyReportsTheServersRevisedSettings) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto item =
        client.monitor(NodeId(1, kValueNode), [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {},
                       subscription, fastSampling(), {});
    // Several settings are changed at once, so the checks can tell values taken over as requested
    // from the interval that the server adjusts.
    DataChangeMonitoredItem::MonitoringParameters requested;
    requested.samplingInterval = 1.0;  // below the server's minimum: revised up
    requested.queueSize = 4;
    requested.discardOldest = false;
    requested.filter.trigger = UA_DATACHANGETRIGGER_STATUSVALUETIMESTAMP;
    item->modify(requested, TimestampsToReturn::Server);
    auto const current = item->monitoringParameters();
    // The item shows what the server granted, not the 1.0 that was requested.
    EXPECT_EQ(current.samplingInterval, 10.0);
    EXPECT_EQ(current.queueSize, 4u);
    EXPECT_FALSE(current.discardOldest);
    EXPECT_EQ(current.filter.trigger, UA_DATACHANGETRIGGER_STATUSVALUETIMESTAMP);
    EXPECT_EQ(item->timestampsToReturn(), TimestampsToReturn::Server);

    // The interval now lies above the server's minimum, so it must come back unchanged. The
    // asynchronous form has to update the item just as the blocking one did.
    requested.samplingInterval = 50.0;
    auto modified = await(client, item->modifyAsync(requested, TimestampsToReturn::Neither));
    ASSERT_TRUE(modified && modified->hasValue());
    EXPECT_EQ(item->monitoringParameters().samplingInterval, 50.0);
    EXPECT_EQ(item->timestampsToReturn(), TimestampsToReturn::Neither);
}

TEST(MonitoredItem, RemovedItemsAreDeletedAndRefuseFurtherOperations) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto noop = [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {};
    ItemLog log;
    auto item = client.monitor(NodeId(1, kValueNode), noop, subscription, {}, log.callback());
    item->remove();
    EXPECT_EQ(item->state(), HandleState::Deleted);
    EXPECT_EQ(log.calls.back().first, HandleState::Deleted);
    StatusCode const invalid(StatusCode::Code::BadInvalidState);
    // The handle stays valid as an object because the test owns it, but its operations are refused
    // by state with one common message.
    expectStatus([&] { item->remove(); }, invalid, "invalid monitored item handle");
    expectStatus([&] { item->setMonitoringMode(MonitoringMode::Sampling); }, invalid, "invalid monitored item handle");
    // The asynchronous form throws at the call as well, rather than returning a pending result
    // that completes with an error.
    expectStatus([&] { (void)item->removeAsync(); }, invalid, "invalid monitored item handle");

    auto other = client.monitor(NodeId(1, kValueNode), noop, subscription, {}, {});
    std::optional<HandleState> stateAtCompletion;
    auto pending = other->removeAsync();
    std::optional<Result<void, Error>> outcome;
    std::move(pending).then([&](Result<void, Error> result) {
        // The state is read inside the continuation, which shows that the item is already Deleted
        // when its removal completes. Reading it after the wait would not prove that.
        stateAtCompletion = other->state();
        outcome.emplace(std::move(result));
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->hasValue());
    EXPECT_EQ(stateAtCompletion, HandleState::Deleted);
}

TEST(MonitoredItem, TriggeringChecksItsLinksAndReportsPerLinkStatuses) {
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    auto noop = [](std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&) {};
    auto trigger = client.monitor(NodeId(1, kValueNode), noop, subscription, {}, {});
    // Declared with the base type because the triggering calls take lists of MonitoredItem owners.
    std::shared_ptr<MonitoredItem> linked = client.monitor(NodeId(1, kValueNode), noop, subscription, {}, {});
    std::shared_ptr<MonitoredItem> none[1] = {nullptr};
    std::shared_ptr<MonitoredItem> valid[1] = {linked};
    expectStatus([&] { trigger->setTriggering(none, {}); }, StatusCode(StatusCode::Code::BadInvalidArgument),
                 "invalid monitored item in triggering additions");
    // The additions are valid here, so the error must stem from the null entry among the removals.
    // Its message names that list, while the call above names the other.
    expectStatus([&] { trigger->setTriggering(valid, none); }, StatusCode(StatusCode::Code::BadInvalidArgument),
                 "invalid monitored item in triggering removals");
    MonitoredItem::SetTriggeringResult const result = trigger->setTriggering(valid, {});
    // The result carries one status for each link given, so one addition and no removals yield
    // sizes 1 and 0.
    ASSERT_EQ(result.addResults.size, 1u);
    EXPECT_EQ(result.addResults[0], StatusCode(UA_STATUSCODE_GOOD));
    EXPECT_EQ(result.removeResults.size, 0u);
    // Takes back the link made above, with the lists the other way round.
    auto unlinked = await(client, trigger->setTriggeringAsync({}, valid));
    ASSERT_TRUE(unlinked && unlinked->hasValue());
    EXPECT_EQ(unlinked->value().removeResults.size, 1u);
}

}  // namespace
}  // namespace xq::test

namespace xq::test {
namespace {

// A where clause with an operator the standard does not define.
EventMonitoredItem::MonitoringParameters invalidEventFilter() {
    EventMonitoredItem::MonitoringParameters parameters;
    // The select clause is one that other tests use with success, so the rejection has to come
    // from the where clause.
    parameters.filter.selectClauses.push_back(baseEventField("Severity"));
    ContentFilterElement element;
    element.filterOperator = static_cast<UA_FilterOperator>(100);
    parameters.filter.whereClause.elements.push_back(std::move(element));
    return parameters;
}

TEST(MonitoredItem, ARejectedEventFilterReachesTheCallerWithTheServersVerdict) {
    std::vector<HandleState> states;
    EventServer server;
    Client client = connectedClient(server.url());
    auto subscription = client.createSubscription(20.0, {});
    // Both creations share this recorder, so the list grows from one Deleted entry after the
    // blocking attempt to two after the asynchronous one.
    auto record = [&](std::shared_ptr<MonitoredItem>, HandleState state, MonitoringMode) { states.push_back(state); };
    auto ignore = [](std::shared_ptr<EventMonitoredItem> const&, KeyValueMap const&) {};
    // Built by hand because valueOf would set the Value attribute, which an event item refuses
    // before anything is sent.
    ReadValueId events;
    events.nodeId = NodeId(0, UA_NS0ID_SERVER);
    events.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    // Kept from the blocking attempt so that the asynchronous one can be compared with it. The
    // test asks for a bad status that is the same on both paths and does not fix which one.
    StatusCode blockingStatus;
    try {
        client.monitor(events, invalidEventFilter(), ignore, subscription, MonitoringMode::Reporting, record);
        ADD_FAILURE() << "no exception";
    } catch (EventMonitoredItem::EventFilterException const& error) {
        blockingStatus = error.code();
        EXPECT_TRUE(blockingStatus.isBad());
        // The filter has one where clause element, and the server's verdict lists one result for
        // it. This detail is what the special exception type adds to the status code.
        EXPECT_EQ(error.filterResult().whereClauseResult.elementResults.size, 1u);
    }
    EXPECT_EQ(states, std::vector<HandleState>{HandleState::Deleted});

    auto outcome = await(client, client.monitorAsync(events, invalidEventFilter(), ignore, subscription,
                                                     MonitoringMode::Reporting, record));
    ASSERT_TRUE(outcome && outcome->hasError());
    EXPECT_EQ(outcome->error().code(), blockingStatus);
    // The asynchronous path throws nothing; the same filter result travels in the error object.
    EXPECT_EQ(outcome->error().filterResult().whereClauseResult.elementResults.size, 1u);
    EXPECT_EQ(states, (std::vector<HandleState>{HandleState::Deleted, HandleState::Deleted}));
}

TEST(EventFilterException, CopiesKeepTheTextAndMovesLeaveTheSourceEmpty) {
    EventFilterResult result;
    // A named variable, because push_back is given an rvalue to take over.
    StatusCode good = UA_STATUSCODE_GOOD;
    result.selectClauseResults.push_back(std::move(good));
    EventMonitoredItem::EventFilterException original(StatusCode(StatusCode::Code::BadEventFilterInvalid),
                                                      std::move(result));
    // The text is copied out now, since the original is moved from further down.
    std::string const text = original.what();
    EventMonitoredItem::EventFilterException copy(original);
    EXPECT_EQ(std::string(copy.what()), text);
    // The copy holds a result entry of its own, while the original still has the one that the move
    // below hands on.
    EXPECT_EQ(copy.filterResult().selectClauseResults.size, 1u);
    EventMonitoredItem::EventFilterException moved(std::move(original));
    EXPECT_EQ(moved.filterResult().selectClauseResults.size, 1u);
    // Reading the source after the move is deliberate: it must remain a usable object that reports
    // an empty result and an empty message.
    EXPECT_EQ(original.filterResult().selectClauseResults.size, 0u);
    EXPECT_TRUE(original.message().empty());
}

}  // namespace
}  // namespace xq::test
