/*
 * Creates monitored items for data changes and events on a client's subscriptions, one at a time
 * or in a batch, blocking or asynchronously. A call takes the client lock, checks the
 * subscription, builds the item with its callbacks and hands the stack a heap context that refers
 * to the item. The blocking path settles the item from the returned result, while the asynchronous
 * paths leave that to a completion function that receives the response. Success means writing the
 * identifier and revised settings, registering with the subscription and then marking alive;
 * failure marks the item deleted. A context belongs to the calling function until the stack has
 * accepted it, and afterwards to the stack's delete callback.
 */
#include "subscriptions/client_subscription_detail.hpp"

#include <vector>

namespace xq {

using namespace client_subscription_detail;

namespace {

using EventFilterException = EventMonitoredItem::EventFilterException;

// The overload is picked from the pointer's static type and the pointer is never read, so callers
// pass a typed null. The constant result lets if constexpr drop the branch that does not fit the
// item type.
constexpr bool isEventItem(DataChangeMonitoredItem const*) { return false; }
constexpr bool isEventItem(EventMonitoredItem const*) { return true; }

// A subscription given to a monitor call must be alive and belong to this very client.
void checkSubscription(Client& client, std::shared_ptr<Subscription> const& subscription) {
    bool usable = false;
    if (subscription) {
        // validateOwner signals a wrong owner by throwing, so a status exception is turned into
        // "not usable" here. A null, foreign or dead subscription thus gives the caller the same
        // BadInvalidArgument; exceptions of other types pass through.
        try {
            subscription->validateOwner(&client);
            usable = subscription->isAlive();
        } catch (StatusCodeException const&) {
            usable = false;
        }
    }
    if (!usable) {
        throw StatusCodeException(StatusCode(StatusCode::Code::BadInvalidArgument), "invalid subscription handle");
    }
}

// The given subscription, else the client's live default one, else a new default (500 ms).
std::shared_ptr<Subscription> chooseSubscription(Client& client, std::shared_ptr<Subscription> given) {
    // A given handle is returned without a check, even if it is dead, so callers must run
    // checkSubscription on the result.
    if (given) return given;
    Client::Impl* const impl = detail::ClientAccess::impl(client);
    // The null returned here is turned into BadInvalidArgument by checkSubscription.
    if (impl == nullptr) return nullptr;
    // The client's reference does not keep the default subscription alive. Once it has expired or
    // is no longer alive, the code below makes a new one and replaces the entry. The caller must
    // hold the client lock, or two threads could each create a default.
    if (auto current = impl->defaultSubscription.lock(); current && current->isAlive()) return current;
    std::shared_ptr<Subscription> created = client.createSubscription(500.0, {});
    impl->defaultSubscription = created;
    return created;
}

// The returned request owns nothing: pointers inside it still lead to the memory of itemToMonitor
// and parameters. Both must outlive each use of the request, and it must not be passed to the
// stack's clear function, which would free the caller's data.
UA_MonitoredItemCreateRequest createRequest(ReadValueId const& itemToMonitor, MonitoringMode mode,
                                            MonitoringParameters const& parameters) {
    // Shallow views of the caller's values: the stack copies what it keeps.
    UA_MonitoredItemCreateRequest request;
    UA_MonitoredItemCreateRequest_init(&request);
    // The cast relies on the wrapper having the same memory layout as the C struct. The assignment
    // copies only the struct's own fields, so strings and arrays stay shared with the wrapper.
    request.itemToMonitor = *reinterpret_cast<UA_ReadValueId const*>(&itemToMonitor);
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    request.requestedParameters = *reinterpret_cast<UA_MonitoringParameters const*>(&parameters);
    return request;
}

// Hands one item to the stack's blocking create and applies the answer. The caller holds the
// client lock; the state callback hears Alive or Deleted before this returns or throws.
template <typename Item>
void monitorImpl(Client& client, std::shared_ptr<Item> const& item, std::uint32_t subscriptionId,
                 ReadValueId const& itemToMonitor, MonitoringMode mode, MonitoringParameters const& parameters,
                 TimestampsToReturn timestampsToReturn, typename Item::NotificationCallback notificationCallback) {
    // The Client::monitor overloads already hold this lock when they get here, so it has to allow
    // nested locking by the same thread.
    ScopedClientLock lock(client);
    if (!notificationCallback) {
        throw StatusCodeException(StatusCode(StatusCode::Code::BadInvalidArgument),
                                  "createMonitoredItem callback is null");
    }
    // Like the null check above, this comes before the context exists and before anything is sent,
    // so a refusal leaves nothing to undo with the stack.
    refuseBlockingOnGlibLoop(client, "createMonitoredItem failed");
    // The callback has to be in place before the create call, because the stack may deliver as
    // soon as it knows the item.
    ItemAccess::setNotificationCallback(*item, std::move(notificationCallback));
    // The unique_ptr stays the owner during the call while the stack gets only the raw pointer. An
    // exception or a failed result therefore still frees the context.
    auto context = std::make_unique<ItemContextOf<Item>>(item);
    UA_MonitoredItemCreateRequest const request = createRequest(itemToMonitor, mode, parameters);
    auto const timestamps = static_cast<UA_TimestampsToReturn>(timestampsToReturn);
    UA_MonitoredItemCreateResult raw;
    if constexpr (isEventItem(static_cast<Item const*>(nullptr))) {
        raw = UA_Client_MonitoredItems_createEvent(client.nativeHandle(), subscriptionId, timestamps, request,
                                                   context.get(), &ItemAccess::deliverEvent, &deleteItemCallback<Item>);
    } else {
        raw = UA_Client_MonitoredItems_createDataChange(client.nativeHandle(), subscriptionId, timestamps, request,
                                                        context.get(), &ItemAccess::deliverDataChange,
                                                        &deleteItemCallback<Item>);
    }
    MonitoredItemCreateResult result = takeOver<MonitoredItemCreateResult>(raw);
    // The flag says that the delete callback ran while the create call was still in progress. In
    // that case the callback left the context to be freed here, and it must be read before the
    // context is reset.
    bool const deletedDuringCall = context->deletedWhileDispatching;
    // From now on a delete callback is no longer inside the create call and frees the context
    // itself. Leaving the flag set would make a later deletion leave the context behind.
    context->dispatching = false;
    if (result.statusCode != UA_STATUSCODE_GOOD || deletedDuringCall) {
        // The stack keeps no record of a failed item. When it refused the request before taking
        // the context over it never calls the delete callback: the item is marked here, and
        // the context (with its reference) is freed in either case.
        if (!deletedDuringCall) item->markDeleted();
        context.reset();
        // A Good result can still end here if the item was deleted during the call. For example,
        // status Good with deletedDuringCall true skips markDeleted, frees the context and throws
        // BadUnexpectedError, so the caller never sees a failure that carries a Good code.
        StatusCode const status = result.statusCode != UA_STATUSCODE_GOOD
                                      ? result.statusCode
                                      : StatusCode(StatusCode::Code::BadUnexpectedError);
        // For events the filter result travels with the exception, so the caller can learn how the
        // server judged the filter. Data-change items report the status alone.
        if constexpr (isEventItem(static_cast<Item const*>(nullptr))) {
            throw makeMonitoredItemError<EventFilterException>(status, std::move(result.filterResult));
        } else {
            throw StatusCodeException(status, std::string());
        }
    }
    // The stack owns the context now and frees it through the delete callback.
    (void)context.release();
    // The filter result is moved out of result here, so nothing below may read it again.
    if constexpr (isEventItem(static_cast<Item const*>(nullptr))) {
        ItemAccess::setCreationFilterResult(*item, takeEventFilterResult(std::move(result.filterResult)));
    }
    // The identifier and revised values are written, and the item registered, before markAlive. A
    // state callback that hears Alive can then already use them.
    ItemAccess::setId(*item, result.monitoredItemId);
    item->updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
    item->subscription()->registerMonitoredItem(item);
    item->markAlive();
}

// Items live in the SDK's small-object pool, apart from the stack's own records.
template <typename Item, typename... Args>
std::shared_ptr<Item> makeItem(Args&&... args) {
    // allocate_shared puts the item and its reference counts into a single block taken from the
    // pool, and the block goes back to the pool when the last strong and weak references are gone.
    return std::allocate_shared<Item>(detail::SmallObjectAllocator<Item>(), std::forward<Args>(args)...);
}

// Carries the item handle from the dispatch to the response. It is a second reference beside the
// one in the item context, so the completion can still settle and return the item after the delete
// callback has freed that context.
template <typename Item>
struct CreationContext : detail::SmallObject {
    explicit CreationContext(std::shared_ptr<Item> handle) noexcept : item(std::move(handle)) {}
    std::shared_ptr<Item> item;
};

// Builds the error for a request that has a status code but no response to read. There is no
// general definition, so a new error type needs its own specialisation.
template <typename E>
E pendingError(StatusCode code);
template <>
Error pendingError<Error>(StatusCode code) {
    return monitorError(code);
}
template <>
EventFilterException pendingError<EventFilterException>(StatusCode code) {
    return eventStatusError(code);
}

// Settles one item from the server's answer. The status starts as BadUnexpectedError and is
// replaced by the service result if that is bad, otherwise by the first item result. A null
// response, or a Good service result with resultsSize 0, therefore ends as BadUnexpectedError with
// the item marked deleted.
template <typename Item, typename E>
Result<std::shared_ptr<Item>, E> completeMonitor(CreationContext<Item>* creation,
                                                 UA_CreateMonitoredItemsResponse* response) {
    // Taking the handle out leaves creation empty, and this local reference keeps the item alive
    // to the end of the function.
    std::shared_ptr<Item> const item = std::move(creation->item);
    StatusCode status = StatusCode(StatusCode::Code::BadUnexpectedError);
    ExtensionObject filterResult;
    if (response != nullptr && response->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        status = response->responseHeader.serviceResult;
    } else if (response != nullptr && response->resultsSize > 0) {
        UA_MonitoredItemCreateResult const& result = response->results[0];
        status = result.statusCode;
        // The source is const, so nothing is moved out of the response and its filter result stays
        // intact for whoever frees the response.
        filterResult = *reinterpret_cast<ExtensionObject const*>(&result.filterResult);
        if (status == UA_STATUSCODE_GOOD) {
            if constexpr (isEventItem(static_cast<Item const*>(nullptr))) {
                ItemAccess::setCreationFilterResult(*item, takeEventFilterResult(std::move(filterResult)));
            }
            // Same order as in monitorImpl: identifier, revised settings and registration come
            // before markAlive, which makes the change visible to the state callback.
            ItemAccess::setId(*item, result.monitoredItemId);
            item->updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
            item->subscription()->registerMonitoredItem(item);
            item->markAlive();
            return Result<std::shared_ptr<Item>, E>(std::shared_ptr<Item>(item));
        }
    }
    // Usually the stack's delete callback came first; then this does nothing.
    item->markDeleted();
    return Result<std::shared_ptr<Item>, E>(makeMonitoredItemError<E>(status, std::move(filterResult)));
}

// Sends a create request for one item and returns without waiting for the server. The caller holds
// the client lock, has checked the subscription and has set the callbacks on the item. The event
// flag must match Item: true goes with EventMonitoredItem, false with DataChangeMonitoredItem,
// because it selects the delivery function at run time.
template <typename Item, typename E>
AsyncResult<std::shared_ptr<Item>, E> monitorAsyncImpl(Client& client,
                                                       std::shared_ptr<Subscription> const& subscription,
                                                       ReadValueId const& itemToMonitor,
                                                       MonitoringParameters const& parameters,
                                                       TimestampsToReturn timestampsToReturn,
                                                       std::shared_ptr<Item> const& item, bool event) {
    // Two contexts with different lifetimes are needed: this one serves notifications for as long
    // as the stack knows the item, the next one serves only the response.
    auto itemContext = std::make_unique<ItemContextOf<Item>>(item);
    auto creation = std::make_unique<CreationContext<Item>>(item);
    UA_MonitoredItemCreateRequest element = createRequest(itemToMonitor, item->monitoringMode(), parameters);
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscription->subscriptionId();
    request.timestampsToReturn = static_cast<UA_TimestampsToReturn>(timestampsToReturn);
    // The request points at a local element, which in turn points into the caller's values. It is
    // only usable until this function returns and must not be cleared through the stack.
    request.itemsToCreate = &element;
    request.itemsToCreateSize = 1;
    // The stack takes contexts, callbacks and delete callbacks as arrays parallel to
    // itemsToCreate, hence arrays of length 1.
    void* contexts[1] = {itemContext.get()};
    UA_Client_DeleteMonitoredItemCallback deleteCallbacks[1] = {&deleteItemCallback<Item>};
    // The lambda captures the locals by reference, so it has to run before dispatchAsync returns.
    // What must last until the response travels in creation instead.
    return dispatchAsync<std::shared_ptr<Item>, E, CreationContext<Item>, UA_CreateMonitoredItemsResponse,
                         &completeMonitor<Item, E>>(
        client, &pendingError<E>, std::move(creation),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            UA_StatusCode status;
            if (event) {
                UA_Client_EventNotificationCallback callbacks[1] = {&ItemAccess::deliverEvent};
                status =
                    UA_Client_MonitoredItems_createEvents_async(client.nativeHandle(), request, contexts, callbacks,
                                                                deleteCallbacks, completion, context, requestId);
            } else {
                UA_Client_DataChangeNotificationCallback callbacks[1] = {&ItemAccess::deliverDataChange};
                status = UA_Client_MonitoredItems_createDataChanges_async(client.nativeHandle(), request, contexts,
                                                                          callbacks, deleteCallbacks, completion,
                                                                          context, requestId);
            }
            // Decides who frees the item context. A bad status means the stack did not keep it, so
            // the item is marked deleted unless the delete callback already did that, and the
            // context is freed. A Good status with the flag set also frees it here, and Good is
            // still returned because the request was accepted. Otherwise ownership passes to the
            // stack.
            bool const deletedDuringDispatch = itemContext->deletedWhileDispatching;
            itemContext->dispatching = false;
            if (status != UA_STATUSCODE_GOOD) {
                if (!deletedDuringDispatch) item->markDeleted();
                itemContext.reset();
            } else if (deletedDuringDispatch) {
                itemContext.reset();
            } else {
                (void)itemContext.release();  // freed by the stack's delete callback
            }
            return status;
        });
}

// The items of one batch creation, in request order, until the response settles them.
struct BatchCreationContext : detail::SmallObject {
    // Position i here corresponds to element i of the request and to results[i] of the response,
    // so the order must not change in between.
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> items;
};

using BatchCreation = std::vector<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>>;

// Failure has two levels. A missing response or bad service result fails the whole batch with one
// error; otherwise the result holds one entry per item, in request order. With three items and the
// answers Good and BadNodeIdUnknown, the entries are a live item, an error with BadNodeIdUnknown
// and, for the unanswered third, an error with BadUnexpectedError.
Result<BatchCreation, Error> completeMonitorBatch(BatchCreationContext* creation,
                                                  UA_CreateMonitoredItemsResponse* response) {
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> const items = std::move(creation->items);
    if (response == nullptr || response->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        StatusCode const status =
            response != nullptr ? StatusCode(response->responseHeader.serviceResult)
                                : StatusCode(StatusCode::Code::BadUnexpectedError);
        // No item can have been confirmed on this path, so each one is marked deleted before the
        // single error is returned.
        for (auto const& item : items) item->markDeleted();
        return Result<BatchCreation, Error>(monitorError(status));
    }
    BatchCreation outcomes;
    outcomes.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto const& item = items[i];
        // A server that answers fewer results than items leaves the rest unconfirmed.
        StatusCode status = StatusCode(StatusCode::Code::BadUnexpectedError);
        // The bound is the server's count, not ours: reading results[i] past resultsSize would run
        // off the array.
        if (i < response->resultsSize) {
            UA_MonitoredItemCreateResult const& result = response->results[i];
            status = result.statusCode;
            if (status == UA_STATUSCODE_GOOD) {
                ItemAccess::setId(*item, result.monitoredItemId);
                item->updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
                item->subscription()->registerMonitoredItem(item);
                item->markAlive();
                outcomes.emplace_back(std::shared_ptr<DataChangeMonitoredItem>(item));
                // Skips the failure steps below, which both a bad item status and a missing result
                // fall through to.
                continue;
            }
        }
        item->markDeleted();
        outcomes.emplace_back(monitorError(status));
    }
    return Result<BatchCreation, Error>(std::move(outcomes));
}

}  // namespace

