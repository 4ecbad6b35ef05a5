#pragma once
// xq::Client: the SDK's OPC UA client, a move-only handle that owns one stack client and what
// the SDK keeps beside it (configuration, timed callbacks, pending lifecycle operations,
// namespace table, registries of dependants).
//
//   xq::ClientConfig config;
//   config.useGtkEventLoop(65536);
//   xq::Client client("opc.tcp://localhost:4840", std::move(config));
//   client.connectAsync().then([&](xq::Result<void> connected) {
//       if (connected.hasError()) return report(connected.error());
//       xq::ReadRequest request;  // ... fill nodesToRead
//       client.serviceCalls.readAsync(request).then([](xq::Result<xq::ReadResponse> read) {
//           if (read.hasValue()) show(read.value());   // check its ServiceResult yourself
//       });
//   });
//   // the GLib main loop (or client.runIterate(0) on the loop's thread) drives everything
//
// Failure forms: plain calls throw xq::StatusCodeException, `try` calls return xq::Result,
// asynchronous calls complete an xq::AsyncResult. The raw service calls of `serviceCalls`
// never turn a Bad ServiceResult into an error: the caller reads the response header.
//
// Threads and locks: a client is driven by the thread that iterates its event loop; replies,
// timers, lifecycle completions and continuations run there, under the client lock (the event
// loop's recursive lock, which lock()/unlock() take). Construction, moves, reset and
// destruction are not synchronised. Asynchronous calls come from one thread per connection
// lifetime (the first that makes one; debug builds abort on a second). Asynchronous calls refuse a moved-from or stopping client
// with BadShutdown "client is stopping and cannot accept asynchronous operations"; every other
// entry point of a moved-from client (lock, config, nativeHandle included) throws, or its `try`
// form returns, BadShutdown "Client cannot accept operations while stopping", blocking service
// calls answer BadShutdown in the response header, isFullyConnected() is false, connectionState()
// reads Closed, Closed and BadShutdown, and the
// subscription lookups find nothing. A client
// on the GLib event loop refuses every synchronous service call with BadNotSupported before
// anything is sent: that loop cannot block, so use the asynchronous forms there.
//
// Destroying, resetting or assigning over a client ends its connection: outstanding requests
// complete once (BadSessionClosed, or BadShutdown for those left after the disconnect),
// pending lifecycle operations fail with BadShutdown, timers are removed, and dependants
// (callbacks, cancellation handlers, browse cursors, node handles) read no client. On the GLib
// loop, whose thread is the UI's, destruction never waits for the server: with a channel open
// it returns at once, the session and channel close asynchronously as the loop runs, and
// outstanding requests complete as they close (the stack client is freed when closed).
//
// Cancelling a request whose outcome ignores the answer (the raw service calls, reads,
// translations) completes it at once with BadRequestCancelledByClient once the Cancel request
// is sent; its late answer is dropped. Writes and method calls keep waiting for the answer,
// which may report a change the caller caused. A move is
// invisible to dependants: they follow the connection to the new object.

#include "xq/client/client_config.hpp"
#include "xq/client/client_facade_types.hpp"
#include "xq/client/client_owner.hpp"
#include "xq/client/client_states.hpp"
#include "xq/client/operation_limits.hpp"
#include "xq/client/service_completion.hpp"
#include "xq/nodes/node_owner_members_fwd.hpp"
#include "xq/subscriptions/data_change_monitored_item.hpp"
#include "xq/subscriptions/event_monitored_item.hpp"
#include "xq/subscriptions/subscription.hpp"
#include "xq/types/async_result.hpp"
#include "xq/types/byte_string.hpp"
#include "xq/types/date_time.hpp"
#include "xq/types/error.hpp"
#include "xq/types/message_security_mode.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/qualified_name.hpp"
#include "xq/types/result.hpp"
#include "xq/types/status_code.hpp"
#include "xq/types/string.hpp"
#include "xq/types/structures.hpp"
#include "xq/types/variant.hpp"

