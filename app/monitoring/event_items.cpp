// The event items of the monitoring service: their operations, and the delivery of events in
// batches capped per loop turn.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <open62541/types.h>

#include <xq/types/event_filter.hpp>
#include <xq/types/event_filter_result.hpp>

#include "datatype/ua_json_encoder.hpp"
#include "datatype/value_json.hpp"
#include "monitoring/event_filter_builder.hpp"
#include "monitoring/monitoring_service.hpp"
#include "monitoring/service_steps.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {

using namespace monitoring_steps;

namespace {

// True when the server had nothing to say about the filter: the select clause and where clause
// parts hold neither status codes nor diagnostic infos.
bool holdsNoFilterResult(xq::EventFilterResult const& result) {
    return result.selectClauseResults.empty() && result.selectClauseDiagnosticInfos.empty() &&
           result.whereClauseResult.elementResults.empty() && result.whereClauseResult.elementDiagnosticInfos.empty();
}

// Gives the filter result as the JSON text that sendEventItemResult puts into an answer. A result
// without entries takes the same "{}" that the paths without any result pass.
std::string filterResultText(xq::EventFilterResult const& result) {
    if (holdsNoFilterResult(result)) return "{}";
    return datatype::encodeJsonText(&result, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
}

// The unwrapped copy lives in this function because the encoder may read from it; it has to
// outlive the reference chosen below. An empty Variant skips the encoder and becomes "{}".
std::string fieldValueText(xq::Variant const& value) {
    if (value.isEmpty()) return "{}";
    xq::Variant unwrapped;
    xq::Variant const& shown = datatype::unwrapExtensionObjects(value, unwrapped) ? unwrapped : value;
    return datatype::encodeValueJson(&shown, &UA_TYPES[UA_TYPES_VARIANT]);
}

// Appends one item text to a batch of items joined by commas.
void appendItem(std::string& batch, std::string_view item) {
    // The comma goes in front of every item but the first, so "a", "b" becomes "a,b". A batch has
    // no enclosing brackets.
    if (!batch.empty()) batch += ',';
    batch.append(item);
}

}  // namespace

// Creates or modifies the event item that the page knows by its own id. Cheap argument and
// ownership checks answer at once; decoding the filter waits until callServer issues the request,
// so that its exceptions turn into an answer too. The entry in eventItems appears only once the
// server has confirmed the creation.
void MonitoringService::configureEventItem(std::uint64_t handle, requests::CreateEventMonitoredItem const& request,
                                           bool modify) {
    // A missing id becomes 0, which the argument check below refuses; 0 therefore never names an
    // event item.
    std::uint64_t const id = request.monitoredItem.value.value_or(0);
    auto answer = [&](std::uint32_t status, std::uint64_t item) { sendEventItemResult(handle, status, item, "{}"); };
    if (!connected()) return answer(UA_STATUSCODE_BADNOTCONNECTED, 0);
    // Without a mode the item starts as 2 (Reporting); 0 is Disabled and 1 is Sampling.
    std::uint64_t const mode = request.monitoringMode.value.value_or(2);
    if (mode > 2) return answer(UA_STATUSCODE_BADINVALIDARGUMENT, 0);
    // The order matters: each present() has to come before the dereference of the same field. The
    // text size is limited here, before any decoding spends time on it.
    if (id == 0 || !present(request.subscription) || !present(request.nodeId) || !present(request.filterJson) ||
        request.filterJson.value->size() > eventfilter::kMaxTextBytes || !present(request.queueSize) ||
        *request.queueSize.value < 1 || *request.queueSize.value > 100000 || !present(request.discardOldest)) {
        return answer(UA_STATUSCODE_BADINVALIDARGUMENT, id);
    }
    std::uint64_t const subscription = *request.subscription.value;
    auto owner = subscriptions.find(subscription);
    if (owner == subscriptions.end()) return answer(UA_STATUSCODE_BADNOTFOUND, id);
    auto existing = eventItems.find(id);
    // Modifying needs an entry that belongs to the named subscription. Creating needs an id that
    // neither an event item nor a data item uses, since both kinds share one id space: with data
    // item 7 in place, event item 7 is refused.
    if (modify ? existing == eventItems.end() || existing->second.subscription != subscription
               : existing != eventItems.end() || dataItems.contains(id)) {
        return answer(UA_STATUSCODE_BADNOTFOUND, id);
    }

    // Taken before the request goes out, so callbacks that arrive after this connection's time
    // find the token no longer alive and do nothing.
    CallbackToken const service = serviceToken();
    // Decodes, builds and checks the filter; throws, so that a refused argument answers like
    // a filter that does not decode (BadDecodingError unless the throw carries a status).
    auto monitoringParameters = [&] {
        // Returns the exception instead of throwing it, so each refusal reads as a throw at the
        // place where it happens.
        auto refuse = [] {
            return OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, "Invalid event item argument");
        };
        // The client's own data types are handed to the decoder so that filter literals of
        // server-defined types can be read.
        UA_DataTypeArray const* customTypes = (*connection_.client)->config().rawCustomDataTypes();
        xq::EventFilter filter;
        datatype::decodeJsonText(*request.filterJson.value, &filter, &UA_TYPES[UA_TYPES_EVENTFILTER], customTypes);
        // An event type switches to builder mode, which then needs the severity, the WHERE text
        // and the field list as well. The list limit covers the paths alone: 64 paths plus one
        // select clause from filterJson pass here, but their total of 65 is more than validate
        // accepts.
        if (present(request.eventType)) {
            if (request.eventType.value->empty() || !present(request.minimumSeverity) ||
                *request.minimumSeverity.value > eventfilter::kMaxSeverity || !present(request.whereClause) ||
                !present(request.fieldPaths) || request.fieldPaths.value->size() > eventfilter::kMaxSelectClauses) {
                throw refuse();
            }
            // Stays empty unless the request brings a compiled condition, which is how build
            // learns which of the two condition forms to use.
            std::optional<xq::ContentFilter> whereFilter;
            if (present(request.whereFilterJson)) {
                // Text and compiled condition exclude each other. The text must still be present
                // in the request, but empty.
                if (!request.whereClause.value->empty() ||
                    request.whereFilterJson.value->size() > eventfilter::kMaxTextBytes) {
                    throw refuse();
                }
                whereFilter.emplace();
                datatype::decodeJsonText(*request.whereFilterJson.value, &*whereFilter,
                                         &UA_TYPES[UA_TYPES_CONTENTFILTER], customTypes);
            }
            std::vector<std::string> fieldPaths;
            for (auto const& path : *request.fieldPaths.value) {
                if (!present(path)) throw refuse();
                fieldPaths.push_back(*path.value);
            }
            xq::NodeId const eventType(*request.eventType.value);
            // The decoded filter goes in as the base, so its select clauses end up behind the
            // field paths. The cast loses nothing because the severity was limited to 1000 above.
            filter = eventfilter::build(std::move(filter), fieldPaths, eventType,
                                        static_cast<std::uint16_t>(*request.minimumSeverity.value),
                                        *request.whereClause.value, whereFilter ? &*whereFilter : nullptr);
        } else if (present(request.fieldPaths) || present(request.minimumSeverity) || present(request.whereClause) ||
                   present(request.whereFilterJson)) {
            // Builder arguments without an event type would have no effect on a raw filter, so
            // they are refused rather than silently ignored.
            throw refuse();
        }
        eventfilter::validate(filter);
        xq::EventMonitoredItem::MonitoringParameters parameters;
        parameters.filter = std::move(filter);
        // Fits 32 bits, as the queue size was limited to 100000 before.
        parameters.queueSize = static_cast<std::uint32_t>(*request.queueSize.value);
        parameters.discardOldest = *request.discardOldest.value;
        return parameters;
    };
    // Captures locals by reference, as the issuing lambdas do, so it may run only before this
    // method returns. The completion handlers run later and copy what they need.
    auto fail = [&](std::uint32_t status) { answer(status, id); };

