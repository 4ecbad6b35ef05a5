#pragma once
// xq::MonitoredItem: the common base of the client-side handles of one OPC UA monitored item
// (xq::DataChangeMonitoredItem, xq::EventMonitoredItem). Items are made by xq::Client's monitor
// members (client_subscriptions.hpp) and always live in a std::shared_ptr.
//
//   item->setStateChangeCallback([](std::shared_ptr<xq::MonitoredItem> item, xq::HandleState state,
//                                   xq::MonitoringMode mode) {
//       if (state == xq::HandleState::Deleted) forget(item);
//   });
//   item->setMonitoringMode(xq::MonitoringMode::Sampling);   // blocks until the server answered
//   item->remove();                                           // Deleted once this returns
//
// Ownership: while the stack keeps its record of the item, the stack's per-item context holds
// a strong reference, so dropping the application's references neither deletes the item on
// the server nor stops its notifications. Destroying a handle sends nothing.
//
// Threads and locks: every mutable field is guarded by the owning client's (re-entrant) lock.
// Accessors take it while the item has an owner; operations hold it for their whole run.
// Callbacks run on the thread that drives the client's event loop, under that lock, so they
// may call the item's accessors and operations. Callback exceptions are caught and dropped.
// Once the item is Deleted (or its client is gone) it has no owner: accessors read without
// the lock and every operation throws BadInvalidState "invalid monitored item handle".

#include "xq/client/client_owner.hpp"
#include "xq/subscriptions/handle_state.hpp"
#include "xq/types/array.hpp"
#include "xq/types/async_result.hpp"
#include "xq/types/error.hpp"
#include "xq/types/monitoring_mode.hpp"
#include "xq/types/read_value_id.hpp"
#include "xq/types/status_code.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

namespace xq {

class Subscription;

namespace client_subscription_detail {
// The SDK's own access to the fields that creation and the stack's callbacks write.
struct ItemAccess;
struct ItemContext;
template <typename Item>
struct ItemContextOf;
}  // namespace client_subscription_detail

class MonitoredItem : public std::enable_shared_from_this<MonitoredItem> {
public:
    using StateChangeCallback = std::function<void(std::shared_ptr<MonitoredItem>, HandleState, MonitoringMode)>;
    using Items = std::span<std::shared_ptr<MonitoredItem> const>;

    // The server's verdict on each link of a SetTriggering request, in the server's order.
    struct SetTriggeringResult {
        array<StatusCode> addResults;
        array<StatusCode> removeResults;
    };

    // A null client gives a handle without owner.
    MonitoredItem(std::shared_ptr<Subscription> subscription, Client* client, MonitoringMode mode,
                  ReadValueId itemToMonitor);
    MonitoredItem(MonitoredItem const&) = delete;
    MonitoredItem& operator=(MonitoredItem const&) = delete;
    virtual ~MonitoredItem();

    // Drops the notification callback (no lock, no owner check).
    virtual void clearNotificationCallback() = 0;

    [[nodiscard]] bool isAlive() const;
    // Deleted whenever the item has no owner, whatever was stored.
    [[nodiscard]] HandleState state() const;
    [[nodiscard]] MonitoringMode monitoringMode() const;
    // The server-assigned id; 0 until created. A Deleted item keeps its last id.
    [[nodiscard]] std::uint32_t monitoredItemId() const;
    [[nodiscard]] ReadValueId const& itemToMonitor() const noexcept { return itemToMonitor_; }
    [[nodiscard]] std::shared_ptr<Subscription> const& subscription() const noexcept { return subscription_; }

    // The owning client; BadInvalidState "invalid monitored item handle" without one.
    Client* requireOwner() const;
    // The same error unless `client` is the current owner.
    void validateOwner(Client* client) const;

    // Replaces the callback (an empty one silences the transitions); the previous one is
    // destroyed under the lock.
    void setStateChangeCallback(StateChangeCallback callback);

    // DeleteMonitoredItems for this item. On success the item is Deleted when this returns.
    // Throws the stack's Bad status with "deleteMonitoredItem failed".
    void remove();
    AsyncResult<void, Error> removeAsync();
    // SetMonitoringMode for this item; a changed mode is stored and announced to the state
    // callback. Throws a Bad service result with "setMonitoringMode failed", a Bad or
    // Uncertain item status (or BadUnexpectedError without one) with an empty message.
    void setMonitoringMode(MonitoringMode mode);
    AsyncResult<void, Error> setMonitoringModeAsync(MonitoringMode mode);
    // Links (`linksToAdd`) and unlinks (`linksToRemove`) items of the same subscription to this
    // triggering item. Every listed item must be alive and of this item's subscription
    // (BadInvalidArgument otherwise, nothing sent). Per-link refusals only show in the result.
    SetTriggeringResult setTriggering(Items linksToAdd, Items linksToRemove);
    AsyncResult<SetTriggeringResult, Error> setTriggeringAsync(Items linksToAdd, Items linksToRemove);

    // --- Used by the SDK's subscription code; callers hold the client lock or run inside the
    // stack's callbacks, so none of these lock. -------------------------------------------
    // Stores and announces `mode` when it differs from the stored one.
    void updateMonitoringMode(MonitoringMode mode);
    // Stores `mode` and announces it unconditionally.
    void applyMonitoringMode(MonitoringMode mode);
    void markAlive();
    // Once only: unregisters from the subscription, releases the owner, drops the
    // notification callback and gives the state callback its last call.
    void markDeleted() noexcept;

protected:
    friend struct client_subscription_detail::ItemAccess;
    friend class Subscription;

    // Runs `read` under the owner's lock when there is an owner, without a lock otherwise.
    // Both are defined with the SDK's sources.
    template <typename Read>
    auto readGuarded(Read&& read) const -> decltype(read());
    // requireOwner, lock, validateOwner, `work`, unlock (also when `work` throws).
    template <typename Work>
    auto guarded(Work&& work) -> decltype(work(std::declval<Client&>()));
    // The owner for the asynchronous forms: requireOwner, then the client's acceptance check.
    Client* requireAsyncOwner() const;

    std::shared_ptr<Subscription> subscription_;
    detail::ClientOwner owner_;
    std::uint32_t monitoredItemId_ = 0;
    MonitoringMode monitoringMode_;
    HandleState state_ = HandleState::Pending;
    StateChangeCallback stateChangeCallback_;
    ReadValueId itemToMonitor_;
    // The stack's context of this item while the stack keeps its record (null otherwise). The
    // context holds the notification callback meanwhile, so that a delivery reaches the
    // callback without loading the item.
    client_subscription_detail::ItemContext* stackContext_ = nullptr;
};

}  // namespace xq
