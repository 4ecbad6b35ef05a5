// The TCP connection manager of the GLib event loop: outgoing connections through a GIO socket
// client, listeners through a GIO socket service, asynchronous reads, queued writes and
// asynchronous stream closes, all completed on the loop's main context.
//
// Invariants: every field is guarded by the loop's mutex; a connection stays in `connections`
// until it is closing and no GIO operation of it is outstanding, so the stack receives exactly
// one closing callback per id and the manager cannot be freed under an outstanding operation.

#include "xq/eventloop/gtk_tcp_connection_manager.hpp"

#include "eventloop/gtk_manager_support.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace xq::detail {

namespace {

struct GtkTcpConnectionManager;

struct GtkTcpConnection {
    explicit GtkTcpConnection(GtkTcpConnectionManager& manager) : manager(manager) {}
    ~GtkTcpConnection() {
        gtkUnref(stream);
        gtkUnref(cancellable);
        gtkUnref(client);
    }
    GtkTcpConnection(GtkTcpConnection const&) = delete;
    GtkTcpConnection& operator=(GtkTcpConnection const&) = delete;

    GtkTcpConnectionManager& manager;
    GSocketClient* client = nullptr;  // outgoing connections only
    GCancellable* cancellable = nullptr;
    GSocketConnection* stream = nullptr;
    GInputStream* input = nullptr;    // borrowed from stream
    GOutputStream* output = nullptr;  // borrowed from stream
    std::vector<UA_Byte> readBuffer;
    std::deque<std::vector<UA_Byte>> writeQueue;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void* application = nullptr;
    void* context = nullptr;
    std::uint64_t id = 0;
    std::size_t pendingOperations = 0;  // connect, read, write and stream close
    bool reading = false;
    bool writing = false;
    bool streamClosing = false;
    bool closing = false;  // never cleared
};

struct GtkTcpListener {
    explicit GtkTcpListener(GtkTcpConnectionManager& manager) : manager(manager) {}
    ~GtkTcpListener() {
        if (!service) return;
        // The service's outstanding accept holds the service; stopping cancels it and closing
        // releases the port now rather than whenever that accept completes.
        if (incomingHandler) g_signal_handler_disconnect(service, incomingHandler);
        g_socket_service_stop(service);
        g_socket_listener_close(G_SOCKET_LISTENER(service));
        gtkUnref(service);
    }
    GtkTcpListener(GtkTcpListener const&) = delete;
    GtkTcpListener& operator=(GtkTcpListener const&) = delete;

    GtkTcpConnectionManager& manager;
    GSocketService* service = nullptr;
    gulong incomingHandler = 0;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void* application = nullptr;
    void* context = nullptr;  // copied into every accepted connection
    std::uint64_t id = 0;
    std::uint16_t port = 0;
    std::string address;
    bool closed = false;
};

struct GtkTcpConnectionManager : UA_ConnectionManager {
    GtkTcpConnectionManager(GtkEventLoop& loop, std::size_t receiveBufferSize) noexcept
        : UA_ConnectionManager{}, loop(loop), receiveBufferSize(receiveBufferSize) {}