    // Modifying keeps the entry and its item object, and with them the callbacks given at
    // creation. The monitoring mode in the request is range-checked but not applied here;
    // setEventMonitoringMode changes it.
    if (modify) {
        return callServer(
            handle, service, [&] { return existing->second.item->modifyAsync(monitoringParameters()); },
            [this, handle, id](auto& result) {
                std::uint32_t const status = statusOf(result);
                // The filter result can come with a success as well as with an error, so both
                // sides are read. A result holding neither answers "{}".
                std::string const filterResult = result.hasValue()   ? filterResultText(result.value())
                                                 : result.hasError() ? filterResultText(result.error().filterResult())
                                                                     : std::string("{}");
                sendEventItemResult(handle, status, id, filterResult);
            },
            fail, UA_STATUSCODE_BADDECODINGERROR);
    }

    // Both callbacks outlive this method and therefore capture by value. They carry the page's id,
    // which is the key of eventItems, not the id the server assigned.
    auto onEventFields = [this, service, id](std::shared_ptr<xq::EventMonitoredItem> const&,
                                             xq::KeyValueMap const& fields) { onEvent(service, id, fields); };
    auto onState = [this, service, id](std::shared_ptr<xq::MonitoredItem> item, xq::HandleState state,
                                       xq::MonitoringMode) {
        if (!service.alive() || state != xq::HandleState::Deleted) return;
        // A plain pointer, used only for comparison in the posted step and never dereferenced, so
        // the pending step does not keep the item alive.
        xq::MonitoredItem const* const deleted = item.get();
        post_([this, service, id, deleted] {
            // The stack ends the items of a session the server ended before it tells that end;
            // by this turn it has: the connection's loss restores them with the next session.
            if (!service.alive() || !sessionActive()) return;
            auto entry = eventItems.find(id);
            // Only the item the entry holds; an item released meanwhile is no one's loss.
            if (entry == eventItems.end() || entry->second.item.get() != deleted) return;
            eventItems.erase(entry);
            std::string batch = R"({"type":"resourceLost","resource":)" + std::to_string(id) + R"(,"status":0})";
            if (publish) guardedStep(logSink_, [&] { publish(std::move(batch)); });
        });
    };
    callServer(
        handle, service,
        [&] {
            xq::EventMonitoredItem::MonitoringParameters parameters = monitoringParameters();
            xq::ReadValueId readValueId;
            readValueId.nodeId = xq::NodeId(*request.nodeId.value);
            // OPC UA delivers events through the EventNotifier attribute of a node, not through
            // its Value.
            readValueId.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
            return (*connection_.client)
                ->monitorAsync(readValueId, parameters, std::move(onEventFields), owner->second.subscription,
                               static_cast<xq::MonitoringMode>(mode), std::move(onState));
        },
        [this, handle, id, subscription](auto& result) {
            std::uint32_t const status = statusOf(result);
            // A creation the server calls Good may still refuse select clauses or where-clause
            // elements; the page is told so from the same filter result.
            std::string const filterResult =
                result.hasError()                       ? filterResultText(result.error().filterResult())
                : result.hasValue() && result.value()   ? filterResultText(result.value()->creationFilterResult())
                                                        : std::string("{}");
            if (result.hasValue() && result.value()) {
                auto created = result.value();
                // The check for a free id ran before the round trip, so another creation with the
                // same id may have finished meanwhile. The first entry stays and the later item
                // goes to removeDuplicate.
                auto [entry, inserted] = eventItems.try_emplace(id, EventItemEntry{created, subscription});
                if (!inserted) removeDuplicate(created);
            }
            // Has to follow the insertion: the answer looks the entry up to report the server's
            // item id and the queue size.
            sendEventItemResult(handle, status, id, filterResult);
        },
        fail, UA_STATUSCODE_BADDECODINGERROR);
}

