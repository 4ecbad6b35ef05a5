/*
 * Translates subscription and monitored-item operations into stack requests, sends the blocking
 * ones, and carries notifications from the stack to user callbacks. Builders check handles and
 * fill a request; the call functions pass it through callBlocking, which locks the client, refuses
 * the GLib loop and turns a Bad service result into an exception. Notifications arrive with an
 * item context that holds both callback and item. The thread's deliveryState ties deliveries to
 * callback changes: while its depth is above zero, a replaced callback or released context is
 * parked, and destroyRetired disposes of it once the outermost DeliveryScope ends.
 */
#include "subscriptions/client_subscription_detail.hpp"

#include "xq/types/caught_exception.hpp"

namespace xq::client_subscription_detail {
namespace {

constexpr UA_StatusCode kBadInvalidArgument = UA_STATUSCODE_BADINVALIDARGUMENT;

// Works for any response class whose responseHeader has the layout of the stack's header, which is
// what the cast relies on.
template <typename Response>
UA_StatusCode serviceResultOf(Response const& response) noexcept {
    return reinterpret_cast<UA_ResponseHeader const*>(&response.responseHeader)->serviceResult;
}

// The blocking call common to the five services: send under the lock, keep the response, throw
// a Bad service result with `message`.
template <typename Response, typename Call>
Response callBlocking(Client& client, Call&& call, char const* message) {
    // The immediately invoked lambda bounds the lock: this level of it is released before the
    // result is examined, so the exception below is thrown without it. A caller that already holds
    // the lock still holds its own level.
    Response response = [&] {
        ScopedClientLock lock(client);
        // Must come before the call: once a request is handed to the connection, refusing it would
        // no longer keep the server from acting on it.
        refuseBlockingOnGlibLoop(client, message);
        return call(client.nativeHandle());
    }();
    UA_StatusCode const serviceResult = serviceResultOf(response);
    // Only the top severity bit counts as failure, so an Uncertain result such as 0x40000000 is
    // returned like a Good one. Results for single items inside the response are not looked at
    // here; callers read them from the returned object.
    if (isBad(serviceResult)) throw StatusCodeException(StatusCode(serviceResult), message);
    return response;
}

}  // namespace

// Reads the event loop from the client's native configuration at every call, so the answer follows
// the loop in use. A new blocking call that bypasses callBlocking has to make this check itself.
void refuseBlockingOnGlibLoop(Client& client, char const* message) {
    if (detail::isGtkEventLoop(UA_Client_getConfig(client.nativeHandle())->eventLoop)) {
        throw StatusCodeException(StatusCode(StatusCode::Code::BadNotSupported), message);
    }
}

MonitoringParameters toMonitoringParameters(DataChangeMonitoredItem::MonitoringParameters const& parameters) {
    MonitoringParameters native;
    native.clientHandle = 0;
    native.samplingInterval = parameters.samplingInterval;
    // The filter travels as an extension object, so it needs its type descriptor beside it; a
    // descriptor that does not match the structure would make the stack misread the memory.
    native.filter.setCopy(&parameters.filter, &UA_TYPES[UA_TYPES_DATACHANGEFILTER]);
    native.queueSize = parameters.queueSize;
    native.discardOldest = parameters.discardOldest;
    return native;
}

MonitoringParameters toMonitoringParameters(EventMonitoredItem::MonitoringParameters const& parameters) {
    MonitoringParameters native;
    native.clientHandle = 0;
    // Events are reported as they occur rather than sampled, and OPC UA has clients request an
    // interval of 0 for them.
    native.samplingInterval = 0.0;
    native.filter.setCopy(&parameters.filter, &UA_TYPES[UA_TYPES_EVENTFILTER]);
    native.queueSize = parameters.queueSize;
    native.discardOldest = parameters.discardOldest;
    return native;
}

// Events can only be monitored through a node's EventNotifier attribute. An item naming the Value
// attribute, for example, is rejected here with BadInvalidArgument.
void validateEventSource(ReadValueId const& itemToMonitor) {
    if (itemToMonitor.attributeId != UA_ATTRIBUTEID_EVENTNOTIFIER) {
        throw StatusCodeException(StatusCode(kBadInvalidArgument),
                                  "event monitored item requires EventNotifier attribute");
    }
}

// Ends in one of three ways: the body is moved out, copied when the extension object does not own
// it, or an empty result is returned when there is no usable body.
EventFilterResult takeEventFilterResult(ExtensionObject&& filterResult) noexcept {
    EventFilterResult result;
    UA_ExtensionObjectEncoding const body = filterResult.bodyType();
    // The encoding is tested first because type and data only have meaning for a decoded body; a
    // still encoded one counts as absent. The type is compared by address, so only the stack's own
    // descriptor matches.
    if ((body != UA_EXTENSIONOBJECT_DECODED && body != UA_EXTENSIONOBJECT_DECODED_NODELETE) ||
        filterResult.type() != &UA_TYPES[UA_TYPES_EVENTFILTERRESULT] || filterResult.data() == nullptr) {
        return result;
    }
    if (body == UA_EXTENSIONOBJECT_DECODED_NODELETE) {
        // The body belongs to someone else: copy it rather than take it.
        EventFilterResult copy;
        // A failed copy is not reported: the caller gets the untouched empty result, which keeps
        // this function free of exceptions.
        if (UA_copy(filterResult.data(), &copy, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]) == UA_STATUSCODE_GOOD) {
            return copy;
        }
        return result;
    }
    // A bitwise move: the result takes over the pointers to the arrays inside the body. The
    // UA_init that follows must stay, since otherwise both the result and the extension object
    // would free the same arrays.
    std::memcpy(static_cast<void*>(&result), filterResult.data(), sizeof(UA_EventFilterResult));
    UA_init(filterResult.data(), &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
    return result;
}

// This form and the Error form drop the filter result, as their types have no place for it;
// generic code can still call all three forms alike.
template <>
StatusCodeException makeMonitoredItemError<StatusCodeException>(StatusCode code, ExtensionObject&&) {
    return StatusCodeException(code, std::string());
}

template <>
Error makeMonitoredItemError<Error>(StatusCode code, ExtensionObject&&) {
    return Error(code, "Monitored item operation failed", "Monitor", std::string());
}

template <>
EventMonitoredItem::EventFilterException makeMonitoredItemError<EventMonitoredItem::EventFilterException>(
    StatusCode code, ExtensionObject&& filterResult) {
    // The one error type that keeps the server's verdict on the filter, so the extension object is
    // consumed here.
    return EventMonitoredItem::EventFilterException(code, takeEventFilterResult(std::move(filterResult)));
}

Error statusError(StatusCode code) { return Error(code, std::string(), std::string(), std::string()); }

EventMonitoredItem::EventFilterException eventStatusError(StatusCode code) {
    return EventMonitoredItem::EventFilterException(code, EventFilterResult());
}

// Goes through the per-item template with an empty extension object, so the texts are the same as
// for an item that failed in a response.
Error monitorError(StatusCode code) { return makeMonitoredItemError<Error>(code, ExtensionObject()); }

// These are requested values: the server may revise them, and the values in force are those in its
// response.
ModifySubscriptionRequest makeModifyRequest(std::uint32_t subscriptionId, Subscription::Parameters const& parameters) {
    ModifySubscriptionRequest request;
    request.subscriptionId = subscriptionId;
    request.requestedPublishingInterval = parameters.publishingInterval;
    request.requestedLifetimeCount = parameters.lifetimeCount;
    request.requestedMaxKeepAliveCount = parameters.maxKeepAliveCount;
    request.maxNotificationsPerPublish = parameters.maxNotificationsPerPublish;
    request.priority = parameters.priority;
    return request;
}

// Builds a request for a single item. The parameters are copied into it, so the caller's own stay
// unchanged and can be stored once the server has accepted them.
ModifyMonitoredItemsRequest makeModifyRequest(std::uint32_t subscriptionId, std::uint32_t monitoredItemId,
                                              MonitoringParameters const& parameters,
                                              TimestampsToReturn timestampsToReturn) {
    ModifyMonitoredItemsRequest request;
    request.subscriptionId = subscriptionId;
    request.timestampsToReturn = timestampsToReturn;
    MonitoredItemModifyRequest item;
    item.monitoredItemId = monitoredItemId;
    item.requestedParameters = parameters;
    request.itemsToModify.push_back(std::move(item));
    return request;
}

SetMonitoringModeRequest makeMonitoringModeRequest(std::uint32_t subscriptionId, std::uint32_t monitoredItemId,
                                                   MonitoringMode mode) {
    SetMonitoringModeRequest request;
    request.subscriptionId = subscriptionId;
    request.monitoringMode = mode;
    std::uint32_t id = monitoredItemId;
    request.monitoredItemIds.push_back(std::move(id));
    return request;
}

// All or nothing: the first unusable item throws, so no partial request is built. Duplicates are
// kept and order is preserved, so items with ids 7, 9, 7 give 7, 9, 7 and the result at index 2
// belongs to the third item.
array<std::uint32_t> extractIds(std::shared_ptr<Subscription> const& subscription, MonitoredItem::Items items,
                                char const* message) {
    array<std::uint32_t> ids;
    for (std::shared_ptr<MonitoredItem> const& item : items) {
        // The null test must come first, as the other two dereference the item. Subscriptions are
        // compared by object, since an id is only meaningful within the subscription that issued
        // it.
        if (!item || !item->isAlive() || item->subscription().get() != subscription.get()) {
            throw StatusCodeException(StatusCode(kBadInvalidArgument), message);
        }
        std::uint32_t id = item->monitoredItemId();
        ids.push_back(std::move(id));
    }
    return ids;
}

// The subscription is dereferenced unchecked, so it must not be null; the same holds for
// makeDeleteRequest and makeBatchModifyRequest.
SetMonitoringModeRequest makeMonitoringModeRequest(std::shared_ptr<Subscription> const& subscription,
                                                   MonitoringMode mode, MonitoredItem::Items items) {
    SetMonitoringModeRequest request;
    request.subscriptionId = subscription->subscriptionId();
    request.monitoringMode = mode;
    request.monitoredItemIds = extractIds(subscription, items, "invalid monitored item in batch mode change");
    return request;
}

DeleteMonitoredItemsRequest makeDeleteRequest(std::shared_ptr<Subscription> const& subscription,
                                              MonitoredItem::Items items) {
    DeleteMonitoredItemsRequest request;
    request.subscriptionId = subscription->subscriptionId();
    request.monitoredItemIds = extractIds(subscription, items, "invalid monitored item in batch deletion");
    return request;
}

SetTriggeringRequest makeTriggeringRequest(MonitoredItem const& triggeringItem, MonitoredItem::Items linksToAdd,
                                           MonitoredItem::Items linksToRemove) {
    SetTriggeringRequest request;
    std::shared_ptr<Subscription> const& subscription = triggeringItem.subscription();
    // A triggering item without a subscription gives id 0 instead of a null dereference. Linked
    // items that do belong to a subscription are then refused by extractIds.
    request.subscriptionId = subscription ? subscription->subscriptionId() : 0;
    request.triggeringItemId = triggeringItem.monitoredItemId();
    // Additions are checked before removals, so when both lists hold a bad item the message names
    // the additions.
    request.linksToAdd = extractIds(subscription, linksToAdd, "invalid monitored item in triggering additions");
    request.linksToRemove = extractIds(subscription, linksToRemove, "invalid monitored item in triggering removals");
    return request;
}

template <typename Modification>
ModifyMonitoredItemsRequest makeBatchModifyRequest(std::shared_ptr<Subscription> const& subscription,
                                                   std::span<Modification const> modifications,
                                                   TimestampsToReturn timestampsToReturn, char const* message) {
    ModifyMonitoredItemsRequest request;
    request.subscriptionId = subscription->subscriptionId();
    request.timestampsToReturn = timestampsToReturn;
    // A span with null data gives a request without items, whatever size it claims.
    if (modifications.data() == nullptr) return request;
    for (Modification const& modification : modifications) {
        auto const& item = modification.item;
        // The same rule as in extractIds, applied here because each id has to stay paired with its
        // own parameters.
        if (!item || !item->isAlive() || item->subscription().get() != subscription.get()) {
            throw StatusCodeException(StatusCode(kBadInvalidArgument), message);
        }
        MonitoredItemModifyRequest element;
        element.monitoredItemId = item->monitoredItemId();
        // Overload resolution on the parameter type picks the data-change or the event
        // translation, which is all that differs between the two instantiations.
        element.requestedParameters = toMonitoringParameters(modification.parameters);
        request.itemsToModify.push_back(std::move(element));
    }
    return request;
}

// The template's body is visible only in this source file, so another Modification type needs its
// own instantiation here or its callers fail to link.
template ModifyMonitoredItemsRequest makeBatchModifyRequest<DataChangeMonitoredItem::Modification>(
    std::shared_ptr<Subscription> const&, std::span<DataChangeMonitoredItem::Modification const>, TimestampsToReturn,
    char const*);
template ModifyMonitoredItemsRequest makeBatchModifyRequest<EventMonitoredItem::Modification>(
    std::shared_ptr<Subscription> const&, std::span<EventMonitoredItem::Modification const>, TimestampsToReturn,
    char const*);

// The pattern of all five calls: the request is viewed as the stack's structure without a copy,
// and the response is moved into its wrapper before callBlocking checks it, so a throw finds it
// already owned.
DeleteMonitoredItemsResponse callDeleteMonitoredItems(Client& client, DeleteMonitoredItemsRequest const& request) {
    return callBlocking<DeleteMonitoredItemsResponse>(
        client,
        [&](UA_Client* native) {
            UA_DeleteMonitoredItemsResponse raw = UA_Client_MonitoredItems_delete(
                native, *reinterpret_cast<UA_DeleteMonitoredItemsRequest const*>(&request));
            return takeOver<DeleteMonitoredItemsResponse>(raw);
        },
        "deleteMonitoredItems failed");
}

SetMonitoringModeResponse callSetMonitoringMode(Client& client, SetMonitoringModeRequest const& request) {
    return callBlocking<SetMonitoringModeResponse>(
        client,
        [&](UA_Client* native) {
            UA_SetMonitoringModeResponse raw = UA_Client_MonitoredItems_setMonitoringMode(
                native, *reinterpret_cast<UA_SetMonitoringModeRequest const*>(&request));
            return takeOver<SetMonitoringModeResponse>(raw);
        },
        "setMonitoringMode failed");
}

// The response keeps separate result lists for added and removed links, each in the order of its
// request list.
SetTriggeringResponse callSetTriggering(Client& client, SetTriggeringRequest const& request) {
    return callBlocking<SetTriggeringResponse>(
        client,
        [&](UA_Client* native) {
            UA_SetTriggeringResponse raw = UA_Client_MonitoredItems_setTriggering(
                native, *reinterpret_cast<UA_SetTriggeringRequest const*>(&request));
            return takeOver<SetTriggeringResponse>(raw);
        },
        "setTriggering failed");
}

ModifyMonitoredItemsResponse callModifyMonitoredItems(Client& client, ModifyMonitoredItemsRequest const& request) {
    return callBlocking<ModifyMonitoredItemsResponse>(
        client,
        [&](UA_Client* native) {
            UA_ModifyMonitoredItemsResponse raw = UA_Client_MonitoredItems_modify(
                native, *reinterpret_cast<UA_ModifyMonitoredItemsRequest const*>(&request));
            return takeOver<ModifyMonitoredItemsResponse>(raw);
        },
        "modifyMonitoredItems failed");
}

// Returns the revised values without storing them: updating the Subscription object is left to the
// caller.
ModifySubscriptionResponse callModifySubscription(Client& client, ModifySubscriptionRequest const& request) {
    return callBlocking<ModifySubscriptionResponse>(
        client,
        [&](UA_Client* native) {
            UA_ModifySubscriptionResponse raw = UA_Client_Subscriptions_modify(
                native, *reinterpret_cast<UA_ModifySubscriptionRequest const*>(&request));
            return takeOver<ModifySubscriptionResponse>(raw);
        },
        "modifySubscription failed");
}

// Works on a snapshot of owning pointers, so whatever markDeleted sets off may change the
// subscription's map or drop the last outside handle without upsetting the loop.
void ItemAccess::endWithConnection(Subscription& subscription) noexcept {
    std::vector<std::shared_ptr<MonitoredItem>> items;
    try {
        // Reserving for the full map, expired entries included, means no later push_back has to
        // allocate. With five entries of which two have expired, room for five is reserved and
        // three items are marked.
        items.reserve(subscription.monitoredItems_.size());
        for (auto const& entry : subscription.monitoredItems_) {
            if (auto item = entry.second.lock()) items.push_back(std::move(item));
        }
    } catch (...) {
        reportCaughtException("client_subscription_detail: ItemAccess::endWithConnection");
        // The items left out report Deleted with the stack's own cleanup.
    }
    for (auto const& item : items) item->markDeleted();
    subscription.markDeleted();
}

DataValue const& emptyDataValue() noexcept {
    static DataValue const empty;
    return empty;
}

// Runs with the depth back at zero. Destroying a callback can run user code through its captures,
// even a nested delivery that enters this function again; both list heads are therefore read
// afresh on every turn.
void DeliveryScope::destroyRetired(DeliveryState& state) noexcept {
    // Held slots first: a context retired in the same delivery is still there to release.
    for (;;) {
        // The entry is unlinked and its flag cleared before releaseSlot, so a nested run cannot
        // meet it again. For a callback that replaced itself and then removed its item, the
        // context is on both lists: one turn releases the slot, the next deletes the context.
        if (ItemContext* const held = state.heldSlots) {
            state.heldSlots = held->nextHeld;
            held->nextHeld = nullptr;
            held->slotHeld = false;
            held->releaseSlot();
        } else if (RetiredCallback* const retired = state.retired) {
            state.retired = retired->nextRetired;
            delete retired;
        } else {
            return;
        }
    }
}

// A context destroyed while its slot is held must leave the list, or destroyRetired would later
// follow a dangling pointer.
ItemContext::~ItemContext() {
    if (!slotHeld) return;
    // Walks the links rather than the nodes, so the head needs no case of its own. In a list A, B,
    // C, destroying B stops at A's nextHeld, which is then set to C.
    for (ItemContext** link = &deliveryState.heldSlots; *link != nullptr; link = &(*link)->nextHeld) {
        if (*link == this) {
            *link = nextHeld;
            return;
        }
    }
}

// Chooses where the callback goes by context and depth. If a running callback F sets G, F stays in
// the slot and G waits in the box; a nested delivery already calls G, and G moves to the slot when
// the outermost delivery returns. Boxing comes before any change, so a failed allocation leaves
// the old callback in force.
template <typename Item>
void ItemAccess::storeNotification(Item& item, typename Item::NotificationCallback callback) {
    using Box = typename Item::NotificationBox;
    // The cast holds because link stores only a context made for the item's own type.
    auto* const context = static_cast<ItemContextOf<Item>*>(item.stackContext_);
    if (context == nullptr) {
        // With no context the callback is kept in the item, from where link moves it into the
        // context's slot.
        replaceNotification(item.notification_, boxNotification<Box>(std::move(callback)));
    } else if (deliveryState.depth == 0) {
        context->assign(std::move(callback));
    } else {
        // The slot may hold the running callback: what replaces it waits in a box of its own.
        context->divert(boxNotification<Box>(std::move(callback)));
    }
}

void ItemAccess::setNotificationCallback(DataChangeMonitoredItem& item,
                                         DataChangeMonitoredItem::NotificationCallback callback) {
    storeNotification(item, std::move(callback));
}

void ItemAccess::setNotificationCallback(EventMonitoredItem& item, EventMonitoredItem::NotificationCallback callback) {
    storeNotification(item, std::move(callback));
}

// An empty callback needs no box: clearing never throws.
void ItemAccess::clearNotificationCallback(DataChangeMonitoredItem& item) noexcept {
    // During a delivery this holds the slot with an empty box, so callable returns null and
    // further notifications are skipped while the running callback finishes undisturbed.
    storeNotification(item, DataChangeMonitoredItem::NotificationCallback());
}

void ItemAccess::clearNotificationCallback(EventMonitoredItem& item) noexcept {
    storeNotification(item, EventMonitoredItem::NotificationCallback());
}

void ItemAccess::deliverDataChange(UA_Client*, UA_UInt32, void*, UA_UInt32, void* itemContext,
                                   UA_DataValue* value) noexcept {
    // A cast from void* adjusts nothing, so the pointer registered with the stack must have been
    // an ItemContextOf for this same item type.
    auto* const context = static_cast<ItemContextOf<DataChangeMonitoredItem>*>(itemContext);
    if (context == nullptr) return;
    DeliveryState& state = deliveryState;
    DataChangeMonitoredItem::NotificationCallback const* const callback = context->callable(state);
    // Two kinds of silence: a null pointer means the callback was cleared during a delivery still
    // under way, an empty function means that none is set.
    if (callback == nullptr || !*callback) return;
    // The callback sees the stack's value in place, as event fields are shown: it lives for the
    // whole call, and a callback that keeps the value copies it. A deep copy per notification
    // would cost as much again as the stack's own delivery.
    DataValue const& shown = value != nullptr ? *reinterpret_cast<DataValue const*>(value) : emptyDataValue();
    // Raising the depth before the call is what protects the running callback: from here on, a
    // setter diverts to a box and a deleted context is retired. The scope sits outside the try
    // block, so disposal comes after any exception has been handled.
    DeliveryScope const delivering(state);
    // Told to the compiler once more past the scope's own writes, the call skips the function's
    // own emptiness check and its throw.
    if (!*callback) __builtin_unreachable();
    try {
        // Called in place, with the context's own owner of the item.
        (*callback)(context->item, shown);
    } catch (...) {
        reportCaughtException("client_subscription_detail: ItemAccess::deliverDataChange");
        // A user callback's failure must not stop the delivery of what follows.
    }
}

void ItemAccess::deliverEvent(UA_Client*, UA_UInt32, void*, UA_UInt32, void* itemContext, size_t fieldCount,
                              UA_Variant* fields) noexcept {
    // Unlike the data-change path, this one allocates before it reaches the callback, so the whole
    // body is guarded.
    try {
        auto* const context = static_cast<ItemContextOf<EventMonitoredItem>*>(itemContext);
        if (context == nullptr) return;
        EventMonitoredItem::NotificationCallback const* const callback = context->callable(deliveryState);
        // Only null is tested here; invokeNoexcept skips an empty function.
        if (callback == nullptr) return;
        // Held for the call: the callback may change the item's filter and with it the keys.
        std::shared_ptr<std::vector<QualifiedName> const> const keys = context->item->fieldKeys_;
        // Keys and fields are matched by position alone. With three keys and two fields, values
        // could appear under wrong names, so the event is dropped.
        if (!keys || keys->size() != fieldCount) return;
        // The pairs are shallow views: destroying the vector frees only the pair array, while
        // names stay with the key list and values with the stack. A callback that keeps a value
        // beyond the call must copy it.
        std::vector<UA_KeyValuePair> pairs(fieldCount);
        for (std::size_t i = 0; i < fieldCount; ++i) {
            pairs[i].key = *reinterpret_cast<UA_QualifiedName const*>(&(*keys)[i]);
            pairs[i].value = fields[i];
        }
        UA_KeyValueMap const map{fieldCount, pairs.data()};
        DeliveryScope const delivering;
        invokeNoexcept(*callback, context->item, *reinterpret_cast<KeyValueMap const*>(&map));
    } catch (...) {
        reportCaughtException("client_subscription_detail: ItemAccess::deliverEvent");
        // Nothing may cross into the stack.
    }
}

}  // namespace xq::client_subscription_detail
