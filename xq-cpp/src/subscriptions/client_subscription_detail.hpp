#pragma once
// What every subscription and monitored-item operation of the client shares: parameter
// translation, request builders and handle checks, the blocking service calls, the error
// values, the stack's per-item context and callbacks, and the asynchronous dispatch and
// completion of the subscription services. Private to the SDK.
//
// Locks: builders and blocking calls run with the client lock held by their callers (the
// blocking calls take it once more). Completions and the stack's item callbacks run inside
// the stack's processing, which holds the lock; they take none of their own and never throw.

#include "client/client_impl.hpp"

#include "subscriptions/guarded_operations.hpp"
#include "xq/subscriptions/data_change_monitored_item.hpp"
#include "xq/subscriptions/event_monitored_item.hpp"
#include "xq/subscriptions/monitored_item.hpp"
#include "xq/subscriptions/subscription.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/detail/async_result_callback_context.hpp"
#include "xq/types/detail/async_result_control.hpp"
#include "xq/types/detail/small_object_allocator.hpp"
#include "xq/types/structures.hpp"

#include <open62541/client_subscriptions.h>

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace xq::client_subscription_detail {

// A stack structure taken over by the SDK class of the same layout; `raw` is left empty.
template <typename Wrapper, typename Raw>
Wrapper takeOver(Raw& raw) noexcept {
    static_assert(sizeof(Wrapper) == sizeof(Raw));
    Wrapper wrapper{};
    std::memcpy(static_cast<void*>(&wrapper), &raw, sizeof raw);
    std::memset(static_cast<void*>(&raw), 0, sizeof raw);
    return wrapper;
}

// Good means severity bits 00; Uncertain is not Good.
inline bool isGood(UA_StatusCode code) noexcept { return code < 0x40000000u; }
inline bool isBad(UA_StatusCode code) noexcept { return (code & 0x80000000u) != 0; }

template <typename Function, typename... Args>
void invokeNoexcept(Function const& function, Args&&... args) noexcept {
    if (!function) return;
    try {
        function(std::forward<Args>(args)...);
    } catch (...) {
        reportCaughtException("client_subscription_detail: invokeNoexcept");
        // A user callback's failure must not stop the delivery of what follows.
    }
}

// --- Notification callbacks --------------------------------------------------------------------
// Deliveries call an item's notification callback in place rather than on a copy (a copy per
// notification costs a call, often an allocation), and hand it the item's owner that the stack's
// context holds rather than a new one (two atomic count changes per notification). The callback
// itself lives inside that context, so a delivery reads one record of ours per notification.
// What keeps a running callback and its item intact: a callback replaced or cleared, or an item
// context the stack lets go, while a delivery runs on this thread is retired rather than
// destroyed, and the retired ones are destroyed when the outermost delivery returns. Both sides
// run under the client lock (the stack holds it around its callbacks; the setters take it), so a
// replacement or a deletion during a delivery can only come from the delivering thread itself,
// from the callback or from what it calls (a blocking operation may deliver again, nested, and a
// removal, a subscription's deletion or a disconnect lets contexts go).
struct RetiredCallback : detail::SmallObject {
    virtual ~RetiredCallback() = default;
    RetiredCallback* nextRetired = nullptr;
};

struct ItemContext;

struct DeliveryState {
    unsigned depth = 0;
    RetiredCallback* retired = nullptr;
    // Contexts whose callback slot was replaced during the delivery (see ItemContext::slotHeld).
    ItemContext* heldSlots = nullptr;
};
inline thread_local DeliveryState deliveryState;

// What a data-change callback sees for a notification that comes without a value; kept out of
// the delivery's path.
[[gnu::cold, gnu::noinline]] DataValue const& emptyDataValue() noexcept;

// Marks a delivery on this thread for its lifetime.
class DeliveryScope {
public:
    DeliveryScope() noexcept : DeliveryScope(deliveryState) {}
    explicit DeliveryScope(DeliveryState& state) noexcept : state_(state) { ++state_.depth; }
    DeliveryScope(DeliveryScope const&) = delete;
    DeliveryScope& operator=(DeliveryScope const&) = delete;
    ~DeliveryScope() {
        if (--state_.depth == 0 && (state_.retired != nullptr || state_.heldSlots != nullptr)) destroyRetired(state_);
    }

private:
    // Releases the held slots, then destroys the retired callbacks and contexts. Out of line:
    // retiring is rare, and inlined its loop costs every delivery a saved register.
    [[gnu::cold, gnu::noinline]] static void destroyRetired(DeliveryState& state) noexcept;
    DeliveryState& state_;
};

// Destroys `object` now, or when the outermost delivery returns if one runs on this thread.
inline void retireOrDestroy(RetiredCallback* object) noexcept {
    if (deliveryState.depth == 0) {
        delete object;
        return;
    }
    object->nextRetired = deliveryState.retired;
    deliveryState.retired = object;
}

// Puts `next` in `slot`; the previous callback goes through retireOrDestroy. Never throws.
template <typename Box>
void replaceNotification(std::unique_ptr<Box>& slot, std::type_identity_t<std::unique_ptr<Box>> next) noexcept {
    if (std::unique_ptr<Box> previous = std::exchange(slot, std::move(next))) retireOrDestroy(previous.release());
}

// The heap box of a callback, or null for an empty one.
template <typename Box, typename Callback>
std::unique_ptr<Box> boxNotification(Callback callback) {
    if (!callback) return nullptr;
    return std::make_unique<Box>(std::move(callback));
}

// Takes the client lock for a scope; the lock is re-entrant.
using ScopedClientLock = ClientLockGuard;

// The GLib event loop cannot wait: the stack would hand a blocking request to the connection
// and then fail the wait, so the server could act on a request reported as failed. Blocking
// calls on that loop are refused with BadNotSupported and `message` before anything is sent.
void refuseBlockingOnGlibLoop(Client& client, char const* message);

// --- Parameters, checks, errors ------------------------------------------------------------
MonitoringParameters toMonitoringParameters(DataChangeMonitoredItem::MonitoringParameters const& parameters);
MonitoringParameters toMonitoringParameters(EventMonitoredItem::MonitoringParameters const& parameters);
void validateEventSource(ReadValueId const& itemToMonitor);
// The decoded EventFilterResult held by `filterResult`, or an empty one. Never throws.
EventFilterResult takeEventFilterResult(ExtensionObject&& filterResult) noexcept;

template <typename E>
E makeMonitoredItemError(StatusCode code, ExtensionObject&& filterResult);
template <>
StatusCodeException makeMonitoredItemError<StatusCodeException>(StatusCode code, ExtensionObject&& filterResult);
template <>
Error makeMonitoredItemError<Error>(StatusCode code, ExtensionObject&& filterResult);
template <>
EventMonitoredItem::EventFilterException makeMonitoredItemError<EventMonitoredItem::EventFilterException>(
    StatusCode code, ExtensionObject&& filterResult);

// A failure carrying the status alone (empty texts, empty filter result).
Error statusError(StatusCode code);
EventMonitoredItem::EventFilterException eventStatusError(StatusCode code);
Error monitorError(StatusCode code);

// --- Requests ------------------------------------------------------------------------------
ModifySubscriptionRequest makeModifyRequest(std::uint32_t subscriptionId, Subscription::Parameters const& parameters);
ModifyMonitoredItemsRequest makeModifyRequest(std::uint32_t subscriptionId, std::uint32_t monitoredItemId,
                                              MonitoringParameters const& parameters,
                                              TimestampsToReturn timestampsToReturn);
SetMonitoringModeRequest makeMonitoringModeRequest(std::uint32_t subscriptionId, std::uint32_t monitoredItemId,
                                                   MonitoringMode mode);
SetMonitoringModeRequest makeMonitoringModeRequest(std::shared_ptr<Subscription> const& subscription,
                                                   MonitoringMode mode, MonitoredItem::Items items);
// The ids of `items` in order; BadInvalidArgument with `message` for a null item, one that is
// not alive, or one of another subscription.
array<std::uint32_t> extractIds(std::shared_ptr<Subscription> const& subscription, MonitoredItem::Items items,
                                char const* message);
DeleteMonitoredItemsRequest makeDeleteRequest(std::shared_ptr<Subscription> const& subscription,
                                              MonitoredItem::Items items);
SetTriggeringRequest makeTriggeringRequest(MonitoredItem const& triggeringItem, MonitoredItem::Items linksToAdd,
                                           MonitoredItem::Items linksToRemove);
template <typename Modification>
ModifyMonitoredItemsRequest makeBatchModifyRequest(std::shared_ptr<Subscription> const& subscription,
                                                   std::span<Modification const> modifications,
                                                   TimestampsToReturn timestampsToReturn, char const* message);

// --- Blocking service calls: throw the Bad service result with their message ----------------
DeleteMonitoredItemsResponse callDeleteMonitoredItems(Client& client, DeleteMonitoredItemsRequest const& request);
SetMonitoringModeResponse callSetMonitoringMode(Client& client, SetMonitoringModeRequest const& request);
SetTriggeringResponse callSetTriggering(Client& client, SetTriggeringRequest const& request);
ModifyMonitoredItemsResponse callModifyMonitoredItems(Client& client, ModifyMonitoredItemsRequest const& request);
ModifySubscriptionResponse callModifySubscription(Client& client, ModifySubscriptionRequest const& request);

// --- Handles -------------------------------------------------------------------------------
template <typename Item>
struct ItemContextOf;

struct ItemAccess {
    static void setId(MonitoredItem& item, std::uint32_t id) noexcept { item.monitoredItemId_ = id; }
    static void setStateChangeCallback(MonitoredItem& item, MonitoredItem::StateChangeCallback callback) noexcept {
        item.stateChangeCallback_ = std::move(callback);
    }
    // Puts the callback in the item's stack context, or in the item while it has none; an empty
    // one silences the item. std::bad_alloc when the callback cannot be stored; the item keeps
    // its callback then.
    static void setNotificationCallback(DataChangeMonitoredItem& item,
                                        DataChangeMonitoredItem::NotificationCallback callback);
    static void setNotificationCallback(EventMonitoredItem& item, EventMonitoredItem::NotificationCallback callback);
    static void clearNotificationCallback(DataChangeMonitoredItem& item) noexcept;
    static void clearNotificationCallback(EventMonitoredItem& item) noexcept;
    // Joins a new stack context and its item, the context taking the item's callback over, and
    // parts them when the context goes.
    template <typename Item>
    static void link(ItemContextOf<Item>& context, Item& item) noexcept;
    static void unlink(ItemContext& context, MonitoredItem& item) noexcept;
    static void setParameters(DataChangeMonitoredItem& item,
                              DataChangeMonitoredItem::MonitoringParameters const& parameters,
                              TimestampsToReturn timestampsToReturn) {
        item.parameters_ = parameters;
        item.timestampsToReturn_ = timestampsToReturn;
    }
    static void setCreationFilterResult(EventMonitoredItem& item, EventFilterResult result) {
        item.creationFilterResult_ = std::move(result);
    }
    static void setParameters(EventMonitoredItem& item, EventMonitoredItem::MonitoringParameters parameters) {
        item.assignParameters(std::move(parameters));
    }
    static void setSubscriptionId(Subscription& subscription, std::uint32_t id) noexcept {
        subscription.subscriptionId_ = id;
    }
    static void setStateChangeCallback(Subscription& subscription,
                                       Subscription::StateChangeCallback callback) noexcept {
        subscription.stateChangeCallback_ = std::move(callback);
    }
    static void setParameters(Subscription& subscription, Subscription::Parameters const& parameters) noexcept {
        subscription.parameters_ = parameters;
    }
    static Subscription::Parameters storedParameters(Subscription const& subscription) noexcept {
        return subscription.parameters_;
    }
    static std::uint32_t storedId(Subscription const& subscription) noexcept { return subscription.subscriptionId_; }

    // The connection of the subscription's client ends while the stack still holds it (a close
    // in the background): its items and then the subscription report Deleted now, as the stack's
    // own cleanup reports them; the stack's later delete callbacks find them deleted, and no
    // notification reaches them any more.
    static void endWithConnection(Subscription& subscription) noexcept;

    // The stack's notification callbacks.
    static void deliverDataChange(UA_Client*, UA_UInt32, void*, UA_UInt32, void* itemContext,
                                  UA_DataValue* value) noexcept;
    static void deliverEvent(UA_Client*, UA_UInt32, void*, UA_UInt32, void* itemContext, size_t fieldCount,
                             UA_Variant* fields) noexcept;

private:
    template <typename Item>
    static void storeNotification(Item& item, typename Item::NotificationCallback callback);
};

}  // namespace xq::client_subscription_detail

