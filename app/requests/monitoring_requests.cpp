/*
 * Decodes the request of an event item and the two nested layers of a data-change item's
 * parameters. MonitoringParametersInput reaches its filter through Field, which runs the
 * MonitoringParametersInputFilter overload on a fresh record and keeps it only once complete.
 * Numbers are checked here for kind, not for the ranges the monitoring service allows.
 */
#include "requests/monitoring_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, CreateEventMonitoredItem& record) {
    // Required members first, then the optional ones: this order decides which error a
    // request with several bad members reports.
    expectObject(json, "CreateEventMonitoredItem");
    readRequired(json, "subscription", record.subscription);
    readRequired(json, "monitoredItem", record.monitoredItem);
    readRequired(json, "nodeId", record.nodeId);
    readRequired(json, "filterJson", record.filterJson);
    // Whole numbers only: 5.0 is stored as 5, while 5.5 throws.
    readRequired(json, "queueSize", record.queueSize);
    readRequired(json, "discardOldest", record.discardOldest);
    readOptional(json, "fieldPaths", record.fieldPaths);
    readOptional(json, "eventType", record.eventType);
    readOptional(json, "minimumSeverity", record.minimumSeverity);
    readOptional(json, "whereClause", record.whereClause);
    readOptional(json, "whereFilterJson", record.whereFilterJson);
    readOptional(json, "monitoringMode", record.monitoringMode);
}

void from_json(Json const& json, MonitoringParametersInput& record) {
    expectObject(json, "MonitoringParametersInput");
    // Any finite double passes, so -1 is accepted here although queueSize refuses it.
    readRequired(json, "samplingInterval", record.samplingInterval);
    readRequired(json, "queueSize", record.queueSize);
    readRequired(json, "discardOldest", record.discardOldest);
    // An empty object gives a present filter whose three members are empty, unlike an absent key.
    readOptional(json, "filter", record.filter);
}

void from_json(Json const& json, MonitoringParametersInputFilter& record) {
    expectObject(json, "MonitoringParametersInputFilter");
    readOptional(json, "trigger", record.trigger);
    readOptional(json, "deadbandType", record.deadbandType);
    readOptional(json, "deadbandValue", record.deadbandValue);
}

}  // namespace xq::torvan::requests
