#include "subscriptions/client_subscription_detail.hpp"

#include "xq/subscriptions/operand_text.hpp"
#include "xq/types/caught_exception.hpp"

namespace xq {

using namespace client_subscription_detail;

namespace {

constexpr char const* kInvalidHandle = "invalid monitored item handle";

[[noreturn]] void throwUnexpected() { throw StatusCodeException(StatusCode(StatusCode::Code::BadUnexpectedError), ""); }

// Moves a status array out of a stack response into the SDK's array.
void takeStatuses(array<StatusCode>& target, UA_StatusCode*& source, size_t& size) noexcept {
    if (size == 0) return;  // the stack's clear frees an empty-array marker
    // Ownership moves here. Source and size are zeroed below so that a later clear of the response
    // does not free the array target now holds. With three results, target ends with size 3 and
    // the response with a null pointer and size 0. The cast needs StatusCode to have the same
    // layout as UA_StatusCode.
    target.data = reinterpret_cast<StatusCode*>(source);
    target.size = size;
    source = nullptr;
    size = 0;
}

// The status of a DeleteMonitoredItems or SetMonitoringMode answer: no answer or no result is
// BadUnexpectedError, a non-zero service result wins, else the first item's status.
template <typename Response>
StatusCode firstItemStatus(Response const* response) noexcept {
    if (response == nullptr) return StatusCode(StatusCode::Code::BadUnexpectedError);
    if (response->responseHeader.serviceResult != UA_STATUSCODE_GOOD) return response->responseHeader.serviceResult;
    if (response->resultsSize == 0) return StatusCode(StatusCode::Code::BadUnexpectedError);
    return response->results[0];
}

// The status of a ModifyMonitoredItems answer: a service result that is not Good wins, else
// the first result's status.
StatusCode firstModifyStatus(UA_ModifyMonitoredItemsResponse const* response) noexcept {
    // A good return value implies that results[0] exists, because an empty result list is turned
    // into BadUnexpectedError. Both modify completions index results[0] on the strength of this.
    if (response == nullptr) return StatusCode(StatusCode::Code::BadUnexpectedError);
    if (!isGood(response->responseHeader.serviceResult)) return response->responseHeader.serviceResult;
    if (response->resultsSize == 0) return StatusCode(StatusCode::Code::BadUnexpectedError);
    return response->results[0].statusCode;
}

// Context of a pending SetMonitoringMode call. The shared_ptr keeps the item alive until the
// answer is handled, and the requested mode is kept because the answer carries statuses but no
// mode.
struct ModeChange {
    std::shared_ptr<MonitoredItem> item;
    MonitoringMode mode;
};

// Context of a pending data-change modify. It keeps its own copy of the requested settings, since
// the answer returns just the values the server may revise and the caller's reference may be gone
// by then.
struct DataChangeModify {
    std::shared_ptr<DataChangeMonitoredItem> item;
    DataChangeMonitoredItem::MonitoringParameters parameters;
    TimestampsToReturn timestampsToReturn;
};

// Context of a pending event modify. It has no timestamps field because event items send
// TimestampsToReturn::Neither.
struct EventModify {
    std::shared_ptr<EventMonitoredItem> item;
    EventMonitoredItem::MonitoringParameters parameters;
};

// Stands in where a completion needs nothing but the response. It is dispatched as a null
// unique_ptr, so the completions taking it leave the pointer unnamed and unused.
struct NoUserContext {};

// Reports the status and leaves the item alone: the change to Deleted is made in markDeleted,
// which is not called from here.
Result<void, Error> completeRemove(NoUserContext*, UA_DeleteMonitoredItemsResponse* response) {
    StatusCode const status = firstItemStatus(response);
    if (isGood(status)) return Result<void, Error>();
    return Result<void, Error>(status);
}

// The status is tested first, so a refused change leaves the cached mode as it was and fires no
// state callback.
Result<void, Error> completeModeChange(ModeChange* change, UA_SetMonitoringModeResponse* response) {
    StatusCode const status = firstItemStatus(response);
    if (!isGood(status)) return Result<void, Error>(status);
    change->item->updateMonitoringMode(change->mode);
    return Result<void, Error>();
}

Result<void, Error> completeDataChangeModify(DataChangeModify* modify, UA_ModifyMonitoredItemsResponse* response) {
    StatusCode const status = firstModifyStatus(response);
    if (!isGood(status)) return Result<void, Error>(status);
    UA_MonitoredItemModifyResult const& result = response->results[0];
    // The requested settings go in first and the revised ones on top. In the reverse order the
    // request would overwrite the sampling interval and queue size the server chose.
    ItemAccess::setParameters(*modify->item, modify->parameters, modify->timestampsToReturn);
    modify->item->updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
    return Result<void, Error>();
}

using EventFilterException = EventMonitoredItem::EventFilterException;

// Takes the filter result before looking at the status, because a refused filter is explained
// there. The failure path carries it inside the exception, and it stays empty when there is no
// response or no result.
Result<EventFilterResult, EventFilterException> completeEventModify(EventModify* modify,
                                                                    UA_ModifyMonitoredItemsResponse* response) {
    StatusCode const status = firstModifyStatus(response);
    EventFilterResult filterResult;
    if (response != nullptr && response->resultsSize > 0) {
        // The const reference selects the copy constructor, so the response keeps its own filter
        // result to be freed with the rest of it.
        filterResult = takeEventFilterResult(
            ExtensionObject(*reinterpret_cast<ExtensionObject const*>(&response->results[0].filterResult)));
    }
    if (!isGood(status)) return EventFilterException(status, std::move(filterResult));
    UA_MonitoredItemModifyResult const& result = response->results[0];
    // The context belongs to this one completion, so its parameters can be moved out instead of
    // copied. The revised values must again follow.
    ItemAccess::setParameters(*modify->item, std::move(modify->parameters));
    modify->item->updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
    return Result<EventFilterResult, EventFilterException>(std::move(filterResult));
}

// Fails as a whole only on a missing response or a service result that is not good. Statuses of
// single links are passed on unchecked, so a good outcome can still hold refused links.
Result<MonitoredItem::SetTriggeringResult, Error> completeTriggering(NoUserContext*,
                                                                     UA_SetTriggeringResponse* response) {
    using Outcome = Result<MonitoredItem::SetTriggeringResult, Error>;
    if (response == nullptr) return Outcome(StatusCode(StatusCode::Code::BadUnexpectedError));
    if (!isGood(response->responseHeader.serviceResult))
        return Outcome(StatusCode(response->responseHeader.serviceResult));
    MonitoredItem::SetTriggeringResult result;
    takeStatuses(result.addResults, response->addResults, response->addResultsSize);
    takeStatuses(result.removeResults, response->removeResults, response->removeResultsSize);
    return Outcome(std::move(result));
}

}  // namespace

// --- MonitoredItem ---------------------------------------------------------------------------

MonitoredItem::MonitoredItem(std::shared_ptr<Subscription> subscription, Client* client, MonitoringMode mode,
                             ReadValueId itemToMonitor)
    : subscription_(std::move(subscription)),
      owner_(client),
      monitoringMode_(mode),
      itemToMonitor_(std::move(itemToMonitor)) {}

MonitoredItem::~MonitoredItem() = default;

// A detached owner settles the answer before readGuarded is entered, whatever state_ holds.
bool MonitoredItem::isAlive() const {
    if (owner_.client() == nullptr) return false;
    return readGuarded([&] { return state_ == HandleState::Alive; });
}

// Reports Deleted as soon as the client is gone, even if state_ was never moved to Deleted.
HandleState MonitoredItem::state() const {
    if (owner_.client() == nullptr) return HandleState::Deleted;
    return readGuarded([&] { return state_; });
}

MonitoringMode MonitoredItem::monitoringMode() const {
    return readGuarded([&] { return monitoringMode_; });
}

std::uint32_t MonitoredItem::monitoredItemId() const {
    return readGuarded([&] { return monitoredItemId_; });
}

// The returned pointer is read before the async methods hold the client lock, so they must confirm
// it with validateOwner once they do.
Client* MonitoredItem::requireOwner() const {
    Client* const client = owner_.client();
    if (client == nullptr) throw StatusCodeException(StatusCode(StatusCode::Code::BadInvalidState), kInvalidHandle);
    return client;
}

// Second half of the owner check, made under the lock. The owner may be detached between
// requireOwner and the lock; the pointers then differ and the call throws instead of using an item
// that has lost its client.
void MonitoredItem::validateOwner(Client* client) const {
    if (client != owner_.client()) {
        throw StatusCodeException(StatusCode(StatusCode::Code::BadInvalidState), kInvalidHandle);
    }
}

// The owner comes first because the check for async use dereferences the client.
Client* MonitoredItem::requireAsyncOwner() const {
    Client* const client = requireOwner();
    detail::ensureClientAcceptsAsync(*client);
    return client;
}

void MonitoredItem::setStateChangeCallback(StateChangeCallback callback) {
    guarded([&](Client&) {
        // The member already holds the new callback when the old one is destroyed, so a capture
        // whose destructor looks at this item does not meet a half-replaced callback.
        StateChangeCallback previous = std::exchange(stateChangeCallback_, std::move(callback));
        previous = nullptr;  // destroyed while the lock is held
    });
}

// Setting the mode the item already has is not a change, so no callback runs.
void MonitoredItem::updateMonitoringMode(MonitoringMode mode) {
    if (mode != monitoringMode_) applyMonitoringMode(mode);
}

// Stores the mode before notifying, so the callback sees the new value. The callback is copied to
// a local because it may replace itself through setStateChangeCallback while running.
// shared_from_this requires that a shared_ptr owns the item.
void MonitoredItem::applyMonitoringMode(MonitoringMode mode) {
    monitoringMode_ = mode;
    StateChangeCallback const callback = stateChangeCallback_;
    std::shared_ptr<MonitoredItem> self = shared_from_this();
    invokeNoexcept(callback, std::move(self), state_, mode);
}

// Sets the state before notifying and runs a local copy of the callback, for the same reasons as
// applyMonitoringMode.
void MonitoredItem::markAlive() {
    state_ = HandleState::Alive;
    StateChangeCallback const callback = stateChangeCallback_;
    std::shared_ptr<MonitoredItem> self = shared_from_this();
    invokeNoexcept(callback, std::move(self), HandleState::Alive, monitoringMode_);
}

// Ends the handle's life once: a second call returns at the first line, so Deleted is not
// announced twice. The item is unregistered, marked and detached before the state callback runs,
// so a callback that asks already finds it not alive.
void MonitoredItem::markDeleted() noexcept {
    if (state_ == HandleState::Deleted) return;
    if (subscription_) subscription_->unregisterMonitoredItem(monitoredItemId_);
    state_ = HandleState::Deleted;
    owner_.detach();
    clearNotificationCallback();
    StateChangeCallback callback = std::move(stateChangeCallback_);
    // A moved-from callable may still hold a value, so the member is emptied explicitly.
    stateChangeCallback_ = nullptr;
    // lock() yields null where shared_from_this would throw, which matters in a noexcept function.
    // If no shared_ptr owns the item any more, the callback receives a null item.
    std::shared_ptr<MonitoredItem> self = weak_from_this().lock();
    invokeNoexcept(callback, std::move(self), HandleState::Deleted, monitoringMode_);
    try {
        // Destroying the callback runs the destructors of its captures. An exception from one is
        // reported here, since letting it leave a noexcept function would end the program.
        callback = nullptr;
    } catch (...) {
        reportCaughtException("monitored_item: MonitoredItem::markDeleted");
    }
}

// Asks the server to delete the item and throws on a bad status. state_ is not changed here;
// markDeleted does that.
void MonitoredItem::remove() {
    guarded([&](Client& client) {
        refuseBlockingOnGlibLoop(client, "deleteMonitoredItem failed");
        std::uint32_t const subscriptionId = subscription_->subscriptionId();
        UA_StatusCode const status =
            UA_Client_MonitoredItems_deleteSingle(client.nativeHandle(), subscriptionId, monitoredItemId_);
        if (isBad(status)) throw StatusCodeException(StatusCode(status), "deleteMonitoredItem failed");
    });
}

AsyncResult<void, Error> MonitoredItem::removeAsync() {
    Client* const client = requireAsyncOwner();
    ScopedClientLock lock(*client);
    validateOwner(client);
    // The request borrows this local as a one-element array, so it must not be cleared as if it
    // owned the memory. The sending lambda captures the request by reference and therefore has to
    // run before this method returns.
    UA_UInt32 id = monitoredItemId_;
    UA_DeleteMonitoredItemsRequest request;
    UA_DeleteMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscription_->subscriptionId();
    request.monitoredItemIds = &id;
    request.monitoredItemIdsSize = 1;
    return dispatchAsync<void, Error, NoUserContext, UA_DeleteMonitoredItemsResponse, &completeRemove>(
        *client, &statusError, std::unique_ptr<NoUserContext>(),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            return UA_Client_MonitoredItems_delete_async(client->nativeHandle(), request, completion, context,
                                                         requestId);
        });
}

