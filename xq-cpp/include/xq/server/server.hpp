#pragma once
// xq::Server: the SDK's OPC UA server, a move-only handle to the native server, its
// configuration and the registries through which the stack's callbacks reach std::function
// callbacks.
//
//   xq::ServerConfig config{4841};
//   xq::Server server{std::move(config)};
//   std::uint16_t ns = server.addNamespace("urn:example:plant");
//   xq::VariableAttributes attributes;
//   attributes.value = xq::Variant{21.5};
//   xq::NodeId temperature = server.addVariable(
//       xq::NodeId::Namespace0::ObjectsFolder, xq::NodeId::Namespace0::Organizes,
//       xq::QualifiedName{ns, "Temperature"}, attributes,
//       xq::NodeId::Namespace0::BaseDataVariableType, xq::NodeId{ns, 1});
//   server.startup();
//   while (running) server.runIterate(true);
//   server.shutdown();
//
// Failures: the `try` forms return xq::Result; the plain forms throw xq::StatusCodeException
// with the stack's status code and a fixed text ("addTimedCallback failed", ...).
//
// Threads and the server lock: the lock is the stack's recursive event-loop lock. Every user
// callback (timed callbacks, method callbacks, node-type lifecycle functions) runs with it
// held, on the thread that iterates the server (or, for local calls and node additions, on the
// calling thread); a callback may call the same server again but must not wait for another
// thread that needs the lock. A deferred method call (MethodCall) may be answered from any
// thread.
//
// Moving: the native server, its registrations and all callbacks follow the object; a pending
// MethodCall answers the server that holds the implementation at that time. A moved-from
// server has no native server and may only be destroyed or assigned to: nativeHandle() is
// null, removeCallback and the dispatch hooks do nothing, useAsioEventLoop throws
// std::runtime_error "Cannot configure a moved-from server", monitor() BadInternalError "local
// monitoring lifecycle is unavailable", and every other entry point throws BadInvalidState
// "The server was moved from or has no native server".
//
// The installed stack (1.4) lets anonymous clients do everything unless the configuration's
// access control says otherwise; a server started for remote clients sets its own.

#include "xq/client/browse_cursor.hpp"
#include "xq/nodes/node_owner_members_fwd.hpp"
#include "xq/server/call_result.hpp"
#include "xq/server/history_database.hpp"
#include "xq/server/local_monitored_item.hpp"
#include "xq/server/server_config.hpp"
#include "xq/types/argument.hpp"
#include "xq/types/async_result.hpp"
#include "xq/types/browse_description.hpp"
#include "xq/types/browse_path.hpp"
#include "xq/types/browse_path_result.hpp"
#include "xq/types/browse_result.hpp"
#include "xq/types/byte_string.hpp"
#include "xq/types/call_method_request.hpp"
#include "xq/types/data_type_attributes.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/date_time.hpp"
#include "xq/types/error.hpp"
#include "xq/types/expanded_node_id.hpp"
#include "xq/types/extension_object.hpp"
#include "xq/types/localized_text.hpp"
#include "xq/types/method_attributes.hpp"
#include "xq/types/node_class.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/numeric_range.hpp"
#include "xq/types/object_attributes.hpp"
#include "xq/types/object_type_attributes.hpp"
#include "xq/types/qualified_name.hpp"
#include "xq/types/read_value_id.hpp"
#include "xq/types/reference_type_attributes.hpp"
#include "xq/types/result.hpp"
#include "xq/types/timestamps_to_return.hpp"
#include "xq/types/variable_attributes.hpp"
#include "xq/types/variable_type_attributes.hpp"
#include "xq/types/variant.hpp"
#include "xq/types/view_attributes.hpp"
#include "xq/types/write_value.hpp"
#include "xq/types/xml_element.hpp"

#include <open62541/server.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace xq {

class Server {
public:
    class Impl;
    class MethodCall;

    // The stack's callback identifier of a timed or repeated callback.
    using CallbackId = std::uint64_t;
    using MethodCallback = std::function<void(Server&, MethodCall, std::span<Variant const>)>;