#include <open62541/client.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace xq {

class Client;

namespace detail {

// The cancellation handler of one asynchronous request: cancels it through whichever client
// owns the connection when it is called; false (nothing sent) once the connection is gone.
std::function<bool()> clientCancellationHandler(Client& client, std::uint32_t requestId);

// Connection lifetimes of destroyed clients still closing on a GLib loop (a client destroyed
// there does not wait for its server). Whoever iterates that loop's context finishes them;
// tests wait for 0 before they end.
std::size_t clientsClosingInBackground() noexcept;

}  // namespace detail

// Sends a Cancel request, without waiting, for the outstanding request with `requestId`.
// False when the request is not outstanding, has no request handle, or the server is not
// connected. Throws StatusCodeException "asynchronous cancellation failed" on other refusals.
bool cancelAsyncRequest(Client& client, std::uint32_t requestId);

class Client {
public:
    struct Impl;

    // The raw service calls: one synchronous and one asynchronous method per service (the
    // table in client_services.inc): `read(request)` blocks and returns the response,
    // `readAsync(request)` returns at once. A Bad ServiceResult is part of the response.
    // `readAsync(request, completion)` sends without a handle and answers the completion
    // (service_completion.hpp), for callers that keep many requests in flight.
    class Services {
    public:
#define XQ_CLIENT_SERVICE(name, Request, Response)                                                                     \
    Response name(Request const& request);                                                                             \
    AsyncResult<Response, Error> name##Async(Request const& request);                                                  \
    void name##Async(Request const& request, ServiceCompletion<Response>& completion);
#include "xq/client/client_services.inc"
#undef XQ_CLIENT_SERVICE

    private:
        friend class Client;
        explicit Services(Client* client) noexcept : client_(client) {}
        Services(Services const&) = delete;
        Services& operator=(Services const&) = delete;
        Client* client_;
    };

    enum class AsyncLifecycleTarget : std::uint32_t {
        SecureChannelOpen = 0,
        SessionActivated = 1,
        SecureChannelClosed = 2,
        Disconnected = 3,
    };

    // The value the stack gave a timed or repeated callback.
    struct CallbackId {
        std::uint64_t value = 0;
        friend bool operator==(CallbackId, CallbackId) = default;
    };

    struct SecureChannelInfo {
        SecureChannelState state = SecureChannelState::Closed;
        MessageSecurityMode securityMode{};
        String endpointUrl;
        String securityPolicyUri;
        ByteString serverCertificate;
        std::uint32_t channelId = 0;
        std::uint32_t tokenId = 0;
        DateTime createdAt;
        std::uint32_t revisedLifetime = 0;
        DateTime nextRenewal;
    };

    // The connection's state as the stack last reported it: the secure channel, the session and
    // the connect status (Good, or the failure that ended the last connect or connection).
    struct ConnectionState {
        SecureChannelState channel = SecureChannelState::Closed;
        SessionState session = SessionState::Closed;
        StatusCode connectStatus;
    };

    struct SessionInfo {
        SessionState state = SessionState::Closed;
        NodeId sessionId;
        NodeId authenticationToken;
        ByteString serverNonce;
        String sessionName;
        double requestedSessionTimeout = 0;
        String userTokenPolicyId;
        String authenticationSecurityPolicyUri;
        String identityType;
    };

    // The stack's default configuration; `endpointUrl` (may be null) is set. std::bad_alloc
    // when the stack cannot make a client.
    explicit Client(char const* endpointUrl = nullptr);
    // Takes the configuration's record over. BadOutOfMemory "UA_Client_newWithConfig failed";
    // the configuration is then untouched.
    explicit Client(ClientConfig&& config);
    Client(char const* endpointUrl, ClientConfig&& config);
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    ~Client();

    // A new stack client and implementation from `config`; the previous connection ends.
    // BadOutOfMemory "resetWithConfig failed" leaves client and configuration unchanged.
    void resetWithConfig(ClientConfig&& config);