// Holds the client lock from the choice of subscription until the item is registered, so no other
// thread using this lock can come between the check and the creation. A null subscription selects
// the client's default one.
std::shared_ptr<DataChangeMonitoredItem> Client::monitor(
    ReadValueId const& itemToMonitor, DataChangeMonitoredItem::MonitoringParameters const& parameters,
    TimestampsToReturn timestampsToReturn, DataChangeMonitoredItem::NotificationCallback notificationCallback,
    std::shared_ptr<Subscription> subscription, MonitoringMode mode, MonitoredItem::StateChangeCallback stateCallback) {
    Client& client = *this;
    ScopedClientLock lock(client);
    subscription = chooseSubscription(client, std::move(subscription));
    checkSubscription(client, subscription);
    // The request built in monitorImpl points into this local, so it must live until that call
    // returns.
    MonitoringParameters const native = toMonitoringParameters(parameters);
    auto item =
        makeItem<DataChangeMonitoredItem>(subscription, &client, mode, parameters, itemToMonitor, timestampsToReturn);
    // Set before monitorImpl so that the callback also hears the first change, whether Alive or
    // Deleted.
    ItemAccess::setStateChangeCallback(*item, std::move(stateCallback));
    monitorImpl(client, item, subscription->subscriptionId(), itemToMonitor, mode, native, timestampsToReturn,
                std::move(notificationCallback));
    return item;
}