    GtkEventLoop& loop;
    std::size_t receiveBufferSize;
    std::uint64_t nextConnectionId = 1;  // listeners and connections share it
    std::unordered_map<std::uint64_t, std::shared_ptr<GtkTcpConnection>> connections;
    std::unordered_map<std::uint64_t, std::shared_ptr<GtkTcpListener>> listeners;
};

// What every outstanding GIO operation holds: the connection stays alive until it completes.
struct TcpOperation {
    std::shared_ptr<GtkTcpConnection> connection;
};

using ConnectionPtr = std::shared_ptr<GtkTcpConnection>;

GtkTcpConnectionManager& self(UA_ConnectionManager* cm) noexcept { return *static_cast<GtkTcpConnectionManager*>(cm); }
GtkTcpConnectionManager& self(UA_EventSource* es) noexcept { return *static_cast<GtkTcpConnectionManager*>(
    reinterpret_cast<UA_ConnectionManager*>(es)); }

void setState(GtkTcpConnectionManager& manager, UA_EventSourceState state) noexcept { manager.eventSource.state = state; }

void notify(GtkTcpConnectionManager& manager, std::uint64_t id, UA_ConnectionManager_connectionCallback callback,
            void* application, void** context, UA_ConnectionState state,
            UA_KeyValueMap const& params = UA_KEYVALUEMAP_NULL, UA_ByteString message = UA_BYTESTRING_NULL) noexcept {
    if (!callback) return;
    callWithoutLoopLock(manager.loop, [&] { callback(&manager, id, application, context, state, &params, message); });
}

void notify(ConnectionPtr const& connection, UA_ConnectionState state,
            UA_KeyValueMap const& params = UA_KEYVALUEMAP_NULL, UA_ByteString message = UA_BYTESTRING_NULL) noexcept {
    notify(connection->manager, connection->id, connection->callback, connection->application,
           &connection->context, state, params, message);
}

void checkManagerStopped(GtkTcpConnectionManager& manager) noexcept {
    if (manager.eventSource.state != UA_EVENTSOURCESTATE_STOPPING) return;
    if (!manager.connections.empty() || !manager.listeners.empty()) return;
    setState(manager, UA_EVENTSOURCESTATE_STOPPED);
    checkGtkEventLoopStopped(manager.loop);
}

void setNoDelay(GSocketConnection* stream) noexcept {
    g_socket_set_option(g_socket_connection_get_socket(stream), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

void finishTcpClose(ConnectionPtr const& connection) noexcept {
    if (!connection->closing || connection->pendingOperations != 0) return;
    auto& manager = connection->manager;
    auto it = manager.connections.find(connection->id);
    if (it == manager.connections.end()) return;  // the closing callback was made already
    ConnectionPtr const keepAlive = connection;
    manager.connections.erase(it);
    notify(keepAlive, UA_CONNECTIONSTATE_CLOSING);
    checkManagerStopped(manager);
}

void onTcpStreamClosed(GObject* source, GAsyncResult* result, gpointer data) noexcept;
void onTcpRead(GObject* source, GAsyncResult* result, gpointer data) noexcept;
void onTcpWritten(GObject* source, GAsyncResult* result, gpointer data) noexcept;

void closeTcpStream(ConnectionPtr const& connection) {
    if (!connection->stream || connection->streamClosing) return;
    auto* operation = new TcpOperation{connection};
    ++connection->pendingOperations;
    connection->streamClosing = true;
    g_io_stream_close_async(G_IO_STREAM(connection->stream), G_PRIORITY_DEFAULT, nullptr, onTcpStreamClosed,
                            operation);
}

// The close sequence: every path that ends a connection goes through here.
void closeTcp(ConnectionPtr const& connection) {
    connection->closing = true;
    g_cancellable_cancel(connection->cancellable);  // outstanding connect, read and write end
    closeTcpStream(connection);
    finishTcpClose(connection);
}

void startTcpRead(ConnectionPtr const& connection) {
    if (connection->closing || connection->reading || !connection->input) return;
    auto* operation = new TcpOperation{connection};
    ++connection->pendingOperations;
    connection->reading = true;
    g_input_stream_read_async(connection->input, connection->readBuffer.data(), connection->readBuffer.size(),
                              G_PRIORITY_DEFAULT, connection->cancellable, onTcpRead, operation);
}

void startTcpWrite(ConnectionPtr const& connection) {
    if (connection->closing || connection->writing || !connection->output || connection->writeQueue.empty()) return;
    auto* operation = new TcpOperation{connection};
    ++connection->pendingOperations;
    connection->writing = true;
    auto const& front = connection->writeQueue.front();
    g_output_stream_write_all_async(connection->output, front.data(), front.size(), G_PRIORITY_DEFAULT,
                                    connection->cancellable, onTcpWritten, operation);
}

// Runs a completion handler with the operation's reference and the loop's lock; nothing it
// throws leaves into GLib.
template <class F>
void completeTcpOperation(gpointer data, F&& handler) noexcept {
    std::unique_ptr<TcpOperation> operation(static_cast<TcpOperation*>(data));
    ConnectionPtr const connection = operation->connection;
    try {
        GtkLoopLock lock(connection->manager.loop);
        handler(connection);
    } catch (...) {
    }
}

void onTcpConnected(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    completeTcpOperation(data, [&](ConnectionPtr const& connection) {
        GError* error = nullptr;
        GSocketConnection* stream = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
        --connection->pendingOperations;
        if (stream) {
            connection->stream = stream;
            connection->input = g_io_stream_get_input_stream(G_IO_STREAM(stream));
            connection->output = g_io_stream_get_output_stream(G_IO_STREAM(stream));
            setNoDelay(stream);
            if (connection->closing) {
                closeTcpStream(connection);
            } else {
                notify(connection, UA_CONNECTIONSTATE_ESTABLISHED);
                if (!connection->closing) {
                    startTcpRead(connection);
                    startTcpWrite(connection);  // what was sent while connecting goes out now
                }
            }
        } else {
            g_clear_error(&error);
            if (!connection->closing) closeTcp(connection);
        }
        finishTcpClose(connection);
    });
}

void onTcpRead(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    completeTcpOperation(data, [&](ConnectionPtr const& connection) {
        GError* error = nullptr;
        gssize const n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        --connection->pendingOperations;
        connection->reading = false;
        g_clear_error(&error);
        if (n <= 0) {
            // End of stream, error or cancellation. A peer that closes its sending side closes
            // the whole connection: OPC UA has no use for half-open channels.
            if (!connection->closing) closeTcp(connection);
        } else if (!connection->closing) {
            UA_ByteString message{static_cast<size_t>(n), connection->readBuffer.data()};
            notify(connection, UA_CONNECTIONSTATE_ESTABLISHED, UA_KEYVALUEMAP_NULL, message);
            if (!connection->closing) startTcpRead(connection);
        }
        finishTcpClose(connection);
    });
}

void onTcpWritten(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    completeTcpOperation(data, [&](ConnectionPtr const& connection) {
        GError* error = nullptr;
        gsize written = 0;
        gboolean const ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &written, &error);
        --connection->pendingOperations;
        connection->writing = false;
        g_clear_error(&error);
        if (ok && !connection->writeQueue.empty() && written == connection->writeQueue.front().size()) {
            connection->writeQueue.pop_front();
            if (!connection->closing) startTcpWrite(connection);
        } else if (!connection->closing) {
            closeTcp(connection);
        }
        finishTcpClose(connection);
    });
}

void onTcpStreamClosed(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    completeTcpOperation(data, [&](ConnectionPtr const& connection) {
        GError* error = nullptr;
        g_io_stream_close_finish(G_IO_STREAM(source), result, &error);
        g_clear_error(&error);
        --connection->pendingOperations;
        connection->streamClosing = false;
        finishTcpClose(connection);
    });
}

void closeTcpListener(std::shared_ptr<GtkTcpListener> const& listener) {
    if (listener->closed) return;
    listener->closed = true;
    g_socket_service_stop(listener->service);
    g_socket_listener_close(G_SOCKET_LISTENER(listener->service));
    auto& manager = listener->manager;
    std::shared_ptr<GtkTcpListener> const keepAlive = listener;
    manager.listeners.erase(listener->id);
    notify(manager, listener->id, listener->callback, listener->application, &listener->context,
           UA_CONNECTIONSTATE_CLOSING);
    checkManagerStopped(manager);
}

gboolean onTcpIncoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer data) noexcept {
    auto* listener = static_cast<GtkTcpListener*>(data);
    auto& manager = listener->manager;
    try {
        GtkLoopLock lock(manager.loop);
        if (listener->closed) return FALSE;
        auto connection = std::make_shared<GtkTcpConnection>(manager);
        connection->cancellable = g_cancellable_new();
        connection->stream = G_SOCKET_CONNECTION(g_object_ref(stream));
        connection->input = g_io_stream_get_input_stream(G_IO_STREAM(stream));
        connection->output = g_io_stream_get_output_stream(G_IO_STREAM(stream));
        connection->readBuffer.assign(manager.receiveBufferSize, 0);
        connection->callback = listener->callback;
        connection->application = listener->application;
        connection->context = listener->context;
        connection->id = manager.nextConnectionId;
        manager.connections.emplace(connection->id, connection);
        ++manager.nextConnectionId;
        setNoDelay(stream);

        GSocketAddress* remote = g_socket_connection_get_remote_address(stream, nullptr);
        GtkInetEndpoint const endpoint = gtkInetEndpoint(remote);
        gtkUnref(remote);
        UA_String remoteText{endpoint.address.size(),
                             reinterpret_cast<UA_Byte*>(const_cast<char*>(endpoint.address.data()))};
        UA_KeyValuePair pair;
        pair.key = gtkParamKey("remote-address");
        UA_Variant_setScalar(&pair.value, &remoteText, &UA_TYPES[UA_TYPES_STRING]);
        UA_KeyValueMap const params{1, &pair};
        notify(connection, UA_CONNECTIONSTATE_ESTABLISHED, params);
        if (!connection->closing) startTcpRead(connection);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

// --- connection manager operations -------------------------------------------------------

UA_StatusCode openListeners(GtkTcpConnectionManager& manager, UA_KeyValueMap const* params, UA_UInt16 port,
                            bool validate, void* application, void* context,
                            UA_ConnectionManager_connectionCallback callback) {
    std::vector<std::string> addresses;
    if (UA_Variant const* value = UA_KeyValueMap_get(params, gtkParamKey("address"))) {
        if (value->type != &UA_TYPES[UA_TYPES_STRING]) return UA_STATUSCODE_BADINVALIDARGUMENT;
        auto const* texts = static_cast<UA_String const*>(value->data);
        size_t const count = UA_Variant_isScalar(value) ? 1 : value->arrayLength;
        for (size_t i = 0; i < count; ++i) addresses.emplace_back(reinterpret_cast<char const*>(texts[i].data), texts[i].length);
    }
    if (addresses.empty()) addresses.emplace_back();

    bool anySucceeded = false;
    for (std::string const& text : addresses) {
        auto listener = std::make_shared<GtkTcpListener>(manager);
        listener->service = g_socket_service_new();
        GInetAddress* inet = text.empty() ? g_inet_address_new_any(G_SOCKET_FAMILY_IPV4)
                                          : g_inet_address_new_from_string(text.c_str());  // no host names
        if (!listener->service || !inet) {
            gtkUnref(inet);
            continue;
        }
        GSocketAddress* socketAddress = g_inet_socket_address_new(inet, port);
        gtkUnref(inet);
        GSocketAddress* effective = nullptr;
        GError* error = nullptr;
        gboolean const bound =
            g_socket_listener_add_address(G_SOCKET_LISTENER(listener->service), socketAddress, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
        gtkUnref(socketAddress);
        g_clear_error(&error);
        if (!bound) {
            gtkUnref(effective);
            continue;
        }
        GtkInetEndpoint const endpoint = gtkInetEndpoint(effective);
        gtkUnref(effective);
        std::uint16_t const boundPort = endpoint.address.empty() ? port : endpoint.port;
        anySucceeded = true;
        if (validate) continue;  // dropping the record releases the socket

        listener->id = manager.nextConnectionId;
        listener->callback = callback;
        listener->application = application;
        listener->context = context;
        listener->address = text.empty() ? "0.0.0.0" : text;
        listener->port = boundPort;
        manager.listeners.emplace(listener->id, listener);
        ++manager.nextConnectionId;
        listener->incomingHandler =
            g_signal_connect(listener->service, "incoming", G_CALLBACK(onTcpIncoming), listener.get());
        g_socket_service_start(listener->service);

        UA_String addressText{listener->address.size(),
                              reinterpret_cast<UA_Byte*>(const_cast<char*>(listener->address.data()))};
        UA_UInt16 portValue = listener->port;
        UA_KeyValuePair pairs[2];
        pairs[0].key = gtkParamKey("listen-address");
        UA_Variant_setScalar(&pairs[0].value, &addressText, &UA_TYPES[UA_TYPES_STRING]);
        pairs[1].key = gtkParamKey("listen-port");
        UA_Variant_setScalar(&pairs[1].value, &portValue, &UA_TYPES[UA_TYPES_UINT16]);
        UA_KeyValueMap const established{2, pairs};
        notify(manager, listener->id, callback, application, &listener->context, UA_CONNECTIONSTATE_ESTABLISHED,
               established);
    }
    return anySucceeded ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

UA_StatusCode openOutgoing(GtkTcpConnectionManager& manager, UA_KeyValueMap const* params, UA_UInt16 port,
                           bool validate, void* application, void* context,
                           UA_ConnectionManager_connectionCallback callback) {
    auto const* address = gtkParam<UA_String>(params, "address", UA_TYPES_STRING);
    if (!address || address->length == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (validate) return UA_STATUSCODE_GOOD;
    std::string const host(reinterpret_cast<char const*>(address->data), address->length);

    auto connection = std::make_shared<GtkTcpConnection>(manager);
    connection->client = g_socket_client_new();
    connection->cancellable = g_cancellable_new();
    if (!connection->client || !connection->cancellable) return UA_STATUSCODE_BADOUTOFMEMORY;
    connection->readBuffer.assign(manager.receiveBufferSize, 0);
    connection->id = manager.nextConnectionId;
    connection->callback = callback;
    connection->application = application;
    connection->context = context;
    manager.connections.emplace(connection->id, connection);
    ++manager.nextConnectionId;

    notify(connection, UA_CONNECTIONSTATE_OPENING);
    if (connection->closing) return UA_STATUSCODE_GOOD;  // closed from inside the opening callback
    auto* operation = new TcpOperation{connection};
    ++connection->pendingOperations;
    g_socket_client_connect_to_host_async(connection->client, host.c_str(), port, connection->cancellable,
                                          onTcpConnected, operation);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode openConnection(UA_ConnectionManager* cm, UA_KeyValueMap const* params, void* application,
                             void* context, UA_ConnectionManager_connectionCallback callback) noexcept {
    auto& manager = self(cm);
    try {
        GtkLoopLock lock(manager.loop);
        if (!isGtkEventLoopThread(manager.loop) || manager.eventSource.state != UA_EVENTSOURCESTATE_STARTED ||
            !params || !callback)
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        auto const* port = gtkParam<UA_UInt16>(params, "port", UA_TYPES_UINT16);
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        bool const validate = gtkParamFlag(params, "validate");
        if (gtkParamFlag(params, "listen"))
            return openListeners(manager, params, *port, validate, application, context, callback);
        return openOutgoing(manager, params, *port, validate, application, context, callback);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode sendWithConnection(UA_ConnectionManager* cm, uintptr_t id, UA_KeyValueMap const*,
                                 UA_ByteString* buffer) noexcept {
    auto& manager = self(cm);
    if (!buffer) return UA_STATUSCODE_BADNOTFOUND;
    try {
        GtkLoopLock lock(manager.loop);
        auto it = manager.connections.find(id);
        if (it == manager.connections.end() || it->second->closing) {
            UA_ByteString_clear(buffer);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        ConnectionPtr const connection = it->second;
        // Copied once so the stack's buffer is released at once; the queue drains in order.
        connection->writeQueue.emplace_back(buffer->data, buffer->data + buffer->length);
        UA_ByteString_clear(buffer);
        startTcpWrite(connection);
        return UA_STATUSCODE_GOOD;
    } catch (std::bad_alloc const&) {
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode closeConnection(UA_ConnectionManager* cm, uintptr_t id) noexcept {
    auto& manager = self(cm);
    try {
        GtkLoopLock lock(manager.loop);
        if (auto it = manager.connections.find(id); it != manager.connections.end()) {
            ConnectionPtr const connection = it->second;
            if (!connection->closing) closeTcp(connection);
            return UA_STATUSCODE_GOOD;
        }
        if (auto it = manager.listeners.find(id); it != manager.listeners.end()) {
            closeTcpListener(std::shared_ptr<GtkTcpListener>(it->second));
            return UA_STATUSCODE_GOOD;
        }
        return UA_STATUSCODE_BADNOTFOUND;
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// --- event-source slots ------------------------------------------------------------------

UA_StatusCode startManager(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    if (es->state != UA_EVENTSOURCESTATE_STOPPED || !isGtkEventLoopThread(manager.loop))
        return UA_STATUSCODE_BADINTERNALERROR;
    setState(manager, UA_EVENTSOURCESTATE_STARTED);
    return UA_STATUSCODE_GOOD;
}

void stopManager(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    try {
        GtkLoopLock lock(manager.loop);
        setState(manager, UA_EVENTSOURCESTATE_STOPPING);
        std::vector<ConnectionPtr> connections;
        for (auto const& entry : manager.connections) connections.push_back(entry.second);
        std::vector<std::shared_ptr<GtkTcpListener>> listeners;
        for (auto const& entry : manager.listeners) listeners.push_back(entry.second);
        for (auto const& connection : connections) {
            if (!connection->closing) closeTcp(connection);
        }
        for (auto const& listener : listeners) closeTcpListener(listener);
        checkManagerStopped(manager);
    } catch (...) {
    }
}

UA_StatusCode freeManager(UA_EventSource* es) noexcept {
    auto* manager = &self(es);
    if (es->state > UA_EVENTSOURCESTATE_STOPPED || !manager->connections.empty() || !manager->listeners.empty())
        return UA_STATUSCODE_BADINTERNALERROR;
    clearGtkEventSource(*es);
    UA_String_clear(&manager->protocol);
    delete manager;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_ConnectionManager* createGtkTcpConnectionManager(GtkEventLoop& loop, unsigned long receiveBufferSize) noexcept {
    auto* manager = new (std::nothrow) GtkTcpConnectionManager(loop, receiveBufferSize);
    if (!manager) return nullptr;
    UA_EventSource& es = manager->eventSource;
    bool const named = initGtkEventSource(es, UA_EVENTSOURCETYPE_CONNECTIONMANAGER, "GTK tcp connection manager");
    manager->protocol = UA_String_fromChars("tcp");
    if (!named || !manager->protocol.data) {
        clearGtkEventSource(es);
        UA_String_clear(&manager->protocol);
        delete manager;
        return nullptr;
    }
    es.start = startManager;
    es.stop = stopManager;
    es.free = freeManager;
    manager->openConnection = openConnection;
    manager->sendWithConnection = sendWithConnection;
    manager->closeConnection = closeConnection;
    manager->allocNetworkBuffer = gtkAllocNetworkBuffer;
    manager->freeNetworkBuffer = gtkFreeNetworkBuffer;
    return manager;
}

}  // namespace xq::detail