void MonitoredItem::setMonitoringMode(MonitoringMode mode) {
    guarded([&](Client& client) {
        SetMonitoringModeRequest const request =
            makeMonitoringModeRequest(subscription_->subscriptionId(), monitoredItemId_, mode);
        SetMonitoringModeResponse const response = callSetMonitoringMode(client, request);
        // An answer without results would make the index below invalid, so it is reported as an
        // unexpected error first.
        if (response.results.size == 0) throwUnexpected();
        if (!isGood(response.results[0])) throw StatusCodeException(response.results[0], "");
        updateMonitoringMode(mode);
    });
}

AsyncResult<void, Error> MonitoredItem::setMonitoringModeAsync(MonitoringMode mode) {
    Client* const client = requireAsyncOwner();
    ScopedClientLock lock(*client);
    validateOwner(client);
    SetMonitoringModeRequest const request =
        makeMonitoringModeRequest(subscription_->subscriptionId(), monitoredItemId_, mode);
    // Taking shared_from_this lets the caller drop its handle while the request is pending.
    auto user = std::make_unique<ModeChange>(ModeChange{shared_from_this(), mode});
    return dispatchAsync<void, Error, ModeChange, UA_SetMonitoringModeResponse, &completeModeChange>(
        *client, &statusError, std::move(user),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            // The cast relies on the wrapper having the same layout as the stack's request struct.
            return UA_Client_MonitoredItems_setMonitoringMode_async(
                client->nativeHandle(), *reinterpret_cast<UA_SetMonitoringModeRequest const*>(&request), completion,
                context, requestId);
        });
}

