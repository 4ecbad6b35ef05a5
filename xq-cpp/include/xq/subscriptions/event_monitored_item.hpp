#pragma once
// xq::EventMonitoredItem: a monitored item that watches an event notifier and hands the
// selected fields of every event to its notification callback.
//
//   xq::EventMonitoredItem::MonitoringParameters parameters;
//   parameters.filter.selectClauses = ...;    // e.g. BaseEventType /Message, /Severity
//   auto item = client.monitor(xq::NodeId(0, UA_NS0ID_SERVER),
//       [](std::shared_ptr<xq::EventMonitoredItem> const&, xq::KeyValueMap const& fields) {
//           for (auto const& field : fields) show(field.key, field.value);   // select-clause order
//       }, parameters, subscription, {});
//
// The field map has one entry per select clause, in select-clause order; each key has
// namespace 0 and the select clause's text form as its name (for example "/Severity", see
// operand_text.hpp). An event whose field count differs from the number of
// select clauses is dropped. The map, and the item's owner passed by reference, are valid only
// during the call, as for data changes (data_change_monitored_item.hpp).
// Threads, locks and ownership: see monitored_item.hpp.

#include "xq/subscriptions/monitored_item.hpp"
#include "xq/types/event_filter.hpp"
#include "xq/types/event_filter_result.hpp"
#include "xq/types/extension_object.hpp"
#include "xq/types/key_value_map.hpp"
#include "xq/types/qualified_name.hpp"
#include "xq/types/status_code_exception.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace xq {

class EventMonitoredItem final : public MonitoredItem {
public:
    // A failure of an event item's creation or modification, with the server's verdict on the
    // filter (select-clause statuses, where-clause results); empty when there was none.
    class EventFilterException : public StatusCodeException {
    public:
        EventFilterException(StatusCode code, EventFilterResult filterResult);
        EventFilterException(EventFilterException const& other) = default;
        // Takes texts and result over; the source keeps empty texts and an empty result.
        EventFilterException(EventFilterException&& other);
        EventFilterException& operator=(EventFilterException const& other) = default;
        EventFilterException& operator=(EventFilterException&& other);
        ~EventFilterException() override;

        [[nodiscard]] EventFilterResult const& filterResult() const noexcept { return filterResult_; }
        [[nodiscard]] EventFilterResult& filterResult() noexcept { return filterResult_; }

    private:
        EventFilterResult filterResult_;
    };

    // Event items have no sampling interval of their own: they are requested with 0.
    struct MonitoringParameters {
        EventFilter filter;
        std::uint32_t queueSize = 0;
        bool discardOldest = true;
    };

    // One element of a batch modification (xq::Subscription::modify).
    struct Modification {
        std::shared_ptr<EventMonitoredItem> item;
        MonitoringParameters parameters;
    };

    using NotificationCallback = std::function<void(std::shared_ptr<EventMonitoredItem> const&, KeyValueMap const&)>;

    EventMonitoredItem(std::shared_ptr<Subscription> subscription, Client* client, MonitoringMode mode,
                       MonitoringParameters parameters, ReadValueId itemToMonitor);
    ~EventMonitoredItem() override;

    void clearNotificationCallback() override;

    // A deep copy; std::bad_alloc when a filter array cannot be copied.
    [[nodiscard]] MonitoringParameters monitoringParameters() const;

    void setNotificationCallback(NotificationCallback callback);

    // ModifyMonitoredItems for this item; returns the server's EventFilterResult (empty when it
    // sent none). Failures of the request or the item throw EventFilterException with the
    // status (and the server's filter result where there is one); failures found before
    // sending throw StatusCodeException.
    EventFilterResult modify(MonitoringParameters const& parameters);
    AsyncResult<EventFilterResult, EventFilterException> modifyAsync(MonitoringParameters const& parameters);

    // The server's verdict on the filter when it created the item: a creation that succeeds
    // may still refuse single select clauses or where-clause elements. Empty when the server
    // sent none. Set before the item is handed out and not changed afterwards.
    [[nodiscard]] EventFilterResult const& creationFilterResult() const noexcept { return creationFilterResult_; }

    // SDK internal (no lock): stores the revised queue size; the sampling interval is dropped.
    void updateRevisedSettings(double samplingInterval, std::uint32_t queueSize);

private:
    friend struct client_subscription_detail::ItemAccess;
    template <typename>
    friend struct client_subscription_detail::ItemContextOf;

    // Stores new parameters and the field keys printed from their select clauses.
    void assignParameters(MonitoringParameters parameters);

    // The notification callback until the item's stack context takes it over (null for an empty
    // one); see client_subscription_detail.hpp.
    struct NotificationBox;

    MonitoringParameters parameters_;
    std::unique_ptr<NotificationBox> notification_;
    // One key per select clause, printed when the filter is stored rather than per event.
    std::shared_ptr<std::vector<QualifiedName> const> fieldKeys_;
    EventFilterResult creationFilterResult_;
};

}  // namespace xq
