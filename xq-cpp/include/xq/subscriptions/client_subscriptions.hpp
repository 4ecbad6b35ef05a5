#pragma once
// The client's subscription members: creating subscriptions and monitored items, and the
// client's registry of live subscriptions (declared in client.hpp, inside
// xq::Client). Include this header to use them.
//
//   auto subscription = client.createSubscription(500.0, {});
//   xq::DataChangeMonitoredItem::MonitoringParameters parameters;
//   auto item = client.monitor(xq::NodeId(1, 42),
//       [](std::shared_ptr<xq::DataChangeMonitoredItem> const&, xq::DataValue const& value) { show(value); },
//       subscription, parameters, {});
//   // or, without blocking (the subscription must be given):
//   client.monitorAsync(readValueId, parameters, xq::TimestampsToReturn::Both, onValue, subscription,
//                       xq::MonitoringMode::Reporting, {})
//       .then([](xq::Result<std::shared_ptr<xq::DataChangeMonitoredItem>> created) { ... });
//
// The blocking forms wait inside the stack's blocking service call, holding the client lock,
// and need a client on an event loop that can block (not the GLib loop). The asynchronous forms
// refuse a stopping client with BadShutdown and complete on the thread that drives the client's
// event loop. A state callback always hears Alive (or Deleted) before the call returns, throws
// or completes.
//
// createSubscription: throws the service result with "createSubscription failed" (the new
// handle is then Deleted) or BadUnexpectedError "createSubscription returned invalid id".
//
// monitor (data change): creates the item and returns it Alive. Without a subscription the
// client's default subscription is used while it is alive; otherwise a new one (500 ms) becomes
// the default. Throws BadInvalidArgument "invalid subscription handle" for a subscription that
// is not alive or of another client, "createMonitoredItem callback is null" for an empty
// notification callback, and the server's status (empty message) when it refuses the item.
// The node shortcut watches the Value attribute, TimestampsToReturn Both, mode Reporting.
//
// monitor (event): the EventNotifier attribute only (BadInvalidArgument "event monitored item
// requires EventNotifier attribute" otherwise). A refusal throws EventFilterException with the
// server's filter result. The node shortcut uses mode Reporting.
//
// monitorAsync: checks as the blocking forms (thrown from the call), but an empty notification
// callback is accepted and there is no default subscription. Failures arrive through the
// handle: data change an Error "Monitored item operation failed" (operation "Monitor"), events
// an EventFilterException with the server's filter result.
//
// monitorAsync over several data-change creations: one request for all of them (the caller
// keeps within the server's MaxMonitoredItemsPerCall), checked as the single form before it
// is sent. A Bad service result fails the whole handle; otherwise each creation has its own
// outcome, an item Alive or the server's status for it ("Monitored item operation failed").

#include "xq/client/client.hpp"
#include "xq/subscriptions/data_change_monitored_item.hpp"
#include "xq/subscriptions/event_monitored_item.hpp"
#include "xq/subscriptions/subscription.hpp"
