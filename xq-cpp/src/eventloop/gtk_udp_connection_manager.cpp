// The UDP connection manager of the GLib event loop: listening sockets (unicast or multicast)
// whose datagrams go to the stack, and sending sockets with a fixed destination. Sending
// sockets never receive.
//
// Invariants: every field is guarded by the loop's mutex; every close completes synchronously
// (one closing callback per id), and the socket itself is released on a later dispatch, never
// inside the callback that closed it.

#include "xq/eventloop/gtk_udp_connection_manager.hpp"

#include "eventloop/gtk_manager_support.hpp"
#include "xq/types/caught_exception.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace xq::detail {

namespace {

struct GtkUdpConnectionManager;

// Shared ownership keeps this record alive: the manager's map, the receive source's callback data,
// a pending name resolution and the idle source that ends a close can each hold a reference. The
// GObject members go with the last of them, so a callback that still holds one can go on using the
// record after the map entry is gone.
struct GtkUdpConnection : GtkConnectionTarget {
    explicit GtkUdpConnection(GtkUdpConnectionManager& manager) : manager(manager) {}
    ~GtkUdpConnection() {
        if (source) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        gtkUnref(remote);
        gtkUnref(socket);
        gtkUnref(cancellable);
    }
    GtkUdpConnection(GtkUdpConnection const&) = delete;
    GtkUdpConnection& operator=(GtkUdpConnection const&) = delete;

    GtkUdpConnectionManager& manager;
    GSocket* socket = nullptr;         // non-blocking datagram socket
    // Stays null for listening sockets and, on a sending one, until prepareUdpSendSocket has
    // configured the socket. sendWithConnection relies on that and takes a null here to mean "not
    // ready to send".
    GSocketAddress* remote = nullptr;  // destination of a sending socket
    GCancellable* cancellable = nullptr;
    // The source's callback data refers back to this record, so the two keep each other alive
    // until finishUdpClose destroys the source.
    GSource* source = nullptr;  // receive source of a listening socket
    // Sized once, before the source is attached. The message handed to the callback points into
    // it, and the next receive overwrites those bytes.
    std::vector<UA_Byte> receiveBuffer;
    // Must be tested again after each callback and asynchronous step, because the connection may
    // have been closed in the meantime.
    bool closing = false;  // never cleared
};

using ConnectionPtr = std::shared_ptr<GtkUdpConnection>;

struct GtkUdpConnectionManager : GtkConnectionManagerBase {
    using GtkConnectionManagerBase::GtkConnectionManagerBase;