    void lock() const;
    void unlock() const;
    [[nodiscard]] UA_Client* nativeHandle();
    [[nodiscard]] UA_Client* nativeHandle() const;
    [[nodiscard]] ClientConfig& config();
    [[nodiscard]] ClientConfig const& config() const;

    // --- Connection lifecycle --------------------------------------------------------------
    void connect();
    Result<void, Error> tryConnect();
    AsyncResult<void, Error> connectAsync();
    void connectUsername(char const* userName, char const* password);
    Result<void, Error> tryConnectUsername(char const* userName, char const* password);
    void connectSecureChannel();
    Result<void, Error> tryConnectSecureChannel();
    AsyncResult<void, Error> connectSecureChannelAsync();
    void disconnect();
    Result<void, Error> tryDisconnect();
    AsyncResult<void, Error> disconnectAsync();
    void disconnectSecureChannel();
    Result<void, Error> tryDisconnectSecureChannel();
    AsyncResult<void, Error> disconnectSecureChannelAsync();
    void activateCurrentSession();
    Result<void, Error> tryActivateCurrentSession();
    AsyncResult<void, Error> activateCurrentSessionAsync();
    void activateSession(NodeId const& authenticationToken, ByteString const& serverNonce);
    Result<void, Error> tryActivateSession(NodeId const& authenticationToken, ByteString const& serverNonce);
    AsyncResult<void, Error> activateSessionAsync(NodeId const& authenticationToken, ByteString const& serverNonce);
    void renewSecureChannel();
    Result<void, Error> tryRenewSecureChannel();

    [[nodiscard]] bool isFullyConnected() const;
    // Read under the client lock; a moved-from client reads Closed, Closed and BadShutdown.
    [[nodiscard]] ConnectionState connectionState() const;
    void sessionAuthenticationToken(NodeId& authenticationToken, ByteString& serverNonce);
    void startListeningForReverseConnect(std::span<String const> listenHostnames, unsigned short port);
    [[nodiscard]] SecureChannelInfo secureChannelInfo();
    [[nodiscard]] SessionInfo sessionInfo();
    void writeValueScalarRaw(NodeId const& nodeId, void const* value, UA_DataType const* type);
    void getConnectionAttributeScalarRaw(QualifiedName const& key, UA_DataType const* type, void* out);

    // --- Namespaces, operation limits, data types ------------------------------------------
    // The client's namespace table: index 0 the OPC UA namespace, 1 the server's own (filled
    // from the server's NamespaceArray, read asynchronously after every session activation),
    // configured namespaces from 2, then the server's further namespaces.
    [[nodiscard]] String namespaceUri(std::uint16_t index);
    [[nodiscard]] std::uint16_t namespaceIndex(String const& uri);
    std::uint16_t addNamespace(String const& uri);
    [[nodiscard]] UA_DataType const* findDataType(NodeId const& typeId);
    // Not available with the installed stack: throws BadNotSupported "remoteDataTypes failed".
    [[nodiscard]] UA_DataTypeArray* remoteDataTypes(std::span<NodeId const> typeIds);
    using DataTypeArrays = std::shared_ptr<std::vector<std::shared_ptr<UA_DataTypeArray>>>;
    DataTypeArrays registerDataTypes(std::shared_ptr<UA_DataTypeArray> types);
    // True when `types` is one of the arrays registered with this client; copies nothing, so a
    // caller that asks before every typed read pays no allocation for it.
    [[nodiscard]] bool hasDataTypes(UA_DataTypeArray const* types);
    using ChildVisitor = std::function<StatusCode(NodeId const& child, bool isInverse, NodeId const& referenceType)>;
    void forEachChildNode(NodeId const& parent, ChildVisitor visit);
    [[nodiscard]] Variant connectionAttribute(QualifiedName const& key);
    Result<array<String>, Error> tryReadNamespaceArray();
    array<String> readNamespaceArray();
    AsyncResult<array<String>, Error> readNamespaceArrayAsync();
    Result<OperationLimits, Error> tryReadOperationLimits();
    OperationLimits readOperationLimits();
    AsyncResult<OperationLimits, Error> readOperationLimitsAsync();

