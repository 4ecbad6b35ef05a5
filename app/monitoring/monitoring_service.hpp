// xq::torvan::MonitoringService: the subscriptions, data-change items and event items that one
// workbench session keeps on its server for the web application and the MCP monitoring.
//
//   MonitoringService monitoring(connection.services(), runtime, post,
//       [&](std::string items) { send(notificationEnvelope({std::move(items)})); },
//       logSink, {.isImmediate = isMcpItem, .sample = toMcp, .subscriptionDeleted = onLost});
//   monitoring.execute(operationId, request);   // subscriptions, monitored items, event operands
//   monitoring.clear();                         // when the connection is invalidated
//
// Every operation is answered once through the OperationRuntime (status and result JSON), at
// once for a failed check or on a later loop turn once the server replied. Every server call
// runs under a token of the service's lifetime anchor, the connection's generation and the
// operation's own anchor: destroying the service, a reconnect or the end of the operation
// silently drops what is still in flight.
//
// Delivery: `publish` receives one batch of notification items, the compact JSON texts of the
// objects the page reads joined by commas, ready to stand between the brackets of the
// notification envelope's payload, and valid UTF-8 (invalid server bytes arrive as U+FFFD):
// {"type":"dataChange","monitoredItem":id,"value":...} (the latest value per item, in the
// order the items first changed, one batch per loop turn; followed by "numberTexts":true when
// a number of the value reads back from a double in another spelling than written, so that
// the page records the written digits of that item's numbers only), {"type":"event","monitoredItem":id,
// "fields":[...],"fieldNames":[...]} (at most 512 events and 1000000 bytes per turn; the
// overflow is counted in a last item {"type":"event","monitoredItem":0,"fields":[],
// "dropped":n}) and {"type":"resourceLost","resource":id,"status":0} when an event item ends
// without a DeleteEventMonitoredItem (its subscription ended on the server or in the client;
// not on a connection loss, which the client state reports as a whole).
// Items whose id the hook isImmediate accepts (the MCP monitoring's, 2^48 to 2^49) never
// enter a batch: each value or event goes to the hook sample at once.
//
// Threads: GTK main thread only; `post` must queue its task on that same loop. The pending
// data changes are additionally guarded by the batch's own lock, which is never held while a
// hook, `post` or `publish` runs.
//
// The service's work lies in one file per idea: the dispatch and shared pieces here, the
// subscriptions (subscription_table.cpp), the data-change items and their delivery
// (data_items.cpp, into a DataChangeBatch), the batching of their server calls
// (data_item_batches.cpp) and the event items with their caps
// (event_items.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <xq/subscriptions/client_subscriptions.hpp>
#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>
#include <xq/types/sequence_checker.hpp>