    // Where a new method node and its argument properties go. Null NodeIds let the stack choose.
    struct MethodOptions {
        NodeId requestedNodeId;
        void* nodeContext = nullptr;
        NodeId inputArgumentsRequestedNodeId;
        NodeId* inputArgumentsNodeId = nullptr;  // receives the property's NodeId when set
        NodeId outputArgumentsRequestedNodeId;
        NodeId* outputArgumentsNodeId = nullptr;
    };

    // Functions the stack runs when an instance of a type is constructed or destroyed. Each may
    // be empty. The last argument is the new node's context, which a function may replace.
    struct NodeTypeLifecycle {
        using Constructor =
            std::function<StatusCode(Server&, NodeId const& sessionId, void* sessionContext, NodeId const& typeId,
                                     void* typeContext, NodeId const& nodeId, void** nodeContext)>;
        using Destructor =
            std::function<void(Server&, NodeId const& sessionId, void* sessionContext, NodeId const& typeId,
                               void* typeContext, NodeId const& nodeId, void** nodeContext)>;
        Constructor constructor;
        Destructor destructor;
        // Not offered by the installed stack: a non-empty one is refused with BadNotSupported.
        Constructor earlyConstructor;
    };

    // A new native server with the stack's default configuration (software version "1.6.0").
    Server();
    // A native server built from `config`, which is moved in.
    explicit Server(ServerConfig config);
    // Adopts `native` (which this object then deletes); null gives an object without one.
    explicit Server(UA_Server* native);
    // A native server built from a JSON configuration document (the text, not a file name).
    // std::runtime_error "Server JSON config constructor failed" when the stack refuses it.
    explicit Server(String const& jsonConfig);

    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    Server(Server&& other) noexcept;
    Server& operator=(Server&& other) noexcept;
    ~Server();

    [[nodiscard]] UA_Server* nativeHandle() const noexcept;
    [[nodiscard]] ServerConfig& config();
    [[nodiscard]] ServerConfig const& config() const;

    // The server lock (recursive). Prefer std::unique_lock over the object:
    //   std::unique_lock guard(server);
    void lock() const;
    void unlock() const;

    // Moves the server onto `context` before it starts. std::runtime_error "Cannot configure a
    // moved-from server"; std::logic_error "The Asio event loop must be configured before
    // server startup" once started. Timed callbacks added before are dropped with the old loop.
    void useAsioEventLoop(asio::io_context& context, AsioEventLoopOptions const& options);
    void useAsioEventLoop(boost::asio::io_context& context, AsioEventLoopOptions const& options);

    [[nodiscard]] UA_LifecycleState lifecycleState() const;
    void startup();
    // One iteration; returns the milliseconds until the next scheduled work. Never throws.
    std::uint16_t runIterate(bool waitInternal);
    void shutdown();
    void run(volatile bool& running);
    void runUntilInterrupt();

    // --- Callbacks, namespaces and data types ---------------------------------------------
    // Runs `callback` once at `time` (wall clock). Returns its identifier.
    CallbackId addTimedCallback(std::function<void()> callback, DateTime time);
    // Runs `callback` every `intervalMs` milliseconds until removed.
    CallbackId addRepeatedCallback(std::function<void()> callback, double intervalMs);
    void changeRepeatedCallbackInterval(CallbackId id, double intervalMs);
    // Unknown identifiers are ignored.
    void removeCallback(CallbackId id) noexcept;
    [[nodiscard]] UA_DataType const* findDataType(NodeId const& typeId) const;
    // The index of `uri`, appended when new. A null URI throws BadInvalidArgument; a namespace
    // array that cannot grow throws BadOutOfMemory "addNamespace failed" (never answers 0).
    std::uint16_t addNamespace(char const* uri);
    [[nodiscard]] std::uint64_t namespaceByName(String const& uri);
    [[nodiscard]] String namespaceByIndex(std::uint64_t index);

    // --- Attribute reads and writes ----------------------------------------------------------
    Result<DataValue> tryRead(ReadValueId const& item, TimestampsToReturn timestamps);
    DataValue read(ReadValueId const& item, TimestampsToReturn timestamps);
    Result<DataValue> tryReadDataValue(NodeId const& node, TimestampsToReturn timestamps);
    DataValue readDataValue(NodeId const& node, TimestampsToReturn timestamps);
    Result<Variant> tryReadValue(NodeId const& node);
    Variant readValue(NodeId const& node);
    Result<void> tryWrite(WriteValue const& item);
    void write(WriteValue const& item);
    Result<void> tryWriteValue(NodeId const& node, Variant const& value);
    void writeValue(NodeId const& node, Variant const& value);
    Result<void> tryWriteDataValue(NodeId const& node, DataValue const& value);
    void writeDataValue(NodeId const& node, DataValue const& value);

