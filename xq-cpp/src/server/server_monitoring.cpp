// Server-local monitored items (data changes of the server's own attributes) and the events
// the server emits. The stack's notifications reach the items through the server's table,
// looked up by monitored item id, never through a raw item pointer handed to the stack.

#include "server/server_impl.hpp"

#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/types_generated_handling.h>

#include <utility>

namespace xq {

namespace {

// Shared text for three different refusals; a caller tells them apart by status: BadShutdown when
// the item has no owner any more, BadInvalidState when it was deleted while its callback was being
// replaced, BadMonitoredItemIdInvalid when the table has no such id.
constexpr char const* kDeleted = "local monitored item is deleted";

// The noreturn mark lets a function with a return type end in a call to this without a return
// statement, as the event overload of Server::monitor does.
[[noreturn]] void fail(UA_StatusCode status, char const* message) { throw StatusCodeException(status, message); }

// Called by the stack for a data change. The context pointers are ignored: the server is found
// from its native pointer and the item from its id, so a notification for an item that is already
// gone finds nothing instead of a dangling pointer.
void dataChangeTrampoline(UA_Server* native, UA_UInt32 monitoredItemId, void*, UA_NodeId const*, void*, UA_UInt32,
                          UA_DataValue const* value) noexcept {
    if (value == nullptr) return;
    Server* const server = serverFromRaw(native);
    if (server == nullptr) return;
    // The cast relies on DataValue having the layout of UA_DataValue. No copy is made here, so the
    // value is valid only for the duration of this call.
    server->dispatchLocalDataChange(monitoredItemId, *reinterpret_cast<DataValue const*>(value));
}

}  // namespace

// --- LocalMonitoredItem ----------------------------------------------------------------------

LocalMonitoredItem::LocalMonitoredItem(Server* server, MonitoringMode mode, ReadValueId itemToMonitor)
    : owner_(server), mode_(mode), itemToMonitor_(std::move(itemToMonitor)) {}

LocalMonitoredItem::~LocalMonitoredItem() = default;

// State 1 is set by markAlive and state 2 by markDeleted. The two loads are separate and no lock
// is taken, so the answer can be outdated by the time the caller acts on it.
bool LocalMonitoredItem::isAlive() const noexcept { return owner_.load() != nullptr && state_.load() == 1; }

// The check is made without a lock, so the owner may be cleared right after it. A caller that
// changes the item must check again once it holds the lock, as replaceCallback does.
Server& LocalMonitoredItem::requireOwner() const {
    Server* const server = owner_.load();
    if (server == nullptr) fail(UA_STATUSCODE_BADSHUTDOWN, kDeleted);
    return *server;
}

// Common path for swapping a callback. Server::monitor reaches it through setStateChangeCallback
// while already holding a ServerLockGuard, so the server's lock must tolerate being taken again by
// the same thread.
void LocalMonitoredItem::replaceCallback(std::function<void()> const& replace) {
    Server& server = requireOwner();
    std::unique_lock guard(server);
    // Second check, now under the lock: markDeleted may have run between requireOwner and the
    // lock, and a callback stored after that would never be released by it.
    if (owner_.load() != &server || state_.load() == 2) fail(UA_STATUSCODE_BADINVALIDSTATE, kDeleted);
    replace();
}

void LocalMonitoredItem::setStateChangeCallback(StateChangeCallback callback) {
    // The new callback is in its slot before the old one is destroyed at the end of the lambda, so
    // code run by the destruction of old captures already sees the new state. Both steps happen
    // under the lock.
    replaceCallback([&] { StateChangeCallback old = std::exchange(stateChange_, std::move(callback)); });
}

// Goes through the server by id, so that the stack's item and the table entry disappear together.
// A second call finds the owner cleared by markDeleted and fails with BadShutdown.
void LocalMonitoredItem::remove() {
    Server* const server = owner_.load();
    if (server == nullptr) fail(UA_STATUSCODE_BADSHUTDOWN, kDeleted);
    server->removeLocalMonitoredItem(monitoredItemId_);
}

// The state is stored before the callback runs, so isAlive already answers true inside it. An
// exception from the callback is reported and dropped; it does not undo the creation.
void LocalMonitoredItem::markAlive() noexcept {
    state_.store(1);
    try {
        // Called through a copy, because the callback may replace itself with
        // setStateChangeCallback and would otherwise destroy the function that is running.
        StateChangeCallback const callback = stateChange_;
        if (callback) callback(shared_from_this(), HandleState::Alive, mode_);
    } catch (...) {
        reportCaughtException("server_monitoring: LocalMonitoredItem::markAlive");
    }
}

// Final step of an item's life. The caller must hold a shared_ptr to the item, since
// shared_from_this is used after the table entry is gone.
void LocalMonitoredItem::markDeleted() noexcept {
    // The exchange lets only the first caller continue, so the Deleted report is made at most once
    // however many deletion paths meet here.
    if (state_.exchange(2) == 2) return;
    // Cleared before the callback runs: a callback that calls remove or a setter on the item gets
    // BadShutdown instead of entering the server again for an item being torn down.
    owner_.store(nullptr);
    try {
        // Releases what the notification callback captured. A callback that holds a shared_ptr to
        // its own item would otherwise keep the item alive for good.
        clearNotificationCallback();
        // Moved out rather than copied, so the captures are released when this block ends and the
        // item keeps no state callback after deletion.
        StateChangeCallback const callback = std::exchange(stateChange_, StateChangeCallback());
        if (callback) callback(shared_from_this(), HandleState::Deleted, mode_);
    } catch (...) {
        reportCaughtException("server_monitoring: LocalMonitoredItem::markDeleted");
    }
}

// --- LocalDataChangeMonitoredItem ------------------------------------------------------------

LocalDataChangeMonitoredItem::LocalDataChangeMonitoredItem(Server* server, MonitoringMode mode,
                                                           DataChangeMonitoredItem::MonitoringParameters parameters,
                                                           ReadValueId itemToMonitor,
                                                           TimestampsToReturn timestampsToReturn)
    : LocalMonitoredItem(server, mode, std::move(itemToMonitor)),
      parameters_(parameters),
      timestampsToReturn_(timestampsToReturn) {}

// The copy is made under the server's lock because Server::monitor writes the revised values while
// holding it; without the lock a reader could see a new interval with an old queue size.
DataChangeMonitoredItem::MonitoringParameters LocalDataChangeMonitoredItem::monitoringParameters() const {
    if (Server* const server = owner()) {
        std::unique_lock guard(*server);
        return parameters_;
    }
    // A deleted item has no server left to lock. It still answers with the last stored parameters
    // instead of failing as the setters do.
    return parameters_;
}

// Unlike Server::monitor, this accepts an empty callback: dispatchTo then skips the call, while
// the item stays registered and can be given a callback again later.
void LocalDataChangeMonitoredItem::setNotificationCallback(NotificationCallback callback) {
    replaceCallback([&] { NotificationCallback old = std::exchange(callback_, std::move(callback)); });
}

// Used by markDeleted. dispatchTo runs a copy of the callback, so a callback that removes its own
// item can still finish after this slot is emptied.
void LocalDataChangeMonitoredItem::clearNotificationCallback() { callback_ = NotificationCallback(); }

// Replaces the two values the stack may adjust. If 5 was requested as the interval and the stack
// answered 50, monitoringParameters reports 50 from then on; the filter and discardOldest stay as
// requested.
void LocalDataChangeMonitoredItem::revise(double samplingInterval, std::uint32_t queueSize) noexcept {
    parameters_.samplingInterval = samplingInterval;
    parameters_.queueSize = queueSize;
}

// --- LocalEventMonitoredItem -----------------------------------------------------------------

LocalEventMonitoredItem::LocalEventMonitoredItem(Server* server, MonitoringMode mode,
                                                 EventMonitoredItem::MonitoringParameters parameters,
                                                 ReadValueId itemToMonitor)
    : LocalMonitoredItem(server, mode, std::move(itemToMonitor)), parameters_(std::move(parameters)) {}

// Same locking rule as for data-change items: a locked copy while the server is attached, the last
// stored parameters afterwards.
EventMonitoredItem::MonitoringParameters LocalEventMonitoredItem::monitoringParameters() const {
    if (Server* const server = owner()) {
        std::unique_lock guard(*server);
        return parameters_;
    }
    return parameters_;
}

void LocalEventMonitoredItem::setNotificationCallback(NotificationCallback callback) {
    replaceCallback([&] { NotificationCallback old = std::exchange(callback_, std::move(callback)); });
}

void LocalEventMonitoredItem::clearNotificationCallback() { callback_ = NotificationCallback(); }

// --- Server: creating items ------------------------------------------------------------------

std::shared_ptr<LocalDataChangeMonitoredItem> Server::monitor(
    ReadValueId const& item, DataChangeMonitoredItem::MonitoringParameters const& parameters,
    TimestampsToReturn timestamps, LocalDataChangeMonitoredItem::NotificationCallback callback, MonitoringMode mode,
    LocalMonitoredItem::StateChangeCallback stateChange) {
    if (!impl_ || impl_->native == nullptr) {
        fail(UA_STATUSCODE_BADINTERNALERROR, "local monitoring lifecycle is unavailable");
    }
    Impl& impl = *impl_;
    // Held until the function returns, so a notification dispatched from another thread waits
    // until the item is either in the table or given up.
    ServerLockGuard guard(impl);
    if (!callback) fail(UA_STATUSCODE_BADINVALIDARGUMENT, "local monitored item callback is empty");

    // The item and its callbacks must be complete before the stack is called, because the first
    // notification may arrive while the create call is still running.
    auto created =
        std::make_shared<LocalDataChangeMonitoredItem>(this, mode, parameters, ReadValueId(item), timestamps);
    created->initialCallback(std::move(callback));
    created->setStateChangeCallback(std::move(stateChange));

    // A view of the caller's values: the stack copies what it keeps.
    UA_MonitoredItemCreateRequest request;
    // Zeroes the request, so each field not assigned below is a valid empty value. The request
    // only borrows memory from the caller and is therefore never cleared.
    UA_MonitoredItemCreateRequest_init(&request);
    request.itemToMonitor = *reinterpret_cast<UA_ReadValueId const*>(&item);
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    request.requestedParameters.clientHandle = 0;
    request.requestedParameters.samplingInterval = parameters.samplingInterval;
    // A local is needed because the extension object takes a non-const pointer. It is attached
    // without ownership, so it must stay in scope until the create call has returned.
    UA_DataChangeFilter filter = parameters.filter;
    UA_ExtensionObject_setValueNoDelete(&request.requestedParameters.filter, &filter,
                                        &UA_TYPES[UA_TYPES_DATACHANGEFILTER]);
    request.requestedParameters.queueSize = parameters.queueSize;
    request.requestedParameters.discardOldest = parameters.discardOldest;

    // The id is known only once the create call returns. Until then dispatchTo falls back to this
    // pointer for an id that is not in the table, which lets an initial value reach the new item.
    impl.creatingLocalItem = created;
    UA_MonitoredItemCreateResult result = UA_Server_createDataChangeMonitoredItem(
        impl.native, static_cast<UA_TimestampsToReturn>(timestamps), request, nullptr, &dataChangeTrampoline);
    // Reset at once, before success is even checked; otherwise a later notification with an
    // unknown id would be delivered to this item.
    impl.creatingLocalItem.reset();
    // The fields are copied out first because the clear below frees the result's memory and zeroes
    // it, including the status and the id.
    UA_StatusCode const status = result.statusCode;
    std::uint32_t const id = result.monitoredItemId;
    double const revisedInterval = result.revisedSamplingInterval;
    std::uint32_t const revisedQueue = result.revisedQueueSize;
    UA_MonitoredItemCreateResult_clear(&result);
    if (UA_StatusCode_isBad(status)) {
        // Detaches the item and releases its callbacks. The state callback receives Deleted here
        // without an earlier Alive, so it must not count on seeing the two in pairs. The item was
        // never in the table, so nothing is erased.
        created->markDeleted();
        fail(status, "local data-change monitoring failed");
    }
    // Id, revised parameters and table entry are all set before markAlive, so a state callback can
    // already read them, look the item up or remove it.
    created->assignId(id);
    created->revise(revisedInterval, revisedQueue);
    impl.localItems[id] = created;
    // Runs the state callback with the server lock held. A value delivered during the create call
    // has reached the notification callback before this report, and a callback that removes the
    // item makes the function return a deleted one.
    created->markAlive();
    return created;
}

// Shorthand for watching a node's value attribute in Reporting mode with both timestamps. The
// local item outlives the call below, which borrows from it while creating.
std::shared_ptr<LocalDataChangeMonitoredItem> Server::monitor(
    NodeId node, LocalDataChangeMonitoredItem::NotificationCallback callback,
    DataChangeMonitoredItem::MonitoringParameters const& parameters,
    LocalMonitoredItem::StateChangeCallback stateChange) {
    ReadValueId item;
    item.nodeId = std::move(node);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    return monitor(item, parameters, TimestampsToReturn::Both, std::move(callback), MonitoringMode::Reporting,
                   std::move(stateChange));
}

// The arguments are checked before the final refusal, so a wrong attribute or an empty callback
// yields BadInvalidArgument and a well-formed request yields BadNotSupported. No path returns an
// item.
std::shared_ptr<LocalEventMonitoredItem> Server::monitor(ReadValueId const& item,
                                                         EventMonitoredItem::MonitoringParameters const&,
                                                         LocalEventMonitoredItem::NotificationCallback callback,
                                                         MonitoringMode, LocalMonitoredItem::StateChangeCallback) {
    if (!impl_ || impl_->native == nullptr) {
        fail(UA_STATUSCODE_BADINTERNALERROR, "local monitoring lifecycle is unavailable");
    }
    if (item.attributeId != UA_ATTRIBUTEID_EVENTNOTIFIER) {
        fail(UA_STATUSCODE_BADINVALIDARGUMENT, "event monitoring requires EventNotifier");
    }
    if (!callback) fail(UA_STATUSCODE_BADINVALIDARGUMENT, "local monitored item callback is empty");
    fail(UA_STATUSCODE_BADNOTSUPPORTED, "Server-local event monitoring is not supported by this build");
}

// Fills in the attribute the full overload insists on, so its attribute check passes here; the
// outcome is otherwise that of the overload.
std::shared_ptr<LocalEventMonitoredItem> Server::monitor(NodeId node,
                                                         LocalEventMonitoredItem::NotificationCallback callback,
                                                         EventMonitoredItem::MonitoringParameters const& parameters,
                                                         LocalMonitoredItem::StateChangeCallback stateChange) {
    ReadValueId item;
    item.nodeId = std::move(node);
    item.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    return monitor(item, parameters, std::move(callback), MonitoringMode::Reporting, std::move(stateChange));
}

// --- Server: the table -----------------------------------------------------------------------

std::shared_ptr<LocalMonitoredItem> Server::localMonitoredItem(std::uint32_t id) const {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    auto found = impl.localItems.find(id);
    // Null means the id is not in the table. The returned pointer shares ownership, so the item
    // stays valid after its entry is removed, though isAlive then turns false.
    return found == impl.localItems.end() ? nullptr : found->second;
}

// Returns a snapshot with shared ownership: the caller can walk it without the lock and even
// remove items on the way, but must expect some of them to be deleted meanwhile.
std::vector<std::shared_ptr<LocalMonitoredItem>> Server::localMonitoredItems() const {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    std::vector<std::shared_ptr<LocalMonitoredItem>> items;
    items.reserve(impl.localItems.size());
    for (auto const& entry : impl.localItems) items.push_back(entry.second);
    return items;
}

void Server::removeLocalMonitoredItem(std::uint32_t id) {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    // Checked before the stack is asked, so only ids registered in this table can be deleted
    // through this call.
    if (impl.localItems.find(id) == impl.localItems.end()) fail(UA_STATUSCODE_BADMONITOREDITEMIDINVALID, kDeleted);
    UA_StatusCode const status = UA_Server_deleteMonitoredItem(impl.native, id);
    // If the stack refuses, the function leaves here with the table entry and the item untouched,
    // so the removal can be tried again.
    if (UA_StatusCode_isBad(status)) fail(status, "delete local monitored item failed");
    handleLocalMonitoredItemDeleted(id);
}

// Takes no lock of its own; removeLocalMonitoredItem calls it with the lock held. An unknown id is
// ignored, so a deletion that was already handled does no harm.
void Server::handleLocalMonitoredItemDeleted(std::uint32_t id) noexcept {
    if (!impl_) return;
    auto found = impl_->localItems.find(id);
    if (found == impl_->localItems.end()) return;
    // The entry is moved out and erased before markDeleted, so the Deleted callback sees a table
    // without the item and may change the table freely. This local pointer keeps the item alive
    // meanwhile.
    std::shared_ptr<LocalMonitoredItem> const item = std::move(found->second);
    impl_->localItems.erase(found);
    item->markDeleted();
}

void Server::Impl::detachLocalMonitoredItems() noexcept {
    // Starts from begin() on each round and keeps no iterator across markDeleted, because a state
    // callback may change the table. The stack is not asked to delete anything here.
    while (!localItems.empty()) {
        auto first = localItems.begin();
        std::shared_ptr<LocalMonitoredItem> const item = std::move(first->second);
        localItems.erase(first);
        item->markDeleted();
    }
}

// Shared delivery path for both item kinds. The guard lasts to the end of the function, so the
// user's callback runs with the server lock held and a slow one delays other users of the lock.
template <typename Item, typename Payload>
static void dispatchTo(Server::Impl& impl, std::uint32_t id, Payload const& payload) noexcept {
    ServerLockGuard guard(impl);
    try {
        auto found = impl.localItems.find(id);
        std::shared_ptr<LocalMonitoredItem> const& target =
            found != impl.localItems.end() ? found->second : impl.creatingLocalItem;
        // Gives null both for a missing item and for one of the other kind, and the notification
        // is then dropped. Otherwise it is an owning pointer that keeps the item alive if the
        // callback removes it.
        auto item = std::dynamic_pointer_cast<Item>(target);
        if (!item) return;
        // A copy, so the callback may replace or clear itself through the item while it is
        // running.
        typename Item::NotificationCallback const callback = item->notificationCallback();
        if (callback) callback(item, payload);
    } catch (...) {
        reportCaughtException("server_monitoring: dispatchTo");
        // A throwing callback must not stop later notifications or reach the stack.
    }
}

void Server::dispatchLocalDataChange(std::uint32_t id, DataValue const& value) noexcept {
    if (impl_) dispatchTo<LocalDataChangeMonitoredItem>(*impl_, id, value);
}

void Server::dispatchLocalEvent(std::uint32_t id, KeyValueMap const& fields) noexcept {
    if (impl_) dispatchTo<LocalEventMonitoredItem>(*impl_, id, fields);
}

// --- Events ----------------------------------------------------------------------------------

namespace {

// The name is looked up in namespace 0 and only borrowed; the const_cast exists because the macro
// takes a plain char pointer. The value must point to an object of exactly the given type, since
// the stack reads it through a void pointer.
void writeProperty(UA_Server* native, UA_NodeId const& event, char const* name, void const* value,
                   UA_DataType const* type) {
    throwOnBad(
        UA_Server_writeObjectProperty_scalar(native, event, UA_QUALIFIEDNAME(0, const_cast<char*>(name)), value, type),
        "createEvent failed");
}

// A field the event type declares is written; one it does not declare (or declares without
// a modelling rule, so the event node has no instance of it) is added to the event node as a
// property, so that select clauses naming it find it.
void writeEventField(UA_Server* native, UA_NodeId const& event, KeyValuePair const& field) {
    UA_Variant const& value = *reinterpret_cast<UA_Variant const*>(&field.value);
    UA_StatusCode status = UA_Server_writeObjectProperty(native, event, asNative(field.key), value);
    // Only a missing property leads to the add; another bad status, such as a type mismatch, skips
    // this block and is thrown below.
    if (status == UA_STATUSCODE_BADNOMATCH) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        attributes.value = value;
        attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(""));
        attributes.displayName.text = asNative(field.key).name;
        // An empty variant has no type, in which case the default data type of the attributes is
        // kept.
        if (value.type != nullptr) attributes.dataType = value.type->typeId;
        // A single Int32 is declared scalar; an array of three Int32 gets ANY, which accepts
        // whatever dimensions the value has.
        attributes.valueRank = UA_Variant_isScalar(&value) ? UA_VALUERANK_SCALAR : UA_VALUERANK_ANY;
        // The numeric identifier 0 asks the stack to choose a free id in the event node's
        // namespace. The attributes borrow the field's value and name, so they are not cleared
        // afterwards.
        status = UA_Server_addVariableNode(native, UA_NODEID_NUMERIC(event.namespaceIndex, 0), event,
                                           UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY), asNative(field.key),
                                           UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE), attributes, nullptr, nullptr);
    }
    throwOnBad(status, "createEvent failed");
}

}  // namespace