    // --- Callbacks, iteration, cancellation --------------------------------------------------
    // `date` is on the event loop's monotonic scale (DateTime::nowMonotonic() plus a delay).
    CallbackId addTimedCallback(std::function<void()> callback, DateTime date);
    CallbackId addRepeatedCallback(std::function<void()> callback, double intervalMs);
    void changeRepeatedCallbackInterval(CallbackId id, double intervalMs);
    void removeCallback(CallbackId id);
    void runIterate(std::uint32_t timeoutMs);
    void runUntilInterrupt();
    std::uint32_t cancelByRequestHandle(std::uint32_t requestHandle);

    Services serviceCalls;

    // --- Facades: typed reads and writes, browsing, method calls and browse paths ----------
    // Each forwards to the function of the same name in xq::facade with the client as first
    // argument; see attribute_service.hpp, attribute_accessors.hpp, method_call.hpp,
    // browse_path.hpp, browse_cursor.hpp and client_browse_operation.hpp for what they do.
    // Include those headers to call them.

    // Attribute service calls.
    Result<DataValue, Error> tryRead(ReadValueId const& item, TimestampsToReturn timestamps);
    DataValue read(ReadValueId const& item, TimestampsToReturn timestamps);
    Result<array<DataValue>, Error> tryRead(std::span<ReadValueId const> items, TimestampsToReturn timestamps);
    array<DataValue> read(std::span<ReadValueId const> items, TimestampsToReturn timestamps);
    Result<DataValue, Error> tryReadDataValue(NodeId const& node, TimestampsToReturn timestamps);
    DataValue readDataValue(NodeId const& node, TimestampsToReturn timestamps);
    Result<Variant, Error> tryReadValue(NodeId const& node);
    Variant readValue(NodeId const& node);
    Result<void, Error> tryWrite(WriteValue const& item);
    void write(WriteValue const& item);
    Result<array<StatusCode>, Error> tryWrite(std::span<WriteValue const> items);
    array<StatusCode> write(std::span<WriteValue const> items);
    Result<void, Error> tryWriteValue(NodeId const& node, Variant const& value);
    void writeValue(NodeId const& node, Variant const& value);
    Result<void, Error> tryWriteDataValue(NodeId const& node, DataValue const& value);
    void writeDataValue(NodeId const& node, DataValue const& value);
    AsyncResult<DataValue, Error> readAsync(ReadValueId const& item, TimestampsToReturn timestamps);
    AsyncResult<array<DataValue>, Error> readAsync(std::span<ReadValueId const> items, TimestampsToReturn timestamps);
    AsyncResult<DataValue, Error> readDataValueAsync(NodeId const& node, TimestampsToReturn timestamps);
    AsyncResult<Variant, Error> readValueAsync(NodeId const& node);
    AsyncResult<void, Error> writeAsync(WriteValue const& item);
    AsyncResult<array<StatusCode>, Error> writeAsync(std::span<WriteValue const> items);
    AsyncResult<void, Error> writeValueAsync(NodeId const& node, Variant const& value);
    AsyncResult<void, Error> writeDataValueAsync(NodeId const& node, DataValue const& value);

    // Typed attribute accessors.
    // One read (and write, where writable) per row of the attribute table: readBrowseName,
    // readBrowseNameAsync, writeDisplayName, writeDisplayNameAsync, ...
#define XQ_ATTRIBUTE_READ(name, id, Type, Codec, stackText)                                                            \
    Type read##name(NodeId const& node);                                                                               \
    AsyncResult<Type, Error> read##name##Async(NodeId const& node);
#define XQ_ATTRIBUTE_WRITE(name, id, Argument, Codec, failureText)                                                     \
    void write##name(NodeId const& node, Argument value);                                                              \
    AsyncResult<void, Error> write##name##Async(NodeId const& node, Argument value);
#include "xq/client/attribute_accessors.inc"
#undef XQ_ATTRIBUTE_WRITE
#undef XQ_ATTRIBUTE_READ