    // Batches: one element per item, in order; a failed item keeps its status in its element.
    // An empty batch fails with BadNothingToDo, one above the configured limit with
    // BadTooManyOperations.
    Result<array<DataValue>> tryRead(std::span<ReadValueId const> items, TimestampsToReturn timestamps);
    array<DataValue> read(std::span<ReadValueId const> items, TimestampsToReturn timestamps);
    Result<array<StatusCode>> tryWrite(std::span<WriteValue const> items);
    array<StatusCode> write(std::span<WriteValue const> items);

    NodeId readNodeId(NodeId const& node);
    NodeClass readNodeClass(NodeId const& node);
    QualifiedName readBrowseName(NodeId const& node);
    void writeBrowseName(NodeId const& node, QualifiedName const& value);
    LocalizedText readDisplayName(NodeId const& node);
    void writeDisplayName(NodeId const& node, LocalizedText const& value);
    LocalizedText readDescription(NodeId const& node);
    void writeDescription(NodeId const& node, LocalizedText const& value);
    std::uint32_t readWriteMask(NodeId const& node);
    void writeWriteMask(NodeId const& node, std::uint32_t value);
    bool readIsAbstract(NodeId const& node);
    void writeIsAbstract(NodeId const& node, bool value);
    bool readSymmetric(NodeId const& node);
    LocalizedText readInverseName(NodeId const& node);
    void writeInverseName(NodeId const& node, LocalizedText const& value);
    bool readContainsNoLoops(NodeId const& node);
    std::uint8_t readEventNotifier(NodeId const& node);
    void writeEventNotifier(NodeId const& node, std::uint8_t value);
    NodeId readDataType(NodeId const& node);
    void writeDataType(NodeId const& node, NodeId const& value);
    std::int32_t readValueRank(NodeId const& node);
    void writeValueRank(NodeId const& node, std::int32_t value);
    array<std::uint32_t> readArrayDimensions(NodeId const& node);
    void writeArrayDimensions(NodeId const& node, std::span<std::uint32_t const> value);
    std::uint8_t readAccessLevel(NodeId const& node);
    void writeAccessLevel(NodeId const& node, std::uint8_t value);
    std::uint32_t readAccessLevelEx(NodeId const& node);
    void writeAccessLevelEx(NodeId const& node, std::uint32_t value);
    double readMinimumSamplingInterval(NodeId const& node);
    void writeMinimumSamplingInterval(NodeId const& node, double value);
    bool readHistorizing(NodeId const& node);
    void writeHistorizing(NodeId const& node, bool value);
    bool readExecutable(NodeId const& node);
    void writeExecutable(NodeId const& node, bool value);

    // The installed stack has no asynchronous local read or write: both complete before they
    // return. A read's Bad status is in its data value; a write's non-Good status is an Error.
    AsyncResult<DataValue> readAsync(ReadValueId const& item, TimestampsToReturn timestamps, unsigned int timeoutMs);
    AsyncResult<void> writeAsync(WriteValue const& item, unsigned int timeoutMs);

    // --- Browsing and browse paths -----------------------------------------------------------
    // One page of references (at most `maxReferences`, 0: the server's limit) and the pages
    // after it; a Bad result status throws "Browse failed" / "BrowseNext failed".
    BrowseResult browsePage(BrowseDescription const& description, unsigned int maxReferences);
    BrowseResult browseNextPage(bool release, ByteString const& continuationPoint);
    // Every node reachable from the description's node (each once).
    array<ExpandedNodeId> browseRecursive(BrowseDescription const& description);
    // Calls `visitor` with (target, inverse, reference type) for every reference of `node` whose
    // target is in this server, in page order. A Bad answer stops the visit and throws it with
    // "child-node iteration aborted".
    void forEachChildNode(NodeId const& node, std::function<StatusCode(NodeId, bool, NodeId)> visitor);