namespace xq {

struct DataChangeMonitoredItem::NotificationBox final : client_subscription_detail::RetiredCallback {
    explicit NotificationBox(NotificationCallback callback) : function(std::move(callback)) {}
    NotificationCallback function;
};

struct EventMonitoredItem::NotificationBox final : client_subscription_detail::RetiredCallback {
    explicit NotificationBox(NotificationCallback callback) : function(std::move(callback)) {}
    NotificationCallback function;
};

}  // namespace xq

namespace xq::client_subscription_detail {

// The stack's per-item context: the item's owner from the moment the item is handed to the
// stack until the stack's delete callback. While `dispatching` (the create request is being
// handed over, or the blocking create runs), a delete callback only marks the item and leaves
// the context to the creating code, which then knows the stack is done with it.
//
// The context also holds the item's notification callback, so that a delivery reaches the
// callback and the owner it passes without loading anything else. A context the stack lets go
// during a delivery is retired (see RetiredCallback), so the owner a running callback was handed
// stays valid until that callback has returned.
struct ItemContext : RetiredCallback {
    ItemContext() noexcept = default;
    ItemContext(ItemContext const&) = delete;
    ItemContext& operator=(ItemContext const&) = delete;
    // Leaves the delivery's list of held slots.
    ~ItemContext() override;