    // Method calls.
    CallResult call(NodeId const& objectId, NodeId const& methodId, std::span<Variant const> inputs);
    std::vector<CallResult> call(std::span<CallMethodRequest const> requests);
    AsyncResult<CallResult, Error> callAsync(NodeId const& objectId, NodeId const& methodId,
                                             std::span<Variant const> inputs);
    AsyncResult<std::vector<CallResult>, Error> callAsync(std::span<CallMethodRequest const> requests);

    // Browse paths.
    Result<BrowsePathResult, Error> tryTranslateBrowsePathToNodeIds(BrowsePath const& path);
    Result<array<BrowsePathResult>, Error> tryTranslateBrowsePathToNodeIds(std::span<BrowsePath const> paths);
    BrowsePathResult translateBrowsePathToNodeIds(BrowsePath const& path);
    array<BrowsePathResult> translateBrowsePathToNodeIds(std::span<BrowsePath const> paths);
    AsyncResult<array<BrowsePathResult>, Error> translateBrowsePathToNodeIdsAsync(std::span<BrowsePath const> paths);
    array<ExpandedNodeId> browsePath(BrowsePath const& path);
    array<ExpandedNodeId> browsePath(NodeId const& start, std::span<QualifiedName const> names);
    array<ExpandedNodeId> browsePath(NodeId const& start, std::initializer_list<QualifiedName> names);
    array<ExpandedNodeId> browsePath(String const& text);
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(BrowsePath const& path);
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(NodeId const& start,
                                                              std::span<QualifiedName const> names);
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(String const& text);

    // Paged browsing.
    BrowseCursor browse(BrowseDescription description, BrowseOptions options);
    BrowseCursor browse(BrowseQuery const& query, BrowseOptions options);
    ClientBrowseOperation browseAsync(BrowseDescription description, BrowseOptions options);
    ClientBrowseOperation browseAsync(BrowseQuery const& query, BrowseOptions options);

    // --- Subscriptions and monitored items (client_subscriptions.hpp) ---------------------

    std::shared_ptr<Subscription> createSubscription(Subscription::Parameters const& parameters, bool publishingEnabled,
                                                     Subscription::StateChangeCallback stateCallback);
    // Default parameters with `publishingInterval`, publishing enabled.
    std::shared_ptr<Subscription> createSubscription(double publishingInterval,
                                                     Subscription::StateChangeCallback stateCallback);
    AsyncResult<std::shared_ptr<Subscription>, Error> createSubscriptionAsync(
        Subscription::Parameters const& parameters, bool publishingEnabled,
        Subscription::StateChangeCallback stateCallback);

    // The live subscription with `subscriptionId`, or null (an expired entry is erased).
    [[nodiscard]] std::shared_ptr<Subscription> subscription(std::uint32_t subscriptionId) const;
    // Every live subscription of the client (expired entries are erased).
    [[nodiscard]] std::vector<std::shared_ptr<Subscription>> subscriptions() const;
    // Registry maintenance for the creation code; callers hold the client lock.
    void registerSubscription(std::shared_ptr<Subscription> const& subscription);
    void unregisterSubscription(std::uint32_t subscriptionId);