// Shorthand that monitors the Value attribute of a node in Reporting mode with both source and
// server timestamps. The overload it calls takes the client lock again, inside this one.
std::shared_ptr<DataChangeMonitoredItem> Client::monitor(
    NodeId const& nodeId, DataChangeMonitoredItem::NotificationCallback notificationCallback,
    std::shared_ptr<Subscription> subscription, DataChangeMonitoredItem::MonitoringParameters const& parameters,
    MonitoredItem::StateChangeCallback stateCallback) {
    ScopedClientLock lock(*this);
    ReadValueId itemToMonitor;
    itemToMonitor.nodeId = nodeId;
    itemToMonitor.attributeId = UA_ATTRIBUTEID_VALUE;
    return monitor(itemToMonitor, parameters, TimestampsToReturn::Both, std::move(notificationCallback),
                   std::move(subscription), MonitoringMode::Reporting, std::move(stateCallback));
}

// Follows the same steps as the data-change overload, with a check of the event source added. It
// asks for no timestamps, since the times of an event arrive as fields chosen by its filter.
std::shared_ptr<EventMonitoredItem> Client::monitor(ReadValueId const& itemToMonitor,
                                                    EventMonitoredItem::MonitoringParameters const& parameters,
                                                    EventMonitoredItem::NotificationCallback notificationCallback,
                                                    std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                                                    MonitoredItem::StateChangeCallback stateCallback) {
    Client& client = *this;
    ScopedClientLock lock(client);
    subscription = chooseSubscription(client, std::move(subscription));
    checkSubscription(client, subscription);
    // Runs before the item is built, so a rejected source involves neither an item nor a state
    // callback.
    validateEventSource(itemToMonitor);
    MonitoringParameters const native = toMonitoringParameters(parameters);
    auto item = makeItem<EventMonitoredItem>(subscription, &client, mode, parameters, itemToMonitor);
    ItemAccess::setStateChangeCallback(*item, std::move(stateCallback));
    monitorImpl(client, item, subscription->subscriptionId(), itemToMonitor, mode, native, TimestampsToReturn::Neither,
                std::move(notificationCallback));
    return item;
}

