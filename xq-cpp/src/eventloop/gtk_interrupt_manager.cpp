// The interrupt manager of the GLib event loop: POSIX signals delivered as GLib Unix-signal
// sources on the loop's main context. A registered signal is watched exactly while the manager
// is started.

#include "xq/eventloop/gtk_interrupt_manager.hpp"

#include "eventloop/gtk_manager_support.hpp"
#include "xq/types/caught_exception.hpp"

#include <glib-unix.h>

#include <csignal>
#include <memory>
#include <new>
#include <unordered_map>

namespace xq::detail {

namespace {

// Runs a registered callback when its POSIX signal arrives, with one record per signal number.
// Arming a record attaches a GLib source whose callback data is the record's own address, and its
// dispatch calls out with the loop's mutex released. Registering arms at once in a started
// manager; otherwise startManager arms whatever is filed, and stopManager takes the sources away
// but keeps the records. A record has to be disarmed before it is erased, or GLib would be left
// with a dangling pointer.
struct GtkInterruptManager;

struct GtkInterruptRecord {
    GtkInterruptManager* manager = nullptr;
    uintptr_t signal = 0;
    UA_InterruptCallback callback = nullptr;
    void* context = nullptr;
    GSource* source = nullptr;  // present while armed; one reference held
};

struct GtkInterruptManager : UA_InterruptManager {
    explicit GtkInterruptManager(GtkEventLoop& loop) noexcept : UA_InterruptManager{}, loop(loop) {}