#include "connection/connection_services.hpp"
#include "connection/log_sink.hpp"
#include "monitoring/data_change_batch.hpp"
#include "requests/callback_token.hpp"
#include "requests/monitoring_requests.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "services/connected_service.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class MonitoringService : public services::ConnectedService {
public:
    using Json = nlohmann::ordered_json;
    // One batch of notification items in delivery order: their complete compact JSON texts,
    // joined by commas, never empty. Data-change values are written once, straight from the
    // server's value into the item text, and never parsed again on their way to the page.
    using PublishFunction = std::function<void(std::string)>;

    struct Hooks {
        // True when the item's values and events go to `sample` at once instead of a batch.
        std::function<bool(std::uint64_t)> isImmediate;
        // One immediate sample: the item id and compact JSON text.
        std::function<void(std::uint64_t, std::string const&)> sample;
        // The web-application id of a subscription that the SDK reports deleted.
        std::function<void(std::uint64_t)> subscriptionDeleted;
    };

    struct SubscriptionEntry {
        std::shared_ptr<xq::Subscription> subscription;
        bool publishingEnabled = false;
        bool deleting = false;  // its deletion is on its way to the server
    };

    struct MonitoredItemEntry {
        std::shared_ptr<xq::DataChangeMonitoredItem> item;
        std::uint64_t subscription = 0;
        std::string nodeId;
    };

    struct EventItemEntry {
        std::shared_ptr<xq::EventMonitoredItem> item;
        std::uint64_t subscription = 0;
    };

    struct CreateSubscriptionRequest {
        std::uint64_t subscription = 0;
        double requestedPublishingInterval = 0.0;
        std::uint32_t requestedLifetimeCount = 0;
        std::uint32_t requestedMaxKeepAliveCount = 0;
        std::uint32_t maxNotificationsPerPublish = 0;
        bool publishingEnabled = false;
        std::uint8_t priority = 0;
    };

    struct CreateMonitoredItemRequest {
        std::uint64_t subscription = 0;
        std::uint64_t monitoredItem = 0;
        std::string nodeId;
        std::string indexRange;
        std::uint32_t attributeId = 0;
        std::uint32_t timestampsToReturn = 0;
        std::uint32_t monitoringMode = 0;
        double samplingInterval = 0.0;
        std::uint32_t queueSize = 0;
        bool discardOldest = false;
        std::uint32_t deadbandType = 0;
        double deadbandValue = 0.0;
    };

    // Limits of one event batch (one loop turn).
    static constexpr std::size_t kMaxEventBytes = 262144;
    static constexpr std::size_t kMaxQueuedEvents = 512;
    static constexpr std::uint64_t kMaxQueuedEventBytes = 1000000;

    MonitoringService(ConnectionServices const& connection, OperationRuntime& runtime, PostFunction post,
                      PublishFunction publish, std::shared_ptr<LogSink> logSink, Hooks hooks);
    // Kills every continuation and posted step first, then clears.
    ~MonitoringService();
    MonitoringService(MonitoringService const&) = delete;
    MonitoringService& operator=(MonitoringService const&) = delete;

    // Answers the monitoring operations of the operation rows (XQ_MONITORING_OPERATION): the
    // event operand and WHERE normalisations, the subscription operations (create, modify,
    // publishing mode, delete), the event monitored items (create, modify, delete, monitoring
    // mode) and the data-change monitored items (create, modify, monitoring mode, delete); any
    // other kind BadServiceUnsupported with {}.
    void execute(std::uint64_t handle, OperationRequest const& request);
    // Forgets every subscription and item without server calls and drops everything queued.
    void clear();

    // Hands one encoded data change of an item on: to `sample` or into the next batch. The
    // text must be a JSON value (the value codec's); it is embedded as it is, with invalid
    // UTF-8 replaced.
    void sendDataChange(std::uint64_t item, std::string const& valueJson);

