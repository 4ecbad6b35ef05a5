#pragma once
// xq::LocalMonitoredItem and its two kinds: monitored items a server creates on its own address
// space, without a client (xq::Server::monitor). A data-change item reports every new value of
// an attribute; an event item would report the selected fields of a notifier's events.
//
//   auto item = server.monitor(level,
//       [](std::shared_ptr<xq::LocalDataChangeMonitoredItem>, xq::DataValue const& value) { show(value); });
//   server.writeValue(level, xq::Variant{42.0});   // the callback sees 42 on the serving thread
//   item->remove();
//
// Ownership: the server's table holds every live item; dropping the last user handle does not
// delete it. A deleted item (removed, refused, or its server destroyed) has no owner and no
// callbacks; its handle stays valid for reading its fields. Moving the server rebinds items.
//
// Threads: notification and state-change callbacks run with the server lock held (re-entrant),
// on the thread that serves or writes; they may use the server but must not wait for a thread
// that needs the lock. Exceptions they throw are dropped.
//
// The installed stack has no server-local event monitored items: the event forms of
// xq::Server::monitor answer BadNotSupported after checking their arguments.

#include "xq/subscriptions/data_change_monitored_item.hpp"
#include "xq/subscriptions/event_monitored_item.hpp"
#include "xq/subscriptions/handle_state.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/key_value_map.hpp"
#include "xq/types/localized_text.hpp"
#include "xq/types/monitoring_mode.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/read_value_id.hpp"
#include "xq/types/timestamps_to_return.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace xq {

class Server;

class LocalMonitoredItem : public std::enable_shared_from_this<LocalMonitoredItem> {
public:
    using StateChangeCallback = std::function<void(std::shared_ptr<LocalMonitoredItem>, HandleState, MonitoringMode)>;

    LocalMonitoredItem(Server* server, MonitoringMode mode, ReadValueId itemToMonitor);
    LocalMonitoredItem(LocalMonitoredItem const&) = delete;
    LocalMonitoredItem& operator=(LocalMonitoredItem const&) = delete;
    virtual ~LocalMonitoredItem();

    virtual void clearNotificationCallback() = 0;

    [[nodiscard]] bool isAlive() const noexcept;
    // 0 pending, 1 alive, 2 deleted.
    [[nodiscard]] int state() const noexcept { return state_.load(); }
    [[nodiscard]] std::uint32_t monitoredItemId() const noexcept { return monitoredItemId_; }
    [[nodiscard]] MonitoringMode monitoringMode() const noexcept { return mode_; }
    [[nodiscard]] ReadValueId const& itemToMonitor() const noexcept { return itemToMonitor_; }
    // BadShutdown "local monitored item is deleted" without an owner.
    [[nodiscard]] Server& requireOwner() const;

    void setStateChangeCallback(StateChangeCallback callback);
    // Deletes the item on its server; BadShutdown once it is deleted.
    void remove();

    // Server side (SDK internal): owner, id and state transitions. Never throw.
    void rebind(Server& server) noexcept { owner_.store(&server); }
    void markAlive() noexcept;
    void markDeleted() noexcept;
    void assignId(std::uint32_t id) noexcept { monitoredItemId_ = id; }

protected:
    // Runs `replace` under the owner's server lock unless the item was deleted meanwhile.
    void replaceCallback(std::function<void()> const& replace);
    Server* owner() const noexcept { return owner_.load(); }

private:
    std::atomic<Server*> owner_;
    std::atomic<int> state_{0};
    std::uint32_t monitoredItemId_ = 0;
    MonitoringMode const mode_;
    ReadValueId const itemToMonitor_;
    StateChangeCallback stateChange_;
};

class LocalDataChangeMonitoredItem final : public LocalMonitoredItem {
public:
    using NotificationCallback = std::function<void(std::shared_ptr<LocalDataChangeMonitoredItem>, DataValue const&)>;

    LocalDataChangeMonitoredItem(Server* server, MonitoringMode mode,
                                 DataChangeMonitoredItem::MonitoringParameters parameters, ReadValueId itemToMonitor,
                                 TimestampsToReturn timestampsToReturn);

    // After creation the sampling interval and queue size are the values the stack revised.
    [[nodiscard]] DataChangeMonitoredItem::MonitoringParameters monitoringParameters() const;
    [[nodiscard]] TimestampsToReturn timestampsToReturn() const noexcept { return timestampsToReturn_; }
    void setNotificationCallback(NotificationCallback callback);
    void clearNotificationCallback() override;

    // Server side (SDK internal, under the server lock).
    [[nodiscard]] NotificationCallback const& notificationCallback() const noexcept { return callback_; }
    void initialCallback(NotificationCallback callback) { callback_ = std::move(callback); }
    void revise(double samplingInterval, std::uint32_t queueSize) noexcept;

private:
    DataChangeMonitoredItem::MonitoringParameters parameters_;
    TimestampsToReturn const timestampsToReturn_;
    NotificationCallback callback_;
};

class LocalEventMonitoredItem final : public LocalMonitoredItem {
public:
    using NotificationCallback = std::function<void(std::shared_ptr<LocalEventMonitoredItem>, KeyValueMap const&)>;

    LocalEventMonitoredItem(Server* server, MonitoringMode mode, EventMonitoredItem::MonitoringParameters parameters,
                            ReadValueId itemToMonitor);

    // A deep copy; std::bad_alloc when a clause array cannot be copied.
    [[nodiscard]] EventMonitoredItem::MonitoringParameters monitoringParameters() const;
    void setNotificationCallback(NotificationCallback callback);
    void clearNotificationCallback() override;

    [[nodiscard]] NotificationCallback const& notificationCallback() const noexcept { return callback_; }
    void initialCallback(NotificationCallback callback) { callback_ = std::move(callback); }

private:
    EventMonitoredItem::MonitoringParameters parameters_;
    NotificationCallback callback_;
};

// An event the server emits (Server::createEvent). The recipient restriction (session,
// subscription, monitored item) is optional; the installed stack cannot deliver to one
// recipient only, so a restriction is refused with BadNotSupported.
struct EventDescription {
    NodeId sourceNode;
    NodeId eventType;
    std::uint16_t severity = 0;
    LocalizedText message;
    KeyValueMap eventFields;
    NodeId const* eventNode = nullptr;
    NodeId const* sessionId = nullptr;
    std::uint32_t const* subscriptionId = nullptr;
    std::uint32_t const* monitoredItemId = nullptr;
};

}  // namespace xq