    // Keyed by connection id. An empty map is what lets a stopping manager become stopped, and
    // freeManager refuses to run while entries remain.
    std::unordered_map<std::uint64_t, ConnectionPtr> connections;
};

// An outstanding name resolution of a sending socket.
struct UdpResolution {
    // Keeps the record valid until the lookup reports back, even if the connection was closed
    // while it ran.
    ConnectionPtr connection;
    std::uint16_t port = 0;
    // A deep copy, since the lookup finishes after openSender has returned. It needs
    // UA_KeyValueMap_clear, as deleting the struct does not free the entries.
    UA_KeyValueMap params{};
};

GtkUdpConnectionManager& self(UA_ConnectionManager* cm) noexcept { return *static_cast<GtkUdpConnectionManager*>(cm); }
// The cast is valid because the event source is the first member of UA_ConnectionManager, so both
// have the same address.
GtkUdpConnectionManager& self(UA_EventSource* es) noexcept {
    return *static_cast<GtkUdpConnectionManager*>(reinterpret_cast<UA_ConnectionManager*>(es));
}

// Plain state changes use the null defaults; received datagrams pass the sender's endpoint and the
// bytes. The callback may close the connection, so callers that go on afterwards have to look at
// closing again.
void notify(ConnectionPtr const& connection, UA_ConnectionState state,
            UA_KeyValueMap const& params = UA_KEYVALUEMAP_NULL, UA_ByteString message = UA_BYTESTRING_NULL) noexcept {
    notifyGtkTarget(connection->manager, *connection, state, params, message);
}

// Destroy notifier for sources whose data is a heap-allocated shared pointer. It drops that one
// reference; the record itself goes only if it was the last.
void deleteHeldConnection(gpointer data) noexcept { delete static_cast<ConnectionPtr*>(data); }

// The idle source exists for its destroy notifier: returning G_SOURCE_REMOVE ends it after one
// dispatch, and that drops the reference it carried.
gboolean keepNothing(gpointer) noexcept { return G_SOURCE_REMOVE; }

// Second half of closeUdp. The order matters: stop receiving, take the id out of the map, report
// CLOSING, hand the last steps of the release to an idle source, and only then see whether a
// pending stop is complete.
void finishUdpClose(ConnectionPtr const& connection) {
    auto& manager = connection->manager;
    if (GSource* source = connection->source) {
        // Cleared first so that the destructor does not destroy and release the same source again.
        connection->source = nullptr;
        g_source_destroy(source);  // its destroy notifier drops the source's reference
        g_source_unref(source);
    }
    // Taken before the erase, so the record survives the loss of the map's reference while the
    // callback runs.
    ConnectionPtr const keepAlive = connection;
    // Erased before the callback: a send or close for this id from inside it finds no entry, so no
    // second closing callback can follow.
    manager.connections.erase(connection->id);
    notify(keepAlive, UA_CONNECTIONSTATE_CLOSING);
    // The socket is released on a later dispatch, not inside the callback that closed it.
    GSource* release = g_idle_source_new();
    g_source_set_callback(release, keepNothing, new ConnectionPtr(keepAlive), deleteHeldConnection);
    g_source_attach(release, manager.loop.context);
    // Attaching gave the context its own reference, so the idle source lives on until it has been
    // dispatched.
    g_source_unref(release);
    // The last close completes a stop. With three open connections, the first two leave the map
    // non-empty and the third moves the manager to STOPPED and lets the loop check whether it can
    // stop too.
    if (manager.eventSource.state == UA_EVENTSOURCESTATE_STOPPING && manager.connections.empty()) {
        manager.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
        checkGtkEventLoopStopped(manager.loop);
    }
}

// The close sequence (caller holds the loop's mutex).
void closeUdp(ConnectionPtr const& connection) {
    // Set before anything else, so code reached from the cancellation or the callback already sees
    // the connection as closed. Callers test the flag first, which keeps the sequence to one run
    // per connection.
    connection->closing = true;
    // A lookup still in progress is cut short by this. Its completion handler runs all the same
    // and finds closing set.
    g_cancellable_cancel(connection->cancellable);
    finishUdpClose(connection);
}

// An absent parameter and an empty one both give an empty string, which callers read as "not
// specified". The length is passed along because a UA_String has no terminating zero.
std::string paramText(UA_KeyValueMap const* params, char const* key) {
    auto const* text = gtkParam<UA_String>(params, key, UA_TYPES_STRING);
    return text ? std::string(reinterpret_cast<char const*>(text->data), text->length) : std::string();
}

// The IPv4 address of the first interface with that exact name.
bool interfaceIpv4Address(std::string const& name, in_addr& address) noexcept {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // getifaddrs lists an interface once per address and may report entries without one, so
        // entries with a null or non-IPv4 address are passed over even if the name matches.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && name == entry->ifa_name) {
            address = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr)->sin_addr;
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

// Does nothing for a unicast address. For multicast, a listener joins the group, while a sender
// never joins and only selects its outgoing interface, hop limit and loopback.
UA_StatusCode configureUdpMulticast(GSocket* socket, GInetAddress* address, UA_KeyValueMap const* params,
                                    bool listening) {
    if (!g_inet_address_get_is_multicast(address)) return UA_STATUSCODE_GOOD;
    std::string const interfaceName = paramText(params, "interface");
    if (listening) {
        GError* error = nullptr;
        // Without an interface name, null leaves the choice of interface to the system. A failed
        // join makes the caller give up this socket.
        gboolean const joined = g_socket_join_multicast_group(
            socket, address, FALSE, interfaceName.empty() ? nullptr : interfaceName.c_str(), &error);
        g_clear_error(&error);
        return joined ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    bool const ipv4 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4;
    int const fd = g_socket_get_fd(socket);
    if (!interfaceName.empty()) {
        if (ipv4) {
            in_addr interfaceAddress{};
            // The interface may be given as an IPv4 address or by name. A name such as eth0 makes
            // inet_pton return 0, and the address is then looked up in the interface list.
            if (inet_pton(AF_INET, interfaceName.c_str(), &interfaceAddress) != 1 &&
                !interfaceIpv4Address(interfaceName, interfaceAddress))
                return UA_STATUSCODE_BADINVALIDARGUMENT;
            if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress) != 0)
                return UA_STATUSCODE_BADINVALIDARGUMENT;
        } else {
            // IPv6 selects the interface by index, not by address; index 0 means that the name is
            // unknown.
            unsigned int const index = if_nametoindex(interfaceName.c_str());
            if (index == 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0)
                return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
    }
    // Best effort: a system that refuses these still sends.
    if (auto const* ttl = gtkParam<UA_UInt32>(params, "ttl", UA_TYPES_UINT32)) {
        int const value = static_cast<int>(*ttl);
        if (ipv4)
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value);
        else
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof value);
    }
    if (auto const* loopback = gtkParam<UA_Boolean>(params, "loopback", UA_TYPES_BOOLEAN)) {
        // Widened to int because the option is passed with the size of an int, while UA_Boolean is
        // smaller.
        int const value = *loopback ? 1 : 0;
        if (ipv4)
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value);
        else
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &value, sizeof value);
    }
    return UA_STATUSCODE_GOOD;
}

