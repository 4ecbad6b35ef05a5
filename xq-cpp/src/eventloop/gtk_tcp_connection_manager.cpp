// The TCP connection manager of the GLib event loop: outgoing connections through a GIO socket
// client, listeners through a GIO socket service, asynchronous stream closes, and the data path
// on socket readiness, all dispatched by the loop's main context.
//
// The data path does not use GIO's asynchronous stream reads and writes: each of those allocates
// a task and attaches (and later destroys) a fresh source per call, and completes through one
// more idle dispatch, which under a steady stream of replies costs more than the reads
// themselves. Instead every established connection keeps one socket source for readability for
// its whole life and reads without blocking when it fires; sends go straight to the socket and
// only what the socket does not take at once is queued behind a writability source that exists
// just while the queue is not empty.
//
// Invariants: every field is guarded by the loop's mutex; a connection stays in `connections`
// until it is closing and no GIO operation of it (connect, stream close) is outstanding, so the
// stack receives exactly one closing callback per id and the manager cannot be freed under an
// outstanding operation. The socket sources are destroyed by the close sequence before the
// connection can leave the map, so they never dispatch for a closing connection.

#include "xq/eventloop/gtk_tcp_connection_manager.hpp"

#include "eventloop/gtk_manager_support.hpp"
#include "xq/types/caught_exception.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace xq::detail {

