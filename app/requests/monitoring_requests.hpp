// Request records of the monitoring and event-filter operations: subscriptions, data-change
// and event monitored items, and the normalisation of event operands and WHERE clauses.
//
// "subscription" and "monitoredItem" are the monitoring service's own keys, carried
// unchanged; the ranges of every number (a priority of at most 255, say) are that service's
// checks. CreateEventMonitoredItem serves both the create (kind 30) and the modify (kind 31)
// of an event item: the variant's index, never the record type, tells them apart.
//
//   auto const& create = request.record<OperationKind::CreateSubscription>();
//   double interval = *create.requestedPublishingInterval.value;
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "requests/field.hpp"
#include "requests/value_requests.hpp"

namespace xq::torvan::requests {

struct NormalizeEventOperand {
    Field<std::string> text;
    Field<std::string> operandJson;

    bool operator==(NormalizeEventOperand const&) const = default;
};

struct NormalizeEventWhere {
    Field<std::string> query;
    // An object or null; null gives a present member holding null.
    Field<Json> model;

    bool operator==(NormalizeEventWhere const&) const = default;
};

struct CreateSubscription {
    Field<std::uint64_t> subscription;
    Field<double> requestedPublishingInterval;
    Field<std::uint64_t> requestedLifetimeCount;
    Field<std::uint64_t> requestedMaxKeepAliveCount;
    Field<std::uint64_t> maxNotificationsPerPublish;
    Field<bool> publishingEnabled;
    Field<std::uint64_t> priority;

    bool operator==(CreateSubscription const&) const = default;
};

struct ModifySubscription {
    Field<std::uint64_t> subscription;
    Field<double> requestedPublishingInterval;
    Field<std::uint64_t> requestedLifetimeCount;
    Field<std::uint64_t> requestedMaxKeepAliveCount;
    Field<std::uint64_t> maxNotificationsPerPublish;
    Field<std::uint64_t> priority;

    bool operator==(ModifySubscription const&) const = default;
};

struct SetPublishingMode {
    Field<bool> publishingEnabled;
    Field<std::uint64_t> subscription;

    bool operator==(SetPublishingMode const&) const = default;
};

struct DeleteSubscriptions {
    Field<std::uint64_t> subscription;

    bool operator==(DeleteSubscriptions const&) const = default;
};

struct CreateEventMonitoredItem {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> monitoredItem;
    Field<std::string> nodeId;
    Field<std::string> filterJson;
    Field<std::vector<Field<std::string>>> fieldPaths;
    Field<std::string> eventType;
    Field<std::uint64_t> minimumSeverity;
    Field<std::string> whereClause;
    Field<std::string> whereFilterJson;
    Field<std::uint64_t> queueSize;
    Field<bool> discardOldest;
    Field<std::uint64_t> monitoringMode;

    bool operator==(CreateEventMonitoredItem const&) const = default;
};

struct DeleteEventMonitoredItem {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> monitoredItem;

    bool operator==(DeleteEventMonitoredItem const&) const = default;
};

struct SetEventMonitoringMode {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> monitoredItem;
    Field<std::uint64_t> monitoringMode;

    bool operator==(SetEventMonitoringMode const&) const = default;
};

// The data-change filter of a monitored item; every member optional.
struct MonitoringParametersInputFilter {
    Field<std::uint64_t> trigger;
    Field<std::uint64_t> deadbandType;
    Field<double> deadbandValue;

    bool operator==(MonitoringParametersInputFilter const&) const = default;
};

struct MonitoringParametersInput {
    Field<double> samplingInterval;
    Field<MonitoringParametersInputFilter> filter;
    Field<std::uint64_t> queueSize;
    Field<bool> discardOldest;

    bool operator==(MonitoringParametersInput const&) const = default;
};

struct CreateMonitoredItems {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> timestampsToReturn;
    Field<std::uint64_t> monitoredItem;
    Field<ReadValueId> itemToMonitor;
    Field<std::uint64_t> monitoringMode;
    Field<MonitoringParametersInput> requestedParameters;

    bool operator==(CreateMonitoredItems const&) const = default;
};

struct ModifyMonitoredItems {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> timestampsToReturn;
    Field<std::uint64_t> monitoredItem;
    Field<MonitoringParametersInput> requestedParameters;

    bool operator==(ModifyMonitoredItems const&) const = default;
};

struct SetMonitoringMode {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> monitoringMode;
    Field<std::uint64_t> monitoredItem;

    bool operator==(SetMonitoringMode const&) const = default;
};

struct DeleteMonitoredItems {
    Field<std::uint64_t> subscription;
    Field<std::uint64_t> monitoredItem;

    bool operator==(DeleteMonitoredItems const&) const = default;
};

void from_json(Json const& json, CreateEventMonitoredItem& record);
void from_json(Json const& json, MonitoringParametersInput& record);
void from_json(Json const& json, MonitoringParametersInputFilter& record);

}  // namespace xq::torvan::requests