// Returns one status list for added and one for removed links. A refused link does not throw here,
// so callers have to read both lists.
MonitoredItem::SetTriggeringResult MonitoredItem::setTriggering(Items linksToAdd, Items linksToRemove) {
    return guarded([&](Client& client) {
        SetTriggeringRequest const request = makeTriggeringRequest(*this, linksToAdd, linksToRemove);
        SetTriggeringResponse response = callSetTriggering(client, request);
        SetTriggeringResult result;
        result.addResults = std::move(response.addResults);
        result.removeResults = std::move(response.removeResults);
        return result;
    });
}

AsyncResult<MonitoredItem::SetTriggeringResult, Error> MonitoredItem::setTriggeringAsync(Items linksToAdd,
                                                                                         Items linksToRemove) {
    Client* const client = requireAsyncOwner();
    ScopedClientLock lock(*client);
    validateOwner(client);
    SetTriggeringRequest const request = makeTriggeringRequest(*this, linksToAdd, linksToRemove);
    return dispatchAsync<SetTriggeringResult, Error, NoUserContext, UA_SetTriggeringResponse, &completeTriggering>(
        *client, &statusError, std::unique_ptr<NoUserContext>(),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            return UA_Client_MonitoredItems_setTriggering_async(
                client->nativeHandle(), *reinterpret_cast<UA_SetTriggeringRequest const*>(&request), completion,
                context, requestId);
        });
}