void MonitoringService::setEventMonitoringMode(std::uint64_t handle, requests::SetEventMonitoringMode const& request) {
    // Without an id there is nothing to refer to, so the answer names item 0.
    if (!present(request.monitoredItem)) return sendEventItemResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, 0, "{}");
    std::uint64_t const id = *request.monitoredItem.value;
    if (!present(request.subscription) || !present(request.monitoringMode) || *request.monitoringMode.value > 2) {
        return sendEventItemResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, id, "{}");
    }
    auto found = eventItems.find(id);
    // A lost connection, an unknown item and an item of another subscription all give the same
    // BadNotFound here.
    if (!connected() || found == eventItems.end() || found->second.subscription != *request.subscription.value) {
        return sendEventItemResult(handle, UA_STATUSCODE_BADNOTFOUND, id, "{}");
    }
    auto const mode = static_cast<xq::MonitoringMode>(*request.monitoringMode.value);
    callServer(
        handle, serviceToken(), [&] { return found->second.item->setMonitoringModeAsync(mode); },
        [this, handle, id](auto& result) { sendEventItemResult(handle, statusOf(result), id, "{}"); },
        // Whatever failed while issuing, this operation answers BadUnexpectedError.
        [&](std::uint32_t) { sendEventItemResult(handle, UA_STATUSCODE_BADUNEXPECTEDERROR, id, "{}"); });
}

