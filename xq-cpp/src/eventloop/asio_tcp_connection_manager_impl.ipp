// The asio TCP connection manager ("tcp"): listening sockets, outgoing connections and the
// bytes of both, on the loop's io_context. Included once per flavour (see
// asio_event_loop_record.hpp).

#include "eventloop/asio_event_loop_record.hpp"
#include "xq/types/caught_exception.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

namespace xq::detail::XQ_ASIO_NS {

namespace {

using tcp = net::ip::tcp;
using Bytes = std::vector<UA_Byte>;
using LoopLock = std::lock_guard<std::recursive_mutex>;

// After an accept error that is not a passing one (too many open files, no buffers), the
// listener waits this long before accepting again, doubling up to the maximum.
constexpr std::chrono::milliseconds kFirstAcceptRetry{50};
constexpr std::chrono::milliseconds kMaxAcceptRetry{1000};

struct TcpListener {
    explicit TcpListener(net::io_context& context) : acceptor(context), retryTimer(context) {}

    tcp::acceptor acceptor;
    net::steady_timer retryTimer;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void* application = nullptr;
    void* context = nullptr;  // callbacks get its address: the stack may replace it
    uintptr_t id = 0;
    std::string address;
    std::uint16_t port = 0;
    std::chrono::milliseconds retryDelay{0};
    bool closing = false;
    bool acceptPending = false;
};

// Sends go straight to the socket without blocking; only what it does not take at once is
// queued, and the queue drains in one gathered write whenever the socket becomes writable.
struct TcpConnection {
    TcpConnection(tcp::socket&& connected, std::size_t bufferSize)
        : socket(std::move(connected)), receiveBuffer(bufferSize, 0) {}
    TcpConnection(TcpConnection const&) = delete;
    TcpConnection& operator=(TcpConnection const&) = delete;
    ~TcpConnection() { dropSendQueue(); }

    void dropSendQueue() noexcept {
        for (UA_ByteString& pending : sendQueue) UA_ByteString_clear(&pending);
        sendQueue.clear();
        sendOffset = 0;
    }

    tcp::socket socket;
    std::shared_ptr<tcp::resolver> resolver;  // while an outgoing connection looks up its host
    Bytes receiveBuffer;
    // The stack's send buffers, taken over without copying, oldest first; `sendOffset` bytes of
    // the front one are written already. Not empty only while `writeWaitPending`.
    std::deque<UA_ByteString> sendQueue;
    std::size_t sendOffset = 0;
    bool writeWaitPending = false;  // a wait for writability is started and has not completed
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void* application = nullptr;
    void* context = nullptr;
    uintptr_t id = 0;
    bool closing = false;
};

struct AsioTcpConnectionManager : UA_ConnectionManager {
    AsioTcpConnectionManager(AsioEventLoop& loop, unsigned long bufferSize)
        : UA_ConnectionManager{}, loop(loop), receiveBufferSize(bufferSize) {}