// --- DataChangeMonitoredItem -----------------------------------------------------------------

DataChangeMonitoredItem::DataChangeMonitoredItem(std::shared_ptr<Subscription> subscription, Client* client,
                                                 MonitoringMode mode, MonitoringParameters parameters,
                                                 ReadValueId itemToMonitor, TimestampsToReturn timestampsToReturn)
    : MonitoredItem(std::move(subscription), client, mode, std::move(itemToMonitor)),
      parameters_(parameters),
      timestampsToReturn_(timestampsToReturn) {}

DataChangeMonitoredItem::~DataChangeMonitoredItem() = default;

void DataChangeMonitoredItem::clearNotificationCallback() { ItemAccess::clearNotificationCallback(*this); }

TimestampsToReturn DataChangeMonitoredItem::timestampsToReturn() const {
    return readGuarded([&] { return timestampsToReturn_; });
}

DataChangeMonitoredItem::MonitoringParameters DataChangeMonitoredItem::monitoringParameters() const {
    return readGuarded([&] { return parameters_; });
}

void DataChangeMonitoredItem::setNotificationCallback(NotificationCallback callback) {
    guarded([&](Client&) { ItemAccess::setNotificationCallback(*this, std::move(callback)); });
}

// Replaces just the two values the server may revise. The other parameters stay as last requested.
void DataChangeMonitoredItem::updateRevisedSettings(double samplingInterval, std::uint32_t queueSize) {
    parameters_.samplingInterval = samplingInterval;
    parameters_.queueSize = queueSize;
}