namespace {

struct GtkTcpConnectionManager;

void destroySource(GSource*& source) noexcept {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

struct GtkTcpConnection : GtkConnectionTarget, std::enable_shared_from_this<GtkTcpConnection> {
    explicit GtkTcpConnection(GtkTcpConnectionManager& manager) : manager(manager) {}
    ~GtkTcpConnection() {
        destroySource(readSource);
        destroySource(writeSource);
        for (UA_ByteString& pending : writeQueue) UA_ByteString_clear(&pending);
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
    int fd = -1;                     // of stream's socket; -1 until connected
    GSource* readSource = nullptr;   // readability, from the connect until the close
    GSource* writeSource = nullptr;  // writability, only while writeQueue is not empty
    std::vector<UA_Byte> readBuffer;
    // The stack's send buffers, taken over without copying, oldest first; the front one is
    // written from writeOffset on.
    std::deque<UA_ByteString> writeQueue;
    std::size_t writeOffset = 0;
    std::size_t pendingOperations = 0;  // connect and stream close
    bool streamClosing = false;
    bool closing = false;  // never cleared
};

// A listening socket; its target's context is copied into every accepted connection.
struct GtkTcpListener : GtkConnectionTarget {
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
    std::uint16_t port = 0;
    std::string address;
    bool closed = false;
};

struct GtkTcpConnectionManager : GtkConnectionManagerBase {
    using GtkConnectionManagerBase::GtkConnectionManagerBase;

    std::unordered_map<std::uint64_t, std::shared_ptr<GtkTcpConnection>> connections;
    std::unordered_map<std::uint64_t, std::shared_ptr<GtkTcpListener>> listeners;
};

// What every outstanding GIO operation holds: the connection stays alive until it completes.
struct TcpOperation {
    std::shared_ptr<GtkTcpConnection> connection;
};

using ConnectionPtr = std::shared_ptr<GtkTcpConnection>;

GtkTcpConnectionManager& self(UA_ConnectionManager* cm) noexcept { return *static_cast<GtkTcpConnectionManager*>(cm); }
GtkTcpConnectionManager& self(UA_EventSource* es) noexcept {
    return *static_cast<GtkTcpConnectionManager*>(reinterpret_cast<UA_ConnectionManager*>(es));
}

void setState(GtkTcpConnectionManager& manager, UA_EventSourceState state) noexcept {
    manager.eventSource.state = state;
}

void notify(ConnectionPtr const& connection, UA_ConnectionState state,
            UA_KeyValueMap const& params = UA_KEYVALUEMAP_NULL, UA_ByteString message = UA_BYTESTRING_NULL) noexcept {
    notifyGtkTarget(connection->manager, *connection, state, params, message);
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
gboolean onTcpReadable(GSocket* socket, GIOCondition condition, gpointer data) noexcept;
gboolean onTcpWritable(GSocket* socket, GIOCondition condition, gpointer data) noexcept;

void closeTcpStream(ConnectionPtr const& connection) {
    if (!connection->stream || connection->streamClosing) return;
    auto* operation = new TcpOperation{connection};
    ++connection->pendingOperations;
    connection->streamClosing = true;
    g_io_stream_close_async(G_IO_STREAM(connection->stream), G_PRIORITY_DEFAULT, nullptr, onTcpStreamClosed, operation);
}

// The close sequence: every path that ends a connection goes through here. Unsent data is
// dropped with the connection.
void closeTcp(ConnectionPtr const& connection) {
    connection->closing = true;
    g_cancellable_cancel(connection->cancellable);  // an outstanding connect ends
    destroySource(connection->readSource);
    destroySource(connection->writeSource);
    closeTcpStream(connection);
    finishTcpClose(connection);
}

// Writes without blocking as much of `data` as the socket takes: the count written, or -1 on a
// failure that ends the connection.
gssize sendSome(int fd, UA_Byte const* data, std::size_t length) noexcept {
    for (;;) {
        gssize const n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// Drains the queue as far as the socket takes it; what is left waits for writability. False
// when the connection failed (the caller closes it).
bool flushTcpWrites(ConnectionPtr const& connection) {
    auto& queue = connection->writeQueue;
    while (!queue.empty()) {
        UA_ByteString& front = queue.front();
        std::size_t const left = front.length - connection->writeOffset;
        gssize const n = sendSome(connection->fd, front.data + connection->writeOffset, left);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < left) {
            connection->writeOffset += static_cast<std::size_t>(n);
            if (!connection->writeSource) {
                GSocket* socket = g_socket_connection_get_socket(connection->stream);
                connection->writeSource = g_socket_create_source(socket, G_IO_OUT, nullptr);
                g_source_set_callback(connection->writeSource, G_SOURCE_FUNC(onTcpWritable), connection.get(), nullptr);
                g_source_attach(connection->writeSource, connection->manager.loop.context);
            }
            return true;
        }
        UA_ByteString_clear(&front);
        queue.pop_front();
        connection->writeOffset = 0;
    }
    destroySource(connection->writeSource);
    return true;
}

// Makes the connected stream the connection's: the socket sources read it from now on.
void attachTcpStream(GtkTcpConnection& connection, GSocketConnection* stream) {
    connection.stream = stream;
    GSocket* socket = g_socket_connection_get_socket(stream);
    connection.fd = g_socket_get_fd(socket);
    setNoDelay(stream);
}

void startTcpRead(ConnectionPtr const& connection) {
    if (connection->closing || connection->readSource || connection->fd < 0) return;
    GSocket* socket = g_socket_connection_get_socket(connection->stream);
    // The connection outlives its sources (the close sequence destroys them), so the raw pointer
    // is safe; the handlers take a shared reference before calling out.
    connection->readSource = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(connection->readSource, G_SOURCE_FUNC(onTcpReadable), connection.get(), nullptr);
    g_source_attach(connection->readSource, connection->manager.loop.context);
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
        reportCaughtException("gtk_tcp_connection_manager: completeTcpOperation");
    }
}

void onTcpConnected(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    completeTcpOperation(data, [&](ConnectionPtr const& connection) {
        GError* error = nullptr;
        GSocketConnection* stream = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
        --connection->pendingOperations;
        if (stream) {
            attachTcpStream(*connection, stream);
            if (connection->closing) {
                closeTcpStream(connection);
            } else {
                notify(connection, UA_CONNECTIONSTATE_ESTABLISHED);
                if (!connection->closing) {
                    startTcpRead(connection);
                    // What was sent while connecting goes out now.
                    if (!flushTcpWrites(connection)) closeTcp(connection);
                }
            }
        } else {
            g_clear_error(&error);
            if (!connection->closing) closeTcp(connection);
        }
        finishTcpClose(connection);
    });
}

// Readability: one non-blocking read per dispatch, like the stack's own loop, so that one busy
// connection cannot starve the others on the context.
gboolean onTcpReadable(GSocket*, GIOCondition, gpointer data) noexcept {
    auto* raw = static_cast<GtkTcpConnection*>(data);
    try {
        GtkLoopLock lock(raw->manager.loop);
        if (raw->closing) return G_SOURCE_REMOVE;
        ConnectionPtr const connection = raw->shared_from_this();
        gssize n = 0;
        do {
            n = ::recv(connection->fd, connection->readBuffer.data(), connection->readBuffer.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n <= 0) {
            // End of stream or error. A peer that closes its sending side closes the whole
            // connection: OPC UA has no use for half-open channels.
            closeTcp(connection);
        } else {
            UA_ByteString message{static_cast<size_t>(n), connection->readBuffer.data()};
            notify(connection, UA_CONNECTIONSTATE_ESTABLISHED, UA_KEYVALUEMAP_NULL, message);
        }
        finishTcpClose(connection);
    } catch (...) {
        reportCaughtException("gtk_tcp_connection_manager: onTcpReadable");
    }
    return G_SOURCE_CONTINUE;  // a closed connection destroyed the source already
}

gboolean onTcpWritable(GSocket*, GIOCondition, gpointer data) noexcept {
    auto* raw = static_cast<GtkTcpConnection*>(data);
    try {
        GtkLoopLock lock(raw->manager.loop);
        if (raw->closing) return G_SOURCE_REMOVE;
        ConnectionPtr const connection = raw->shared_from_this();
        if (!flushTcpWrites(connection)) closeTcp(connection);
    } catch (...) {
        reportCaughtException("gtk_tcp_connection_manager: onTcpWritable");
    }
    return G_SOURCE_CONTINUE;  // an emptied queue or a close destroyed the source already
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
    notifyGtkTarget(manager, *listener, UA_CONNECTIONSTATE_CLOSING);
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
        attachTcpStream(*connection, G_SOCKET_CONNECTION(g_object_ref(stream)));
        connection->readBuffer.assign(manager.receiveBufferSize, 0);
        addGtkRecord(manager, manager.connections, connection, listener->callback, listener->application,
                     listener->context);

        GSocketAddress* remote = g_socket_connection_get_remote_address(stream, nullptr);
        GtkInetEndpoint const endpoint = gtkInetEndpoint(remote);
        gtkUnref(remote);
        GtkEndpointParams const params("remote-address", endpoint.address);
        notify(connection, UA_CONNECTIONSTATE_ESTABLISHED, params.map());
        if (!connection->closing) startTcpRead(connection);
        return TRUE;
    } catch (...) {
        reportCaughtException("gtk_tcp_connection_manager: onTcpIncoming");
        return FALSE;
    }
}

// --- connection manager operations -------------------------------------------------------

UA_StatusCode openListeners(GtkTcpConnectionManager& manager, UA_KeyValueMap const* params, UA_UInt16 port,
                            bool validate, void* application, void* context,
                            UA_ConnectionManager_connectionCallback callback) {
    auto const addresses = gtkListenAddresses(params, "");  // empty: any IPv4 address
    if (!addresses) return UA_STATUSCODE_BADINVALIDARGUMENT;

    bool anySucceeded = false;
    for (std::string const& text : *addresses) {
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

        listener->address = text.empty() ? "0.0.0.0" : text;
        listener->port = boundPort;
        addGtkRecord(manager, manager.listeners, listener, callback, application, context);
        listener->incomingHandler =
            g_signal_connect(listener->service, "incoming", G_CALLBACK(onTcpIncoming), listener.get());
        g_socket_service_start(listener->service);

        GtkEndpointParams const established("listen-address", listener->address, "listen-port", listener->port);
        notifyGtkTarget(manager, *listener, UA_CONNECTIONSTATE_ESTABLISHED, established.map());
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
    addGtkRecord(manager, manager.connections, connection, callback, application, context);

    notify(connection, UA_CONNECTIONSTATE_OPENING);
    if (connection->closing) return UA_STATUSCODE_GOOD;  // closed from inside the opening callback
    auto* operation = new TcpOperation{connection};
    ++connection->pendingOperations;
    g_socket_client_connect_to_host_async(connection->client, host.c_str(), port, connection->cancellable,
                                          onTcpConnected, operation);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode openConnection(UA_ConnectionManager* cm, UA_KeyValueMap const* params, void* application, void* context,
                             UA_ConnectionManager_connectionCallback callback) noexcept {
    // Only the loop's own thread may open TCP connections and listeners.
    return openGtkConnection(self(cm), true, params, application, context, callback, openListeners, openOutgoing);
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
        if (connection->fd >= 0 && connection->writeQueue.empty()) {
            // The common case: the socket takes it all at once and nothing is queued.
            gssize const n = sendSome(connection->fd, buffer->data, buffer->length);
            if (n < 0) {
                UA_ByteString_clear(buffer);
                closeTcp(connection);
                return UA_STATUSCODE_BADCONNECTIONCLOSED;
            }
            if (static_cast<std::size_t>(n) == buffer->length) {
                UA_ByteString_clear(buffer);
                return UA_STATUSCODE_GOOD;
            }
            connection->writeOffset = static_cast<std::size_t>(n);
        }
        // The queue takes over the stack's buffer itself; it drains in order.
        try {
            connection->writeQueue.push_back(*buffer);
        } catch (std::bad_alloc const&) {
            // A message missing from the byte stream (or cut after its first bytes) would
            // corrupt everything after it: the connection ends instead.
            UA_ByteString_clear(buffer);
            closeTcp(connection);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        *buffer = UA_BYTESTRING_NULL;
        if (connection->fd >= 0 && !flushTcpWrites(connection)) {
            closeTcp(connection);
            return UA_STATUSCODE_BADCONNECTIONCLOSED;
        }
        return UA_STATUSCODE_GOOD;
    } catch (std::bad_alloc const&) {
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("gtk_tcp_connection_manager: sendWithConnection");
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
        reportCaughtException("gtk_tcp_connection_manager: closeConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// --- event-source slots ------------------------------------------------------------------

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
        reportCaughtException("gtk_tcp_connection_manager: stopManager");
    }
}

UA_StatusCode freeManager(UA_EventSource* es) noexcept {
    auto* manager = &self(es);
    if (es->state > UA_EVENTSOURCESTATE_STOPPED || !manager->connections.empty() || !manager->listeners.empty())
        return UA_STATUSCODE_BADINTERNALERROR;
    clearGtkConnectionManager(*manager);
    delete manager;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_ConnectionManager* createGtkTcpConnectionManager(GtkEventLoop& loop, unsigned long receiveBufferSize) noexcept {
    return createGtkConnectionManager<GtkTcpConnectionManager>(
        loop, receiveBufferSize, "GTK tcp connection manager", "tcp",
        {stopManager, freeManager, openConnection, sendWithConnection, closeConnection});
}

}  // namespace xq::detail