    BrowsePathResult translateBrowsePathToNodeIds(BrowsePath const& path);
    // One result per path, in order; a single path's failure stays in its element.
    array<BrowsePathResult> translateBrowsePathToNodeIds(std::span<BrowsePath const> paths);
    array<ExpandedNodeId> browsePath(BrowsePath const& path);
    array<ExpandedNodeId> browsePath(NodeId const& start, std::span<QualifiedName const> names);
    array<ExpandedNodeId> browsePath(NodeId const& start, std::initializer_list<QualifiedName> names);
    // Text such as "/0:Server/0:ServerStatus" (from the Objects folder) or "i=2253/0:ServerStatus";
    // a text that selects an attribute other than Value or an index range throws BadDecodingError.
    array<ExpandedNodeId> browsePath(String const& text);
    // Resolved at once; a failure of the translation is the Error of the result, a text that
    // cannot be read throws from the call itself.
    AsyncResult<array<ExpandedNodeId>> browsePathAsync(BrowsePath const& path);
    AsyncResult<array<ExpandedNodeId>> browsePathAsync(NodeId const& start, std::span<QualifiedName const> names);
    AsyncResult<array<ExpandedNodeId>> browsePathAsync(String const& text);
    BrowsePathResult browseSimplifiedBrowsePath(NodeId const& origin, std::span<QualifiedName const> names);