    // Called once the outermost delivery has returned for a context whose slot was held.
    virtual void releaseSlot() noexcept = 0;

    bool dispatching = true;
    bool deletedWhileDispatching = false;
    // The callback in the slot was replaced or cleared during a delivery, while it may have
    // been running: the slot is left untouched, and the context waits in the delivery's list of
    // held slots, until the outermost delivery returns.
    bool slotHeld = false;
    ItemContext* nextHeld = nullptr;
};

template <typename Item>
struct ItemContextOf final : ItemContext {
    using Callback = typename Item::NotificationCallback;
    using Box = typename Item::NotificationBox;

    explicit ItemContextOf(std::shared_ptr<Item> const& handle) noexcept : item(handle) {
        ItemAccess::link(*this, *handle);
    }
    // The item is Deleted by now and its callback cleared: nothing of the callback goes back.
    ~ItemContextOf() override { ItemAccess::unlink(*this, *item); }

    // What a delivery calls: the slot, unless it is held. The slot alone is read while no slot
    // is held on this thread (always but for the delivery that changed a callback), so that a
    // delivery reads one aligned span of the context.
    Callback const* callable(DeliveryState const& state) const noexcept {
        return state.heldSlots == nullptr ? &slot : heldCallable();
    }

    // Between deliveries: the slot takes `next` at once.
    void assign(Callback&& next) noexcept { Callback const previous = std::exchange(slot, std::move(next)); }
    // During a delivery: `next` (null for an empty callback) is called from now on, the slot is
    // held, and a box replaced before is retired, since it may be running too.
    void divert(std::unique_ptr<Box> next) noexcept {
        replaceNotification(box, std::move(next));
        if (slotHeld) return;
        slotHeld = true;
        nextHeld = deliveryState.heldSlots;
        deliveryState.heldSlots = this;
    }
    // The slot's old callback goes, and the slot takes over from the box.
    void releaseSlot() noexcept override {
        std::unique_ptr<Box> const diverted = std::move(box);
        Callback const previous = std::exchange(slot, diverted ? std::move(diverted->function) : Callback());
    }