std::shared_ptr<EventMonitoredItem> Client::monitor(NodeId const& nodeId,
                                                    EventMonitoredItem::NotificationCallback notificationCallback,
                                                    EventMonitoredItem::MonitoringParameters const& parameters,
                                                    std::shared_ptr<Subscription> subscription,
                                                    MonitoredItem::StateChangeCallback stateCallback) {
    ScopedClientLock lock(*this);
    ReadValueId itemToMonitor;
    itemToMonitor.nodeId = nodeId;
    // Events are subscribed to through the EventNotifier attribute of a node, not through its
    // Value.
    itemToMonitor.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    return monitor(itemToMonitor, parameters, std::move(notificationCallback), std::move(subscription),
                   MonitoringMode::Reporting, std::move(stateCallback));
}

// Unlike the blocking overloads, this one never falls back to the default subscription: a null
// handle fails in checkSubscription. That failure is thrown straight from this call rather than
// delivered through the AsyncResult.
AsyncResult<std::shared_ptr<DataChangeMonitoredItem>, Error> Client::monitorAsync(
    ReadValueId const& itemToMonitor, DataChangeMonitoredItem::MonitoringParameters const& parameters,
    TimestampsToReturn timestampsToReturn, DataChangeMonitoredItem::NotificationCallback notificationCallback,
    std::shared_ptr<Subscription> subscription, MonitoringMode mode, MonitoredItem::StateChangeCallback stateCallback) {
    Client& client = *this;
    // Checked before the lock is taken, so a client that cannot accept asynchronous work is
    // refused without waiting for other threads.
    detail::ensureClientAcceptsAsync(client);
    ScopedClientLock lock(client);
    checkSubscription(client, subscription);
    MonitoringParameters const native = toMonitoringParameters(parameters);
    auto item =
        makeItem<DataChangeMonitoredItem>(subscription, &client, mode, parameters, itemToMonitor, timestampsToReturn);
    ItemAccess::setStateChangeCallback(*item, std::move(stateCallback));
    // Both callbacks are set before the dispatch, because the stack may call into the item at any
    // time after it.
    ItemAccess::setNotificationCallback(*item, std::move(notificationCallback));
    return monitorAsyncImpl<DataChangeMonitoredItem, Error>(client, subscription, itemToMonitor, native,
                                                            timestampsToReturn, item, false);
}

