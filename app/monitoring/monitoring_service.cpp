#include "monitoring/monitoring_service.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include <open62541/types.h>

#include <xq/types/event_filter.hpp>
#include <xq/types/event_filter_result.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/set_publishing_mode_request.hpp>
#include <xq/types/set_publishing_mode_response.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/display_text.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/ua_type_layout.hpp"
#include "datatype/value_json.hpp"
#include "monitoring/event_filter_builder.hpp"
#include "monitoring/event_operand_normalization.hpp"
#include "monitoring/event_where_normalization.hpp"
#include "support/caught.hpp"

namespace xq::torvan {
namespace {

using Json = MonitoringService::Json;

constexpr std::uint64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();
// Stale bytes a turn's pending batch may carry before it is compacted (and never more than
// its live bytes).
constexpr std::size_t kMaxStaleBytes = std::size_t{1} << 20;

// The status an SDK outcome stands for; a Result holding neither side was consumed before.
template <typename R>
std::uint32_t statusOf(R const& result) {
    if (result.hasValue()) return UA_STATUSCODE_GOOD;
    if (result.hasError()) return static_cast<std::uint32_t>(result.error().code());
    return UA_STATUSCODE_BADINVALIDSTATE;
}

// Compact text of a notification item. Server text is already valid UTF-8 when the value
// codec wrote it; replacing keeps a stray byte from ever throwing here.
std::string compactText(Json const& item) { return item.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Parses a value text of the codec. A text with invalid UTF-8 (which the codec should never
// write) is repaired rather than lost.
Json parseValueText(std::string const& text) {
    try {
        return Json::parse(text);
    } catch (Json::parse_error const&) {
        return Json::parse(datatype::UaJsonEncoder::validUtf8(text.data(), text.size()));
    }
}

bool holdsNoFilterResult(xq::EventFilterResult const& result) {
    return result.selectClauseResults.empty() && result.selectClauseDiagnosticInfos.empty() &&
           result.whereClauseResult.elementResults.empty() && result.whereClauseResult.elementDiagnosticInfos.empty();
}

std::string filterResultText(xq::EventFilterResult const& result) {
    if (holdsNoFilterResult(result)) return "{}";
    return datatype::encodeJsonText(&result, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
}

// Room for an item head with the longest id (20 digits).
constexpr std::size_t kMaxItemHeadLength = 72;

// Writes the start of an item text up to its value at `at`: {"type":"dataChange",
// "monitoredItem":id,"value": or, for an immediate sample, {"type":"attribute","dataValue":
char* writeItemHead(char* at, std::uint64_t item, bool immediate) {
    auto const put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
    if (immediate) {
        put(R"({"type":"attribute","dataValue":)");
        return at;
    }
    put(R"({"type":"dataChange","monitoredItem":)");
    at = std::to_chars(at, at + 20, item).ptr;
    put(R"(,"value":)");
    return at;
}

void appendItemHead(std::string& out, std::uint64_t item, bool immediate) {
    char text[kMaxItemHeadLength];
    out.append(text, writeItemHead(text, item, immediate));
}

// True when a value of the type may carry a floating-point number somewhere inside it.
bool mayHoldFloating(xq::DataValue const& value) {
    UA_DataType const* const type = value.value.type();
    if (!value.hasValue || type == nullptr) return false;
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN:
        case UA_DATATYPEKIND_SBYTE:
        case UA_DATATYPEKIND_BYTE:
        case UA_DATATYPEKIND_INT16:
        case UA_DATATYPEKIND_UINT16:
        case UA_DATATYPEKIND_INT32:
        case UA_DATATYPEKIND_UINT32:
        case UA_DATATYPEKIND_INT64:
        case UA_DATATYPEKIND_UINT64:
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_DATETIME:
        case UA_DATATYPEKIND_GUID:
        case UA_DATATYPEKIND_BYTESTRING:
        case UA_DATATYPEKIND_XMLELEMENT:
        case UA_DATATYPEKIND_NODEID:
        case UA_DATATYPEKIND_EXPANDEDNODEID:
        case UA_DATATYPEKIND_STATUSCODE:
        case UA_DATATYPEKIND_QUALIFIEDNAME:
        case UA_DATATYPEKIND_LOCALIZEDTEXT:
        case UA_DATATYPEKIND_ENUM: return false;
        default: return true;
    }
}

// One number token as the compact JSON writer spells what it reads: integers that fit 64 bits
// as they are (without a sign on zero), every other number in its floating-point form. The
// codec writes the shortest form, which for some doubles is another spelling of the same
// value ("3e+10" against "30000000000.0").
void appendNumberAsWriterSpells(std::string& out, std::string_view token) {
    char const* const first = token.data();
    char const* const last = first + token.size();
    auto const whole = [last](std::from_chars_result read) { return read.ec == std::errc() && read.ptr == last; };
    char spelled[64];
    if (token.find_first_of(".eE") == std::string_view::npos) {
        if (token.front() == '-') {
            std::int64_t number = 0;
            if (whole(std::from_chars(first, last, number))) {
                out.append(spelled, std::to_chars(spelled, spelled + sizeof spelled, number).ptr);
                return;
            }
        } else {
            std::uint64_t number = 0;
            if (whole(std::from_chars(first, last, number))) {
                out.append(token);
                return;
            }
        }
    }
    double number = 0;
    if (!whole(std::from_chars(first, last, number)) || !std::isfinite(number)) {
        out.append(token);
        return;
    }
    // The writer's own floating-point form, without building a JSON value per number.
    out.append(spelled, ::nlohmann::detail::to_chars(spelled, spelled + sizeof spelled, number));
}

// Appends the JSON text with every number outside strings spelled as the compact JSON writer
// spells it, so that the page receives the very bytes a parse and re-write would give.
void appendRespelled(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char const c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            out.append(text.substr(i, end - i));
            i = end;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos)
                ++end;
            appendNumberAsWriterSpells(out, text.substr(i, end - i));
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
}

bool isAscii(std::string const& text) {
    for (char const ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

std::string fieldValueText(xq::Variant const& value) {
    if (value.isEmpty()) return "{}";
    xq::Variant unwrapped;
    xq::Variant const& shown = datatype::unwrapExtensionObjects(value, unwrapped) ? unwrapped : value;
    return datatype::encodeValueJson(&shown, &UA_TYPES[UA_TYPES_VARIANT]);
}

template <typename T>
bool present(requests::Field<T> const& field) {
    return field.value.has_value();
}

bool fitsUInt32(requests::Field<std::uint64_t> const& field) { return present(field) && *field.value <= kMaxUInt32; }

// Runs a posted step; nothing may escape into the GLib frame that runs it.
template <typename Step>
void guardedStep(std::shared_ptr<LogSink> const& logSink, Step&& step) {
    try {
        step();
    } catch (std::exception const& error) {
        logSink->append(xq::LogLevel::Error, xq::LogCategory::Application,
                        std::string("Monitoring step failed: ") + error.what());
    } catch (...) {
        logSink->append(xq::LogLevel::Error, xq::LogCategory::Application, "Monitoring step failed");
    }
}

// The continuation pattern: the SDK's completion is tested against the operation token, then
// moved to a later loop turn, tested again and handed to `step` there, outside the client's
// event processing.
template <typename T, typename E, typename Step>
void continueOnLoop(xq::AsyncResult<T, E>&& pending, CallbackToken const& token, MonitoringService::PostFunction post,
                    std::shared_ptr<LogSink> logSink, Step step) {
    std::move(pending).then(
        [token, post = std::move(post), logSink = std::move(logSink), step = std::move(step)](xq::Result<T, E> result) {
            if (!token.alive()) return;
            auto outcome = std::make_shared<xq::Result<T, E>>(std::move(result));
            post([token, logSink, step, outcome] {
                if (!token.alive()) return;
                guardedStep(logSink, [&] { step(*outcome); });
            });
        });
}

// Removes an object the server confirmed after an entry with its id already existed: the
// existing entry stays, and the duplicate must not keep publishing on the server. Its
// callbacks are silenced first so that its deletion is not taken for the existing entry's.
void removeDuplicate(std::shared_ptr<xq::Subscription> const& subscription) {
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

// Appends one item text to a batch of items joined by commas.
void appendItem(std::string& batch, std::string_view item) {
    if (!batch.empty()) batch += ',';
    batch.append(item);
}

}  // namespace

template <typename Call, typename Step, typename Fail>
void MonitoringService::callServer(std::uint64_t handle, CallbackToken const& service, Call&& call, Step step,
                                   Fail&& fail, std::uint32_t otherFailure) {
    CallbackToken const token = runtime.bind(handle, service);
    try {
        continueOnLoop(call(), token, post, logSink, std::move(step));
    } catch (xq::StatusCodeException const& error) {
        fail(static_cast<std::uint32_t>(error.code()));
    } catch (...) {
        fail(otherFailure);
    }
}

MonitoringService::MonitoringService(ConnectionServices const& connection, OperationRuntime& runtime, PostFunction post,
                                     PublishFunction publish, std::shared_ptr<LogSink> logSink, Hooks hooks)
    : connection(connection),
      runtime(runtime),
      post(std::move(post)),
      publish(std::move(publish)),
      logSink(std::move(logSink)),
      hooks(std::move(hooks)) {
    if (!this->logSink) this->logSink = std::make_shared<NullLogSink>();
    dataItemTable = std::make_shared<DataItemTable>();
    dataItemTable->service = this;
}

MonitoringService::~MonitoringService() {
    lifetime.retire();
    // Items that outlive the service may still call; they find no service.
    dataItemTable->service = nullptr;
    clear();
}

std::uint32_t MonitoringService::DataItemTable::acquire(std::weak_ptr<void> generation, std::uint64_t item) {
    std::uint32_t place = 0;
    if (freePlaces.empty()) {
        place = static_cast<std::uint32_t>(states.size());
        states.emplace_back();
    } else {
        place = freePlaces.back();
        freePlaces.pop_back();
    }
    // Never 0, and never again the serial of a callback that may still hold this place.
    if (++lastSerial == 0) ++lastSerial;
    states[place] = DataItemState{std::move(generation), item, PendingSlot{}, lastSerial};
    return place;
}

void MonitoringService::DataItemTable::release(std::uint32_t place, std::uint32_t serial) {
    if (place >= states.size() || states[place].serial != serial || serial == 0) return;
    states[place] = DataItemState{};
    freePlaces.push_back(place);
}

void MonitoringService::DataItemTable::clear() {
    // The serials go on counting, so no callback of an item made before finds its place again.
    states.clear();
    freePlaces.clear();
}

void MonitoringService::clear() {
    XQ_CHECK_SEQUENCE(sequence);
    eventItems.clear();
    dataItems.clear();
    dataItemTable->clear();
    subscriptions.clear();
    queuedEvents.clear();
    eventFlushPending = false;
    queuedEventBytes = 0;
    droppedEvents = 0;
    std::lock_guard lock(pendingMutex);
    pendingBatch.clear();
    pendingSpans.clear();
    staleBytes = 0;
    pendingSlots.clear();
    // Slots kept in the callbacks must not point into the emptied list.
    ++pendingTurn;
    dataFlushPending = false;
}

void MonitoringService::execute(std::uint64_t handle, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence);
    auto const& record = *request.request;
    switch (request.kind()) {
        case OperationKind::NormalizeEventOperand:
            runtime.complete(handle,
                             eventfilter::normalizeEventOperand(std::get<requests::NormalizeEventOperand>(record)));
            return;
        case OperationKind::NormalizeEventWhere: {
            UA_DataTypeArray const* customTypes = nullptr;
            if (connection.client != nullptr && *connection.client != nullptr) {
                customTypes = (*connection.client)->config().rawCustomDataTypes();
            }
            runtime.complete(
                handle, eventfilter::normalizeEventWhere(std::get<requests::NormalizeEventWhere>(record), customTypes));
            return;
        }
        case OperationKind::CreateSubscription:
            return onCreateSubscription(handle, std::get<requests::CreateSubscription>(record));
        case OperationKind::ModifySubscription:
            return onModifySubscription(handle, std::get<requests::ModifySubscription>(record));
        case OperationKind::SetPublishingMode:
            return onSetPublishingMode(handle, std::get<requests::SetPublishingMode>(record));
        case OperationKind::DeleteSubscriptions:
            return onDeleteSubscriptions(handle, std::get<requests::DeleteSubscriptions>(record));
        case OperationKind::CreateEventMonitoredItem:
            return configureEventItem(
                handle, std::get<static_cast<std::size_t>(OperationKind::CreateEventMonitoredItem)>(record), false);
        case OperationKind::ModifyEventMonitoredItem:
            return configureEventItem(
                handle, std::get<static_cast<std::size_t>(OperationKind::ModifyEventMonitoredItem)>(record), true);
        case OperationKind::DeleteEventMonitoredItem:
            return deleteEventItem(handle, std::get<requests::DeleteEventMonitoredItem>(record));
        case OperationKind::SetEventMonitoringMode:
            return setEventMonitoringMode(handle, std::get<requests::SetEventMonitoringMode>(record));
        case OperationKind::CreateMonitoredItems:
            return onCreateMonitoredItems(handle, std::get<requests::CreateMonitoredItems>(record));
        case OperationKind::ModifyMonitoredItems:
            return onModifyMonitoredItems(handle, std::get<requests::ModifyMonitoredItems>(record));
        case OperationKind::SetMonitoringMode:
            return onSetMonitoringMode(handle, std::get<requests::SetMonitoringMode>(record));
        case OperationKind::DeleteMonitoredItems:
            return onDeleteMonitoredItems(handle, std::get<requests::DeleteMonitoredItems>(record));
        default: return completeOperation(handle, UA_STATUSCODE_BADSERVICEUNSUPPORTED, Json::object());
    }
}

// ---- Shared pieces ------------------------------------------------------------------------

bool MonitoringService::connected() const {
    return connection.client != nullptr && *connection.client != nullptr && connection.state != nullptr &&
           *connection.state == 3;
}

CallbackToken MonitoringService::serviceToken() const {
    CallbackToken token;
    token.anchors[0] = lifetime.weak();
    if (connection.generation != nullptr) token.anchors[1] = *connection.generation;
    token.count = 2;
    return token;
}

bool MonitoringService::isImmediate(std::uint64_t item) const { return hooks.isImmediate && hooks.isImmediate(item); }

void MonitoringService::sample(std::uint64_t item, std::string const& text) {
    if (hooks.sample) hooks.sample(item, text);
}

void MonitoringService::completeOperation(std::uint64_t handle, std::uint32_t status, Json result) {
    runtime.complete(handle, OperationResult{status, std::move(result)});
}

void MonitoringService::sendLog(xq::LogLevel level, xq::LogCategory category, std::string message) {
    logSink->append(level, category, std::move(message));
}

// ---- Subscriptions ------------------------------------------------------------------------

void MonitoringService::onCreateSubscription(std::uint64_t handle, requests::CreateSubscription const& request) {
    if (!present(request.subscription) || !present(request.requestedPublishingInterval) ||
        !fitsUInt32(request.requestedLifetimeCount) || !fitsUInt32(request.requestedMaxKeepAliveCount) ||
        !fitsUInt32(request.maxNotificationsPerPublish) || !present(request.publishingEnabled) ||
        !present(request.priority) || *request.priority.value > 255 ||
        !std::isfinite(*request.requestedPublishingInterval.value)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    createSubscription(handle, CreateSubscriptionRequest{
                                   *request.subscription.value,
                                   *request.requestedPublishingInterval.value,
                                   static_cast<std::uint32_t>(*request.requestedLifetimeCount.value),
                                   static_cast<std::uint32_t>(*request.requestedMaxKeepAliveCount.value),
                                   static_cast<std::uint32_t>(*request.maxNotificationsPerPublish.value),
                                   *request.publishingEnabled.value,
                                   static_cast<std::uint8_t>(*request.priority.value),
                               });
}

void MonitoringService::createSubscription(std::uint64_t handle, CreateSubscriptionRequest const& request) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    if (request.subscription == 0 || subscriptions.contains(request.subscription)) {
        return sendSubscriptionResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, nullptr);
    }
    CallbackToken const service = serviceToken();
    std::uint64_t const id = request.subscription;
    xq::Subscription::Parameters const parameters{request.requestedPublishingInterval, request.requestedLifetimeCount,
                                                  request.requestedMaxKeepAliveCount,
                                                  request.maxNotificationsPerPublish, request.priority};
    bool const publishingEnabled = request.publishingEnabled;
    auto onState = [this, service, id](std::shared_ptr<xq::Subscription>, xq::HandleState state) {
        if (!service.alive() || state != xq::HandleState::Deleted) return;
        if (hooks.subscriptionDeleted) hooks.subscriptionDeleted(id);
    };
    callServer(
        handle, service,
        [&] {
            return (*connection.client)->createSubscriptionAsync(parameters, publishingEnabled, std::move(onState));
        },
        [this, handle, id, publishingEnabled](auto& result) {
            std::uint32_t const status = statusOf(result);
            if (status != UA_STATUSCODE_GOOD) return sendSubscriptionResult(handle, status, nullptr);
            auto created = result.value();
            auto [entry, inserted] = subscriptions.try_emplace(id, SubscriptionEntry{created, publishingEnabled});
            if (!inserted) removeDuplicate(created);
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

void MonitoringService::onModifySubscription(std::uint64_t handle, requests::ModifySubscription const& request) {
    if (!present(request.subscription) || !present(request.requestedPublishingInterval) ||
        !fitsUInt32(request.requestedLifetimeCount) || !fitsUInt32(request.requestedMaxKeepAliveCount) ||
        !fitsUInt32(request.maxNotificationsPerPublish) || !present(request.priority) ||
        *request.priority.value > 255 || !std::isfinite(*request.requestedPublishingInterval.value) ||
        *request.requestedPublishingInterval.value < 0.0) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    modifySubscription(handle, *request.subscription.value, *request.requestedPublishingInterval.value,
                       static_cast<std::uint32_t>(*request.requestedLifetimeCount.value),
                       static_cast<std::uint32_t>(*request.requestedMaxKeepAliveCount.value),
                       static_cast<std::uint32_t>(*request.maxNotificationsPerPublish.value),
                       static_cast<std::uint8_t>(*request.priority.value));
}

void MonitoringService::modifySubscription(std::uint64_t handle, std::uint64_t subscription, double publishingInterval,
                                           std::uint32_t lifetimeCount, std::uint32_t maxKeepAliveCount,
                                           std::uint32_t maxNotificationsPerPublish, std::uint8_t priority) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = subscriptions.find(subscription);
    if (found == subscriptions.end()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    callServer(
        handle, serviceToken(),
        [&] {
            return found->second.subscription->modifyAsync(
                {publishingInterval, lifetimeCount, maxKeepAliveCount, maxNotificationsPerPublish, priority});
        },
        [this, handle, subscription](auto& result) {
            std::uint32_t const status = statusOf(result);
            auto entry = subscriptions.find(subscription);
            if (status != UA_STATUSCODE_GOOD || entry == subscriptions.end())
                return sendSubscriptionResult(handle, status, nullptr);
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

void MonitoringService::onSetPublishingMode(std::uint64_t handle, requests::SetPublishingMode const& request) {
    if (!present(request.subscription) || !present(request.publishingEnabled)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    setSubscriptionPublishingMode(handle, *request.subscription.value, *request.publishingEnabled.value);
}

void MonitoringService::setSubscriptionPublishingMode(std::uint64_t handle, std::uint64_t subscription,
                                                      bool publishingEnabled) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = subscriptions.find(subscription);
    if (found == subscriptions.end()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    callServer(
        handle, serviceToken(),
        [&] {
            xq::SetPublishingModeRequest request;
            request.publishingEnabled = publishingEnabled;
            request.subscriptionIds.push_back(found->second.subscription->subscriptionId());
            return (*connection.client)->serviceCalls.setPublishingModeAsync(request);
        },
        [this, handle, subscription, publishingEnabled](auto& result) {
            std::uint32_t status = statusOf(result);
            if (status == UA_STATUSCODE_GOOD) {
                auto const& response = result.value();
                status = static_cast<std::uint32_t>(response.responseHeader.serviceResult);
                if (status == UA_STATUSCODE_GOOD) {
                    status = response.results.size == 1 ? static_cast<std::uint32_t>(response.results[0])
                                                        : static_cast<std::uint32_t>(UA_STATUSCODE_BADUNEXPECTEDERROR);
                }
            }
            auto entry = subscriptions.find(subscription);
            if (status != UA_STATUSCODE_GOOD || entry == subscriptions.end())
                return sendSubscriptionResult(handle, status, nullptr);
            entry->second.publishingEnabled = publishingEnabled;
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

void MonitoringService::onDeleteSubscriptions(std::uint64_t handle, requests::DeleteSubscriptions const& request) {
    if (!present(request.subscription)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    deleteSubscription(handle, *request.subscription.value);
}

void MonitoringService::deleteSubscription(std::uint64_t handle, std::uint64_t subscription) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = subscriptions.find(subscription);
    if (found == subscriptions.end()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    callServer(
        handle, serviceToken(), [&] { return found->second.subscription->removeAsync(); },
        [this, handle, subscription](auto& result) {
            std::uint32_t const status = statusOf(result);
            if (status != UA_STATUSCODE_GOOD) return sendSubscriptionResult(handle, status, nullptr);
            // The server removed the items with their subscription.
            std::erase_if(eventItems, [&](auto const& entry) { return entry.second.subscription == subscription; });
            std::erase_if(dataItems, [&](auto const& entry) { return entry.second.subscription == subscription; });
            subscriptions.erase(subscription);
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, nullptr);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

void MonitoringService::sendSubscriptionResult(std::uint64_t handle, std::uint32_t status,
                                               SubscriptionEntry const* entry) {
    if (status != UA_STATUSCODE_GOOD) return completeOperation(handle, status, Json::object());
    if (entry == nullptr) return completeOperation(handle, UA_STATUSCODE_GOOD, Json(0));
    xq::Subscription::Parameters const parameters = entry->subscription->parameters();
    Json result = Json::object();
    result["subscriptionId"] = entry->subscription->subscriptionId();
    result["publishingEnabled"] = entry->publishingEnabled;
    result["publishingInterval"] = parameters.publishingInterval;
    result["lifetimeCount"] = parameters.lifetimeCount;
    result["maxKeepAliveCount"] = parameters.maxKeepAliveCount;
    result["maxNotificationsPerPublish"] = parameters.maxNotificationsPerPublish;
    result["priority"] = parameters.priority;
    completeOperation(handle, UA_STATUSCODE_GOOD, std::move(result));
}

// ---- Data-change items --------------------------------------------------------------------

namespace {

// The requested parameters shared by create and modify; false when any is missing or out of
// range.
bool readParameters(requests::Field<requests::MonitoringParametersInput> const& field, double& samplingInterval,
                    std::uint32_t& queueSize, bool& discardOldest, std::uint32_t& deadbandType, double& deadbandValue) {
    if (!present(field)) return false;
    auto const& parameters = *field.value;
    if (!present(parameters.samplingInterval) || !fitsUInt32(parameters.queueSize) ||
        !present(parameters.discardOldest)) {
        return false;
    }
    samplingInterval = *parameters.samplingInterval.value;
    queueSize = static_cast<std::uint32_t>(*parameters.queueSize.value);
    discardOldest = *parameters.discardOldest.value;
    deadbandType = 0;
    deadbandValue = 0.0;
    if (present(parameters.filter)) {
        auto const& filter = *parameters.filter.value;
        if (!present(filter.deadbandType) || !present(filter.deadbandValue)) return false;
        std::uint64_t const type = *filter.deadbandType.value;
        double const value = *filter.deadbandValue.value;
        if (type > 2 || !std::isfinite(value) || value < 0.0 || (type == 2 && value > 100.0)) return false;
        deadbandType = static_cast<std::uint32_t>(type);
        deadbandValue = value;
    }
    return std::isfinite(samplingInterval);
}

UA_DataChangeFilter dataChangeFilter(std::uint32_t deadbandType, double deadbandValue) {
    // Whatever trigger the page asks for, values and statuses are what it shows.
    return UA_DataChangeFilter{UA_DATACHANGETRIGGER_STATUSVALUE, deadbandType, deadbandValue};
}

}  // namespace

void MonitoringService::onCreateMonitoredItems(std::uint64_t handle, requests::CreateMonitoredItems const& request) {
    CreateMonitoredItemRequest create;
    bool const valid = present(request.subscription) && present(request.monitoredItem) &&
                       present(request.timestampsToReturn) && *request.timestampsToReturn.value <= 3 &&
                       present(request.monitoringMode) && *request.monitoringMode.value <= 2 &&
                       present(request.itemToMonitor) && present(request.itemToMonitor.value->nodeId) &&
                       fitsUInt32(request.itemToMonitor.value->attributeId) &&
                       readParameters(request.requestedParameters, create.samplingInterval, create.queueSize,
                                      create.discardOldest, create.deadbandType, create.deadbandValue);
    if (!valid) return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    auto const& item = *request.itemToMonitor.value;
    create.subscription = *request.subscription.value;
    create.monitoredItem = *request.monitoredItem.value;
    create.nodeId = *item.nodeId.value;
    create.indexRange = item.indexRange.value.value_or(std::string());
    create.attributeId = static_cast<std::uint32_t>(*item.attributeId.value);
    create.timestampsToReturn = static_cast<std::uint32_t>(*request.timestampsToReturn.value);
    create.monitoringMode = static_cast<std::uint32_t>(*request.monitoringMode.value);
    createMonitoredItem(handle, create);
}

void MonitoringService::createMonitoredItem(std::uint64_t handle, CreateMonitoredItemRequest const& request) {
    if (!connected()) return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto owner = subscriptions.find(request.subscription);
    if (request.monitoredItem == 0 || owner == subscriptions.end() || dataItems.contains(request.monitoredItem)) {
        return sendMonitoredItemResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, nullptr);
    }
    xq::ReadValueId readValueId;
    try {
        readValueId.nodeId = xq::NodeId(request.nodeId);
    } catch (...) {
        return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNODEIDINVALID, nullptr);
    }
    readValueId.attributeId = request.attributeId;
    readValueId.indexRange = xq::String(request.indexRange);

    xq::DataChangeMonitoredItem::MonitoringParameters parameters;
    parameters.samplingInterval = request.samplingInterval;
    parameters.filter = dataChangeFilter(request.deadbandType, request.deadbandValue);
    parameters.queueSize = request.queueSize;
    parameters.discardOldest = request.discardOldest;

    CallbackToken const service = serviceToken();
    std::uint64_t const id = request.monitoredItem;
    std::uint64_t const subscription = request.subscription;
    std::string const nodeId = request.nodeId;
    // The item's state, pending slot included, lies in the table: no lookup per value.
    std::uint32_t const place = dataItemTable->acquire(service.anchors[1], id);
    std::uint32_t const serial = dataItemTable->states[place].serial;
    // Each callback holds the table: however the SDK orders their release, none reads a table
    // that is gone, and a service that is gone has left a null `service` in it.
    auto onValue = [table = dataItemTable, place, serial](std::shared_ptr<xq::DataChangeMonitoredItem> const&,
                                                          xq::DataValue const& value) {
        // The stack decoded the whole publish response before this call, so the value's
        // content has likely left the cache; fetching it now overlaps the checks below.
        __builtin_prefetch(value.value.data());
        MonitoringService* const self = table->service;
        if (self == nullptr || place >= table->states.size()) return;
        DataItemState& state = table->states[place];
        if (state.serial != serial || state.generation.expired()) return;
        try {
            self->deliverDataValue(state, value);
        } catch (...) {
            self->deliverUnencodable(state, value);
        }
    };
    // Frees the state with the item.
    auto onState = [table = dataItemTable, place, serial](std::shared_ptr<xq::MonitoredItem>, xq::HandleState state,
                                                          xq::MonitoringMode) {
        if (state == xq::HandleState::Deleted) table->release(place, serial);
    };
    callServer(
        handle, service,
        [&] {
            return (*connection.client)
                ->monitorAsync(readValueId, parameters, static_cast<xq::TimestampsToReturn>(request.timestampsToReturn),
                               std::move(onValue), owner->second.subscription,
                               static_cast<xq::MonitoringMode>(request.monitoringMode), std::move(onState));
        },
        [this, handle, id, subscription, nodeId, place, serial](auto& result) {
            std::uint32_t const status = statusOf(result);
            if (status != UA_STATUSCODE_GOOD) {
                dataItemTable->release(place, serial);
                return sendMonitoredItemResult(handle, status, nullptr);
            }
            auto created = result.value();
            auto [entry, inserted] = dataItems.try_emplace(id, MonitoredItemEntry{created, subscription, nodeId});
            if (!inserted) {
                removeDuplicate(created);
                dataItemTable->release(place, serial);
            }
            sendMonitoredItemResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) {
            dataItemTable->release(place, serial);
            sendMonitoredItemResult(handle, status, nullptr);
        });
}

void MonitoringService::onModifyMonitoredItems(std::uint64_t handle, requests::ModifyMonitoredItems const& request) {
    double samplingInterval = 0.0;
    std::uint32_t queueSize = 0;
    bool discardOldest = false;
    std::uint32_t deadbandType = 0;
    double deadbandValue = 0.0;
    if (!present(request.subscription) || !present(request.monitoredItem) || !present(request.timestampsToReturn) ||
        *request.timestampsToReturn.value > 3 ||
        !readParameters(request.requestedParameters, samplingInterval, queueSize, discardOldest, deadbandType,
                        deadbandValue)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    modifyMonitoredItem(handle, *request.subscription.value, *request.monitoredItem.value,
                        static_cast<std::uint32_t>(*request.timestampsToReturn.value), samplingInterval, queueSize,
                        discardOldest, deadbandType, deadbandValue);
}

void MonitoringService::modifyMonitoredItem(std::uint64_t handle, std::uint64_t subscription, std::uint64_t item,
                                            std::uint32_t timestampsToReturn, double samplingInterval,
                                            std::uint32_t queueSize, bool discardOldest, std::uint32_t deadbandType,
                                            double deadbandValue) {
    if (!connected()) return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = dataItems.find(item);
    if (found == dataItems.end() || found->second.subscription != subscription) {
        return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    }
    callServer(
        handle, serviceToken(),
        [&] {
            auto parameters = found->second.item->monitoringParameters();
            parameters.samplingInterval = samplingInterval;
            parameters.filter = dataChangeFilter(deadbandType, deadbandValue);
            parameters.queueSize = queueSize;
            parameters.discardOldest = discardOldest;
            return found->second.item->modifyAsync(parameters, static_cast<xq::TimestampsToReturn>(timestampsToReturn));
        },
        [this, handle, item](auto& result) { answerMonitoredItem(handle, item, statusOf(result)); },
        [&](std::uint32_t status) { sendMonitoredItemResult(handle, status, nullptr); });
}

void MonitoringService::onSetMonitoringMode(std::uint64_t handle, requests::SetMonitoringMode const& request) {
    if (!present(request.subscription) || !present(request.monitoredItem) || !present(request.monitoringMode) ||
        *request.monitoringMode.value > 2) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    setMonitoredItemMonitoringMode(handle, *request.subscription.value, *request.monitoredItem.value,
                                   static_cast<std::uint32_t>(*request.monitoringMode.value));
}

void MonitoringService::setMonitoredItemMonitoringMode(std::uint64_t handle, std::uint64_t subscription,
                                                       std::uint64_t item, std::uint32_t monitoringMode) {
    if (!connected()) return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = dataItems.find(item);
    if (found == dataItems.end() || found->second.subscription != subscription) {
        return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    }
    callServer(
        handle, serviceToken(),
        [&] { return found->second.item->setMonitoringModeAsync(static_cast<xq::MonitoringMode>(monitoringMode)); },
        [this, handle, item](auto& result) { answerMonitoredItem(handle, item, statusOf(result)); },
        [&](std::uint32_t status) { sendMonitoredItemResult(handle, status, nullptr); });
}

void MonitoringService::onDeleteMonitoredItems(std::uint64_t handle, requests::DeleteMonitoredItems const& request) {
    if (!present(request.subscription) || !present(request.monitoredItem)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    deleteMonitoredItem(handle, *request.subscription.value, *request.monitoredItem.value);
}

void MonitoringService::deleteMonitoredItem(std::uint64_t handle, std::uint64_t subscription, std::uint64_t item) {
    if (!connected()) return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = dataItems.find(item);
    if (found == dataItems.end() || found->second.subscription != subscription) {
        return sendMonitoredItemResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    }
    callServer(
        handle, serviceToken(), [&] { return found->second.item->removeAsync(); },
        [this, handle, item](auto& result) {
            std::uint32_t const status = statusOf(result);
            if (status == UA_STATUSCODE_GOOD) {
                dataItems.erase(item);
                forgetPendingSlot(item);
            }
            sendMonitoredItemResult(handle, status, nullptr);
        },
        [&](std::uint32_t status) { sendMonitoredItemResult(handle, status, nullptr); });
}

void MonitoringService::answerMonitoredItem(std::uint64_t handle, std::uint64_t item, std::uint32_t status) {
    auto entry = dataItems.find(item);
    if (status != UA_STATUSCODE_GOOD || entry == dataItems.end())
        return sendMonitoredItemResult(handle, status, nullptr);
    sendMonitoredItemResult(handle, UA_STATUSCODE_GOOD, &entry->second);
}

void MonitoringService::sendMonitoredItemResult(std::uint64_t handle, std::uint32_t status,
                                                MonitoredItemEntry const* entry) {
    if (status != UA_STATUSCODE_GOOD) return completeOperation(handle, status, Json::object());
    if (entry == nullptr) return completeOperation(handle, UA_STATUSCODE_GOOD, Json(0));
    auto const parameters = entry->item->monitoringParameters();
    Json result = Json::object();
    result["monitoredItemId"] = entry->item->monitoredItemId();
    result["samplingInterval"] = parameters.samplingInterval;
    result["queueSize"] = parameters.queueSize;
    result["discardOldest"] = parameters.discardOldest;
    result["deadbandType"] = parameters.filter.deadbandType;
    result["deadbandValue"] = parameters.filter.deadbandValue;
    result["timestampsToReturn"] = static_cast<std::uint32_t>(entry->item->timestampsToReturn());
    result["monitoringMode"] = static_cast<std::uint32_t>(entry->item->monitoringMode());
    completeOperation(handle, UA_STATUSCODE_GOOD, std::move(result));
}

// ---- Data-change delivery -----------------------------------------------------------------

void MonitoringService::sendDataChange(std::uint64_t item, std::string const& valueJson) {
    XQ_CHECK_SEQUENCE(sequence);
    bool const immediate = isImmediate(item);
    auto write = [&](std::string& out) {
        appendItemHead(out, item, immediate);
        // Codec texts are valid UTF-8 already; a text from elsewhere must not carry a stray
        // byte to the page.
        if (isAscii(valueJson)) {
            appendRespelled(out, valueJson);
        } else {
            appendRespelled(out, datatype::UaJsonEncoder::validUtf8(valueJson.data(), valueJson.size()));
        }
        out += '}';
    };
    if (immediate) {
        sampleBuffer.clear();
        write(sampleBuffer);
        return sample(item, sampleBuffer);
    }
    storeDataChange(item, nullptr, write);
}

void MonitoringService::deliverDataValue(DataItemState& state, xq::DataValue const& value) {
    std::uint64_t const item = state.item;
    if (isImmediate(item)) {
        sampleBuffer.clear();
        appendDataValueItem(sampleBuffer, item, value, true);
        return sample(item, sampleBuffer);
    }
    storeDataChange(item, &state.slot, [&](std::string& out) { appendDataValueItem(out, item, value, false); });
}

// A value the page cannot take (larger than the value codec's limit, or not encodable at all)
// still changes the item: it goes out as a DataValue that keeps the timestamps and carries,
// instead of the value, the status that says why (BadEncodingLimitsExceeded for a value too
// large), so that the page never shows a live item that silently stopped changing. Called
// inside the catch block of the failed delivery.
void MonitoringService::deliverUnencodable(DataItemState& state, xq::DataValue const& value) noexcept {
    std::uint32_t status = UA_STATUSCODE_BADENCODINGERROR;
    try {
        throw;
    } catch (unsigned int code) {
        status = code;
    } catch (xq::StatusCodeException const& e) {
        status = static_cast<std::uint32_t>(e.code());
    } catch (...) {
        // Not a status: the value could not be encoded at all. The page sees the status.
        status = UA_STATUSCODE_BADENCODINGERROR;
    }
    if ((status & 0x80000000u) == 0) status = UA_STATUSCODE_BADENCODINGERROR;
    try {
        sendLog(xq::LogLevel::Warning, xq::LogCategory::Application,
                "Could not encode a data-change notification: " + support::statusText(status) +
                    "; the item is given that status instead of its value");
        xq::DataValue replacement;
        replacement.hasStatus = true;
        replacement.status = xq::StatusCode(status);
        replacement.hasSourceTimestamp = value.hasSourceTimestamp;
        replacement.sourceTimestamp = value.sourceTimestamp;
        replacement.hasSourcePicoseconds = value.hasSourcePicoseconds;
        replacement.sourcePicoseconds = value.sourcePicoseconds;
        replacement.hasServerTimestamp = value.hasServerTimestamp;
        replacement.serverTimestamp = value.serverTimestamp;
        replacement.hasServerPicoseconds = value.hasServerPicoseconds;
        replacement.serverPicoseconds = value.serverPicoseconds;
        deliverDataValue(state, replacement);
    } catch (...) {
        logCaught("MonitoringService::deliverUnencodable");
    }
}

void MonitoringService::appendDataValueItem(std::string& out, std::uint64_t item, xq::DataValue const& value,
                                            bool immediate) {
    // The complete form that encodeDataValue writes, without the data-type schemas it also
    // builds: notifications carry no schemas. The encoder replaces invalid UTF-8 from the
    // server.
    datatype::UaJsonEncoder encoder(datatype::UaJsonForm::Complete);
    char text[kMaxItemHeadLength + datatype::UaJsonEncoder::kMaxSimpleDataValueLength + 1];
    char* const head = writeItemHead(text, item, immediate);
    // Most data changes carry a plain number: the whole item in one piece, with no number to
    // respell.
    if (char* end = encoder.writeSimpleDataValue(head, xq::native(value))) {
        *end++ = '}';
        out.append(text, end);
        return;
    }
    out.append(text, head);
    std::size_t const start = out.size();
    encoder.append(&value, &UA_TYPES[UA_TYPES_DATAVALUE], out);
    if (out.size() - start > datatype::kMaxValueTextBytes) throw datatype::layout::kBadEncodingLimitsExceeded;
    if (mayHoldFloating(value)) {
        respellBuffer.assign(out, start);
        out.resize(start);
        appendRespelled(out, respellBuffer);
    }
    out += '}';
}

template <typename Write>
void MonitoringService::storeDataChange(std::uint64_t item, PendingSlot* itemSlot, Write&& write) {
    {
        std::lock_guard lock(pendingMutex);
        PendingSlot& slot = itemSlot != nullptr ? *itemSlot : pendingSlots[item];
        std::size_t const before = pendingBatch.size();
        if (before != 0) pendingBatch += ',';
        std::size_t const offset = pendingBatch.size();
        try {
            write(pendingBatch);
        } catch (...) {
            pendingBatch.resize(before);
            throw;
        }
        std::size_t const length = pendingBatch.size() - offset;
        if (slot.turn == pendingTurn && slot.index < pendingSpans.size()) {
            PendingSpan& span = pendingSpans[slot.index];
            if (length == span.length) {
                std::copy_n(pendingBatch.data() + offset, length, pendingBatch.data() + span.offset);
                pendingBatch.resize(before);
            } else {
                staleBytes += span.length + 1;
                span = PendingSpan{offset, length};
                // However often an item changes in one turn, the batch stays near its live size.
                if (staleBytes > kMaxStaleBytes && staleBytes > pendingBatch.size() / 2) compactPendingBatch();
            }
        } else {
            slot = PendingSlot{pendingSpans.size(), pendingTurn};
            pendingSpans.push_back(PendingSpan{offset, length});
        }
        if (dataFlushPending) return;
        dataFlushPending = true;
    }
    CallbackToken const token = serviceToken();
    post([this, token, anchor = lifetime.ref()] {
        if (token.alive()) return guardedStep(logSink, [this] { flushDataChanges(); });
        // The connection generation changed before this turn. While the service still lives,
        // the flag must not stay set, or no later value would ever post a flush again.
        if (!anchor.alive()) return;
        std::lock_guard lock(pendingMutex);
        dataFlushPending = false;
    });
}

void MonitoringService::forgetPendingSlot(std::uint64_t item) {
    std::lock_guard lock(pendingMutex);
    auto slot = pendingSlots.find(item);
    // A value still pending keeps its slot, so that a later value of the same id in this turn
    // replaces it instead of adding a second entry.
    if (slot != pendingSlots.end() && slot->second.turn != pendingTurn) pendingSlots.erase(slot);
}

void MonitoringService::compactPendingBatch() {
    std::string compacted;
    compacted.reserve(pendingBatch.size() - staleBytes);
    for (PendingSpan& span : pendingSpans) {
        if (!compacted.empty()) compacted += ',';
        std::size_t const offset = compacted.size();
        compacted.append(pendingBatch, span.offset, span.length);
        span.offset = offset;
    }
    pendingBatch.swap(compacted);
    staleBytes = 0;
}

void MonitoringService::flushDataChanges() {
    std::string batch;
    {
        std::lock_guard lock(pendingMutex);
        dataFlushPending = false;
        if (pendingSpans.empty()) return;
        if (staleBytes != 0) compactPendingBatch();
        batch.swap(pendingBatch);
        // The next turn likely brings as many values: one allocation rather than a series of
        // doublings, each copying what was written so far.
        pendingBatch.reserve(batch.size() + batch.size() / 4);
        pendingSpans.clear();
        // Every slot of the taken turn is stale from here on.
        ++pendingTurn;
    }
    if (publish) publish(std::move(batch));
}

// ---- Event items --------------------------------------------------------------------------

void MonitoringService::configureEventItem(std::uint64_t handle, requests::CreateEventMonitoredItem const& request,
                                           bool modify) {
    std::uint64_t const id = request.monitoredItem.value.value_or(0);
    auto answer = [&](std::uint32_t status, std::uint64_t item) { sendEventItemResult(handle, status, item, "{}"); };
    if (!connected()) return answer(UA_STATUSCODE_BADNOTCONNECTED, 0);
    std::uint64_t const mode = request.monitoringMode.value.value_or(2);
    if (mode > 2) return answer(UA_STATUSCODE_BADINVALIDARGUMENT, 0);
    if (id == 0 || !present(request.subscription) || !present(request.nodeId) || !present(request.filterJson) ||
        request.filterJson.value->size() > eventfilter::kMaxTextBytes || !present(request.queueSize) ||
        *request.queueSize.value < 1 || *request.queueSize.value > 100000 || !present(request.discardOldest)) {
        return answer(UA_STATUSCODE_BADINVALIDARGUMENT, id);
    }
    std::uint64_t const subscription = *request.subscription.value;
    auto owner = subscriptions.find(subscription);
    if (owner == subscriptions.end()) return answer(UA_STATUSCODE_BADNOTFOUND, id);
    auto existing = eventItems.find(id);
    if (modify ? existing == eventItems.end() || existing->second.subscription != subscription
               : existing != eventItems.end() || dataItems.contains(id)) {
        return answer(UA_STATUSCODE_BADNOTFOUND, id);
    }

    CallbackToken const service = serviceToken();
    // Decodes, builds and checks the filter; throws, so that a refused argument answers like
    // a filter that does not decode (BadDecodingError unless the throw carries a status).
    auto monitoringParameters = [&] {
        auto refuse = [] {
            return xq::StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "Invalid event item argument");
        };
        UA_DataTypeArray const* customTypes = (*connection.client)->config().rawCustomDataTypes();
        xq::EventFilter filter;
        datatype::decodeJsonText(*request.filterJson.value, &filter, &UA_TYPES[UA_TYPES_EVENTFILTER], customTypes);
        if (present(request.eventType)) {
            if (request.eventType.value->empty() || !present(request.minimumSeverity) ||
                *request.minimumSeverity.value > eventfilter::kMaxSeverity || !present(request.whereClause) ||
                !present(request.fieldPaths) || request.fieldPaths.value->size() > eventfilter::kMaxSelectClauses) {
                throw refuse();
            }
            std::optional<xq::ContentFilter> whereFilter;
            if (present(request.whereFilterJson)) {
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
            filter = eventfilter::build(std::move(filter), fieldPaths, eventType,
                                        static_cast<std::uint16_t>(*request.minimumSeverity.value),
                                        *request.whereClause.value, whereFilter ? &*whereFilter : nullptr);
        } else if (present(request.fieldPaths) || present(request.minimumSeverity) || present(request.whereClause) ||
                   present(request.whereFilterJson)) {
            throw refuse();
        }
        eventfilter::validate(filter);
        xq::EventMonitoredItem::MonitoringParameters parameters;
        parameters.filter = std::move(filter);
        parameters.queueSize = static_cast<std::uint32_t>(*request.queueSize.value);
        parameters.discardOldest = *request.discardOldest.value;
        return parameters;
    };
    auto fail = [&](std::uint32_t status) { answer(status, id); };

    if (modify) {
        return callServer(
            handle, service, [&] { return existing->second.item->modifyAsync(monitoringParameters()); },
            [this, handle, id](auto& result) {
                std::uint32_t const status = statusOf(result);
                std::string const filterResult = result.hasValue()   ? filterResultText(result.value())
                                                 : result.hasError() ? filterResultText(result.error().filterResult())
                                                                     : std::string("{}");
                sendEventItemResult(handle, status, id, filterResult);
            },
            fail, UA_STATUSCODE_BADDECODINGERROR);
    }

    auto onEventFields = [this, service, id](std::shared_ptr<xq::EventMonitoredItem> const&,
                                             xq::KeyValueMap const& fields) { onEvent(service, id, fields); };
    auto onState = [this, service, id](std::shared_ptr<xq::MonitoredItem> item, xq::HandleState state,
                                       xq::MonitoringMode) {
        if (!service.alive() || state != xq::HandleState::Deleted) return;
        xq::MonitoredItem const* const deleted = item.get();
        post([this, service, id, deleted] {
            if (!service.alive()) return;
            auto entry = eventItems.find(id);
            // Only the item the entry holds; an item released meanwhile is no one's loss.
            if (entry == eventItems.end() || entry->second.item.get() != deleted) return;
            eventItems.erase(entry);
            std::string batch = R"({"type":"resourceLost","resource":)" + std::to_string(id) + R"(,"status":0})";
            if (publish) guardedStep(logSink, [&] { publish(std::move(batch)); });
        });
    };
    callServer(
        handle, service,
        [&] {
            xq::EventMonitoredItem::MonitoringParameters parameters = monitoringParameters();
            xq::ReadValueId readValueId;
            readValueId.nodeId = xq::NodeId(*request.nodeId.value);
            readValueId.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
            return (*connection.client)
                ->monitorAsync(readValueId, parameters, std::move(onEventFields), owner->second.subscription,
                               static_cast<xq::MonitoringMode>(mode), std::move(onState));
        },
        [this, handle, id, subscription](auto& result) {
            std::uint32_t const status = statusOf(result);
            std::string const filterResult =
                result.hasError() ? filterResultText(result.error().filterResult()) : std::string("{}");
            if (result.hasValue() && result.value()) {
                auto created = result.value();
                auto [entry, inserted] = eventItems.try_emplace(id, EventItemEntry{created, subscription});
                if (!inserted) removeDuplicate(created);
            }
            sendEventItemResult(handle, status, id, filterResult);
        },
        fail, UA_STATUSCODE_BADDECODINGERROR);
}

void MonitoringService::setEventMonitoringMode(std::uint64_t handle, requests::SetEventMonitoringMode const& request) {
    if (!present(request.monitoredItem)) return sendEventItemResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, 0, "{}");
    std::uint64_t const id = *request.monitoredItem.value;
    if (!present(request.subscription) || !present(request.monitoringMode) || *request.monitoringMode.value > 2) {
        return sendEventItemResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, id, "{}");
    }
    auto found = eventItems.find(id);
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
            if (status == UA_STATUSCODE_GOOD) eventItems.erase(id);
            sendEventItemResult(handle, status, id, "{}");
        },
        [&](std::uint32_t status) { sendEventItemResult(handle, status, id, "{}"); }, UA_STATUSCODE_BADINTERNALERROR);
}

void MonitoringService::sendEventItemResult(std::uint64_t handle, std::uint32_t status, std::uint64_t item,
                                            std::string const& filterResult) {
    Json result = Json::object();
    result["filterResult"] = parseValueText(filterResult);
    if (status == UA_STATUSCODE_GOOD) {
        auto found = eventItems.find(item);
        if (found != eventItems.end()) {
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
        Json values = Json::array();
        Json names = Json::array();
        for (xq::KeyValuePair const& field : fields) {
            values.push_back(parseValueText(fieldValueText(field.value)));
            names.push_back(datatype::UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(field.key.name.data),
                                                               field.key.name.length));
        }
        Json event = Json::object();
        event["type"] = "event";
        if (isImmediate(item)) {
            event["fields"] = std::move(values);
            event["fieldNames"] = std::move(names);
            sample(item, compactText(event));
            return;
        }
        event["monitoredItem"] = item;
        event["fields"] = std::move(values);
        event["fieldNames"] = std::move(names);
        queueEvent(token, compactText(event));
    } catch (...) {
        if (isImmediate(item)) return sample(item, "{}");
        queueEvent(token, std::nullopt);
    }
}

void MonitoringService::queueEvent(CallbackToken token, std::optional<std::string> event) {
    if (!token.alive()) return;
    if (event) {
        std::uint64_t const bytes = event->size();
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
    if (eventFlushPending) return;
    eventFlushPending = true;
    post(lifetime.bind([this, token] { guardedStep(logSink, [this, &token] { flushEvents(token); }); }));
}

void MonitoringService::flushEvents(CallbackToken const& token) {
    if (!token.alive()) {
        // A reconnect came in between; the service still lives, so later events need a flush
        // of their own. The events queued under the old connection go with that flush.
        eventFlushPending = false;
        return;
    }
    std::string batch;
    batch.reserve(queuedEventBytes + queuedEvents.size() + 80);
    for (std::string const& event : queuedEvents) appendItem(batch, event);
    queuedEvents.clear();
    std::uint64_t const dropped = droppedEvents;
    queuedEventBytes = 0;
    droppedEvents = 0;
    eventFlushPending = false;
    if (dropped != 0) {
        appendItem(batch,
                   R"({"type":"event","monitoredItem":0,"fields":[],"dropped":)" + std::to_string(dropped) + "}");
    }
    if (!batch.empty() && publish) publish(std::move(batch));
}

}  // namespace xq::torvan