void MonitoringService::deleteEventItem(std::uint64_t handle, requests::DeleteEventMonitoredItem const& request) {
    if (!connected()) return sendEventItemResult(handle, UA_STATUSCODE_BADNOTCONNECTED, 0, "{}");
    if (!present(request.subscription) || !present(request.monitoredItem)) {
        return sendEventItemResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, 0, "{}");
    }
    std::uint64_t const id = *request.monitoredItem.value;
    auto found = eventItems.find(id);
    if (found == eventItems.end() || found->second.subscription != *request.subscription.value) {
        return sendEventItemResult(handle, UA_STATUSCODE_BADNOTFOUND, id, "{}");
    }
    callServer(
        handle, serviceToken(), [&] { return found->second.item->removeAsync(); },
        [this, handle, id](auto& result) {
            std::uint32_t const status = statusOf(result);
            // The entry goes only when the server confirms the removal; after a refusal the item
            // can still be addressed. Once it is erased, a Deleted state posted for this item
            // finds no entry and reports no lost resource.
            if (status == UA_STATUSCODE_GOOD) eventItems.erase(id);
            sendEventItemResult(handle, status, id, "{}");
        },
        [&](std::uint32_t status) { sendEventItemResult(handle, status, id, "{}"); }, UA_STATUSCODE_BADINTERNALERROR);
}

// Completes an event item operation. The filter result is part of every answer; the item id and
// queue size join it only for a Good status with an entry still in eventItems, so a successful
// deletion answers without them.
void MonitoringService::sendEventItemResult(std::uint64_t handle, std::uint32_t status, std::uint64_t item,
                                            std::string const& filterResult) {
    Json result = Json::object();
    result["filterResult"] = parseValueText(filterResult);
    if (status == UA_STATUSCODE_GOOD) {
        auto found = eventItems.find(item);
        if (found != eventItems.end()) {
            // Read from the item rather than from the request, so the answer shows what the item
            // itself holds.
            auto const parameters = found->second.item->monitoringParameters();
            result["monitoredItemId"] = found->second.item->monitoredItemId();
            result["queueSize"] = parameters.queueSize;
        }
    }
    completeOperation(handle, status, std::move(result));
}

// ---- Event delivery -----------------------------------------------------------------------