// Nothing is cached until the server has accepted the change, so an exception leaves the previous
// parameters and timestamps in place.
void DataChangeMonitoredItem::modify(MonitoringParameters const& parameters, TimestampsToReturn timestampsToReturn) {
    guarded([&](Client& client) {
        ModifyMonitoredItemsRequest const request = makeModifyRequest(
            subscription_->subscriptionId(), monitoredItemId_, toMonitoringParameters(parameters), timestampsToReturn);
        ModifyMonitoredItemsResponse const response = callModifyMonitoredItems(client, request);
        if (response.results.size == 0) throwUnexpected();
        MonitoredItemModifyResult const& result = response.results[0];
        if (!isGood(result.statusCode)) throw StatusCodeException(result.statusCode, "");
        // Request first, revision second. Asking for interval 100 and queue size 10 when the
        // server grants 250 and 5 stores 100 and 10, then overwrites them, so
        // monitoringParameters() returns 250 and 5.
        parameters_ = parameters;
        updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
        timestampsToReturn_ = timestampsToReturn;
    });
}

AsyncResult<void, Error> DataChangeMonitoredItem::modifyAsync(MonitoringParameters const& parameters,
                                                              TimestampsToReturn timestampsToReturn) {
    Client* const client = requireAsyncOwner();
    ScopedClientLock lock(*client);
    validateOwner(client);
    ModifyMonitoredItemsRequest const request = makeModifyRequest(
        subscription_->subscriptionId(), monitoredItemId_, toMonitoringParameters(parameters), timestampsToReturn);
    // The downcast is valid because this object is itself a DataChangeMonitoredItem. The
    // parameters are copied, as the caller's reference need not outlive the call.
    auto user = std::make_unique<DataChangeModify>(DataChangeModify{
        std::static_pointer_cast<DataChangeMonitoredItem>(shared_from_this()), parameters, timestampsToReturn});
    return dispatchAsync<void, Error, DataChangeModify, UA_ModifyMonitoredItemsResponse, &completeDataChangeModify>(
        *client, &statusError, std::move(user),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            return UA_Client_MonitoredItems_modify_async(
                client->nativeHandle(), *reinterpret_cast<UA_ModifyMonitoredItemsRequest const*>(&request), completion,
                context, requestId);
        });
}

// --- EventMonitoredItem ----------------------------------------------------------------------

EventMonitoredItem::EventFilterException::EventFilterException(StatusCode code, EventFilterResult filterResult)
    : StatusCodeException(code, std::string()), filterResult_(std::move(filterResult)) {}

// Leaves the source usable: it keeps its status code, but its text is reset to empty and its
// filter result is moved away.
EventMonitoredItem::EventFilterException::EventFilterException(EventFilterException&& other)
    : StatusCodeException(other), filterResult_(std::move(other.filterResult_)) {
    static_cast<StatusCodeException&>(other) = StatusCodeException(other.code(), std::string());
}

EventMonitoredItem::EventFilterException& EventMonitoredItem::EventFilterException::operator=(
    EventFilterException&& other) {
    // Without this test, self-assignment would move the filter result onto itself and then reset
    // the exception's own text.
    if (this != &other) {
        static_cast<StatusCodeException&>(*this) = static_cast<StatusCodeException const&>(other);
        filterResult_ = std::move(other.filterResult_);
        static_cast<StatusCodeException&>(other) = StatusCodeException(other.code(), std::string());
    }
    return *this;
}

EventMonitoredItem::EventFilterException::~EventFilterException() = default;

EventMonitoredItem::EventMonitoredItem(std::shared_ptr<Subscription> subscription, Client* client, MonitoringMode mode,
                                       MonitoringParameters parameters, ReadValueId itemToMonitor)
    : MonitoredItem(std::move(subscription), client, mode, std::move(itemToMonitor)) {
    assignParameters(std::move(parameters));
}

EventMonitoredItem::~EventMonitoredItem() = default;