    // --- Node management ---------------------------------------------------------------------
    // Each typed add completes the attribute record first (unset display names come from the
    // browse name, a variable's data type and rank from its value, ...); the caller's record
    // is left unchanged. A null requested NodeId lets the stack choose.
    Result<NodeId> tryAddVariable(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                                  VariableAttributes const& attributes, NodeId const& typeDefinition,
                                  NodeId const& requestedId);
    NodeId addVariable(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                       VariableAttributes const& attributes, NodeId const& typeDefinition, NodeId const& requestedId);
    NodeId addVariableType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                           VariableTypeAttributes const& attributes, NodeId const& typeDefinition,
                           NodeId const& requestedId);
    NodeId addObject(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                     ObjectAttributes const& attributes, NodeId const& typeDefinition, NodeId const& requestedId);
    NodeId addObjectType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                         ObjectTypeAttributes const& attributes, NodeId const& requestedId);
    NodeId addView(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                   ViewAttributes const& attributes, NodeId const& requestedId);
    NodeId addReferenceType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                            ReferenceTypeAttributes const& attributes, NodeId const& requestedId);
    NodeId addDataType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                       DataTypeAttributes const& attributes, NodeId const& requestedId);

    // The stack's two-phase add; the attribute record passes through untouched.
    NodeId addNodeRawBegin(NodeClass nodeClass, NodeId const& parent, NodeId const& referenceType,
                           QualifiedName const& browseName, NodeId const& typeDefinition, void const* attributes,
                           UA_DataType const& attributesType, void* nodeContext, NodeId const& requestedId);
    void addNodeRawFinish(NodeId const& node);

    // Adds a reference from `source` to `target` (an inverse one when `isForward` is false) and,
    // when the target is a node of this server, its counterpart there. Throws "addReference
    // failed".
    void addReference(NodeId const& source, NodeId const& referenceType, ExpandedNodeId const& target, bool isForward);

    // A variable whose value is produced on every read, never stored: `read` gets the node,
    // whether the source timestamp was asked for and the index range (null for the whole
    // value) and answers the data value. Writes are refused (the variable is read-only to
    // clients). It runs under the server lock and may read this server; an exception it
    // throws answers BadInternalError. The node keeps its node context. Throws
    // "setVariableNodeValueSource failed".
    using ValueSource =
        std::function<DataValue(Server&, NodeId const& node, bool includeSourceTimestamp, NumericRange const* range)>;
    void setVariableNodeValueSource(NodeId const& node, ValueSource read);

    [[nodiscard]] void* nodeContext(NodeId const& node);
    void setNodeContext(NodeId const& node, void* context);
    void setVariableNodeDynamic(NodeId const& node, bool dynamic);
    // Not offered by the installed stack: BadNotSupported.
    void addDataTypeFromDescription(ExtensionObject const& description);
    // Makes a native data type known to the server's decoding (its typeId must equal `typeId`).
    // The type record must outlive the server.
    void addDataType(NodeId const& typeId, UA_DataType const* type);
    [[nodiscard]] UA_DataTypeArray const* dataTypes() const;
    // Not offered by the installed stack: BadNotSupported.
    Result<void> tryLoadNodeset(XmlElement const& document);
    void loadNodeset(XmlElement const& document);

    void setNodeTypeLifecycle(NodeId const& typeId, NodeTypeLifecycle lifecycle);

    // --- Methods -----------------------------------------------------------------------------
    NodeId addMethod(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                     MethodAttributes const& attributes, MethodCallback callback, std::span<Argument const> inputs,
                     std::span<Argument const> outputs);
    NodeId addMethod(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                     MethodAttributes const& attributes, MethodCallback callback, std::span<Argument const> inputs,
                     std::span<Argument const> outputs, MethodOptions options);
    void setMethodNodeCallback(NodeId const& method, MethodCallback callback);
    [[nodiscard]] MethodCallback methodNodeCallback(NodeId const& method);

    // Local calls; a method's Bad status is in the result.
    CallResult call(CallMethodRequest const& request);
    CallResult call(NodeId const& object, NodeId const& method, std::span<Variant const> inputs);
    std::vector<CallResult> call(std::span<CallMethodRequest const> requests);
    // The installed stack has no asynchronous local call: the result is complete on return.
    AsyncResult<CallResult> callAsync(CallMethodRequest const& request, unsigned int timeoutMs);

    // --- History -----------------------------------------------------------------------------
    // Registers `node` with the history database installed in the configuration; a Bad status
    // throws "registerHistorizingNode failed" (BadNotSupported for a database without gathering).
    void registerHistorizingNode(NodeId const& node, HistorizingNodeSettings const& settings);

    // --- Paged browsing through a cursor -----------------------------------------------------
    // Nothing is browsed before iteration begins. The cursor follows this object when it is
    // moved; once the server is destroyed it yields no further pages (BadShutdown).
    BrowseCursor browse(BrowseDescription description, BrowseOptions options = {});
    BrowseCursor browse(BrowseQuery query, BrowseOptions options = {});
    // The registry of live cursor states (weak references); used by the cursor state itself.
    void registerBrowseCursor(std::shared_ptr<detail::PagedBrowseState> const& state);
    void unregisterBrowseCursor(detail::BrowseCursorState const* state);

    // --- Server-local monitoring and events --------------------------------------------------
    std::shared_ptr<LocalDataChangeMonitoredItem> monitor(
        ReadValueId const& item, DataChangeMonitoredItem::MonitoringParameters const& parameters,
        TimestampsToReturn timestamps, LocalDataChangeMonitoredItem::NotificationCallback callback,
        MonitoringMode mode = MonitoringMode::Reporting, LocalMonitoredItem::StateChangeCallback stateChange = {});
    // The Value attribute of `node`, timestamps Both, mode Reporting.
    std::shared_ptr<LocalDataChangeMonitoredItem> monitor(
        NodeId node, LocalDataChangeMonitoredItem::NotificationCallback callback,
        DataChangeMonitoredItem::MonitoringParameters const& parameters = {},
        LocalMonitoredItem::StateChangeCallback stateChange = {});
    // Not offered by the installed stack: BadNotSupported once the arguments are checked.
    std::shared_ptr<LocalEventMonitoredItem> monitor(ReadValueId const& item,
                                                     EventMonitoredItem::MonitoringParameters const& parameters,
                                                     LocalEventMonitoredItem::NotificationCallback callback,
                                                     MonitoringMode mode = MonitoringMode::Reporting,
                                                     LocalMonitoredItem::StateChangeCallback stateChange = {});
    std::shared_ptr<LocalEventMonitoredItem> monitor(NodeId node,
                                                     LocalEventMonitoredItem::NotificationCallback callback,
                                                     EventMonitoredItem::MonitoringParameters const& parameters,
                                                     LocalMonitoredItem::StateChangeCallback stateChange = {});
    [[nodiscard]] std::shared_ptr<LocalMonitoredItem> localMonitoredItem(std::uint32_t id) const;
    [[nodiscard]] std::vector<std::shared_ptr<LocalMonitoredItem>> localMonitoredItems() const;
    // BadMonitoredItemIdInvalid for an unknown id; the stack's refusal keeps the item alive.
    void removeLocalMonitoredItem(std::uint32_t id);
    // SDK internal: forget an item the stack deleted (caller holds the server lock).
    void handleLocalMonitoredItemDeleted(std::uint32_t id) noexcept;
    void dispatchLocalDataChange(std::uint32_t id, DataValue const& value) noexcept;
    void dispatchLocalEvent(std::uint32_t id, KeyValueMap const& fields) noexcept;

    // Emits an event of `eventType` from `sourceNode`: the stack creates the event node, the
    // SDK writes Severity, Message, Time, SourceNode, SourceName and `eventFields` (by property
    // browse name, namespace of the key) and triggers it. Throws "createEvent failed". A
    // non-null `eventNode` is not supported by the installed stack (BadNotSupported).
    void createEvent(NodeId const& sourceNode, NodeId const& eventType, unsigned short severity,
                     LocalizedText const& message, KeyValueMap const* eventFields, NodeId const* eventNode,
                     ByteString* eventId);
    // BadInvalidArgument "Invalid event recipient restriction" for a subscription without a
    // session or a monitored item without a subscription; BadNotSupported for any restriction.
    void createEvent(EventDescription const& description, ByteString* eventId);

    // --- Node handles of this server's own address space (xq/nodes/node.hpp) --------------
    NodeRef<Server> nodeRef(NodeId const& id);
    Node<Server> node(ExpandedNodeId const& id, NodeBrowseMetadata metadata = {});
    Node<Server> node(NodeId const& id, NodeBrowseMetadata metadata = {});
    Node<Server> node(BrowsePathTarget const& target, optional<QualifiedName> const& browseName);
    // node(id) with empty metadata.
    Node<Server> operator[](NodeId const& id);
    Node<Server> operator[](ExpandedNodeId const& id);

