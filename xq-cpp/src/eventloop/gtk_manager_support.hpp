#pragma once
// Private helpers shared by the GLib loop's connection and interrupt managers.
//
// Both connection managers (TCP and UDP) derive from GtkConnectionManagerBase and keep their
// records (connections, listeners) as GtkConnectionTarget-derived objects, so registration,
// the stack's callbacks, start, creation and release are written once here. addGtkRecord and
// notifyGtkTarget expect the caller to hold the loop's mutex, as every manager operation does.

#include "eventloop/gtk_loop_support.hpp"
#include "xq/types/caught_exception.hpp"

#include <gio/gio.h>
#include <open62541/plugin/eventloop.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace xq::detail {

// Fills the event-source part of a fresh manager. False when the name cannot be allocated.
bool initGtkEventSource(UA_EventSource& source, UA_EventSourceType type, char const* name) noexcept;

// Releases the event-source part's name and params.
void clearGtkEventSource(UA_EventSource& source) noexcept;

// What both connection managers keep besides their records. Listeners and connections of
// one manager share the id counter.
struct GtkConnectionManagerBase : UA_ConnectionManager {
    GtkConnectionManagerBase(GtkEventLoop& loop, std::size_t receiveBufferSize) noexcept
        : UA_ConnectionManager{}, loop(loop), receiveBufferSize(receiveBufferSize) {}

    GtkEventLoop& loop;
    std::size_t receiveBufferSize;
    std::uint64_t nextConnectionId = 1;
};

// The slots a connection manager kind fills in itself; start and the buffer operations are
// the same for both kinds.
struct GtkConnectionManagerSlots {
    void (*stop)(UA_EventSource*);
    UA_StatusCode (*free)(UA_EventSource*);
    UA_StatusCode (*openConnection)(UA_ConnectionManager*, UA_KeyValueMap const*, void*, void*,
                                    UA_ConnectionManager_connectionCallback);
    UA_StatusCode (*sendWithConnection)(UA_ConnectionManager*, uintptr_t, UA_KeyValueMap const*, UA_ByteString*);
    UA_StatusCode (*closeConnection)(UA_ConnectionManager*, uintptr_t);
};

// Names a freshly allocated connection manager and fills all its slots. False when a name
// cannot be allocated: what was allocated is released again and the caller only deletes it.
bool initGtkConnectionManager(GtkConnectionManagerBase& manager, char const* name, char const* protocol,
                              GtkConnectionManagerSlots const& slots) noexcept;

// A new manager of the given kind, ready to be registered with the loop; null without memory.
template <class Manager>
UA_ConnectionManager* createGtkConnectionManager(GtkEventLoop& loop, std::size_t receiveBufferSize, char const* name,
                                                 char const* protocol,
                                                 GtkConnectionManagerSlots const& slots) noexcept {
    auto* manager = new (std::nothrow) Manager(loop, receiveBufferSize);
    if (!manager) return nullptr;
    if (!initGtkConnectionManager(*manager, name, protocol, slots)) {
        delete manager;
        return nullptr;
    }
    return manager;
}

// Releases what initGtkConnectionManager allocated, before the manager is deleted.
void clearGtkConnectionManager(GtkConnectionManagerBase& manager) noexcept;

// Where a record's events go: the stack's callback and its arguments for one id. None of it
// changes once the record is registered.
struct GtkConnectionTarget {
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void* application = nullptr;
    void* context = nullptr;  // the stack may replace it in any callback
    std::uint64_t id = 0;
};

// Calls the record's callback, if any, with the loop's mutex released for the call.
void notifyGtkTarget(GtkConnectionManagerBase& manager, GtkConnectionTarget& target, UA_ConnectionState state,
                     UA_KeyValueMap const& params = UA_KEYVALUEMAP_NULL,
                     UA_ByteString message = UA_BYTESTRING_NULL) noexcept;

// Gives a new record its callback and the manager's next id, and files it under that id. The id
// is used up only once the record is filed.
template <class Record>
void addGtkRecord(GtkConnectionManagerBase& manager,
                  std::unordered_map<std::uint64_t, std::shared_ptr<Record>>& records,
                  std::shared_ptr<Record> const& record, UA_ConnectionManager_connectionCallback callback,
                  void* application, void* context) {
    record->callback = callback;
    record->application = application;
    record->context = context;
    record->id = manager.nextConnectionId;
    records.emplace(record->id, record);
    ++manager.nextConnectionId;
}

// The open operation of both kinds: refuses a manager that is not started, missing params or
// callback and a missing port, then hands the request to the kind's listening or outgoing open.
// With `loopThreadOnly`, a call from another thread is refused as well. Nothing it throws leaves.
template <class Manager>
UA_StatusCode openGtkConnection(Manager& manager, bool loopThreadOnly, UA_KeyValueMap const* params, void* application,
                                void* context, UA_ConnectionManager_connectionCallback callback,
                                UA_StatusCode (*openListening)(Manager&, UA_KeyValueMap const*, UA_UInt16, bool, void*,
                                                               void*, UA_ConnectionManager_connectionCallback),
                                UA_StatusCode (*openOutgoing)(Manager&, UA_KeyValueMap const*, UA_UInt16, bool, void*,
                                                              void*,
                                                              UA_ConnectionManager_connectionCallback)) noexcept {
    try {
        GtkLoopLock lock(manager.loop);
        if ((loopThreadOnly && !isGtkEventLoopThread(manager.loop)) ||
            manager.eventSource.state != UA_EVENTSOURCESTATE_STARTED || !params || !callback)
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        auto const* port = gtkParam<UA_UInt16>(params, "port", UA_TYPES_UINT16);
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        bool const validate = gtkParamFlag(params, "validate");
        auto const open = gtkParamFlag(params, "listen") ? openListening : openOutgoing;
        return open(manager, params, *port, validate, application, context, callback);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("gtk_manager_support: openGtkConnection");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// The addresses a listening open asks for: every text of its "address" parameter, or `fallback`
// alone when there is none. Empty (no optional) when the parameter is not text.
std::optional<std::vector<std::string>> gtkListenAddresses(UA_KeyValueMap const* params, char const* fallback);

// The numeric address text and port of an inet socket address; empty and 0 for anything else.
struct GtkInetEndpoint {
    std::string address;
    std::uint16_t port = 0;
};
GtkInetEndpoint gtkInetEndpoint(GSocketAddress* address);

// The parameter map of a callback that reports an address and, when a port key is given, a
// port. It views `address`, which must outlive it; not copyable, since the map points into it.
class GtkEndpointParams {
public:
    GtkEndpointParams(char const* addressKey, std::string const& address, char const* portKey = nullptr,
                      std::uint16_t port = 0) noexcept;
    GtkEndpointParams(GtkEndpointParams const&) = delete;
    GtkEndpointParams& operator=(GtkEndpointParams const&) = delete;

    UA_KeyValueMap const& map() const noexcept { return map_; }

private:
    UA_String address_;
    UA_UInt16 port_;
    UA_KeyValuePair pairs_[2];
    UA_KeyValueMap map_;
};

// The owner's GObject reference, released on destruction.
template <class T>
void gtkUnref(T*& object) noexcept {
    if (object) g_object_unref(object);
    object = nullptr;
}

}  // namespace xq::detail