private:
    // What a data item's notification callback reads on every value. The service's own
    // lifetime is the table's `service`; `generation` is the connection's when the item was
    // made, as in serviceToken().
    struct DataItemState {
        std::weak_ptr<void> generation;
        std::uint64_t item = 0;
        DataChangeBatch::Slot slot;
        std::uint32_t serial = 0;  // 0: the place is free
    };
    // The data items' callback states side by side, so that the values of a publish response
    // read them in one sweep. The table is held by the service and by every item's
    // state-change callback; a notification callback holds only its address with its state's
    // place and serial (see DataValueCallback).
    struct DataItemTable {
        MonitoringService* service = nullptr;  // null once the service is gone
        std::vector<DataItemState> states;
        std::vector<std::uint32_t> freePlaces;
        std::uint32_t lastSerial = 0;

        // The place of a new state; its serial is states[place].serial.
        std::uint32_t acquire(std::weak_ptr<void> generation, std::uint64_t item);
        // Frees the place if it still holds the state of that serial.
        void release(std::uint32_t place, std::uint32_t serial);
        void clear();
    };
    struct DataValueCallback;

    // Whether the client still holds an active session. The end of the items of a session that
    // the server ended is the connection's loss, which restores them with the next session.
    bool sessionActive() const;

    void onCreateSubscription(std::uint64_t handle, requests::CreateSubscription const& request);
    void onModifySubscription(std::uint64_t handle, requests::ModifySubscription const& request);
    void onSetPublishingMode(std::uint64_t handle, requests::SetPublishingMode const& request);
    void onDeleteSubscriptions(std::uint64_t handle, requests::DeleteSubscriptions const& request);
    void createSubscription(std::uint64_t handle, CreateSubscriptionRequest const& request);
    void modifySubscription(std::uint64_t handle, std::uint64_t subscription, double publishingInterval,
                            std::uint32_t lifetimeCount, std::uint32_t maxKeepAliveCount,
                            std::uint32_t maxNotificationsPerPublish, std::uint8_t priority);
    void setSubscriptionPublishingMode(std::uint64_t handle, std::uint64_t subscription, bool publishingEnabled);
    void deleteSubscription(std::uint64_t handle, std::uint64_t subscription);
    void resumeCreation(std::uint64_t subscription);
    void sendSubscriptionResult(std::uint64_t handle, std::uint32_t status, SubscriptionEntry const* entry);

    void onCreateMonitoredItems(std::uint64_t handle, requests::CreateMonitoredItems const& request);
    void onModifyMonitoredItems(std::uint64_t handle, requests::ModifyMonitoredItems const& request);
    void onSetMonitoringMode(std::uint64_t handle, requests::SetMonitoringMode const& request);
    void onDeleteMonitoredItems(std::uint64_t handle, requests::DeleteMonitoredItems const& request);
    void createMonitoredItem(std::uint64_t handle, CreateMonitoredItemRequest const& request);
    void modifyMonitoredItem(std::uint64_t handle, std::uint64_t subscription, std::uint64_t item,
                             std::uint32_t timestampsToReturn, double samplingInterval, std::uint32_t queueSize,
                             bool discardOldest, std::uint32_t deadbandType, double deadbandValue);
    void setMonitoredItemMonitoringMode(std::uint64_t handle, std::uint64_t subscription, std::uint64_t item,
                                        std::uint32_t monitoringMode);
    void deleteMonitoredItem(std::uint64_t handle, std::uint64_t subscription, std::uint64_t item);
    void sendMonitoredItemResult(std::uint64_t handle, std::uint32_t status, MonitoredItemEntry const* entry);

    // Data-item creations, modifications and removals wait for the end of the loop turn and
    // go to the server in batches of its MaxMonitoredItemsPerCall (data_item_batches.cpp).
    struct PendingCreate {
        std::uint64_t handle = 0;
        CallbackToken operation;
        CreateMonitoredItemRequest request;
        xq::ReadValueId readValueId;
        xq::DataChangeMonitoredItem::MonitoringParameters parameters;
        std::uint32_t place = 0;
        std::uint32_t serial = 0;
    };
    struct PendingModify {
        std::uint64_t handle = 0;
        CallbackToken operation;
        std::uint64_t subscription = 0;
        std::uint64_t item = 0;
        std::uint32_t timestampsToReturn = 0;
        xq::DataChangeMonitoredItem::MonitoringParameters parameters;
    };
    struct PendingDelete {
        std::uint64_t handle = 0;
        CallbackToken operation;
        std::uint64_t subscription = 0;
        std::uint64_t item = 0;
    };
    // Used when the server states no MaxMonitoredItemsPerCall or cannot be asked.
    static constexpr std::uint32_t kDefaultMonitoredItemsPerCall = 500;
    void scheduleItemBatches();
    void flushItemBatches();
    void sendItemBatches();
    void sendCreateBatch(std::vector<PendingCreate> batch);
    void sendModifyBatch(std::vector<PendingModify> batch);
    void sendDeleteBatch(std::vector<PendingDelete> batch);
    void dropPendingItemOperations();
    // Answers a modification or mode change: the entry as it is now, or the status alone when
    // it failed or the entry is gone.
    void answerMonitoredItem(std::uint64_t handle, std::uint64_t item, std::uint32_t status);
    // The data-change callback's path: the value is encoded straight into the pending batch.
    // `state` is the item's own, in dataItemTable.
    void deliverDataValue(DataItemState& state, xq::DataValue const& value);
    void deliverUnencodable(DataItemState& state, xq::DataValue const& value) noexcept;
    // Appends the item text of one value: {"type":"dataChange","monitoredItem":id,"value":...}
    // or, immediate, {"type":"attribute","dataValue":...}.
    void appendDataValueItem(std::string& out, std::uint64_t item, xq::DataValue const& value, bool immediate);
    // Hands the item text that `write` appends to a string to the batch, and posts the flush
    // when none is pending. `slot` null: the slot the batch keeps by id.
    template <typename Write>
    void storeDataChange(std::uint64_t item, DataChangeBatch::Slot* slot, Write&& write);
    void flushDataChanges();

    void configureEventItem(std::uint64_t handle, requests::CreateEventMonitoredItem const& request, bool modify);
    void setEventMonitoringMode(std::uint64_t handle, requests::SetEventMonitoringMode const& request);
    void deleteEventItem(std::uint64_t handle, requests::DeleteEventMonitoredItem const& request);
    void sendEventItemResult(std::uint64_t handle, std::uint32_t status, std::uint64_t item,
                             std::string const& filterResult);
    void onEvent(CallbackToken const& token, std::uint64_t item, xq::KeyValueMap const& fields);
    void queueEvent(CallbackToken token, std::optional<std::string> event);
    void flushEvents(CallbackToken const& token);

    void sendLog(xq::LogLevel level, xq::LogCategory category, std::string message);

    // The continuation pattern for one server call: binds `service` to the operation, issues
    // `call` (which returns the SDK's AsyncResult) and hands its outcome to `step` on a later
    // loop turn while the operation's token lives. A throw while issuing answers through `fail`
    // with the status of an xq::StatusCodeException, else with `otherFailure`.
    template <typename Call, typename Step, typename Fail>
    void callServer(std::uint64_t handle, CallbackToken const& service, Call&& call, Step step, Fail&& fail,
                    std::uint32_t otherFailure = UA_STATUSCODE_BADUNEXPECTEDERROR);

    bool isImmediate(std::uint64_t item) const;
    void sample(std::uint64_t item, std::string const& text);

    std::unordered_map<std::uint64_t, EventItemEntry> eventItems;
    std::vector<std::string> queuedEvents;
    std::uint64_t queuedEventBytes = 0;
    std::uint64_t droppedEvents = 0;
    bool eventFlushPending = false;
    std::unordered_map<std::uint64_t, SubscriptionEntry> subscriptions;
    // Creations of an id whose subscription is still being deleted, with their operation's
    // handle: each goes on once the deletion has been answered.
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, CreateSubscriptionRequest>> waitingCreations;
    std::unordered_map<std::uint64_t, MonitoredItemEntry> dataItems;
    std::shared_ptr<DataItemTable> dataItemTable;
    std::vector<PendingCreate> pendingCreates;
    std::vector<PendingModify> pendingModifies;
    std::vector<PendingDelete> pendingDeletes;
    bool itemBatchPending = false;
    bool operationLimitsRequested = false;
    // The server's MaxMonitoredItemsPerCall (or the default), for the connection generation
    // it was read on.
    std::uint32_t monitoredItemsPerCall = 0;
    std::weak_ptr<void> operationLimitsGeneration;
    // This turn's data changes, taken by the flush.
    DataChangeBatch dataChanges;
    std::string respellBuffer;  // a value's text while its numbers are respelled
    std::string sampleBuffer;   // an agent's sample while the hook reads it, reused
    PublishFunction publish;
    Hooks hooks;
};

}  // namespace xq::torvan