// The address family follows the given address. Returns null if the socket cannot be created,
// which both callers check.
GSocket* newDatagramSocket(GInetAddress* address) noexcept {
    GSocket* socket =
        g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    // Required by the receive loop in onUdpDatagram, which reads until the socket would block; a
    // blocking socket would stall the event loop there.
    if (socket) g_socket_set_blocking(socket, FALSE);
    return socket;
}

// Runs when a listening socket is readable or has failed. TRUE keeps the source installed, FALSE
// removes it.
gboolean onUdpDatagram(GSocket*, GIOCondition condition, gpointer data) noexcept {
    // A copy, not a reference: closing destroys the source and with it the shared pointer that
    // data points to.
    ConnectionPtr const connection = *static_cast<ConnectionPtr*>(data);
    try {
        GtkLoopLock lock(connection->manager.loop);
        // Another thread may have closed the connection after the source became ready but before
        // the lock was obtained.
        if (connection->closing) return FALSE;
        if (condition & (G_IO_ERR | G_IO_HUP)) {
            closeUdp(connection);
            return FALSE;
        }
        // Drains the socket in one dispatch: with three datagrams queued, the callback runs three
        // times and the fourth receive reports "would block", which ends the loop. The condition
        // is tested on each round because the callback may close the connection.
        while (!connection->closing) {
            GSocketAddress* sender = nullptr;
            GError* error = nullptr;
            gssize const n = g_socket_receive_from(connection->socket, &sender,
                                                   reinterpret_cast<gchar*>(connection->receiveBuffer.data()),
                                                   connection->receiveBuffer.size(), nullptr, &error);
            if (n < 0) {
                bool const wouldBlock = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_clear_error(&error);
                gtkUnref(sender);
                // The normal way out: nothing is left to read, so wait for the next dispatch.
                // Other errors close the connection.
                if (wouldBlock) return TRUE;
                closeUdp(connection);
                return FALSE;
            }
            GtkInetEndpoint const endpoint = gtkInetEndpoint(sender);
            gtkUnref(sender);
            GtkEndpointParams const params("remote-address", endpoint.address, "remote-port", endpoint.port);
            // Empty datagrams are messages too (length 0, valid only during the call).
            UA_ByteString message{static_cast<size_t>(n), n > 0 ? connection->receiveBuffer.data() : nullptr};
            notify(connection, UA_CONNECTIONSTATE_ESTABLISHED, params.map(), message);
        }
        return FALSE;  // closed from inside the callback: no further datagram for this id
    } catch (...) {
        reportCaughtException("gtk_udp_connection_manager: onUdpDatagram");
        // The rest of this dispatch is abandoned, but the source stays installed.
        return TRUE;
    }
}

