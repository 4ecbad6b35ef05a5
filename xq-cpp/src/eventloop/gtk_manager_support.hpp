#pragma once
// Private helpers shared by the GLib loop's connection and interrupt managers.

#include "eventloop/gtk_loop_support.hpp"

#include <gio/gio.h>
#include <open62541/plugin/eventloop.h>

#include <cstdint>
#include <string>

namespace xq::detail {

// Fills the event-source part of a fresh manager. False when the name cannot be allocated.
bool initGtkEventSource(UA_EventSource& source, UA_EventSourceType type, char const* name) noexcept;

// Releases the event-source part's name and params.
void clearGtkEventSource(UA_EventSource& source) noexcept;

// The buffer operations of both connection managers; the connection id plays no part.
UA_StatusCode gtkAllocNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer, size_t size) noexcept;
void gtkFreeNetworkBuffer(UA_ConnectionManager*, uintptr_t, UA_ByteString* buffer) noexcept;

// The numeric address text and port of an inet socket address; empty and 0 for anything else.
struct GtkInetEndpoint {
    std::string address;
    std::uint16_t port = 0;
};
GtkInetEndpoint gtkInetEndpoint(GSocketAddress* address);

// The owner's GObject reference, released on destruction.
template <class T>
void gtkUnref(T*& object) noexcept {
    if (object) g_object_unref(object);
    object = nullptr;
}

}  // namespace xq::detail