    // Blocking creation of one monitored item; see client_subscriptions.hpp.
    std::shared_ptr<DataChangeMonitoredItem> monitor(ReadValueId const& itemToMonitor,
                                                     DataChangeMonitoredItem::MonitoringParameters const& parameters,
                                                     TimestampsToReturn timestampsToReturn,
                                                     DataChangeMonitoredItem::NotificationCallback notificationCallback,
                                                     std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                                                     MonitoredItem::StateChangeCallback stateCallback);
    std::shared_ptr<DataChangeMonitoredItem> monitor(NodeId const& nodeId,
                                                     DataChangeMonitoredItem::NotificationCallback notificationCallback,
                                                     std::shared_ptr<Subscription> subscription,
                                                     DataChangeMonitoredItem::MonitoringParameters const& parameters,
                                                     MonitoredItem::StateChangeCallback stateCallback);
    std::shared_ptr<EventMonitoredItem> monitor(ReadValueId const& itemToMonitor,
                                                EventMonitoredItem::MonitoringParameters const& parameters,
                                                EventMonitoredItem::NotificationCallback notificationCallback,
                                                std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                                                MonitoredItem::StateChangeCallback stateCallback);
    std::shared_ptr<EventMonitoredItem> monitor(NodeId const& nodeId,
                                                EventMonitoredItem::NotificationCallback notificationCallback,
                                                EventMonitoredItem::MonitoringParameters const& parameters,
                                                std::shared_ptr<Subscription> subscription,
                                                MonitoredItem::StateChangeCallback stateCallback);

    // Asynchronous creation on a given subscription; see client_subscriptions.hpp.
    AsyncResult<std::shared_ptr<DataChangeMonitoredItem>, Error> monitorAsync(
        ReadValueId const& itemToMonitor, DataChangeMonitoredItem::MonitoringParameters const& parameters,
        TimestampsToReturn timestampsToReturn, DataChangeMonitoredItem::NotificationCallback notificationCallback,
        std::shared_ptr<Subscription> subscription, MonitoringMode mode,
        MonitoredItem::StateChangeCallback stateCallback);
    AsyncResult<std::shared_ptr<EventMonitoredItem>, EventMonitoredItem::EventFilterException> monitorAsync(
        ReadValueId const& itemToMonitor, EventMonitoredItem::MonitoringParameters const& parameters,
        EventMonitoredItem::NotificationCallback notificationCallback, std::shared_ptr<Subscription> subscription,
        MonitoringMode mode, MonitoredItem::StateChangeCallback stateCallback);
    // One CreateMonitoredItems request for all `creations` on a given subscription; the
    // outcomes in input order. See client_subscriptions.hpp.
    AsyncResult<std::vector<Result<std::shared_ptr<DataChangeMonitoredItem>, Error>>, Error> monitorAsync(
        std::vector<DataChangeMonitoredItem::Creation> creations, TimestampsToReturn timestampsToReturn,
        std::shared_ptr<Subscription> subscription);

    // --- Node handles on the connected server (xq/nodes/node.hpp, node_ref.hpp) ------------
    NodeRef<Client> nodeRef(NodeId const& id);
    Node<Client> node(ExpandedNodeId const& id, NodeBrowseMetadata metadata = {});
    Node<Client> node(NodeId const& id, NodeBrowseMetadata metadata = {});
    Node<Client> node(BrowsePathTarget const& target, optional<QualifiedName> const& browseName);
    // node(id) with empty metadata.
    Node<Client> operator[](NodeId const& id);
    Node<Client> operator[](ExpandedNodeId const& id);

private:
    friend class detail::ClientOwner;
    friend struct detail::ClientAccess;
    friend void detail::ensureClientAcceptsAsync(Client const& client);
    friend std::function<bool()> detail::clientCancellationHandler(Client& client, std::uint32_t requestId);
    friend bool cancelAsyncRequest(Client& client, std::uint32_t requestId);

    AsyncResult<void, Error> startLifecycleOperation(AsyncLifecycleTarget target,
                                                     std::function<StatusCode()> const& start);
    void installInternalStateCallback();
    // The implementation, or BadShutdown "Client cannot accept operations while stopping" for a
    // moved-from client.
    Impl& requireImpl() const;
    void takeOverConfig(ClientConfig& source, ClientConfig::StateCallback userCallback);

    std::unique_ptr<Impl> impl;
};

}  // namespace xq
