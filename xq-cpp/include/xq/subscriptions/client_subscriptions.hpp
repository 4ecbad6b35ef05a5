#pragma once
// The client's subscription entry points: creating subscriptions and monitored items, and the
// client's registry of live subscriptions. Each takes the client as its first argument.
//
//   auto subscription = xq::createSubscription(client, 500.0, {});
//   xq::DataChangeMonitoredItem::MonitoringParameters parameters;
//   auto item = xq::monitor(client, xq::NodeId(1, 42),
//       [](std::shared_ptr<xq::DataChangeMonitoredItem>, xq::DataValue const& value) { show(value); },
//       subscription, parameters, {});
//   // or, without blocking (the subscription must be given):
//   xq::monitorAsync(client, readValueId, parameters, xq::TimestampsToReturn::Both, onValue,
//                    subscription, xq::MonitoringMode::Reporting, {})
//       .then([](xq::Result<std::shared_ptr<xq::DataChangeMonitoredItem>> created) { ... });
//
// The blocking forms wait inside the stack's blocking service call, holding the client lock,
// and need a client on an event loop that can block (not the GLib loop). The asynchronous forms
// refuse a stopping client with BadShutdown and complete on the thread that drives the client's
// event loop. A state callback always hears Alive (or Deleted) before the call returns, throws
// or completes.

#include "xq/client/client.hpp"
#include "xq/subscriptions/data_change_monitored_item.hpp"
#include "xq/subscriptions/event_monitored_item.hpp"
#include "xq/subscriptions/subscription.hpp"
#include "xq/types/node_id.hpp"

#include <memory>
#include <vector>

namespace xq {

// CreateSubscription. Throws the service result with "createSubscription failed" (the new
// handle is then Deleted) or BadUnexpectedError "createSubscription returned invalid id".
std::shared_ptr<Subscription> createSubscription(Client& client, Subscription::Parameters const& parameters,
                                                 bool publishingEnabled,
                                                 Subscription::StateChangeCallback stateCallback);
// Default parameters with `publishingInterval`, publishing enabled.
std::shared_ptr<Subscription> createSubscription(Client& client, double publishingInterval,
                                                 Subscription::StateChangeCallback stateCallback);
AsyncResult<std::shared_ptr<Subscription>, Error> createSubscriptionAsync(
    Client& client, Subscription::Parameters const& parameters, bool publishingEnabled,
    Subscription::StateChangeCallback stateCallback);

// The live subscription with `subscriptionId`, or null (an expired entry is erased).
std::shared_ptr<Subscription> subscription(Client const& client, std::uint32_t subscriptionId);
// Every live subscription of the client (expired entries are erased).
std::vector<std::shared_ptr<Subscription>> subscriptions(Client const& client);
// Registry maintenance for the creation code; callers hold the client lock.
void registerSubscription(Client& client, std::shared_ptr<Subscription> const& subscription);
void unregisterSubscription(Client& client, std::uint32_t subscriptionId);

// Creates a data-change item and returns it Alive. Without a subscription the client's default
// subscription is used while it is alive; otherwise a new one (500 ms) becomes the default.
// Throws BadInvalidArgument "invalid subscription handle" for a subscription that is not alive
// or of another client, "createMonitoredItem callback is null" for an empty notification
// callback, and the server's status (empty message) when it refuses the item.
std::shared_ptr<DataChangeMonitoredItem> monitor(Client& client, ReadValueId const& itemToMonitor,
                                                 DataChangeMonitoredItem::MonitoringParameters const& parameters,
                                                 TimestampsToReturn timestampsToReturn,
                                                 DataChangeMonitoredItem::NotificationCallback notificationCallback,
                                                 std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                                                 MonitoredItem::StateChangeCallback stateCallback);
// The node's Value attribute, TimestampsToReturn Both, mode Reporting.
std::shared_ptr<DataChangeMonitoredItem> monitor(Client& client, NodeId const& nodeId,
                                                 DataChangeMonitoredItem::NotificationCallback notificationCallback,
                                                 std::shared_ptr<Subscription> subscription,
                                                 DataChangeMonitoredItem::MonitoringParameters const& parameters,
                                                 MonitoredItem::StateChangeCallback stateCallback);
// Creates an event item (the EventNotifier attribute only: BadInvalidArgument "event monitored
// item requires EventNotifier attribute" otherwise). A refusal throws EventFilterException
// with the server's filter result.
std::shared_ptr<EventMonitoredItem> monitor(Client& client, ReadValueId const& itemToMonitor,
                                            EventMonitoredItem::MonitoringParameters const& parameters,
                                            EventMonitoredItem::NotificationCallback notificationCallback,
                                            std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                                            MonitoredItem::StateChangeCallback stateCallback);
// The node's EventNotifier attribute, mode Reporting.
std::shared_ptr<EventMonitoredItem> monitor(Client& client, NodeId const& nodeId,
                                            EventMonitoredItem::NotificationCallback notificationCallback,
                                            EventMonitoredItem::MonitoringParameters const& parameters,
                                            std::shared_ptr<Subscription> subscription,
                                            MonitoredItem::StateChangeCallback stateCallback);

// Asynchronous creation on a given subscription; checks as the blocking forms (thrown from the
// call), but an empty notification callback is accepted. Failures arrive through the handle:
// data change an Error "Monitored item operation failed" (operation "Monitor"), events an
// EventFilterException with the server's filter result.
AsyncResult<std::shared_ptr<DataChangeMonitoredItem>, Error> monitorAsync(
    Client& client, ReadValueId const& itemToMonitor, DataChangeMonitoredItem::MonitoringParameters const& parameters,
    TimestampsToReturn timestampsToReturn, DataChangeMonitoredItem::NotificationCallback notificationCallback,
    std::shared_ptr<Subscription> subscription, MonitoringMode mode, MonitoredItem::StateChangeCallback stateCallback);
AsyncResult<std::shared_ptr<EventMonitoredItem>, EventMonitoredItem::EventFilterException> monitorAsync(
    Client& client, ReadValueId const& itemToMonitor, EventMonitoredItem::MonitoringParameters const& parameters,
    EventMonitoredItem::NotificationCallback notificationCallback, std::shared_ptr<Subscription> subscription,
    MonitoringMode mode, MonitoredItem::StateChangeCallback stateCallback);

}  // namespace xq