// Opens one socket, with its own id and ESTABLISHED callback, per listen address. Addresses that
// fail are skipped, and one success is enough: if two of three fail, the result is still GOOD.
UA_StatusCode openListeners(GtkUdpConnectionManager& manager, UA_KeyValueMap const* params, UA_UInt16 port,
                            bool validate, void* application, void* context,
                            UA_ConnectionManager_connectionCallback callback) {
    auto const addresses = gtkListenAddresses(params, "0.0.0.0");
    if (!addresses) return UA_STATUSCODE_BADINVALIDARGUMENT;
    bool const reuse = gtkParamFlag(params, "reuse");

    bool anySucceeded = false;
    for (std::string const& text : *addresses) {
        GInetAddress* address = g_inet_address_new_from_string(text.c_str());  // no host names
        if (!address) continue;
        auto connection = std::make_shared<GtkUdpConnection>(manager);
        connection->receiveBuffer.assign(manager.receiveBufferSize, 0);
        connection->socket = newDatagramSocket(address);
        bool ready = connection->socket != nullptr;
        if (ready) {
            if (reuse) g_socket_set_option(connection->socket, SOL_SOCKET, SO_REUSEADDR, 1, nullptr);
            // A multicast listener binds to the wildcard address of the same family and joins the
            // group afterwards. The unicast branch takes an extra reference so that both branches
            // yield one that is released below.
            GInetAddress* bindAddress = g_inet_address_get_is_multicast(address)
                                            ? g_inet_address_new_any(g_inet_address_get_family(address))
                                            : G_INET_ADDRESS(g_object_ref(address));
            GSocketAddress* socketAddress = g_inet_socket_address_new(bindAddress, port);
            gtkUnref(bindAddress);
            // Sharing the port only when asked: GLib's "allow reuse" would otherwise let a second
            // socket bind the same port and silently take a share of its datagrams.
            GError* error = nullptr;
            // The group is joined only after a successful bind; either failure drops this address.
            ready = g_socket_bind(connection->socket, socketAddress, reuse ? TRUE : FALSE, &error) &&
                    configureUdpMulticast(connection->socket, address, params, true) == UA_STATUSCODE_GOOD;
            g_clear_error(&error);
            gtkUnref(socketAddress);
        }
        gtkUnref(address);
        if (!ready) continue;
        anySucceeded = true;
        if (validate) continue;  // dropping the record releases the socket

        connection->cancellable = g_cancellable_new();
        connection->source = g_socket_create_source(
            connection->socket, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP), connection->cancellable);
        // The source gets its own shared pointer, which deleteHeldConnection frees when the source
        // is destroyed.
        g_source_set_callback(connection->source, G_SOURCE_FUNC(onUdpDatagram), new ConnectionPtr(connection),
                              deleteHeldConnection);
        g_source_attach(connection->source, manager.loop.context);
        // Registered before the first callback, so that the application can already close the
        // connection by its id from inside it.
        addGtkRecord(manager, manager.connections, connection, callback, application, context);
        notify(connection, UA_CONNECTIONSTATE_ESTABLISHED);
    }
    return anySucceeded ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
}

// Last step of opening a sender, shared by numeric addresses and finished lookups. Unless the
// connection is already closed, it ends in either ESTABLISHED or a close. A null remote stands for
// a failed lookup.
void prepareUdpSendSocket(ConnectionPtr const& connection, GInetAddress* remote, std::uint16_t port,
                          UA_KeyValueMap const* params) {
    // Closed while the name was being resolved; the closing callback has already run, so nothing
    // more is reported.
    if (connection->closing) return;
    if (!remote) {
        closeUdp(connection);
        return;
    }
    connection->socket = newDatagramSocket(remote);
    // The destination is stored only once the multicast options are accepted, since a non-null
    // remote marks the connection as ready to send. If they are rejected it stays null and the
    // connection is closed below.
    if (connection->socket && configureUdpMulticast(connection->socket, remote, params, false) == UA_STATUSCODE_GOOD)
        connection->remote = g_inet_socket_address_new(remote, port);
    if (connection->socket && connection->remote)
        notify(connection, UA_CONNECTIONSTATE_ESTABLISHED);
    else
        closeUdp(connection);
}

