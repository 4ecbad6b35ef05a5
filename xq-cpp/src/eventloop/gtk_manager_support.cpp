/*
 * Fills and releases the C structures that the GLib managers show to open62541, and converts
 * between its parameter maps and GIO or C++ types. A connection manager brings its own slots, and
 * initGtkConnectionManager adds the start and buffer functions; an interrupt manager needs only
 * the event-source half. For events, GtkEndpointParams packs an address and port into a map that
 * notifyGtkTarget passes to the stack's callback.
 */
#include "eventloop/gtk_manager_support.hpp"

#include <open62541/types.h>

namespace xq::detail {

namespace {

GtkConnectionManagerBase& connectionManager(UA_EventSource* es) noexcept {
    return *static_cast<GtkConnectionManagerBase*>(reinterpret_cast<UA_ConnectionManager*>(es));
}

// Goes straight to STARTED, since there is nothing to arm until a connection is opened;
// openGtkConnection refuses requests before that.
UA_StatusCode startConnectionManager(UA_EventSource* es) noexcept {
    auto& manager = connectionManager(es);
    if (es->state != UA_EVENTSOURCESTATE_STOPPED || !isGtkEventLoopThread(manager.loop))
        return UA_STATUSCODE_BADINTERNALERROR;
    es->state = UA_EVENTSOURCESTATE_STARTED;
    return UA_STATUSCODE_GOOD;
}

// The buffer operations; the connection id plays no part.
UA_StatusCode allocNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer, size_t size) noexcept {
    return UA_ByteString_allocBuffer(buffer, size);
}

void freeNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer) noexcept {
    UA_ByteString_clear(buffer);
}

// A view, not a copy: the text must outlive it, and clearing it would free memory the std::string
// owns.
UA_String viewOf(std::string const& text) noexcept {
    return UA_String{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
}

}  // namespace

bool initGtkEventSource(UA_EventSource& source, UA_EventSourceType type, char const* name) noexcept {
    source.eventSourceType = type;
    source.name = UA_String_fromChars(name);
    source.state = UA_EVENTSOURCESTATE_FRESH;
    return source.name.data != nullptr;
}

void clearGtkEventSource(UA_EventSource& source) noexcept {
    UA_String_clear(&source.name);
    UA_KeyValueMap_clear(&source.params);
}

bool initGtkConnectionManager(GtkConnectionManagerBase& manager, char const* name, char const* protocol,
                              GtkConnectionManagerSlots const& slots) noexcept {
    bool const named = initGtkEventSource(manager.eventSource, UA_EVENTSOURCETYPE_CONNECTIONMANAGER, name);
    manager.protocol = UA_String_fromChars(protocol);
    // Both names are tried before either is checked, so one cleanup covers both; clearing a string
    // that was never allocated does nothing.
    if (!named || !manager.protocol.data) {
        clearGtkConnectionManager(manager);
        return false;
    }
    manager.eventSource.start = startConnectionManager;
    manager.eventSource.stop = slots.stop;
    manager.eventSource.free = slots.free;
    manager.openConnection = slots.openConnection;
    manager.sendWithConnection = slots.sendWithConnection;
    manager.closeConnection = slots.closeConnection;
    manager.allocNetworkBuffer = allocNetworkBuffer;
    manager.freeNetworkBuffer = freeNetworkBuffer;
    return true;
}

void clearGtkConnectionManager(GtkConnectionManagerBase& manager) noexcept {
    clearGtkEventSource(manager.eventSource);
    UA_String_clear(&manager.protocol);
}

void notifyGtkTarget(GtkConnectionManagerBase& manager, GtkConnectionTarget& target, UA_ConnectionState state,
                     UA_KeyValueMap const& params, UA_ByteString message) noexcept {
    if (!target.callback) return;
    callWithoutLoopLock(manager.loop, [&] {
        // The context goes by address, so a value the callback stores there is what the next
        // callback of this target gets.
        target.callback(&manager, target.id, target.application, &target.context, state, &params, message);
    });
}

// Without the parameter, or with an empty array, the result is the fallback alone; an array of two
// texts gives two entries; an Int32 gives no optional.
std::optional<std::vector<std::string>> gtkListenAddresses(UA_KeyValueMap const* params, char const* fallback) {
    std::vector<std::string> addresses;
    if (UA_Variant const* value = UA_KeyValueMap_get(params, gtkParamKey("address"))) {
        if (value->type != &UA_TYPES[UA_TYPES_STRING]) return std::nullopt;
        auto const* texts = static_cast<UA_String const*>(value->data);
        // A scalar variant has arrayLength 0, so it is counted as one here.
        size_t const count = UA_Variant_isScalar(value) ? 1 : value->arrayLength;
        for (size_t i = 0; i < count; ++i)
            addresses.emplace_back(reinterpret_cast<char const*>(texts[i].data), texts[i].length);
    }
    if (addresses.empty()) addresses.emplace_back(fallback);
    return addresses;
}

GtkInetEndpoint gtkInetEndpoint(GSocketAddress* address) {
    GtkInetEndpoint endpoint;
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return endpoint;
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    if (text) {
        // Copying into the std::string can throw, and the GLib text has to be freed on that path
        // as well.
        try {
            endpoint.address = text;
        } catch (...) {
            g_free(text);
            throw;
        }
        g_free(text);
    }
    endpoint.port = g_inet_socket_address_get_port(inet);
    return endpoint;
}

// The variants point at address_ and port_ without copying, so there is nothing to clear
// afterwards. Without a port key the map's size is 1 and the second pair stays zeroed, outside
// what a reader of the map visits.
GtkEndpointParams::GtkEndpointParams(char const* addressKey, std::string const& address, char const* portKey,
                                     std::uint16_t port) noexcept
    : address_(viewOf(address)), port_(port), pairs_{}, map_{portKey ? 2u : 1u, pairs_} {
    pairs_[0].key = gtkParamKey(addressKey);
    UA_Variant_setScalar(&pairs_[0].value, &address_, &UA_TYPES[UA_TYPES_STRING]);
    if (!portKey) return;
    pairs_[1].key = gtkParamKey(portKey);
    UA_Variant_setScalar(&pairs_[1].value, &port_, &UA_TYPES[UA_TYPES_UINT16]);
}

}  // namespace xq::detail