    Callback slot;
    // A callback set during a delivery (never an empty one), until the outermost delivery
    // returns.
    std::unique_ptr<Box> box;
    std::shared_ptr<Item> const item;

private:
    [[gnu::cold]] Callback const* heldCallable() const noexcept {
        if (!slotHeld) return &slot;
        return box ? &box->function : nullptr;
    }
};

template <typename Item>
void ItemAccess::link(ItemContextOf<Item>& context, Item& item) noexcept {
    item.stackContext_ = &context;
    if (item.notification_) {
        // The stack has not called this box yet: nothing of it runs.
        context.assign(std::move(item.notification_->function));
        item.notification_.reset();
    }
}

inline void ItemAccess::unlink(ItemContext& context, MonitoredItem& item) noexcept {
    if (item.stackContext_ == &context) item.stackContext_ = nullptr;
}

// The stack's delete callback of an item of type `Item`.
template <typename Item>
void deleteItemCallback(UA_Client*, UA_UInt32, void*, UA_UInt32, void* itemContext) noexcept {
    auto* const context = static_cast<ItemContextOf<Item>*>(itemContext);
    if (context == nullptr) return;
    context->item->markDeleted();
    if (context->dispatching) {
        context->deletedWhileDispatching = true;
        return;
    }
    retireOrDestroy(context);
}
// --- Asynchronous dispatch and completion ----------------------------------------------------
// One request of a subscription service: `Complete` turns the stack's response (null when none
// was delivered) into the outcome. The request travels with its user context and the client's
// list of outstanding requests, where it stays until the stack's callback.
template <typename User>
struct RequestCell {
    std::unique_ptr<User> user;
    std::shared_ptr<detail::OutstandingRequests> outstanding;
};

// What a request whose handle was ended with the connection leaves for its late answer to
// settle (the stack may keep something of the user context when it took the request); nothing
// by default, an overload for the user contexts that need it.
template <typename User, typename Response>
void settleDroppedAnswer(User*, Response*) noexcept {}

// Writes the outcome into the pending control. Whatever `Complete` throws becomes
// BadOutOfMemory (allocation) or BadUnexpectedError: nothing crosses into the stack.
template <typename T, typename E, typename User, typename Response, Result<T, E> (*Complete)(User*, Response*)>
void deliverAsync(detail::AsyncResultControl& control, User* user, Response* response) noexcept {
    auto* slot = static_cast<Result<T, E>*>(control.value());
    StatusCode failure = UA_STATUSCODE_GOOD;
    try {
        Result<T, E> outcome = Complete(user, response);
        if (slot != nullptr) *slot = std::move(outcome);
    } catch (std::bad_alloc const&) {
        failure = StatusCode(StatusCode::Code::BadOutOfMemory);
    } catch (...) {
        reportCaughtException("client_subscription_detail: deliverAsync");
        failure = StatusCode(StatusCode::Code::BadUnexpectedError);
    }
    if (failure != UA_STATUSCODE_GOOD && slot != nullptr) {
        try {
            // Texts stay empty: building them could fail for want of memory too.
            if constexpr (std::is_same_v<E, Error>) {
                *slot = Result<T, E>(statusError(failure));
            } else {
                *slot = Result<T, E>(eventStatusError(failure));
            }
        } catch (...) {
            reportCaughtException("client_subscription_detail: deliverAsync");
            // The pending placeholder stays the outcome.
        }
    }
}

// The stack's completion callback of a request sent with dispatchAsync; the handle always
// completes. A handle ended with the connection has its outcome: the answer is dropped.
template <typename T, typename E, typename User, typename Response, Result<T, E> (*Complete)(User*, Response*)>
void completeAsync(UA_Client*, void* userdata, UA_UInt32 requestId, void* response) noexcept {
    auto* context = static_cast<detail::AsyncResultCallbackContext*>(userdata);
    std::shared_ptr<detail::AsyncResultControl> const control = context->control();
    std::unique_ptr<RequestCell<User>> cell(static_cast<RequestCell<User>*>(context->userContext()));
    if (cell->outstanding) cell->outstanding->remove(requestId);
    if (control->isReady()) {
        settleDroppedAnswer(cell->user.get(), static_cast<Response*>(response));
    } else {
        deliverAsync<T, E, User, Response, Complete>(*control, cell->user.get(), static_cast<Response*>(response));
    }
    cell.reset();
    control->complete();
    context->callbackFinished();
}

// OutstandingRequests::End of a request sent with dispatchAsync: `Complete` sees the response
// the stack's own disconnect delivers, so the handles it creates end as they would then.
template <typename T, typename E, typename User, typename Response, Result<T, E> (*Complete)(User*, Response*)>
void endAsync(void* userdata, StatusCode status) noexcept {
    auto* context = static_cast<detail::AsyncResultCallbackContext*>(userdata);
    std::shared_ptr<detail::AsyncResultControl> const control = context->control();
    if (control->isReady()) return;
    Response ended;
    std::memset(static_cast<void*>(&ended), 0, sizeof ended);  // nothing allocated, nothing to clear
    ended.responseHeader.serviceResult = status;
    deliverAsync<T, E, User, Response, Complete>(
        *control, static_cast<RequestCell<User>*>(context->userContext())->user.get(), &ended);
    // The continuation runs here and may free the context: nothing of it is used after.
    control->complete();
}

// Sends one request through `send(void* callbackContext, UA_UInt32* requestId, completion)`,
// which hands `completion` to the stack and returns its dispatch status. The user context
// travels with the request and is freed by the completion, or here when the stack refuses (the
// handle is then returned completed). Call with the client lock held.
template <typename T, typename E, typename User, typename Response, Result<T, E> (*Complete)(User*, Response*),
          typename Send>
AsyncResult<T, E> dispatchAsync(Client& client, E (*makeError)(StatusCode), std::unique_ptr<User> user, Send&& send) {
    auto control = detail::AsyncResultControl::create<Result<T, E>>(
        makeError(StatusCode(StatusCode::Code::BadWaitingForResponse)));
    AsyncResult<T, E> handle = control->template result<T, E>();
    std::shared_ptr<detail::OutstandingRequests> outstanding = detail::clientOutstandingRequests(client);
    auto cell = std::make_unique<RequestCell<User>>(RequestCell<User>{std::move(user), outstanding});
    auto* context = new detail::AsyncResultCallbackContext(control, cell.get());
    UA_UInt32 requestId = 0;
    UA_StatusCode const status =
        send(static_cast<void*>(context), &requestId, &completeAsync<T, E, User, Response, Complete>);
    if (status != UA_STATUSCODE_GOOD) {
        cell.reset();
        try {
            if (auto* slot = static_cast<Result<T, E>*>(control->value())) *slot = Result<T, E>(makeError(status));
        } catch (...) {
            reportCaughtException("client_subscription_detail: dispatchAsync");
            // The pending placeholder stays the outcome.
        }
        control->complete();
        context->dispatchFailed();
        return handle;
    }
    (void)cell.release();
    // The stack copies these requests: their request handle stays unknown, and a Cancel
    // request cannot name it.
    outstanding->add(requestId, {0, &endAsync<T, E, User, Response, Complete>, context});
    try {
        control->setCancellationHandler(detail::clientCancellationHandler(client, requestId));
    } catch (...) {
        reportCaughtException("client_subscription_detail: dispatchAsync");
        // Without a handler the request still completes normally.
    }
    context->dispatchFinished();
    return handle;
}

}  // namespace xq::client_subscription_detail