// The error type can hold a filter result, so a filter refused by the server is reported in detail
// through the AsyncResult. Errors from the checks before the dispatch are thrown directly.
AsyncResult<std::shared_ptr<EventMonitoredItem>, EventMonitoredItem::EventFilterException> Client::monitorAsync(
    ReadValueId const& itemToMonitor, EventMonitoredItem::MonitoringParameters const& parameters,
    EventMonitoredItem::NotificationCallback notificationCallback, std::shared_ptr<Subscription> subscription,
    MonitoringMode mode, MonitoredItem::StateChangeCallback stateCallback) {
    Client& client = *this;
    detail::ensureClientAcceptsAsync(client);
    ScopedClientLock lock(client);
    checkSubscription(client, subscription);
    validateEventSource(itemToMonitor);
    MonitoringParameters const native = toMonitoringParameters(parameters);
    auto item = makeItem<EventMonitoredItem>(subscription, &client, mode, parameters, itemToMonitor);
    ItemAccess::setStateChangeCallback(*item, std::move(stateCallback));
    ItemAccess::setNotificationCallback(*item, std::move(notificationCallback));
    return monitorAsyncImpl<EventMonitoredItem, EventFilterException>(client, subscription, itemToMonitor, native,
                                                                      TimestampsToReturn::Neither, item, true);
}

}  // namespace xq

