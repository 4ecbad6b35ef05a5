// The data-change items of the monitoring service: their operations, the callback state table
// their notifications read, and the delivery of each value into the turn's batch.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <open62541/types.h>

#include <xq/types/native_view.hpp>

#include "datatype/display_text.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/value_json.hpp"
#include "datatype/value_preview.hpp"
#include "monitoring/monitoring_service.hpp"
#include "monitoring/number_spelling.hpp"
#include "monitoring/service_steps.hpp"
#include "support/caught.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {

using namespace monitoring_steps;

namespace {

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

// Closes a data-change item whose value text is `value`. The page records the written digits
// of a value's numbers only for an item that says it needs them: most values carry plain
// numbers that a double gives back as written, and reading every digit of every item cost the
// page more than parsing the whole message.
void appendItemEnd(std::string& out, std::string_view value, bool immediate) {
    if (!immediate && !numbersReadAsWritten(value)) out += R"(,"numberTexts":true)";
    out += '}';
}

// The summary of a large value after its first part: ,"preview":{"summary":"Double[1000000]",
// "length":1000000,"shown":1000}, the members a typed read's result carries.
void appendPreview(std::string& out, datatype::ValuePreview const& preview) {
    out += R"(,"preview":{"summary":)";
    out += Json(preview.summary).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += R"(,"length":)";
    out += std::to_string(preview.length);
    out += R"(,"shown":)";
    out += std::to_string(preview.shown);
    out += '}';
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
    states[place] = DataItemState{std::move(generation), item, DataChangeBatch::Slot{}, lastSerial};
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

// A data item's notification callback: the table's address with its state's place and serial,
// small and trivially copyable, so that std::function keeps it in place and a value reaches
// its state without a heap block of the callback's own to read first.
//
// The table lives while the service or any item's state-change callback holds it. The SDK
// drops an item's notification callback before its state-change callback (when the item is
// deleted, and in the item's own destruction), and removeDuplicate clears the notification
// first; so while this callback can run, the table it points to is held. What it points into
// is checked where it is used: the service (null once the service is gone), the state's serial
// (a freed or reused place) and the connection generation's weak anchor.
struct MonitoringService::DataValueCallback {
    DataItemTable* table;
    std::uint32_t place;
    std::uint32_t serial;

    void operator()(std::shared_ptr<xq::DataChangeMonitoredItem> const&, xq::DataValue const& value) const {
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
    }
};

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

    PendingCreate pending;
    pending.handle = handle;
    pending.operation = runtime_.bind(handle, serviceToken());
    pending.request = request;
    pending.readValueId = std::move(readValueId);
    pending.parameters.samplingInterval = request.samplingInterval;
    pending.parameters.filter = dataChangeFilter(request.deadbandType, request.deadbandValue);
    pending.parameters.queueSize = request.queueSize;
    pending.parameters.discardOldest = request.discardOldest;
    // The item's state, pending slot included, lies in the table: no lookup per value. A second
    // creation with the same id in this turn is confirmed as the first and removed on the
    // server, as one whose answer came late.
    pending.place = dataItemTable->acquire(pending.operation.anchors[1], request.monitoredItem);
    pending.serial = dataItemTable->states[pending.place].serial;
    pendingCreates.push_back(std::move(pending));
    scheduleItemBatches();
}

void MonitoringService::sendCreateBatch(std::vector<PendingCreate> batch) {
    auto owner = subscriptions.find(batch.front().request.subscription);
    auto const timestamps = static_cast<xq::TimestampsToReturn>(batch.front().request.timestampsToReturn);
    auto shared = std::make_shared<std::vector<PendingCreate>>(std::move(batch));
    auto const releaseAll = [&](std::uint32_t status) {
        for (auto const& pending : *shared) {
            dataItemTable->release(pending.place, pending.serial);
            if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, status, nullptr);
        }
    };
    // The subscription ended while the creations waited for the end of the turn.
    if (owner == subscriptions.end()) return releaseAll(UA_STATUSCODE_BADINVALIDARGUMENT);
    std::vector<xq::DataChangeMonitoredItem::Creation> creations;
    creations.reserve(shared->size());
    for (auto const& pending : *shared) {
        DataValueCallback const onValue{dataItemTable.get(), pending.place, pending.serial};
        // What std::function keeps in place rather than on the heap, as this build's C++
        // library decides it: trivially copyable and no larger than two pointers.
        static_assert(std::is_trivially_copyable_v<DataValueCallback> &&
                      sizeof(DataValueCallback) <= 2 * sizeof(void*));
        // Keeps the table for the notification callback and frees the state with the item.
        auto onState = [table = dataItemTable, place = pending.place, serial = pending.serial](
                           std::shared_ptr<xq::MonitoredItem>, xq::HandleState state, xq::MonitoringMode) {
            if (state == xq::HandleState::Deleted) table->release(place, serial);
        };
        creations.push_back({pending.readValueId, pending.parameters,
                             static_cast<xq::MonitoringMode>(pending.request.monitoringMode), onValue,
                             std::move(onState)});
    }
    try {
        continueOnLoop(
            (*connection_.client)->monitorAsync(std::move(creations), timestamps, owner->second.subscription),
            serviceToken(), post_, logSink_, [this, shared](auto& outcome) {
                auto& batch = *shared;
                if (!outcome.hasValue()) {
                    for (auto const& pending : batch) {
                        dataItemTable->release(pending.place, pending.serial);
                        if (pending.operation.alive())
                            sendMonitoredItemResult(pending.handle, statusOf(outcome), nullptr);
                    }
                    return;
                }
                auto& created = outcome.value();
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    PendingCreate const& pending = batch[i];
                    std::uint32_t const status =
                        i < created.size() ? statusOf(created[i]) : UA_STATUSCODE_BADUNEXPECTEDERROR;
                    if (status != UA_STATUSCODE_GOOD) {
                        dataItemTable->release(pending.place, pending.serial);
                        if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, status, nullptr);
                        continue;
                    }
                    auto item = created[i].value();
                    // Nobody waits for an item whose operation ended: it must not stay on the
                    // server unlisted.
                    bool const wanted = pending.operation.alive();
                    auto [entry, inserted] =
                        wanted ? dataItems.try_emplace(pending.request.monitoredItem,
                                                       MonitoredItemEntry{item, pending.request.subscription,
                                                                          pending.request.nodeId})
                               : std::pair{dataItems.end(), false};
                    if (!inserted) {
                        removeDuplicate(item);
                        dataItemTable->release(pending.place, pending.serial);
                    }
                    if (wanted) sendMonitoredItemResult(pending.handle, UA_STATUSCODE_GOOD, &entry->second);
                }
            });
    } catch (xq::StatusCodeException const& error) {
        releaseAll(static_cast<std::uint32_t>(error.code()));
    } catch (...) {
        releaseAll(UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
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
    PendingModify pending;
    pending.handle = handle;
    pending.operation = runtime_.bind(handle, serviceToken());
    pending.subscription = subscription;
    pending.item = item;
    pending.timestampsToReturn = timestampsToReturn;
    pending.parameters = found->second.item->monitoringParameters();
    pending.parameters.samplingInterval = samplingInterval;
    pending.parameters.filter = dataChangeFilter(deadbandType, deadbandValue);
    pending.parameters.queueSize = queueSize;
    pending.parameters.discardOldest = discardOldest;
    pendingModifies.push_back(std::move(pending));
    scheduleItemBatches();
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
    pendingDeletes.push_back(PendingDelete{handle, runtime_.bind(handle, serviceToken()), subscription, item});
    scheduleItemBatches();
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
    XQ_CHECK_SEQUENCE(sequence_);
    bool const immediate = isImmediate(item);
    auto write = [&](std::string& out) {
        appendItemHead(out, item, immediate);
        std::size_t const start = out.size();
        // Codec texts are valid UTF-8 already; a text from elsewhere must not carry a stray
        // byte to the page.
        if (isAscii(valueJson)) {
            appendRespelled(out, valueJson);
        } else {
            appendRespelled(out, datatype::UaJsonEncoder::validUtf8(valueJson.data(), valueJson.size()));
        }
        appendItemEnd(out, std::string_view(out).substr(start), immediate);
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
        out.append(text, end);
        appendItemEnd(out, std::string_view(head, static_cast<std::size_t>(end - head)), immediate);
        return;
    }
    out.append(text, head);
    std::size_t const start = out.size();
    // A large value crosses as the reads send it: its first part, written in a view of the
    // DataValue so that nothing is copied whole, with its summary beside it. The whole value
    // is read from the item's node when the user asks for it.
    std::optional<datatype::ValuePreview> const cut =
        value.hasValue ? datatype::valuePreview(value.value) : std::nullopt;
    UA_DataValue shown = xq::native(value);
    if (cut) shown.value = xq::native(cut->firstPart);
    encoder.append(&shown, &UA_TYPES[UA_TYPES_DATAVALUE], out);
    if (out.size() - start > datatype::kMaxValueTextBytes)
        throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, "The encoded value exceeds 4 MiB");
    if (mayHoldFloating(value)) {
        respellBuffer.assign(out, start);
        out.resize(start);
        appendRespelled(out, respellBuffer);
    }
    std::size_t const end = out.size();
    if (cut) appendPreview(out, *cut);
    appendItemEnd(out, std::string_view(out).substr(start, end - start), immediate);
}

template <typename Write>
void MonitoringService::storeDataChange(std::uint64_t item, DataChangeBatch::Slot* slot, Write&& write) {
    if (!dataChanges.store(item, slot, std::forward<Write>(write))) return;
    CallbackToken const token = serviceToken();
    post_([this, token, anchor = lifetime_.ref()] {
        if (token.alive()) return guardedStep(logSink_, [this] { flushDataChanges(); });
        // The connection generation changed before this turn. While the service still lives,
        // the flag must not stay set, or no later value would ever post a flush again.
        if (!anchor.alive()) return;
        dataChanges.cancelFlush();
    });
}

void MonitoringService::flushDataChanges() {
    std::string batch = dataChanges.take();
    if (!batch.empty() && publish) publish(std::move(batch));
}

}  // namespace xq::torvan
