/*
 * Routes each monitoring request to its handler and manages the lifetime of the state those
 * handlers share. execute() switches on the request kind, with cases expanded from a table of
 * operations; small lambdas cover the rows that answer on the spot or need an extra argument.
 * Callbacks of data items reach the service through a shared table whose back pointer the
 * constructor sets and the destructor nulls. clear() empties the bookkeeping without asking the
 * server for anything, and the destructor ends with it.
 */
#include "monitoring/monitoring_service.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <open62541/types.h>

#include "monitoring/event_operand_normalization.hpp"
#include "monitoring/event_where_normalization.hpp"
#include "monitoring/service_steps.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace monitoring_steps {

void removeDuplicate(std::shared_ptr<xq::Subscription> const& subscription) {
    // A throw in either call skips what follows it and is logged here, so the caller carries on as
    // after a success.
    try {
        subscription->setStateChangeCallback({});
        subscription->removeAsync();
    } catch (...) {
        // The handle is already gone on the server; nothing is left to remove.
        logCaught("MonitoringService: removing a duplicate subscription");
    }
}

void removeDuplicate(std::shared_ptr<xq::MonitoredItem> const& item) {
    try {
        // The notification callback first: a data item's state-change callback keeps what its
        // notification callback points to.
        item->clearNotificationCallback();
        item->setStateChangeCallback({});
        item->removeAsync();
    } catch (...) {
        // As above.
        logCaught("MonitoringService: removing a duplicate monitored item");
    }
}

}  // namespace monitoring_steps

using monitoring_steps::Json;

// Inside the initialisers' parentheses, publish and hooks name the parameters, which hide the
// members of the same name.
MonitoringService::MonitoringService(ConnectionServices const& connection, OperationRuntime& runtime, PostFunction post,
                                     PublishFunction publish, std::shared_ptr<LogSink> logSink, Hooks hooks)
    : ConnectedService(connection, runtime, std::move(post), "Monitoring", std::move(logSink)),
      publish(std::move(publish)),
      hooks(std::move(hooks)) {
    dataItemTable = std::make_shared<DataItemTable>();
    dataItemTable->service = this;
}

MonitoringService::~MonitoringService() {
    retire();
    // Items that outlive the service may still call; they find no service.
    dataItemTable->service = nullptr;
    // Runs after the table's pointer is null, so a callback fired while the items are released
    // finds no service.
    clear();
}

bool MonitoringService::sessionActive() const {
    std::unique_ptr<xq::Client> const& client = *connection_.client;
    // Any state short of Activated counts as no session, as does a null client.
    return client && client->sessionInfo().state == xq::SessionState::Activated;
}

void MonitoringService::clear() {
    XQ_CHECK_SEQUENCE(sequence_);
    eventItems.clear();
    dataItems.clear();
    dataItemTable->clear();
    subscriptions.clear();
    // Dropped without completing their operations here.
    waitingCreations.clear();
    queuedEvents.clear();
    eventFlushPending = false;
    queuedEventBytes = 0;
    droppedEvents = 0;
    dataChanges.clear();
    dropPendingItemOperations();
    // An empty weak_ptr locks to null, so the limit kept in monitoredItemsPerCall is no longer
    // tied to a live connection generation.
    operationLimitsGeneration.reset();
}

void MonitoringService::execute(std::uint64_t handle, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence_);
    // The handlers of the rows that are no member of their own.
    auto normalizeEventOperand = [this](std::uint64_t id, requests::NormalizeEventOperand const& record) {
        runtime_.complete(id, eventfilter::normalizeEventOperand(record));
    };
    auto normalizeEventWhere = [this](std::uint64_t id, requests::NormalizeEventWhere const& record) {
        // Stays null without a client; the clause is still normalised, just without custom types.
        UA_DataTypeArray const* customTypes = nullptr;
        if (connection_.client != nullptr && *connection_.client != nullptr) {
            customTypes = (*connection_.client)->config().rawCustomDataTypes();
        }
        runtime_.complete(id, eventfilter::normalizeEventWhere(record, customTypes));
    };
    auto createEventItem = [this](std::uint64_t id, requests::CreateEventMonitoredItem const& record) {
        configureEventItem(id, record, false);
    };
    // Shares the creation's record type; only the flag tells the two apart.
    auto modifyEventItem = [this](std::uint64_t id, requests::CreateEventMonitoredItem const& record) {
        configureEventItem(id, record, true);
    };
    switch (request.kind()) {
// The handler column is pasted in as a name, so the lambdas above must keep the names used in
// operations.def.
#define XQ_MONITORING_OPERATION(kind, Name, Record, decoding, handler) XQ_OPERATION_CASE(Name, handler, handle, request)
#include "requests/operations.def"
        default: return completeOperation(handle, UA_STATUSCODE_BADSERVICEUNSUPPORTED, Json::object());
    }
}

// ---- Shared pieces ------------------------------------------------------------------------

bool MonitoringService::isImmediate(std::uint64_t item) const { return hooks.isImmediate && hooks.isImmediate(item); }

void MonitoringService::sample(std::uint64_t item, std::string const& text) {
    // Without a hook the sample is dropped; calling an empty std::function would throw
    // std::bad_function_call.
    if (hooks.sample) hooks.sample(item, text);
}

void MonitoringService::sendLog(xq::LogLevel level, xq::LogCategory category, std::string message) {
    logSink_->append(level, category, std::move(message));
}

}  // namespace xq::torvan