// Builds a temporary event node, fills its properties, then triggers it from the source node. Each
// failure after the node exists must pass through the catch block, or the node would stay in the
// address space.
void Server::createEvent(NodeId const& sourceNode, NodeId const& eventType, unsigned short severity,
                         LocalizedText const& message, KeyValueMap const* eventFields, NodeId const* eventNode,
                         ByteString* eventId) {
    Impl& impl = requireImpl();
    if (eventNode != nullptr) {
        fail(UA_STATUSCODE_BADNOTSUPPORTED, "Passing an event node is not supported by this build");
    }
    UA_Server* const native = impl.native;
    UA_NodeId event = UA_NODEID_NULL;
    throwOnBad(UA_Server_createEvent(native, asNative(eventType), &event), "createEvent failed");
    try {
        UA_UInt16 const severityValue = severity;
        UA_DateTime const time = UA_DateTime_now();
        writeProperty(native, event, "Severity", &severityValue, &UA_TYPES[UA_TYPES_UINT16]);
        writeProperty(native, event, "Message", &message, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        writeProperty(native, event, "Time", &time, &UA_TYPES[UA_TYPES_DATETIME]);
        writeProperty(native, event, "SourceNode", &asNative(sourceNode), &UA_TYPES[UA_TYPES_NODEID]);
        UA_QualifiedName sourceName;
        UA_QualifiedName_init(&sourceName);
        // A source whose browse name cannot be read does not stop the event; SourceName is then
        // simply not written here.
        if (UA_Server_readBrowseName(native, asNative(sourceNode), &sourceName) == UA_STATUSCODE_GOOD) {
            UA_StatusCode const status = UA_Server_writeObjectProperty_scalar(
                native, event, UA_QUALIFIEDNAME(0, const_cast<char*>("SourceName")), &sourceName.name,
                &UA_TYPES[UA_TYPES_STRING]);
            // Cleared before the status is checked, so the name is freed even when throwOnBad
            // throws.
            UA_QualifiedName_clear(&sourceName);
            throwOnBad(status, "createEvent failed");
        }
        if (eventFields != nullptr) {
            // Written after the standard properties, so a caller's field with the key Severity in
            // namespace 0 replaces the value from the severity argument.
            for (KeyValuePair const& field : *eventFields) writeEventField(native, event, field);
        }
        UA_ByteString produced = UA_BYTESTRING_NULL;
        // The final true tells the stack to delete the event node once it has been triggered,
        // which is why the success path has no delete of its own.
        throwOnBad(UA_Server_triggerEvent(native, event, asNative(sourceNode), &produced, true), "createEvent failed");
        if (eventId != nullptr) {
            UA_ByteString& target = *reinterpret_cast<UA_ByteString*>(eventId);
            // Frees the caller's previous id before the new one is moved in. Ownership passes to
            // the caller's ByteString, so produced must not be cleared on this branch.
            UA_ByteString_clear(&target);
            target = produced;
        } else {
            UA_ByteString_clear(&produced);
        }
    } catch (...) {
        // The event node exists only until it is triggered; a failed emission removes it.
        (void)UA_Server_deleteNode(native, event, true);
        UA_NodeId_clear(&event);
        throw;
    }
    UA_NodeId_clear(&event);
}

void Server::createEvent(EventDescription const& description, ByteString* eventId) {
    // A recipient is narrowed in steps: a monitored item needs its subscription, and a
    // subscription needs its session. A subscription without a session is BadInvalidArgument,
    // while a session alone is well formed and gets BadNotSupported below.
    if ((description.subscriptionId != nullptr && description.sessionId == nullptr) ||
        (description.monitoredItemId != nullptr && description.subscriptionId == nullptr)) {
        fail(UA_STATUSCODE_BADINVALIDARGUMENT, "Invalid event recipient restriction");
    }
    if (description.sessionId != nullptr) {
        fail(UA_STATUSCODE_BADNOTSUPPORTED, "Event recipient restrictions are not supported by this build");
    }
    // At this point all three recipient ids are null, since each narrower one requires the
    // session. An event node in the description is still passed on and refused by the overload.
    createEvent(description.sourceNode, description.eventType, description.severity, description.message,
                description.eventFields.empty() ? nullptr : &description.eventFields, description.eventNode, eventId);
}

}  // namespace xq
