// The asio UDP connection manager ("udp"): receiving and sending sockets for unicast and
// multicast addresses of both families, on the loop's io_context. Included once per flavour
// (see asio_event_loop_record.hpp).

#include "eventloop/asio_event_loop_record.hpp"
#include "xq/types/caught_exception.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <new>

namespace xq::detail::XQ_ASIO_NS {

namespace {

using udp = net::ip::udp;
using Bytes = std::vector<UA_Byte>;
using LoopLock = std::lock_guard<std::recursive_mutex>;

struct UdpConnection {
    // One byte more than the manager's buffer size: a datagram that fills it was longer than
    // the buffer, and is dropped instead of being handed on cut short.
    UdpConnection(net::io_context& context, std::size_t bufferSize)
        : socket(context), receiveBuffer(bufferSize + 1, 0) {}

    udp::socket socket;
    udp::endpoint remoteEndpoint;  // where sends go (sending connections)
    udp::endpoint senderEndpoint;  // filled by each receive
    Bytes receiveBuffer;
    std::deque<std::shared_ptr<Bytes>> sendQueue;  // the front one is being sent
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void* application = nullptr;
    void* context = nullptr;  // callbacks get its address: the stack may replace it
    uintptr_t id = 0;
    bool listening = false;
    bool closing = false;
};

struct AsioUdpConnectionManager : UA_ConnectionManager {
    AsioUdpConnectionManager(AsioEventLoop& loop, unsigned long bufferSize)
        : UA_ConnectionManager{}, loop(loop), receiveBufferSize(bufferSize) {}

    AsioEventLoop& loop;
    std::uint64_t receiveBufferSize;
    std::uint64_t nextConnectionId = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<UdpConnection>> connections;
};

using Manager = AsioUdpConnectionManager;

Manager& self(UA_ConnectionManager* cm) noexcept { return *static_cast<Manager*>(cm); }
Manager& self(UA_EventSource* es) noexcept { return self(reinterpret_cast<UA_ConnectionManager*>(es)); }

bool notify(Manager& manager, UdpConnection& connection, UA_ConnectionState state, UA_KeyValueMap const* params,
            UA_ByteString message = UA_BYTESTRING_NULL) {
    if (!connection.callback) return true;
    UA_ConnectionManager_connectionCallback const callback = connection.callback;
    void* const application = connection.application;
    uintptr_t const id = connection.id;
    void** const context = &connection.context;
    return callWithoutLoopLock(manager.loop,
                               [&] { callback(&manager, id, application, context, state, params, message); });
}

void finishStopIfEmpty(Manager& manager) noexcept {
    if (manager.eventSource.state == UA_EVENTSOURCESTATE_STOPPING && manager.connections.empty())
        manager.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
}

void closeUdpConnection(Manager& manager, std::shared_ptr<UdpConnection> const& connection) {
    if (connection->closing) return;
    connection->closing = true;
    ErrorCode ignored;
    connection->socket.cancel(ignored);
    connection->socket.close(ignored);
    beginAsioHandler(manager.loop);
    net::post(onLoopStrand(manager.loop, [&manager, connection](AsioEventLoop& loop) {
        manager.connections.erase(connection->id);
        if (!notify(manager, *connection, UA_CONNECTIONSTATE_CLOSING, &UA_KEYVALUEMAP_NULL)) return;
        finishStopIfEmpty(manager);
        finishAsioHandler(loop);
    }));
}

void startReceive(Manager& manager, std::shared_ptr<UdpConnection> const& connection) {
    if (!connection->listening || connection->closing) return;
    beginAsioHandler(manager.loop);
    connection->socket.async_receive_from(
        net::buffer(connection->receiveBuffer), connection->senderEndpoint,
        onLoopStrand(manager.loop, [&manager, connection](AsioEventLoop& loop, ErrorCode error, std::size_t size) {
            if (error) {
                closeUdpConnection(manager, connection);
            } else if (!connection->closing && size > 0 && size < connection->receiveBuffer.size()) {
                std::string const address = addressText(connection->senderEndpoint.address());
                UA_String addressValue{address.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(address.data()))};
                UA_UInt16 portValue = connection->senderEndpoint.port();
                UA_KeyValuePair pairs[2];
                pairs[0].key = paramKey("remote-address");
                UA_Variant_setScalar(&pairs[0].value, &addressValue, &UA_TYPES[UA_TYPES_STRING]);
                pairs[1].key = paramKey("remote-port");
                UA_Variant_setScalar(&pairs[1].value, &portValue, &UA_TYPES[UA_TYPES_UINT16]);
                UA_KeyValueMap const params{2, pairs};
                UA_ByteString const message{size, connection->receiveBuffer.data()};
                if (!notify(manager, *connection, UA_CONNECTIONSTATE_ESTABLISHED, &params, message)) return;
                startReceive(manager, connection);
            } else {
                // Any host can send an empty datagram; it must not close the socket. A datagram
                // longer than the buffer would reach the stack cut short: it is dropped.
                startReceive(manager, connection);
            }
            finishAsioHandler(loop);
        }));
}

void startSend(Manager& manager, std::shared_ptr<UdpConnection> const& connection) {
    if (connection->closing || connection->sendQueue.empty()) return;
    std::shared_ptr<Bytes> const front = connection->sendQueue.front();
    beginAsioHandler(manager.loop);
    connection->socket.async_send_to(
        net::buffer(*front), connection->remoteEndpoint,
        onLoopStrand(manager.loop, [&manager, connection, front](AsioEventLoop& loop, ErrorCode error, std::size_t) {
            if (!connection->sendQueue.empty()) connection->sendQueue.pop_front();
            if (error) {
                closeUdpConnection(manager, connection);
            } else {
                startSend(manager, connection);
            }
            finishAsioHandler(loop);
        }));
}

bool isMulticast(net::ip::address const& address) noexcept {
    return address.is_v4() ? address.to_v4().is_multicast() : address.to_v6().is_multicast();
}

// The first IPv4 address the system lists for the interface `name`; unspecified when none.
net::ip::address_v4 interfaceAddressV4(std::string const& name) {
    net::ip::address_v4 result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || name != entry->ifa_name) continue;
        auto const* in = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
        result = net::ip::address_v4(ntohl(in->sin_addr.s_addr));
        break;
    }
    freeifaddrs(list);
    return result;
}