// Stores the parameters together with one key per select clause, in clause order, so key i belongs
// to clause i. Three clauses give three keys, all in namespace 0. Every change of the filter must
// go through here, or the keys no longer match the clauses.
void EventMonitoredItem::assignParameters(MonitoringParameters parameters) {
    // Building a fresh vector means an exception in the loop leaves the old parameters and keys
    // paired, and whoever still shares the old vector sees it unchanged.
    auto keys = std::make_shared<std::vector<QualifiedName>>();
    keys->reserve(parameters.filter.selectClauses.size);
    for (SimpleAttributeOperand const& clause : parameters.filter.selectClauses) {
        keys->emplace_back(0, simpleAttributeOperandText(clause));
    }
    // Must follow the loop, which still reads the select clauses from the argument.
    parameters_ = std::move(parameters);
    fieldKeys_ = std::move(keys);
}

void EventMonitoredItem::clearNotificationCallback() { ItemAccess::clearNotificationCallback(*this); }

EventMonitoredItem::MonitoringParameters EventMonitoredItem::monitoringParameters() const {
    return readGuarded([&] { return parameters_; });
}

void EventMonitoredItem::setNotificationCallback(NotificationCallback callback) {
    guarded([&](Client&) { ItemAccess::setNotificationCallback(*this, std::move(callback)); });
}

// The revised sampling interval is ignored for event items; the queue size is the one value taken
// over.
void EventMonitoredItem::updateRevisedSettings(double, std::uint32_t queueSize) { parameters_.queueSize = queueSize; }

// Once the request is built, a failed status surfaces as EventFilterException, so callers can
// catch one type and read the filter result from it. It is empty if the service call itself
// failed.
EventFilterResult EventMonitoredItem::modify(MonitoringParameters const& parameters) {
    return guarded([&](Client& client) {
        ModifyMonitoredItemsRequest const request =
            makeModifyRequest(subscription_->subscriptionId(), monitoredItemId_, toMonitoringParameters(parameters),
                              TimestampsToReturn::Neither);
        // The lambda keeps the try block around the service call alone and still lets response be
        // initialised in one step.
        ModifyMonitoredItemsResponse response = [&] {
            try {
                return callModifyMonitoredItems(client, request);
            } catch (StatusCodeException const& failure) {
                // Carries over the status code but not the original text.
                throw EventFilterException(failure.code(), EventFilterResult());
            }
        }();
        if (response.results.size == 0) {
            throw EventFilterException(StatusCode(StatusCode::Code::BadUnexpectedError), EventFilterResult());
        }
        MonitoredItemModifyResult& result = response.results[0];
        // Taken before the status check so that a refusal can hand the filter result to the
        // caller.
        EventFilterResult filterResult = takeEventFilterResult(std::move(result.filterResult));
        if (!isGood(result.statusCode)) throw EventFilterException(result.statusCode, std::move(filterResult));
        // Rebuilds the field keys along with the parameters. The revised queue size has to come
        // afterwards: a request for 10 granted as 4 ends as 4.
        assignParameters(parameters);
        updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
        return filterResult;
    });
}

// Async form of modify. Failures use eventStatusError instead of statusError because the error
// type here is EventFilterException, which also holds a filter result.
AsyncResult<EventFilterResult, EventMonitoredItem::EventFilterException> EventMonitoredItem::modifyAsync(
    MonitoringParameters const& parameters) {
    Client* const client = requireAsyncOwner();
    ScopedClientLock lock(*client);
    validateOwner(client);
    ModifyMonitoredItemsRequest const request =
        makeModifyRequest(subscription_->subscriptionId(), monitoredItemId_, toMonitoringParameters(parameters),
                          TimestampsToReturn::Neither);
    // Holds the item and a copy of the parameters until completeEventModify moves that copy into
    // the item.
    auto user = std::make_unique<EventModify>(
        EventModify{std::static_pointer_cast<EventMonitoredItem>(shared_from_this()), parameters});
    return dispatchAsync<EventFilterResult, EventFilterException, EventModify, UA_ModifyMonitoredItemsResponse,
                         &completeEventModify>(
        *client, &eventStatusError, std::move(user),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            return UA_Client_MonitoredItems_modify_async(
                client->nativeHandle(), *reinterpret_cast<UA_ModifyMonitoredItemsRequest const*>(&request), completion,
                context, requestId);
        });
}

}  // namespace xq