void onUdpResolved(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    // Takes over the request allocated in openSender, so it is freed on every path out.
    std::unique_ptr<UdpResolution> resolution(static_cast<UdpResolution*>(data));
    ConnectionPtr const connection = resolution->connection;
    try {
        GtkLoopLock lock(connection->manager.loop);
        GError* error = nullptr;
        // A failed or cancelled lookup gives a null list, which is passed on below as a null
        // address.
        GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
        g_clear_error(&error);
        // The inner handler makes sure the address list is freed even if preparing the socket
        // throws.
        try {
            // Only the first address found is tried.
            prepareUdpSendSocket(connection, addresses ? G_INET_ADDRESS(addresses->data) : nullptr, resolution->port,
                                 &resolution->params);
        } catch (...) {
            reportCaughtException("gtk_udp_connection_manager: onUdpResolved");
        }
        g_resolver_free_addresses(addresses);
    } catch (...) {
        reportCaughtException("gtk_udp_connection_manager: onUdpResolved");
    }
    // Placed after both handlers so that the copied parameters are released on the error paths
    // too.
    UA_KeyValueMap_clear(&resolution->params);
}

// Registers the connection and reports OPENING before it has a socket. A numeric address is
// finished within this call, a host name later in onUdpResolved.
UA_StatusCode openSender(GtkUdpConnectionManager& manager, UA_KeyValueMap const* params, UA_UInt16 port, bool validate,
                         void* application, void* context, UA_ConnectionManager_connectionCallback callback) {
    auto const* address = gtkParam<UA_String>(params, "address", UA_TYPES_STRING);
    if (!address || address->length == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Validation only checks that an address is present; the name is not resolved and no callback
    // runs.
    if (validate) return UA_STATUSCODE_GOOD;
    std::string const host(reinterpret_cast<char const*>(address->data), address->length);

    auto connection = std::make_shared<GtkUdpConnection>(manager);
    connection->receiveBuffer.assign(manager.receiveBufferSize, 0);
    connection->cancellable = g_cancellable_new();
    addGtkRecord(manager, manager.connections, connection, callback, application, context);

    notify(connection, UA_CONNECTIONSTATE_OPENING);
    // The application closed the connection from inside the OPENING callback. It has had its
    // closing callback, so the open itself still counts as successful.
    if (connection->closing) return UA_STATUSCODE_GOOD;
    if (GInetAddress* numeric = g_inet_address_new_from_string(host.c_str())) {
        prepareUdpSendSocket(connection, numeric, port, params);
        gtkUnref(numeric);
        return UA_STATUSCODE_GOOD;
    }
    auto* resolution = new (std::nothrow) UdpResolution{connection, port, {}};
    // Covers both a failed allocation and a failed copy of the parameters; deleting a null pointer
    // is harmless.
    if (!resolution || UA_KeyValueMap_copy(params, &resolution->params) != UA_STATUSCODE_GOOD) {
        delete resolution;
        closeUdp(connection);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    GResolver* resolver = g_resolver_get_default();
    // From here onUdpResolved owns the request. The cancellable lets closeUdp abort the lookup.
    g_resolver_lookup_by_name_async(resolver, host.c_str(), connection->cancellable, onUdpResolved, resolution);
    g_object_unref(resolver);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode openConnection(UA_ConnectionManager* cm, UA_KeyValueMap const* params, void* application, void* context,
                             UA_ConnectionManager_connectionCallback callback) noexcept {
    return openGtkConnection(self(cm), false, params, application, context, callback, openListeners, openSender);
}

// Takes over the content of a non-null buffer: it is cleared on success and on each error path, so
// the caller must not send or clear the same bytes again.
UA_StatusCode sendWithConnection(UA_ConnectionManager* cm, uintptr_t id, UA_KeyValueMap const*,
                                 UA_ByteString* buffer) noexcept {
    auto& manager = self(cm);
    if (!buffer) return UA_STATUSCODE_BADNOTFOUND;
    try {
        GtkLoopLock lock(manager.loop);
        auto it = manager.connections.find(id);
        if (it == manager.connections.end() || !it->second->remote) {
            UA_ByteString_clear(buffer);
            return UA_STATUSCODE_BADNOTFOUND;  // unknown, listening, or still resolving
        }
        GtkUdpConnection& connection = *it->second;
        gssize const sent =
            g_socket_send_to(connection.socket, connection.remote, reinterpret_cast<gchar const*>(buffer->data),
                             buffer->length, nullptr, nullptr);
        // The sign is tested before the cast, as -1 would become a huge size. For 100 bytes only a
        // result of 100 counts as sent; any other result gives BADCONNECTIONCLOSED, while the
        // connection itself stays registered.
        bool const complete = sent >= 0 && static_cast<size_t>(sent) == buffer->length;
        UA_ByteString_clear(buffer);
        return complete ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONCLOSED;
    } catch (...) {
        reportCaughtException("gtk_udp_connection_manager: sendWithConnection");
        UA_ByteString_clear(buffer);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// The closing callback has run by the time this returns. A second close of the same id gives
// BADNOTFOUND, because the first one removed it from the map.
UA_StatusCode closeConnection(UA_ConnectionManager* cm, uintptr_t id) noexcept {
    auto& manager = self(cm);
    try {
        GtkLoopLock lock(manager.loop);
        auto it = manager.connections.find(id);
        if (it == manager.connections.end()) return UA_STATUSCODE_BADNOTFOUND;
        // Copied out of the map because closeUdp erases the entry the iterator points to.
        ConnectionPtr const connection = it->second;
        if (!connection->closing) closeUdp(connection);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("gtk_udp_connection_manager: closeConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void stopManager(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    try {
        GtkLoopLock lock(manager.loop);
        // Set before the connections are closed, since finishUdpClose completes the stop only in
        // this state.
        es->state = UA_EVENTSOURCESTATE_STOPPING;
        // Works on a snapshot: each close erases from the map, which would invalidate an iteration
        // over it.
        std::vector<ConnectionPtr> connections;
        for (auto const& entry : manager.connections) connections.push_back(entry.second);
        for (auto const& connection : connections) {
            // The closing callback of an earlier connection may already have closed this one.
            if (!connection->closing) closeUdp(connection);
        }
        // Needed when there were no connections to close. Otherwise the last close has already set
        // STOPPED, and the state test keeps the loop's check from being repeated here.
        if (es->state == UA_EVENTSOURCESTATE_STOPPING && manager.connections.empty()) {
            es->state = UA_EVENTSOURCESTATE_STOPPED;
            checkGtkEventLoopStopped(manager.loop);
        }
    } catch (...) {
        reportCaughtException("gtk_udp_connection_manager: stopManager");
    }
}

UA_StatusCode freeManager(UA_EventSource* es) noexcept {
    auto* manager = &self(es);
    // Relies on the enum order, in which starting, started and stopping come after STOPPED. A
    // manager that was never started can therefore be freed as well.
    if (es->state > UA_EVENTSOURCESTATE_STOPPED || !manager->connections.empty()) return UA_STATUSCODE_BADINTERNALERROR;
    clearGtkConnectionManager(*manager);
    delete manager;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

// The buffer size applies to each connection separately, as every one allocates its own receive
// buffer.
UA_ConnectionManager* createGtkUdpConnectionManager(GtkEventLoop& loop, unsigned long receiveBufferSize) noexcept {
    return createGtkConnectionManager<GtkUdpConnectionManager>(
        loop, receiveBufferSize, "GTK udp connection manager", "udp",
        {stopManager, freeManager, openConnection, sendWithConnection, closeConnection});
}

}  // namespace xq::detail