UA_StatusCode configureMulticast(UdpConnection& connection, udp::endpoint const& endpoint, UA_KeyValueMap const* params,
                                 bool listening) {
    net::ip::address const group = endpoint.address();
    if (!isMulticast(group)) return UA_STATUSCODE_GOOD;
    bool haveInterface = false;
    net::ip::address_v4 interfaceV4;
    unsigned int interfaceIndex = 0;
    if (auto const* name = scalarParam<UA_String>(params, "interface", UA_TYPES_STRING); name && name->length > 0) {
        haveInterface = true;
        std::string const text = toText(*name);
        ErrorCode parseError;
        net::ip::address_v4 const dotted = net::ip::make_address_v4(text, parseError);
        if (!parseError) {
            interfaceV4 = dotted;
        } else {
            interfaceIndex = if_nametoindex(text.c_str());
            if (group.is_v4()) interfaceV4 = interfaceAddressV4(text);
        }
        if (group.is_v4() && interfaceV4.is_unspecified()) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (group.is_v6() && interfaceIndex == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    ErrorCode error;
    if (listening) {
        if (group.is_v4()) {
            connection.socket.set_option(net::ip::multicast::join_group(group.to_v4(), interfaceV4), error);
        } else {
            unsigned long const index = interfaceIndex ? interfaceIndex : group.to_v6().scope_id();
            connection.socket.set_option(net::ip::multicast::join_group(group.to_v6(), index), error);
        }
        return error ? UA_STATUSCODE_BADCONNECTIONREJECTED : UA_STATUSCODE_GOOD;
    }
    if (haveInterface) {
        if (group.is_v4()) {
            connection.socket.set_option(net::ip::multicast::outbound_interface(interfaceV4), error);
        } else {
            connection.socket.set_option(net::ip::multicast::outbound_interface(interfaceIndex), error);
        }
        if (error) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    if (auto const* ttl = scalarParam<UA_UInt32>(params, "ttl", UA_TYPES_UINT32)) {
        // A hop limit is one byte; a larger value cannot be what the caller meant.
        if (*ttl > 255) return UA_STATUSCODE_BADINVALIDARGUMENT;
        connection.socket.set_option(net::ip::multicast::hops(static_cast<int>(*ttl)), error);
        if (error) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    if (auto const* loopback = scalarParam<UA_Boolean>(params, "loopback", UA_TYPES_BOOLEAN)) {
        connection.socket.set_option(net::ip::multicast::enable_loopback(*loopback), error);
        if (error) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode openListening(Manager& manager, UA_KeyValueMap const* params, std::uint16_t port, bool validate,
                            void* application, void* context, UA_ConnectionManager_connectionCallback callback) {
    std::vector<std::string> texts;
    if (!listenAddressTexts(params, texts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    bool const reuse = flagParam(params, "reuse");
    AsioEventLoop& loop = manager.loop;
    std::size_t successes = 0;
    for (std::string const& text : texts) {
        std::vector<udp::endpoint> endpoints;
        if (text.empty()) {
            endpoints = {udp::endpoint(udp::v6(), port), udp::endpoint(udp::v4(), port)};
        } else if (!resolveWithoutLoopLock<udp>(loop, text, port, true, endpoints)) {
            return UA_STATUSCODE_GOOD;  // the loop was freed meanwhile
        }
        for (udp::endpoint const& endpoint : endpoints) {
            if (manager.eventSource.state != UA_EVENTSOURCESTATE_STARTED) break;  // stopped during the lookup
            auto connection = std::make_shared<UdpConnection>(loop.ioContext, manager.receiveBufferSize);
            bool const v6 = endpoint.address().is_v6();
            udp::endpoint bindTo = endpoint;
            if (isMulticast(endpoint.address())) bindTo = udp::endpoint(v6 ? udp::v6() : udp::v4(), port);
            ErrorCode error;
            connection->socket.open(endpoint.protocol(), error);
            if (!error) connection->socket.set_option(udp::socket::reuse_address(reuse), error);
            if (!error && v6) connection->socket.set_option(net::ip::v6_only(true), error);
            if (!error) connection->socket.bind(bindTo, error);
            if (error || configureMulticast(*connection, endpoint, params, true) != UA_STATUSCODE_GOOD) continue;
            if (validate) {
                connection->socket.close(error);
                ++successes;
                continue;
            }
            connection->listening = true;
            connection->callback = callback;
            connection->application = application;
            connection->context = context;
            connection->id = manager.nextConnectionId++;
            manager.connections.emplace(connection->id, connection);
            if (!notify(manager, *connection, UA_CONNECTIONSTATE_ESTABLISHED, &UA_KEYVALUEMAP_NULL))
                return UA_STATUSCODE_GOOD;
            startReceive(manager, connection);
            ++successes;
        }
    }
    return successes > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
}

UA_StatusCode openSending(Manager& manager, UA_KeyValueMap const* params, std::uint16_t port, bool validate,
                          void* application, void* context, UA_ConnectionManager_connectionCallback callback) {
    auto const* address = scalarParam<UA_String>(params, "address", UA_TYPES_STRING);
    if (!address) return UA_STATUSCODE_BADINVALIDARGUMENT;
    AsioEventLoop& loop = manager.loop;
    std::vector<udp::endpoint> endpoints;
    if (!resolveWithoutLoopLock<udp>(loop, toText(*address), port, false, endpoints)) return UA_STATUSCODE_GOOD;
    if (endpoints.empty()) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    if (manager.eventSource.state != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto connection = std::make_shared<UdpConnection>(loop.ioContext, manager.receiveBufferSize);
    connection->remoteEndpoint = endpoints.front();
    ErrorCode error;
    connection->socket.open(connection->remoteEndpoint.protocol(), error);
    if (error) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    if (UA_StatusCode const status = configureMulticast(*connection, connection->remoteEndpoint, params, false);
        status != UA_STATUSCODE_GOOD)
        return status;
    if (validate) return UA_STATUSCODE_GOOD;
    connection->callback = callback;
    connection->application = application;
    connection->context = context;
    connection->id = manager.nextConnectionId++;
    manager.connections.emplace(connection->id, connection);
    notify(manager, *connection, UA_CONNECTIONSTATE_ESTABLISHED, &UA_KEYVALUEMAP_NULL);
    return UA_STATUSCODE_GOOD;
}

// --- the stack's slots --------------------------------------------------------------------

UA_StatusCode udpManagerStart(UA_EventSource* es) noexcept {
    if (es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    es->state = UA_EVENTSOURCESTATE_STARTED;
    return UA_STATUSCODE_GOOD;
}

void udpManagerStop(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        es->state = UA_EVENTSOURCESTATE_STOPPING;
        auto const connections = manager.connections;
        for (auto const& entry : connections) closeUdpConnection(manager, entry.second);
        finishStopIfEmpty(manager);
    } catch (...) {
        reportCaughtException("asio_udp_connection_manager_impl: udpManagerStop");
    }
}

UA_StatusCode udpManagerFree(UA_EventSource* es) noexcept {
    if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    auto* manager = &self(es);
    UA_String_clear(&es->name);
    UA_KeyValueMap_clear(&es->params);
    UA_String_clear(&manager->protocol);
    manager->connections.clear();
    delete manager;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode udpOpenConnection(UA_ConnectionManager* cm, UA_KeyValueMap const* params, void* application,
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
            return openListening(manager, params, *port, validate, application, context, callback);
        return openSending(manager, params, *port, validate, application, context, callback);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_udp_connection_manager_impl: udpOpenConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode udpSendWithConnection(UA_ConnectionManager* cm, uintptr_t connectionId, UA_KeyValueMap const*,
                                    UA_ByteString* buffer) noexcept {
    auto& manager = self(cm);
    if (!buffer) return UA_STATUSCODE_BADNOTFOUND;
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        auto it = manager.connections.find(connectionId);
        if (it == manager.connections.end() || it->second->listening) {
            UA_ByteString_clear(buffer);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        std::shared_ptr<UdpConnection> const connection = it->second;
        if (connection->closing) {
            // The datagram would never be sent: say so instead of answering Good.
            UA_ByteString_clear(buffer);
            return UA_STATUSCODE_BADCONNECTIONCLOSED;
        }
        auto bytes = std::make_shared<Bytes>(buffer->data, buffer->data + buffer->length);
        UA_ByteString_clear(buffer);
        bool const idle = connection->sendQueue.empty();
        connection->sendQueue.push_back(std::move(bytes));
        if (idle) startSend(manager, connection);
        return UA_STATUSCODE_GOOD;
    } catch (std::bad_alloc const&) {
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_udp_connection_manager_impl: udpSendWithConnection");
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode udpCloseConnection(UA_ConnectionManager* cm, uintptr_t connectionId) noexcept {
    auto& manager = self(cm);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        auto it = manager.connections.find(connectionId);
        if (it == manager.connections.end()) return UA_STATUSCODE_BADNOTFOUND;
        closeUdpConnection(manager, std::shared_ptr<UdpConnection>(it->second));
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("asio_udp_connection_manager_impl: udpCloseConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode udpAllocNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer, size_t size) noexcept {
    return UA_ByteString_allocBuffer(buffer, size);
}

void udpFreeNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer) noexcept {
    UA_clear(buffer, &UA_TYPES[UA_TYPES_BYTESTRING]);
}

}  // namespace

UA_ConnectionManager* createAsioUdpConnectionManager(AsioEventLoop& loop, unsigned long receiveBufferSize) noexcept {
    auto* manager = new (std::nothrow) AsioUdpConnectionManager(loop, receiveBufferSize);
    if (!manager) return nullptr;
    manager->eventSource.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
    manager->eventSource.name = UA_String_fromChars("asio udp connection manager");
    manager->eventSource.state = UA_EVENTSOURCESTATE_FRESH;
    manager->eventSource.start = udpManagerStart;
    manager->eventSource.stop = udpManagerStop;
    manager->eventSource.free = udpManagerFree;
    manager->protocol = UA_String_fromChars("udp");
    manager->openConnection = udpOpenConnection;
    manager->sendWithConnection = udpSendWithConnection;
    manager->closeConnection = udpCloseConnection;
    manager->allocNetworkBuffer = udpAllocNetworkBuffer;
    manager->freeNetworkBuffer = udpFreeNetworkBuffer;
    return manager;
}

}  // namespace xq::detail::XQ_ASIO_NS