void MonitoringService::onEvent(CallbackToken const& token, std::uint64_t item, xq::KeyValueMap const& fields) {
    if (!token.alive()) return;
    try {
        // Two parallel arrays: the name at an index belongs to the value at the same index, so
        // both must grow together.
        Json values = Json::array();
        Json names = Json::array();
        for (xq::KeyValuePair const& field : fields) {
            values.push_back(parseValueText(fieldValueText(field.value)));
            // The name is a counted OPC UA string without a terminating zero, so its length has to
            // be passed along.
            names.push_back(datatype::UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(field.key.name.data),
                                                               field.key.name.length));
        }
        Json event = Json::object();
        event["type"] = "event";
        // Immediate items bypass the queue and its limits. Their event carries no item id, because
        // sample receives the id separately.
        if (isImmediate(item)) {
            event["fields"] = std::move(values);
            event["fieldNames"] = std::move(names);
            sample(item, compactText(event));
            return;
        }
        // A batch can mix events of several items, so a queued event has to name its own.
        event["monitoredItem"] = item;
        event["fields"] = std::move(values);
        event["fieldNames"] = std::move(names);
        queueEvent(token, compactText(event));
    } catch (...) {
        // Fields that cannot be written as JSON: the event still counts (an empty sample, or
        // a queued gap the page shows as dropped) instead of vanishing.
        if (isImmediate(item)) return sample(item, "{}");
        queueEvent(token, std::nullopt);
    }
}

// Queues one event text, or counts a gap when given none, and makes sure a flush is pending. The
// token is taken by value because the posted flush needs its own copy.
void MonitoringService::queueEvent(CallbackToken token, std::optional<std::string> event) {
    if (!token.alive()) return;
    if (event) {
        std::uint64_t const bytes = event->size();
        // The limits cover the single event, the number waiting and their total bytes. When one is
        // exceeded the new event is dropped and those already queued stay, which keeps their
        // order.
        if (bytes > kMaxEventBytes || queuedEvents.size() >= kMaxQueuedEvents ||
            queuedEventBytes + bytes > kMaxQueuedEventBytes) {
            ++droppedEvents;
        } else {
            queuedEventBytes += bytes;
            queuedEvents.push_back(std::move(*event));
        }
    } else {
        ++droppedEvents;
    }
    // One flush serves all events that arrive before it runs. Dropped events request it too,
    // otherwise a gap would go unreported until the next event that fits.
    if (eventFlushPending) return;
    eventFlushPending = true;
    post_(lifetime_.bind([this, token] { guardedStep(logSink_, [this, &token] { flushEvents(token); }); }));
}

void MonitoringService::flushEvents(CallbackToken const& token) {
    if (!token.alive()) {
        // A reconnect came in between; the service still lives, so later events need a flush
        // of their own. The events queued under the old connection go with that flush.
        eventFlushPending = false;
        return;
    }
    std::string batch;
    // Room for the event texts, one comma per event and the dropped notice. That notice has 57
    // fixed characters and at most 20 digits, so 77 of the 80 bytes suffice and the batch need not
    // grow.
    batch.reserve(queuedEventBytes + queuedEvents.size() + 80);
    for (std::string const& event : queuedEvents) appendItem(batch, event);
    queuedEvents.clear();
    // The counters and the flag are reset before publish runs. An event queued during publish then
    // starts a new batch with its own flush, and a publish that throws leaves no old counts
    // behind.
    std::uint64_t const dropped = droppedEvents;
    queuedEventBytes = 0;
    droppedEvents = 0;
    eventFlushPending = false;
    // The notice comes last and uses item 0, which no event item can have. Three dropped events
    // give one notice with "dropped":3, whichever items they came from.
    if (dropped != 0) {
        appendItem(batch,
                   R"({"type":"event","monitoredItem":0,"fields":[],"dropped":)" + std::to_string(dropped) + "}");
    }
    if (!batch.empty() && publish) publish(std::move(batch));
}

}  // namespace xq::torvan
