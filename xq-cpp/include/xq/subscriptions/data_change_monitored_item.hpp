#pragma once
// xq::DataChangeMonitoredItem: a monitored item that watches one attribute of one node and hands
// every new value to its notification callback.
//
//   xq::DataChangeMonitoredItem::MonitoringParameters parameters;
//   parameters.samplingInterval = 100.0;
//   auto item = client.monitor(xq::NodeId(1, 42),
//       [](std::shared_ptr<xq::DataChangeMonitoredItem> const&, xq::DataValue const& value) { show(value); },
//       subscription, parameters, {});
//   item->modify(parameters, xq::TimestampsToReturn::Both);  // revised values read back after
//
// The value passed to the callback lives only during the call: copy it to keep it. The item is
// passed as a reference to the owner the SDK holds for the stack (no reference count changes
// per notification); copy the shared_ptr to keep the item past the call. A running callback and
// that owner stay intact until the callback returns, so it may replace its own callback, remove
// its own item, delete its subscription or disconnect the client.
// Threads, locks and ownership: see monitored_item.hpp.

#include "xq/subscriptions/monitored_item.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/timestamps_to_return.hpp"

#include <open62541/types_generated.h>

#include <functional>
#include <memory>

namespace xq {

class DataChangeMonitoredItem final : public MonitoredItem {
public:
    // Requested settings; after creation or modification the sampling interval and queue size
    // hold the server's revised values.
    struct MonitoringParameters {
        double samplingInterval = 250.0;
        UA_DataChangeFilter filter{UA_DATACHANGETRIGGER_STATUSVALUE, 0, 0.0};  // always sent
        std::uint32_t queueSize = 1;
        bool discardOldest = true;
    };

    // One element of a batch modification (xq::Subscription::modify).
    struct Modification {
        std::shared_ptr<DataChangeMonitoredItem> item;
        MonitoringParameters parameters;
    };

    using NotificationCallback = std::function<void(std::shared_ptr<DataChangeMonitoredItem> const&, DataValue const&)>;

    // One element of a batch creation (xq::Client::monitorAsync over several items).
    struct Creation {
        ReadValueId itemToMonitor;
        MonitoringParameters parameters;
        MonitoringMode mode = MonitoringMode::Reporting;
        NotificationCallback notificationCallback;
        StateChangeCallback stateCallback;
    };

    DataChangeMonitoredItem(std::shared_ptr<Subscription> subscription, Client* client, MonitoringMode mode,
                            MonitoringParameters parameters, ReadValueId itemToMonitor,
                            TimestampsToReturn timestampsToReturn);
    ~DataChangeMonitoredItem() override;

    void clearNotificationCallback() override;

    [[nodiscard]] TimestampsToReturn timestampsToReturn() const;
    [[nodiscard]] MonitoringParameters monitoringParameters() const;

    // An empty function silences the item.
    void setNotificationCallback(NotificationCallback callback);

    // ModifyMonitoredItems for this item; on success the item reports the requested settings
    // with the server's revised sampling interval and queue size. Throws a Bad service result
    // with "modifyMonitoredItems failed", a Bad or Uncertain item status (or BadUnexpectedError
    // without one) with an empty message.
    void modify(MonitoringParameters const& parameters, TimestampsToReturn timestampsToReturn);
    AsyncResult<void, Error> modifyAsync(MonitoringParameters const& parameters, TimestampsToReturn timestampsToReturn);

    // SDK internal (no lock): stores the server's revised sampling interval and queue size.
    void updateRevisedSettings(double samplingInterval, std::uint32_t queueSize);

private:
    friend struct client_subscription_detail::ItemAccess;
    template <typename>
    friend struct client_subscription_detail::ItemContextOf;

    // The notification callback until the item's stack context takes it over (null for an empty
    // one); see client_subscription_detail.hpp.
    struct NotificationBox;

    MonitoringParameters parameters_;
    TimestampsToReturn timestampsToReturn_;
    std::unique_ptr<NotificationBox> notification_;
};

}  // namespace xq
