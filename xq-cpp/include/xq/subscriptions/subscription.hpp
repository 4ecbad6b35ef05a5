#pragma once
// xq::Subscription: the client-side handle of one OPC UA subscription of an xq::Client, and the
// batch operations over its monitored items.
//
//   auto subscription = client.createSubscription(250.0,
//       [](std::shared_ptr<xq::Subscription>, xq::HandleState state) { ... });
//   auto item = client.monitor(node, onValue, subscription, parameters, {});
//   std::shared_ptr<xq::MonitoredItem> items[] = {item};
//   subscription->setMonitoringMode(xq::MonitoringMode::Disabled, items);
//   subscription->remove();            // Deleted (and its items too) once this returns
//
// Ownership: handles live in std::shared_ptr. While the stack keeps the subscription, it holds
// one strong reference (released when the stack drops it); registries hold weak references
// only. Destroying a handle sends nothing. A handle outlives its client harmlessly: it then
// reports Deleted, its last id and parameters, and refuses every operation with
// BadInvalidState "invalid subscription handle". A moved client takes its handles along.
//
// Threads and locks: fields are guarded by the owning client's re-entrant lock; operations hold
// it for their whole run (the blocking ones across the exchange with the server). The state
// callback runs under that lock: from creation on the calling thread, otherwise on the thread
// that drives the client's event loop. Its exceptions are caught and dropped. It hears Alive
// once per successful creation and Deleted at most once, as its last call.

#include "xq/client/client_owner.hpp"
#include "xq/subscriptions/data_change_monitored_item.hpp"
#include "xq/subscriptions/event_monitored_item.hpp"
#include "xq/subscriptions/handle_state.hpp"
#include "xq/subscriptions/monitored_item.hpp"
#include "xq/types/array.hpp"
#include "xq/types/async_result.hpp"
#include "xq/types/detail/small_object_allocator.hpp"
#include "xq/types/error.hpp"
#include "xq/types/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xq {

class Subscription : public std::enable_shared_from_this<Subscription> {
public:
    // Requested values as arguments; the server's revised values (interval, lifetime count,
    // keep-alive count) as results of parameters().
    struct Parameters {
        double publishingInterval = 500.0;
        std::uint32_t lifetimeCount = 10000;
        std::uint32_t maxKeepAliveCount = 10;
        std::uint32_t maxNotificationsPerPublish = 0;  // 0: no limit
        std::uint8_t priority = 0;
    };

    using StateChangeCallback = std::function<void(std::shared_ptr<Subscription>, HandleState)>;

    // One status per modification, in input order.
    struct DataChangeModificationResult {
        array<StatusCode> results;
    };
    // One entry per modification, in input order.
    struct EventModificationResult {
        std::vector<Result<EventFilterResult, EventMonitoredItem::EventFilterException>> results;
    };
    // The server's statuses exactly as it returned them.
    struct SetMonitoringModeResult {
        array<StatusCode> results;
    };
    struct RemoveMonitoredItemsResult {
        array<StatusCode> results;
    };

    using Items = std::span<std::shared_ptr<MonitoredItem> const>;

    explicit Subscription(Client* client);
    Subscription(Subscription const&) = delete;
    Subscription& operator=(Subscription const&) = delete;
    ~Subscription();

    [[nodiscard]] bool isAlive() const;
    // Deleted whenever the handle has no owner, whatever was stored.
    [[nodiscard]] HandleState state() const;
    // 0 until the server assigned one; a Deleted handle keeps its last id.
    [[nodiscard]] std::uint32_t subscriptionId() const;
    [[nodiscard]] Parameters parameters() const;

    Client* requireOwner() const;
    void validateOwner(Client* client) const;

    void setStateChangeCallback(StateChangeCallback callback);

    // DeleteSubscriptions for this subscription; throws a Bad status with "deleteSubscription
    // failed". The handle turns Deleted through the stack when it drops the subscription.
    void remove();
    AsyncResult<void, Error> removeAsync();
    // ModifySubscription; throws a Bad service result with "modifySubscription failed".
    void modify(Parameters const& parameters);
    AsyncResult<void, Error> modifyAsync(Parameters const& parameters);

    // Batch operations: one request each; the whole batch is checked before anything is sent
    // (BadInvalidArgument for a null item, an item that is not alive or of another
    // subscription). Handles change only for the items the server accepted.
    DataChangeModificationResult modify(std::span<DataChangeMonitoredItem::Modification const> modifications,
                                        TimestampsToReturn timestampsToReturn);
    AsyncResult<DataChangeModificationResult, Error> modifyAsync(
        std::span<DataChangeMonitoredItem::Modification const> modifications, TimestampsToReturn timestampsToReturn);
    EventModificationResult modify(std::span<EventMonitoredItem::Modification const> modifications);
    AsyncResult<EventModificationResult, Error> modifyAsync(
        std::span<EventMonitoredItem::Modification const> modifications);
    SetMonitoringModeResult setMonitoringMode(MonitoringMode mode, Items items);
    AsyncResult<SetMonitoringModeResult, Error> setMonitoringModeAsync(MonitoringMode mode, Items items);
    RemoveMonitoredItemsResult remove(Items items);
    AsyncResult<RemoveMonitoredItemsResult, Error> removeAsync(Items items);

    // Registry of this subscription's live items; expired entries are purged when looked up.
    [[nodiscard]] std::shared_ptr<MonitoredItem> monitoredItem(std::uint32_t monitoredItemId) const;
    [[nodiscard]] std::vector<std::shared_ptr<MonitoredItem>> monitoredItems() const;

    // --- Used by the SDK's creation code and the stack's callbacks (no lock of their own). ---
    void updateParameters(Parameters requested, double revisedPublishingInterval, std::uint32_t revisedLifetimeCount,
                          std::uint32_t revisedMaxKeepAliveCount);
    void markAlive() noexcept;
    void markDeleted() noexcept;
    void registerMonitoredItem(std::shared_ptr<MonitoredItem> const& item);
    void unregisterMonitoredItem(std::uint32_t monitoredItemId);

private:
    friend struct client_subscription_detail::ItemAccess;

    // requireOwner, (for the asynchronous forms the client's acceptance check), lock,
    // validateOwner, `work`, unlock (also when `work` throws). Defined with the SDK's sources.
    template <typename Work>
    auto guarded(Work&& work, bool asynchronous = false) -> decltype(work(std::declval<Client&>()));
    template <typename Work>
    auto guardedAsync(Work&& work) -> decltype(work(std::declval<Client&>()));

    detail::ClientOwner owner_;
    std::uint32_t subscriptionId_ = 0;
    HandleState state_ = HandleState::Pending;
    Parameters parameters_;
    // mutable: lookups purge expired entries.
    mutable std::unordered_map<
        std::uint32_t, std::weak_ptr<MonitoredItem>, std::hash<std::uint32_t>, std::equal_to<std::uint32_t>,
        detail::SmallObjectAllocator<std::pair<std::uint32_t const, std::weak_ptr<MonitoredItem>>>>
        monitoredItems_;
    StateChangeCallback stateChangeCallback_;
};

}  // namespace xq
