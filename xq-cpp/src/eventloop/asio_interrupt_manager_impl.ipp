// The asio interrupt manager: POSIX signals delivered to the stack through signal sets on the
// loop's io_context. Included once per flavour (see asio_event_loop_record.hpp).

#include "eventloop/asio_event_loop_record.hpp"
#include "xq/types/caught_exception.hpp"

#include <new>

namespace xq::detail::XQ_ASIO_NS {

namespace {

struct AsioInterruptManager;

// One registered handle (its signal number). A pending wait holds a second reference, so the
// record outlives its map entry until that wait has completed.
struct SignalRecord {
    SignalRecord(AsioInterruptManager& manager, net::io_context& context) : manager(manager), signalSet(context) {}

    AsioInterruptManager& manager;
    net::signal_set signalSet;
    uintptr_t handle = 0;
    UA_InterruptCallback callback = nullptr;
    void* context = nullptr;
    std::uint64_t generation = 0;  // raised by every arm and disarm: older completions are stale
    bool waiting = false;          // from arming until the outstanding wait has completed for good
};

struct AsioInterruptManager : UA_InterruptManager {
    explicit AsioInterruptManager(AsioEventLoop& loop) : UA_InterruptManager{}, loop(loop) {}

    AsioEventLoop& loop;
    std::unordered_map<uintptr_t, std::shared_ptr<SignalRecord>> signals;
    // Waits not yet completed, also of records already deregistered: their completions still
    // reach this manager, so it must not be freed before they ran.
    std::uint64_t outstandingWaits = 0;
};

using LoopLock = std::lock_guard<std::recursive_mutex>;

AsioInterruptManager& self(UA_EventSource* es) noexcept {
    return *static_cast<AsioInterruptManager*>(reinterpret_cast<UA_InterruptManager*>(es));
}

void setState(AsioInterruptManager& manager, UA_EventSourceState state) noexcept { manager.eventSource.state = state; }

bool anyWaiting(AsioInterruptManager const& manager) noexcept { return manager.outstandingWaits > 0; }

void onSignal(AsioEventLoop& loop, std::shared_ptr<SignalRecord> const& record, std::uint64_t generation,
              ErrorCode const& error);

void waitForSignal(std::shared_ptr<SignalRecord> const& record) {
    AsioEventLoop& loop = record->manager.loop;
    std::uint64_t const generation = record->generation;
    beginAsioHandler(loop);
    ++record->manager.outstandingWaits;
    record->signalSet.async_wait(onLoopStrand(loop, [record, generation](AsioEventLoop& owner, ErrorCode error, int) {
        onSignal(owner, record, generation, error);
    }));
}

bool armSignal(std::shared_ptr<SignalRecord> const& record) {
    if (record->waiting) return true;
    ErrorCode error;
    record->signalSet.add(static_cast<int>(record->handle), error);
    if (error) return false;
    ++record->generation;
    record->waiting = true;
    waitForSignal(record);
    return true;
}

void disarmSignal(SignalRecord& record) noexcept {
    if (!record.waiting) return;
    ++record.generation;
    ErrorCode ignored;
    record.signalSet.cancel(ignored);  // the wait completes with "aborted" and clears `waiting`
    record.signalSet.clear(ignored);   // the default action returns once no set holds the signal
}

void finishStopIfQuiet(AsioInterruptManager& manager) noexcept {
    if (manager.eventSource.state == UA_EVENTSOURCESTATE_STOPPING && !anyWaiting(manager))
        setState(manager, UA_EVENTSOURCESTATE_STOPPED);
}

void onSignal(AsioEventLoop& loop, std::shared_ptr<SignalRecord> const& record, std::uint64_t generation,
              ErrorCode const& error) {
    AsioInterruptManager& manager = record->manager;
    bool const live = !error && record->waiting && record->generation == generation;
    if (live && record->callback) {
        UA_InterruptCallback const callback = record->callback;
        if (!callWithoutLoopLock(loop,
                                 [&] { callback(&manager, record->handle, record->context, &UA_KEYVALUEMAP_NULL); }))
            return;
    }
    // This wait is over; a renewed one counts again.
    --manager.outstandingWaits;
    if (live && record->waiting && record->generation == generation) {
        waitForSignal(record);  // the set stays registered: the next arrival is delivered too
    } else {
        record->waiting = false;  // cancelled, failed, stale, or deregistered/stopped by the callback
        finishStopIfQuiet(manager);
    }
    finishAsioHandler(loop);
}

// --- the stack's slots --------------------------------------------------------------------

UA_StatusCode interruptManagerRegister(UA_InterruptManager* im, uintptr_t handle, UA_KeyValueMap const* params,
                                       UA_InterruptCallback callback, void* context) noexcept {
    auto& manager = self(&im->eventSource);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        if (!callback || handle == 0 || (params && params->mapSize > 0) || manager.signals.count(handle))
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        auto record = std::make_shared<SignalRecord>(manager, manager.loop.ioContext);
        record->handle = handle;
        record->callback = callback;
        record->context = context;
        manager.signals.emplace(handle, record);
        if (manager.eventSource.state == UA_EVENTSOURCESTATE_STARTED && !armSignal(record)) {
            manager.signals.erase(handle);
            return UA_STATUSCODE_BADINTERNALERROR;
        }
        return UA_STATUSCODE_GOOD;
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_interrupt_manager_impl: interruptManagerRegister");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void interruptManagerDeregister(UA_InterruptManager* im, uintptr_t handle) noexcept {
    auto& manager = self(&im->eventSource);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        auto it = manager.signals.find(handle);
        if (it == manager.signals.end()) return;
        disarmSignal(*it->second);
        manager.signals.erase(it);
    } catch (...) {
        reportCaughtException("asio_interrupt_manager_impl: interruptManagerDeregister");
    }
}

UA_StatusCode interruptManagerStart(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        if (es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
        setState(manager, UA_EVENTSOURCESTATE_STARTING);
        for (auto& entry : manager.signals) {
            if (armSignal(entry.second)) continue;
            for (auto& other : manager.signals) disarmSignal(*other.second);
            setState(manager, UA_EVENTSOURCESTATE_STOPPED);
            return UA_STATUSCODE_BADINTERNALERROR;
        }
        setState(manager, UA_EVENTSOURCESTATE_STARTED);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("asio_interrupt_manager_impl: interruptManagerStart");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void interruptManagerStop(UA_EventSource* es) noexcept {
    auto& manager = self(es);
    try {
        LoopLock lock(manager.loop.anchor->mutex);
        setState(manager, UA_EVENTSOURCESTATE_STOPPING);
        for (auto& entry : manager.signals) disarmSignal(*entry.second);
        finishStopIfQuiet(manager);
    } catch (...) {
        reportCaughtException("asio_interrupt_manager_impl: interruptManagerStop");
    }
}

UA_StatusCode interruptManagerFree(UA_EventSource* es) noexcept {
    auto* manager = &self(es);
    if (es->state == UA_EVENTSOURCESTATE_STARTING || es->state == UA_EVENTSOURCESTATE_STARTED ||
        es->state == UA_EVENTSOURCESTATE_STOPPING || anyWaiting(*manager))
        return UA_STATUSCODE_BADINTERNALERROR;
    manager->signals.clear();
    UA_String_clear(&es->name);
    UA_KeyValueMap_clear(&es->params);
    delete manager;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_InterruptManager* createAsioInterruptManager(AsioEventLoop& loop) noexcept {
    auto* manager = new (std::nothrow) AsioInterruptManager(loop);
    if (!manager) return nullptr;
    manager->eventSource.eventSourceType = UA_EVENTSOURCETYPE_INTERRUPTMANAGER;
    manager->eventSource.name = UA_String_fromChars("Asio interrupt manager");
    manager->eventSource.state = UA_EVENTSOURCESTATE_FRESH;
    manager->eventSource.start = interruptManagerStart;
    manager->eventSource.stop = interruptManagerStop;
    manager->eventSource.free = interruptManagerFree;
    manager->registerInterrupt = interruptManagerRegister;
    manager->deregisterInterrupt = interruptManagerDeregister;
    return manager;
}

}  // namespace xq::detail::XQ_ASIO_NS
