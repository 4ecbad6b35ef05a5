#include "eventloop/gtk_manager_support.hpp"

#include <open62541/types.h>

namespace xq::detail {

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

UA_StatusCode gtkAllocNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer, size_t size) noexcept {
    return UA_ByteString_allocBuffer(buffer, size);
}

void gtkFreeNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer) noexcept {
    UA_ByteString_clear(buffer);
}

GtkInetEndpoint gtkInetEndpoint(GSocketAddress* address) {
    GtkInetEndpoint endpoint;
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return endpoint;
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    if (text) {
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

}  // namespace xq::detail