namespace xq {

// Creates many data-change items with one request on one subscription. The outer result fails only
// if the request as a whole does; each item has its own inner result. An empty vector gets no
// special treatment and is passed on as a request with zero elements.
AsyncResult<std::vector<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>>, Error> Client::monitorAsync(
    std::vector<DataChangeMonitoredItem::Creation> creations, TimestampsToReturn timestampsToReturn,
    std::shared_ptr<Subscription> subscription) {
    Client& client = *this;
    detail::ensureClientAcceptsAsync(client);
    ScopedClientLock lock(client);
    checkSubscription(client, subscription);
    std::size_t const count = creations.size();
    // The stack's views point into these: they live until the request is sent.
    std::vector<MonitoringParameters> native;
    std::vector<UA_MonitoredItemCreateRequest> elements;
    std::vector<std::unique_ptr<ItemContextOf<DataChangeMonitoredItem>>> itemContexts;
    std::vector<void*> contexts;
    // Reserving keeps the parameters from being relocated as the vector grows, while requests
    // already built hold pointers into them.
    native.reserve(count);
    elements.reserve(count);
    itemContexts.reserve(count);
    contexts.reserve(count);
    auto creation = std::make_unique<BatchCreationContext>();
    creation->items.reserve(count);
    for (auto& element : creations) {
        native.push_back(toMonitoringParameters(element.parameters));
        auto item = makeItem<DataChangeMonitoredItem>(subscription, &client, element.mode, element.parameters,
                                                      element.itemToMonitor, timestampsToReturn);
        ItemAccess::setStateChangeCallback(*item, std::move(element.stateCallback));
        ItemAccess::setNotificationCallback(*item, std::move(element.notificationCallback));
        // Points into native.back() and into this entry of creations, which is a by-value
        // parameter and so lasts until the function returns. Only the callbacks are moved out of
        // the entry, never itemToMonitor.
        elements.push_back(createRequest(element.itemToMonitor, element.mode, native.back()));
        itemContexts.push_back(std::make_unique<ItemContextOf<DataChangeMonitoredItem>>(item));
        // Raw pointer for the stack's array, while itemContexts keeps ownership. Both vectors use
        // the item's index.
        contexts.push_back(itemContexts.back().get());
        creation->items.push_back(std::move(item));
    }
    // The stack expects one callback per element, so the same function is repeated count times;
    // the context pointer tells the items apart.
    std::vector<UA_Client_DataChangeNotificationCallback> callbacks(count, &ItemAccess::deliverDataChange);
    std::vector<UA_Client_DeleteMonitoredItemCallback> deleteCallbacks(count,
                                                                       &deleteItemCallback<DataChangeMonitoredItem>);
    // A separate copy of the handles is needed because creation is moved into dispatchAsync, and
    // completeMonitorBatch later empties its list. The lambda uses this copy to mark items deleted
    // when the dispatch fails.
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> const items = creation->items;
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscription->subscriptionId();
    request.timestampsToReturn = static_cast<UA_TimestampsToReturn>(timestampsToReturn);
    request.itemsToCreate = elements.data();
    request.itemsToCreateSize = count;
    return dispatchAsync<BatchCreation, Error, BatchCreationContext, UA_CreateMonitoredItemsResponse,
                         &completeMonitorBatch>(
        client, &pendingError<Error>, std::move(creation),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            UA_StatusCode const status = UA_Client_MonitoredItems_createDataChanges_async(
                client.nativeHandle(), request, contexts.data(), callbacks.data(), deleteCallbacks.data(), completion,
                context, requestId);
            // As for one item: a context the stack deleted while taking it, or never took, is
            // freed here; the others are the stack's now.
            for (std::size_t i = 0; i < count; ++i) {
                ItemContext* const itemContext = itemContexts[i].get();
                // Each context is settled on its own. If the dispatch fails for three items and
                // the stack had already deleted the first, only the second and third are marked
                // here, but all three contexts are freed. After a Good status just the flagged
                // contexts are freed and the others are released.
                bool const deletedDuringDispatch = itemContext->deletedWhileDispatching;
                itemContext->dispatching = false;
                if (status != UA_STATUSCODE_GOOD) {
                    if (!deletedDuringDispatch) items[i]->markDeleted();
                    itemContexts[i].reset();
                } else if (deletedDuringDispatch) {
                    itemContexts[i].reset();
                } else {
                    (void)itemContexts[i].release();  // freed by the stack's delete callback
                }
            }
            // Returned only after the ownership of each context is settled. Good here means the
            // request was accepted, not that the server created the items; completeMonitorBatch
            // decides that from the response.
            return status;
        });
}

}  // namespace xq