    GtkEventLoop& loop;
    std::unordered_map<uintptr_t, std::unique_ptr<GtkInterruptRecord>> interrupts;
};

GtkInterruptManager& self(UA_InterruptManager* im) noexcept { return *static_cast<GtkInterruptManager*>(im); }
GtkInterruptManager& self(UA_EventSource* es) noexcept {
    // The cast holds only because the event source is the first member of UA_InterruptManager, so
    // both share one address.
    return *static_cast<GtkInterruptManager*>(reinterpret_cast<UA_InterruptManager*>(es));
}

// GLib watches only these; asking it for another signal is a programming error that it
// reports on standard error, and this manager never logs.
bool watchable(uintptr_t signal) noexcept {
    switch (signal) {
        case SIGHUP:
        case SIGINT:
        case SIGTERM:
        case SIGUSR1:
        case SIGUSR2:
        case SIGWINCH: return true;
        default: return false;
    }
}

// Runs from the main context's dispatch, not inside the signal handler, so it may lock and call
// ordinary code.
gboolean onGtkSignal(gpointer data) noexcept {
    auto* record = static_cast<GtkInterruptRecord*>(data);
    GtkInterruptManager& manager = *record->manager;
    try {
        GtkLoopLock lock(manager.loop);
        if (!record->source || !record->callback) return G_SOURCE_CONTINUE;
        // Copies: the callback may deregister this very record.
        UA_InterruptCallback const callback = record->callback;
        uintptr_t const signal = record->signal;
        void* const context = record->context;
        // The callback may have erased the record, so nothing after this call reads it; the loop's
        // mutex is held again on return.
        callWithoutLoopLock(manager.loop, [&] { callback(&manager, signal, context, &UA_KEYVALUEMAP_NULL); });
    } catch (...) {
        reportCaughtException("gtk_interrupt_manager: onGtkSignal");
    }
    return G_SOURCE_CONTINUE;  // stays until it is disarmed
}

bool armGtkInterrupt(GtkInterruptRecord& record) noexcept {
    if (record.source) return true;
    if (!watchable(record.signal)) return false;
    GSource* source = g_unix_signal_source_new(static_cast<gint>(record.signal));
    if (!source) return false;
    // Callback first, then attach: once attached, the source can be dispatched.
    g_source_set_callback(source, onGtkSignal, &record, nullptr);
    g_source_attach(source, record.manager->loop.context);
    // The context took its own reference on attach; the one from creation stays here until
    // disarmGtkInterrupt drops it.
    record.source = source;
    return true;
}

void disarmGtkInterrupt(GtkInterruptRecord& record) noexcept {
    if (!record.source) return;
    g_source_destroy(record.source);
    g_source_unref(record.source);
    record.source = nullptr;
}

// A second registration of a signal is refused, not replaced. In a manager that is not started the
// signal itself goes unchecked, and one that GLib cannot watch makes the next startManager fail
// instead.
UA_StatusCode registerInterrupt(UA_InterruptManager* im, uintptr_t handle, UA_KeyValueMap const* params,
                                UA_InterruptCallback callback, void* context) noexcept {
    auto& manager = self(im);
    if (handle == 0 || !callback || !UA_KeyValueMap_isEmpty(params)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (manager.interrupts.count(handle) != 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::unique_ptr<GtkInterruptRecord> record(new (std::nothrow)
                                                   GtkInterruptRecord{&manager, handle, callback, context});
    if (!record) return UA_STATUSCODE_BADOUTOFMEMORY;
    GtkInterruptRecord& armed = *record;
    try {
        manager.interrupts.emplace(handle, std::move(record));
    } catch (...) {
        reportCaughtException("gtk_interrupt_manager: registerInterrupt");
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (manager.eventSource.state == UA_EVENTSOURCESTATE_STARTED && !armGtkInterrupt(armed)) {
        // Takes the filing back: SIGALRM, for example, is not watchable, so it ends here and
        // leaves no record behind.
        manager.interrupts.erase(handle);
        return UA_STATUSCODE_BADNOTSUPPORTED;
    }
    return UA_STATUSCODE_GOOD;
}

void deregisterInterrupt(UA_InterruptManager* im, uintptr_t handle) noexcept {
    auto& manager = self(im);
    auto it = manager.interrupts.find(handle);
    if (it == manager.interrupts.end()) return;
    disarmGtkInterrupt(*it->second);
    manager.interrupts.erase(it);
}

// Arms all records or none. With three filed and the second failing, the first is disarmed again,
// the other two have no source to drop, and the state returns to STOPPED.
UA_StatusCode startManager(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    if (es->state != UA_EVENTSOURCESTATE_STOPPED || !isGtkEventLoopThread(manager.loop))
        return UA_STATUSCODE_BADINTERNALERROR;
    es->state = UA_EVENTSOURCESTATE_STARTING;
    for (auto& entry : manager.interrupts) {
        if (armGtkInterrupt(*entry.second)) continue;
        for (auto& armed : manager.interrupts) disarmGtkInterrupt(*armed.second);
        es->state = UA_EVENTSOURCESTATE_STOPPED;
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    es->state = UA_EVENTSOURCESTATE_STARTED;
    return UA_STATUSCODE_GOOD;
}

void stopManager(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    es->state = UA_EVENTSOURCESTATE_STOPPING;
    for (auto& entry : manager.interrupts) disarmGtkInterrupt(*entry.second);  // registrations stay
    es->state = UA_EVENTSOURCESTATE_STOPPED;
    checkGtkEventLoopStopped(manager.loop);
}

UA_StatusCode freeManager(UA_EventSource* es) noexcept {
    auto* manager = &self(es);
    // FRESH and STOPPED are the two lowest states; a manager that is starting, started or stopping
    // is kept.
    if (es->state > UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    for (auto& entry : manager->interrupts) disarmGtkInterrupt(*entry.second);
    manager->interrupts.clear();
    // The name is C-allocated, so delete would not release it; es lives inside the manager and is
    // gone after the delete.
    clearGtkEventSource(*es);
    delete manager;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

// The loop is kept by reference and must outlive the manager, which is released through its free
// slot.
UA_InterruptManager* createGtkInterruptManager(GtkEventLoop& loop) noexcept {
    auto* manager = new (std::nothrow) GtkInterruptManager(loop);
    if (!manager) return nullptr;
    UA_EventSource& es = manager->eventSource;
    if (!initGtkEventSource(es, UA_EVENTSOURCETYPE_INTERRUPTMANAGER, "GTK interrupt manager")) {
        delete manager;
        return nullptr;
    }
    es.start = startManager;
    es.stop = stopManager;
    es.free = freeManager;
    manager->registerInterrupt = registerInterrupt;
    manager->deregisterInterrupt = deregisterInterrupt;
    return manager;
}

}  // namespace xq::detail