    AsioEventLoop& loop;
    std::uint64_t receiveBufferSize;
    std::uint64_t nextConnectionId = 1;  // listeners and connections share it
    std::unordered_map<uintptr_t, std::shared_ptr<TcpConnection>> connections;
    std::unordered_map<uintptr_t, std::shared_ptr<TcpListener>> listeners;
};

using Manager = AsioTcpConnectionManager;

Manager& self(UA_ConnectionManager* cm) noexcept { return *static_cast<Manager*>(cm); }
Manager& self(UA_EventSource* es) noexcept { return self(reinterpret_cast<UA_ConnectionManager*>(es)); }

// Calls the record's connection callback without the loop's mutex; false when the loop is gone.
template <class Record>
bool notify(Manager& manager, Record& record, UA_ConnectionState state, UA_KeyValueMap const* params,
            UA_ByteString message = UA_BYTESTRING_NULL) {
    if (!record.callback) return true;
    UA_ConnectionManager_connectionCallback const callback = record.callback;
    void* const application = record.application;
    uintptr_t const id = record.id;
    void** const context = &record.context;
    return callWithoutLoopLock(manager.loop,
                               [&] { callback(&manager, id, application, context, state, params, message); });
}

void finishStopIfEmpty(Manager& manager) noexcept {
    if (manager.eventSource.state == UA_EVENTSOURCESTATE_STOPPING && manager.connections.empty() &&
        manager.listeners.empty())
        manager.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
}

void closeTcpConnection(Manager& manager, std::shared_ptr<TcpConnection> const& connection) {
    if (connection->closing) return;
    connection->closing = true;
    connection->dropSendQueue();  // never written now; the memory goes back at once
    ErrorCode ignored;
    if (connection->resolver) connection->resolver->cancel();
    connection->socket.cancel(ignored);
    connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    beginAsioHandler(manager.loop);
    net::post(onLoopStrand(manager.loop, [&manager, connection](AsioEventLoop& loop) {
        manager.connections.erase(connection->id);
        if (!notify(manager, *connection, UA_CONNECTIONSTATE_CLOSING, &UA_KEYVALUEMAP_NULL)) return;
        finishStopIfEmpty(manager);
        finishAsioHandler(loop);
    }));
}

void closeTcpListener(Manager& manager, std::shared_ptr<TcpListener> const& listener) {
    if (listener->closing) return;
    listener->closing = true;
    ErrorCode ignored;
    listener->acceptor.cancel(ignored);
    listener->acceptor.close(ignored);
    listener->retryTimer.cancel();
    beginAsioHandler(manager.loop);
    net::post(onLoopStrand(manager.loop, [&manager, listener](AsioEventLoop& loop) {
        manager.listeners.erase(listener->id);
        if (!notify(manager, *listener, UA_CONNECTIONSTATE_CLOSING, &UA_KEYVALUEMAP_NULL)) return;
        finishStopIfEmpty(manager);
        finishAsioHandler(loop);
    }));
}

// Takes the connection by value: the read completion hands its own pointer on to the next
// read instead of copying it.
void startRead(Manager& manager, std::shared_ptr<TcpConnection> connection) {
    if (connection->closing) return;
    TcpConnection& target = *connection;
    beginAsioHandler(manager.loop);
    target.socket.async_read_some(
        net::buffer(target.receiveBuffer),
        onLoopStrand(manager.loop, [&manager, connection = std::move(connection)](AsioEventLoop& loop, ErrorCode error,
                                                                                  std::size_t size) mutable {
            if (connection->closing || error || size == 0) {
                closeTcpConnection(manager, connection);
            } else {
                UA_ByteString const message{size, connection->receiveBuffer.data()};
                if (!notify(manager, *connection, UA_CONNECTIONSTATE_ESTABLISHED, &UA_KEYVALUEMAP_NULL, message))
                    return;
                startRead(manager, std::move(connection));
            }
            finishAsioHandler(loop);
        }));
}

// Writes as much of `data` as the socket takes without blocking: the count written, or -1 on a
// failure that ends the connection.
std::ptrdiff_t sendSome(int fd, UA_Byte const* data, std::size_t length) noexcept {
    for (;;) {
        ssize_t const n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// Writes the queue as far as the socket takes it, gathering many buffers into each write.
// False when the connection failed (the caller closes it).
bool flushSendQueue(TcpConnection& connection) noexcept {
    constexpr std::size_t kMaxGather = 64;
    auto& queue = connection.sendQueue;
    int const fd = connection.socket.native_handle();
    while (!queue.empty()) {
        iovec parts[kMaxGather];
        std::size_t count = 0;
        std::size_t offered = 0;
        for (auto it = queue.begin(); it != queue.end() && count < kMaxGather; ++it, ++count) {
            std::size_t const skip = count == 0 ? connection.sendOffset : 0;
            parts[count].iov_base = it->data + skip;
            parts[count].iov_len = it->length - skip;
            offered += parts[count].iov_len;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        auto left = static_cast<std::size_t>(written);
        while (!queue.empty()) {
            std::size_t const rest = queue.front().length - connection.sendOffset;
            if (left < rest) {
                connection.sendOffset += left;
                break;
            }
            left -= rest;
            UA_ByteString_clear(&queue.front());
            queue.pop_front();
            connection.sendOffset = 0;
        }
        if (static_cast<std::size_t>(written) < offered) return true;  // the socket is full
    }
    return true;
}

// Waits until the socket can take more of the queue. Throws when the wait cannot be started
// (the count of pending handlers is balanced first).
void waitUntilWritable(Manager& manager, std::shared_ptr<TcpConnection> const& connection) {
    beginAsioHandler(manager.loop);
    try {
        connection->socket.async_wait(
            tcp::socket::wait_write,
            onLoopStrand(manager.loop, [&manager, connection](AsioEventLoop& loop, ErrorCode error) {
                connection->writeWaitPending = false;
                if (!connection->closing) {
                    if (error || !flushSendQueue(*connection)) {
                        closeTcpConnection(manager, connection);
                    } else if (!connection->sendQueue.empty()) {
                        try {
                            waitUntilWritable(manager, connection);
                            connection->writeWaitPending = true;
                        } catch (...) {
                            reportCaughtException("asio_tcp_connection_manager_impl: waitUntilWritable");
                            closeTcpConnection(manager, connection);  // its queue would never drain
                        }
                    }
                }
                finishAsioHandler(loop);
            }));
    } catch (...) {
        finishAsioHandler(manager.loop);
        throw;
    }
}

void onConnect(Manager& manager, std::shared_ptr<TcpConnection> const& connection, ErrorCode const& error) {
    if (connection->closing) return;
    if (error) {
        closeTcpConnection(manager, connection);
        return;
    }
    ErrorCode optionError;
    connection->socket.set_option(tcp::no_delay(true), optionError);
    if (optionError) {
        closeTcpConnection(manager, connection);
        return;
    }
    if (!notify(manager, *connection, UA_CONNECTIONSTATE_ESTABLISHED, &UA_KEYVALUEMAP_NULL)) return;
    if (!connection->closing) startRead(manager, connection);
}

void startConnect(Manager& manager, std::shared_ptr<TcpConnection> const& connection,
                  std::vector<tcp::endpoint> const& endpoints) {
    beginAsioHandler(manager.loop);
    net::async_connect(
        connection->socket, endpoints,
        onLoopStrand(manager.loop, [&manager, connection](AsioEventLoop& loop, ErrorCode error, tcp::endpoint const&) {
            AsioLoopAnchor& anchor = *loop.anchor;
            onConnect(manager, connection, error);
            if (anchor.loop == &loop) finishAsioHandler(loop);
        }));
}

void startAccept(Manager& manager, std::shared_ptr<TcpListener> const& listener);

// Accept errors other than the passing ones used to close the listener for good, so a short
// run out of file descriptors ended the server's listening. The listener now waits and retries.
void retryAcceptLater(Manager& manager, std::shared_ptr<TcpListener> const& listener) {
    listener->retryDelay = std::clamp(listener->retryDelay * 2, kFirstAcceptRetry, kMaxAcceptRetry);
    listener->retryTimer.expires_after(listener->retryDelay);
    beginAsioHandler(manager.loop);
    listener->retryTimer.async_wait(onLoopStrand(manager.loop, [&manager, listener](AsioEventLoop& loop, ErrorCode) {
        startAccept(manager, listener);
        finishAsioHandler(loop);
    }));
}

bool isPassingAcceptError(ErrorCode const& error) noexcept {
    return error == net::error::connection_aborted || error == net::error::interrupted ||
           error == net::error::try_again || error == net::error::would_block;
}

void onAccept(Manager& manager, std::shared_ptr<TcpListener> const& listener, tcp::socket& socket,
              ErrorCode const& error) {
    listener->acceptPending = false;
    if (listener->closing) return;  // an accepted socket is dropped (closed) with the handler
    if (error) {
        if (isPassingAcceptError(error)) {
            startAccept(manager, listener);
        } else {
            retryAcceptLater(manager, listener);
        }
        return;
    }
    listener->retryDelay = std::chrono::milliseconds(0);
    ErrorCode socketError;
    socket.set_option(tcp::no_delay(true), socketError);
    if (socketError) {
        socket.close(socketError);
        startAccept(manager, listener);
        return;
    }
    auto connection = std::make_shared<TcpConnection>(std::move(socket), manager.receiveBufferSize);
    connection->id = manager.nextConnectionId++;
    connection->callback = listener->callback;
    connection->application = listener->application;
    connection->context = listener->context;
    manager.connections.emplace(connection->id, connection);
    tcp::endpoint const peer = connection->socket.remote_endpoint(socketError);
    std::string const remote = socketError ? std::string() : addressText(peer.address());
    UA_String remoteText{remote.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(remote.data()))};
    UA_KeyValuePair pair;
    pair.key = paramKey("remote-address");
    UA_Variant_setScalar(&pair.value, &remoteText, &UA_TYPES[UA_TYPES_STRING]);
    UA_KeyValueMap const params{1, &pair};
    if (!notify(manager, *connection, UA_CONNECTIONSTATE_ESTABLISHED, &params)) return;
    startRead(manager, connection);
    startAccept(manager, listener);
}

void startAccept(Manager& manager, std::shared_ptr<TcpListener> const& listener) {
    if (listener->closing || listener->acceptPending) return;
    listener->acceptPending = true;
    auto socket = std::make_shared<tcp::socket>(manager.loop.ioContext);
    beginAsioHandler(manager.loop);
    listener->acceptor.async_accept(
        *socket, onLoopStrand(manager.loop, [&manager, listener, socket](AsioEventLoop& loop, ErrorCode error) {
            AsioLoopAnchor& anchor = *loop.anchor;
            onAccept(manager, listener, *socket, error);
            if (anchor.loop == &loop) finishAsioHandler(loop);
        }));
}

UA_StatusCode openTcpListeners(Manager& manager, UA_KeyValueMap const* params, std::uint16_t port, bool validate,
                               void* application, void* context, UA_ConnectionManager_connectionCallback callback) {
    std::vector<std::string> texts;
    if (!listenAddressTexts(params, texts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    bool const reuse = flagParam(params, "reuse");
    std::size_t successes = 0;
    AsioEventLoop& loop = manager.loop;
    for (std::string const& text : texts) {
        std::vector<tcp::endpoint> endpoints;
        if (text.empty()) {
            endpoints = {tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
        } else if (!resolveWithoutLoopLock<tcp>(loop, text, port, true, endpoints)) {
            return UA_STATUSCODE_GOOD;  // the loop was freed meanwhile
        }
        for (tcp::endpoint const& endpoint : endpoints) {
            // The lookup ran without the mutex: a stop meanwhile ends the opening.
            if (manager.eventSource.state != UA_EVENTSOURCESTATE_STARTED) break;
            auto listener = std::make_shared<TcpListener>(loop.ioContext);
            ErrorCode error;
            listener->acceptor.open(endpoint.protocol(), error);
            if (!error) listener->acceptor.set_option(tcp::acceptor::reuse_address(reuse), error);
            if (!error && endpoint.address().is_v6()) listener->acceptor.set_option(net::ip::v6_only(true), error);
            if (!error) listener->acceptor.bind(endpoint, error);
            if (error) continue;  // the listener's acceptor closes with it
            if (validate) {
                listener->acceptor.close(error);
                ++successes;
                continue;
            }
            listener->acceptor.listen(100, error);
            if (error) continue;
            listener->id = manager.nextConnectionId++;
            listener->callback = callback;
            listener->application = application;
            listener->context = context;
            listener->address = text.empty() ? endpoint.address().to_string() : text;
            tcp::endpoint const bound = listener->acceptor.local_endpoint(error);
            listener->port = error ? 0 : bound.port();
            manager.listeners.emplace(listener->id, listener);

            UA_String addressValue{listener->address.size(),
                                   reinterpret_cast<UA_Byte*>(const_cast<char*>(listener->address.data()))};
            UA_UInt16 portValue = listener->port;
            UA_KeyValuePair pairs[2];
            pairs[0].key = paramKey("listen-address");
            UA_Variant_setScalar(&pairs[0].value, &addressValue, &UA_TYPES[UA_TYPES_STRING]);
            pairs[1].key = paramKey("listen-port");
            UA_Variant_setScalar(&pairs[1].value, &portValue, &UA_TYPES[UA_TYPES_UINT16]);
            UA_KeyValueMap const reported{2, pairs};
            if (!notify(manager, *listener, UA_CONNECTIONSTATE_ESTABLISHED, &reported)) return UA_STATUSCODE_GOOD;
            startAccept(manager, listener);
            ++successes;
        }
    }
    return successes > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

UA_StatusCode openTcpConnection(Manager& manager, UA_KeyValueMap const* params, std::uint16_t port, bool validate,
                                void* application, void* context, UA_ConnectionManager_connectionCallback callback) {
    auto const* address = scalarParam<UA_String>(params, "address", UA_TYPES_STRING);
    if (!address || address->length == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::string const host = toText(*address);
    AsioEventLoop& loop = manager.loop;
    if (validate) {
        std::vector<tcp::endpoint> endpoints;
        if (!resolveWithoutLoopLock<tcp>(loop, host, port, false, endpoints)) return UA_STATUSCODE_GOOD;
        if (endpoints.empty()) return UA_STATUSCODE_BADINTERNALERROR;
        ErrorCode error;
        tcp::socket probe(loop.ioContext);
        probe.open(endpoints.front().protocol(), error);
        return error ? UA_STATUSCODE_BADINTERNALERROR : UA_STATUSCODE_GOOD;
    }
    auto connection = std::make_shared<TcpConnection>(tcp::socket(loop.ioContext), manager.receiveBufferSize);
    connection->callback = callback;
    connection->application = application;
    connection->context = context;
    connection->id = manager.nextConnectionId++;
    manager.connections.emplace(connection->id, connection);
    if (!notify(manager, *connection, UA_CONNECTIONSTATE_OPENING, &UA_KEYVALUEMAP_NULL)) return UA_STATUSCODE_GOOD;
    if (connection->closing) return UA_STATUSCODE_GOOD;

    ErrorCode numericError;
    net::ip::address const numeric = net::ip::make_address(host, numericError);
    if (!numericError) {
        startConnect(manager, connection, {tcp::endpoint(numeric, port)});
        return UA_STATUSCODE_GOOD;
    }
    // A host name is looked up asynchronously: a slow name server must not stall the loop (or
    // the caller) while the mutex is held. A failed lookup closes the connection like a failed
    // connect, through the CLOSING callback.
    connection->resolver = std::make_shared<tcp::resolver>(loop.ioContext);
    beginAsioHandler(loop);
    connection->resolver->async_resolve(host, std::to_string(port),
                                        onLoopStrand(loop, [&manager, connection](AsioEventLoop& owner, ErrorCode error,
                                                                                  tcp::resolver::results_type results) {
                                            connection->resolver.reset();
                                            if (!connection->closing) {
                                                if (error || results.empty()) {
                                                    closeTcpConnection(manager, connection);
                                                } else {
                                                    std::vector<tcp::endpoint> endpoints;
                                                    for (auto const& entry : results)
                                                        endpoints.push_back(entry.endpoint());
                                                    startConnect(manager, connection, endpoints);
                                                }
                                            }
                                            finishAsioHandler(owner);
                                        }));
    return UA_STATUSCODE_GOOD;
}

// --- the stack's slots --------------------------------------------------------------------

UA_StatusCode tcpManagerStart(UA_EventSource* es) noexcept {
    if (es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    es->state = UA_EVENTSOURCESTATE_STARTED;
    return UA_STATUSCODE_GOOD;
}

void tcpManagerStop(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        es->state = UA_EVENTSOURCESTATE_STOPPING;
        auto const connections = manager.connections;
        auto const listeners = manager.listeners;
        for (auto const& entry : connections) closeTcpConnection(manager, entry.second);
        for (auto const& entry : listeners) closeTcpListener(manager, entry.second);
        finishStopIfEmpty(manager);
    } catch (...) {
        reportCaughtException("asio_tcp_connection_manager_impl: tcpManagerStop");
    }
}

UA_StatusCode tcpManagerFree(UA_EventSource* es) noexcept {
    if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    auto* manager = &self(es);
    UA_String_clear(&es->name);
    UA_KeyValueMap_clear(&es->params);
    UA_String_clear(&manager->protocol);
    manager->connections.clear();
    manager->listeners.clear();
    delete manager;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode tcpOpenConnection(UA_ConnectionManager* cm, UA_KeyValueMap const* params, void* application,
                                void* context, UA_ConnectionManager_connectionCallback callback) noexcept {
    auto& manager = self(cm);
    std::shared_ptr<AsioLoopAnchor> const anchor = manager.loop.anchor;
    try {
        LoopLock lock(anchor->mutex);
        if (cm->eventSource.state != UA_EVENTSOURCESTATE_STARTED || !params || !callback)
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        auto const* port = scalarParam<UA_UInt16>(params, "port", UA_TYPES_UINT16);
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        bool const validate = flagParam(params, "validate");
        if (flagParam(params, "listen"))
            return openTcpListeners(manager, params, *port, validate, application, context, callback);
        return openTcpConnection(manager, params, *port, validate, application, context, callback);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_tcp_connection_manager_impl: tcpOpenConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode tcpSendWithConnection(UA_ConnectionManager* cm, uintptr_t connectionId, UA_KeyValueMap const*,
                                    UA_ByteString* buffer) noexcept {
    auto& manager = self(cm);
    if (!buffer) return UA_STATUSCODE_BADNOTFOUND;
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        auto it = manager.connections.find(connectionId);
        if (it == manager.connections.end()) {
            UA_ByteString_clear(buffer);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        std::shared_ptr<TcpConnection> const connection = it->second;
        if (connection->closing) {
            // Its bytes would never be written: say so instead of answering Good.
            UA_ByteString_clear(buffer);
            return UA_STATUSCODE_BADCONNECTIONCLOSED;
        }
        TcpConnection& target = *connection;
        if (target.sendQueue.empty()) {
            // The common case: the socket takes it all at once and nothing is queued. A socket
            // still connecting takes nothing yet; its bytes wait in the queue.
            std::ptrdiff_t const n = sendSome(target.socket.native_handle(), buffer->data, buffer->length);
            if (n < 0) {
                UA_ByteString_clear(buffer);
                closeTcpConnection(manager, connection);
                return UA_STATUSCODE_BADCONNECTIONCLOSED;
            }
            if (static_cast<std::size_t>(n) == buffer->length) {
                UA_ByteString_clear(buffer);
                return UA_STATUSCODE_GOOD;
            }
            target.sendOffset = static_cast<std::size_t>(n);
        }
        // A message missing from the byte stream (or cut after its first bytes) would corrupt
        // everything after it: when it cannot be queued, the connection ends instead.
        auto const endConnection = [&](UA_StatusCode status) {
            UA_ByteString_clear(buffer);
            closeTcpConnection(manager, connection);
            return status;
        };
        try {
            // The queue takes over the stack's buffer itself.
            target.sendQueue.push_back(*buffer);
            *buffer = UA_BYTESTRING_NULL;
            if (!target.writeWaitPending) {
                waitUntilWritable(manager, connection);
                target.writeWaitPending = true;
            }
        } catch (std::bad_alloc const&) {
            return endConnection(UA_STATUSCODE_BADOUTOFMEMORY);
        } catch (...) {
            reportCaughtException("asio_tcp_connection_manager_impl: tcpSendWithConnection");
            return endConnection(UA_STATUSCODE_BADINTERNALERROR);
        }
        return UA_STATUSCODE_GOOD;
    } catch (std::bad_alloc const&) {
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_tcp_connection_manager_impl: tcpSendWithConnection");
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode tcpCloseConnection(UA_ConnectionManager* cm, uintptr_t connectionId) noexcept {
    auto& manager = self(cm);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        if (auto it = manager.connections.find(connectionId); it != manager.connections.end()) {
            closeTcpConnection(manager, std::shared_ptr<TcpConnection>(it->second));
            return UA_STATUSCODE_GOOD;
        }
        if (auto it = manager.listeners.find(connectionId); it != manager.listeners.end()) {
            closeTcpListener(manager, std::shared_ptr<TcpListener>(it->second));
            return UA_STATUSCODE_GOOD;
        }
        return UA_STATUSCODE_BADNOTFOUND;
    } catch (...) {
        reportCaughtException("asio_tcp_connection_manager_impl: tcpCloseConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode tcpAllocNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer, size_t size) noexcept {
    return UA_ByteString_allocBuffer(buffer, size);
}

void tcpFreeNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer) noexcept {
    UA_clear(buffer, &UA_TYPES[UA_TYPES_BYTESTRING]);
}

}  // namespace

UA_ConnectionManager* createAsioTcpConnectionManager(AsioEventLoop& loop, unsigned long receiveBufferSize) noexcept {
    auto* manager = new (std::nothrow) AsioTcpConnectionManager(loop, receiveBufferSize);
    if (!manager) return nullptr;
    manager->eventSource.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
    manager->eventSource.name = UA_String_fromChars("asio tcp connection manager");
    manager->eventSource.state = UA_EVENTSOURCESTATE_FRESH;
    manager->eventSource.start = tcpManagerStart;
    manager->eventSource.stop = tcpManagerStop;
    manager->eventSource.free = tcpManagerFree;
    manager->protocol = UA_String_fromChars("tcp");
    manager->openConnection = tcpOpenConnection;
    manager->sendWithConnection = tcpSendWithConnection;
    manager->closeConnection = tcpCloseConnection;
    manager->allocNetworkBuffer = tcpAllocNetworkBuffer;
    manager->freeNetworkBuffer = tcpFreeNetworkBuffer;
    return manager;
}

}  // namespace xq::detail::XQ_ASIO_NS