private:
    std::unique_ptr<Impl> impl_;

    Impl& requireImpl() const;
};

// The server object that owns `native`, or null. Never throws.
Server* serverFromRaw(UA_Server* native) noexcept;

// One invocation of a server method. The callback answers at once (complete / fail before it
// returns) or keeps a copy of the handle and answers later from any thread. When the last
// handle of an unanswered deferred call goes away, the call fails with BadInternalError.
// Calls from clients can be deferred; a local call (Server::call) cannot wait, so a local
// call whose callback defers is answered BadNotSupported and its handle reads cancelled.
//
// Client calls of managed methods pass through the stack's queue of asynchronous operations
// (drained on the serving thread), so their session id reads as the server's own session, and
// the installed stack sends queued answers when it next sweeps that queue (about once a
// second). A deferred call that outlives the configured asyncOperationTimeout is answered
// BadTimeout by the stack and its handle reads cancelled from then on.
class Server::MethodCall {
public:
    struct State;

    MethodCall() noexcept = default;
    explicit MethodCall(std::shared_ptr<State> state) noexcept;
    MethodCall(MethodCall const& other) noexcept;
    MethodCall(MethodCall&& other) noexcept;
    MethodCall& operator=(MethodCall const& other) noexcept;
    MethodCall& operator=(MethodCall&& other) noexcept;
    ~MethodCall();

    // Keeps the call deferred without a handle (balanced by release()).
    void retain() noexcept;
    void release() noexcept;

    // Each throws std::logic_error "invalid method call" on an empty handle.
    [[nodiscard]] NodeId const& sessionId() const;
    [[nodiscard]] NodeId const& methodId() const;
    [[nodiscard]] NodeId const& objectId() const;
    [[nodiscard]] void* sessionContext() const;
    [[nodiscard]] void* methodContext() const;
    [[nodiscard]] void* objectContext() const;

    [[nodiscard]] explicit operator bool() const noexcept { return pending(); }
    [[nodiscard]] bool pending() const noexcept;
    [[nodiscard]] bool cancelled() const noexcept;

    // Answers the call; false when it was answered, cancelled or its server is gone.
    // std::invalid_argument "too many method output arguments" when the method declares
    // fewer outputs (nothing is answered then).
    bool complete(array<Variant> outputs, StatusCode status = StatusCode{}) const;
    bool completeResult(CallResult result) const;
    bool fail(StatusCode status) const;
    static bool completeState(std::shared_ptr<State> const& state, CallResult result);

private:
    std::shared_ptr<State> state_;
};

}  // namespace xq
