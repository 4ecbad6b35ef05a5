// The open62541 event loop on a GLib main context: lifecycle, timers, delayed callbacks and the
// event-source list. The managers live in their own files and share this loop's mutex.

#include "xq/eventloop/gtk_event_loop.hpp"

#include "eventloop/gtk_loop_support.hpp"
#include "eventloop/gtk_timer_record.hpp"
#include "xq/eventloop/gtk_interrupt_manager.hpp"
#include "xq/eventloop/gtk_tcp_connection_manager.hpp"
#include "xq/eventloop/gtk_udp_connection_manager.hpp"
#include "xq/types/caught_exception.hpp"

#include <open62541/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <system_error>

namespace xq::detail {

namespace {

constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTicksPerMillisecond = 10000;

// A run dispatches what is ready, but other users of the same context may own sources that are
// ready on every pass (an idle handler that keeps itself alive); the bound keeps run from
// spinning on them forever. The stack calls run again on its next iteration anyway.
constexpr int kMaxRunIterations = 100;

GtkEventLoop& self(UA_EventLoop* el) noexcept { return *static_cast<GtkEventLoop*>(el); }

GMainContext* threadContext() noexcept {
    GMainContext* context = g_main_context_get_thread_default();
    return context ? context : g_main_context_default();
}

bool validInterval(UA_Double milliseconds) noexcept { return std::isfinite(milliseconds) && milliseconds >= 0.0; }

// Milliseconds to 100 ns ticks, saturating at the largest int64.
std::int64_t intervalTicks(UA_Double milliseconds) noexcept {
    long double const ticks = static_cast<long double>(milliseconds) * kTicksPerMillisecond;
    if (ticks >= static_cast<long double>(kMaxTicks)) return kMaxTicks;
    return static_cast<std::int64_t>(ticks);
}

// Times near the int64 limits saturate instead of wrapping.
std::int64_t addTicks(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxTicks : std::numeric_limits<std::int64_t>::min();
    return sum;
}

GtkTimerPolicy cyclicPolicy(UA_TimerPolicy policy) noexcept {
    return policy == UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME ? GtkTimerPolicy::CurrentTime
                                                                : GtkTimerPolicy::BaseTime;
}

gboolean gtkTimerSourceCallback(gpointer data) noexcept {
    try {
        static_cast<GtkTimerRecord*>(data)->notify();
    } catch (...) {
        reportCaughtException("gtk_event_loop: gtkTimerSourceCallback");
    }
    return G_SOURCE_REMOVE;  // every arming creates a fresh source
}

void destroySource(GSource*& source) noexcept {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

UA_StatusCode addTimer(GtkEventLoop& loop, UA_Callback callback, void* application, void* data, GtkTimerPolicy policy,
                       std::int64_t interval, UA_DateTime nextTime, UA_UInt64* callbackId) {
    auto record = std::make_shared<GtkTimerRecord>(loop, loop.nextTimerId);
    record->callback = callback;
    record->application = application;
    record->data = data;
    record->policy = policy;
    record->interval = interval;
    record->nextTime = nextTime;
    loop.timers.emplace(record->id, record);
    ++loop.nextTimerId;
    if (callbackId) *callbackId = record->id;
    armGtkTimer(*record);
    return UA_STATUSCODE_GOOD;
}

// Calls the entries queued so far, in order; entries queued meanwhile wait for the next drain.
// Caller holds the mutex.
void processDelayedCallbacks(GtkEventLoop& loop) {
    std::deque<UA_DelayedCallback*> taken;
    taken.swap(loop.delayedCallbacks);
    for (UA_DelayedCallback* dc : taken) {
        if (!dc || !dc->callback) continue;
        // Each entry is independent (often the release of a resource): one that throws does
        // not cost the others their call.
        callWithoutLoopLock(loop, [dc] { dc->callback(dc->application, dc->context); });
    }
}

// --- UA_EventLoop slots ------------------------------------------------------------------

void stopSources(GtkEventLoop& loop) {
    for (UA_EventSource* es = loop.eventSources; es; es = es->next) {
        if (es->state == UA_EVENTSOURCESTATE_STARTING || es->state == UA_EVENTSOURCESTATE_STARTED) es->stop(es);
    }
}

UA_StatusCode startLoop(UA_EventLoop* el) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        if (!isGtkEventLoopThread(loop)) return UA_STATUSCODE_BADINTERNALERROR;
        if (loop.state != UA_EVENTLOOPSTATE_FRESH && loop.state != UA_EVENTLOOPSTATE_STOPPED)
            return UA_STATUSCODE_BADINTERNALERROR;
        UA_StatusCode result = UA_STATUSCODE_GOOD;
        for (UA_EventSource* es = loop.eventSources; es; es = es->next) result |= es->start(es);
        if (result != UA_STATUSCODE_GOOD) {
            // Sources that did start must not stay running under a loop that did not: they could
            // be neither stopped by the loop's stop nor freed by its free.
            stopSources(loop);
            return result;
        }
        setGtkEventLoopState(loop, UA_EVENTLOOPSTATE_STARTED);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("gtk_event_loop: startLoop");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void stopLoop(UA_EventLoop* el) noexcept {
    auto& loop = self(el);
    loop.sequence.check("GtkEventLoop stop");
    try {
        GtkLoopLock lock(loop);
        if (loop.state != UA_EVENTLOOPSTATE_STARTED) return;
        setGtkEventLoopState(loop, UA_EVENTLOOPSTATE_STOPPING);
        stopSources(loop);
        for (auto& entry : loop.timers) {
            entry.second->active = false;
            disarmGtkTimer(*entry.second);
        }
        loop.timers.clear();
        // Delayed callbacks stay queued: the stack releases sessions, channels and buffers
        // through them, also while it shuts down, so they still run (at the latest on free).
        checkGtkEventLoopStopped(loop);
    } catch (...) {
        reportCaughtException("gtk_event_loop: stopLoop");
    }
}

UA_StatusCode freeLoop(UA_EventLoop* el) noexcept {
    auto* loop = &self(el);
    loop->sequence.check("GtkEventLoop free");
    try {
        {
            GtkLoopLock lock(*loop);
            if (loop->state != UA_EVENTLOOPSTATE_FRESH && loop->state != UA_EVENTLOOPSTATE_STOPPED)
                return UA_STATUSCODE_BADINTERNALERROR;
            // What is still queued releases memory the stack handed over; a callback may queue
            // one more, so drain a few rounds.
            for (int round = 0; round < kMaxRunIterations && !loop->delayedCallbacks.empty(); ++round)
                processDelayedCallbacks(*loop);
            loop->delayedCallbacks.clear();
            while (UA_EventSource* es = loop->eventSources) {
                loop->eventSources = es->next;
                es->next = nullptr;
                es->state = UA_EVENTSOURCESTATE_FRESH;
                es->free(es);  // a source that refuses is beyond help here
            }
            if (loop->params) {
                UA_KeyValueMap_delete(loop->params);
                loop->params = nullptr;
            }
        }
        delete loop;
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("gtk_event_loop: freeLoop");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode runLoop(UA_EventLoop* el, UA_UInt32 timeout) noexcept {
    auto& loop = self(el);
    try {
        {
            GtkLoopLock lock(loop);
            if (!isGtkEventLoopThread(loop) || loop.running || loop.state == UA_EVENTLOOPSTATE_FRESH ||
                loop.state == UA_EVENTLOOPSTATE_STOPPED)
                return UA_STATUSCODE_BADINTERNALERROR;
            loop.running = true;
        }
        // The mutex is not held while dispatching (a caller that holds it recursively keeps its
        // own hold). A timeout is only ever passed by the stack's own synchronous waits (the
        // disconnect inside UA_Client_delete, the shutdown loop after stop): they call run in a
        // loop until their condition holds, so run waits at most that long for one event, as
        // the stack's interface says, instead of refusing and leaving them spinning forever.
        if (timeout != 0) {
            // The deadline only has to wake the context; what it dispatches is nothing.
            GSource* deadline = g_timeout_source_new(timeout);
            g_source_set_callback(
                deadline, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(deadline, loop.context);
            g_main_context_iteration(loop.context, TRUE);
            g_source_destroy(deadline);
            g_source_unref(deadline);
        }
        for (int i = 0; i < kMaxRunIterations && g_main_context_pending(loop.context); ++i)
            g_main_context_iteration(loop.context, FALSE);
        GtkLoopLock lock(loop);
        loop.running = false;
        checkGtkEventLoopStopped(loop);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("gtk_event_loop: runLoop");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_DateTime wallClockNow(UA_EventLoop*) noexcept { return UA_DateTime_now(); }

// The stack compares its own deadlines (channel renewal, request time-outs) with the global
// monotonic clock, which has no 1601 offset; the loop's clock must be that very clock.
UA_DateTime monotonicNow(UA_EventLoop*) noexcept { return UA_DateTime_nowMonotonic(); }

UA_Int64 localTimeUtcOffset(UA_EventLoop*) noexcept { return UA_DateTime_localTimeUtcOffset(); }

UA_DateTime nextCyclicTime(UA_EventLoop* el) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        if (!loop.delayedCallbacks.empty()) return UA_DateTime_nowMonotonic();
        UA_DateTime next = kMaxTicks;
        for (auto const& entry : loop.timers) next = std::min(next, entry.second->nextTime);
        return next;
    } catch (...) {
        reportCaughtException("gtk_event_loop: nextCyclicTime");
        return UA_DateTime_nowMonotonic();
    }
}

UA_StatusCode addCyclicCallback(UA_EventLoop* el, UA_Callback cb, void* application, void* data, UA_Double intervalMs,
                                UA_DateTime* baseTime, UA_TimerPolicy policy, UA_UInt64* callbackId) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        if (!isGtkEventLoopThread(loop) || !validInterval(intervalMs)) return UA_STATUSCODE_BADINVALIDARGUMENT;
        std::int64_t const interval = intervalTicks(intervalMs);
        UA_DateTime const base = baseTime ? *baseTime : UA_DateTime_nowMonotonic();
        return addTimer(loop, cb, application, data, cyclicPolicy(policy), interval, addTicks(base, interval),
                        callbackId);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("gtk_event_loop: addCyclicCallback");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode addTimedCallback(UA_EventLoop* el, UA_Callback cb, void* application, void* data, UA_DateTime date,
                               UA_UInt64* callbackId) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        if (!isGtkEventLoopThread(loop)) return UA_STATUSCODE_BADINVALIDARGUMENT;
        return addTimer(loop, cb, application, data, GtkTimerPolicy::Once, 0, date, callbackId);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("gtk_event_loop: addTimedCallback");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode modifyCyclicCallback(UA_EventLoop* el, UA_UInt64 callbackId, UA_Double intervalMs, UA_DateTime* baseTime,
                                   UA_TimerPolicy policy) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        auto it = loop.timers.find(callbackId);
        if (!isGtkEventLoopThread(loop) || it == loop.timers.end() || !validInterval(intervalMs))
            return UA_STATUSCODE_BADNOTFOUND;
        GtkTimerRecord& record = *it->second;
        ++record.generation;
        record.interval = intervalTicks(intervalMs);
        record.policy = cyclicPolicy(policy);
        record.nextTime = addTicks(baseTime ? *baseTime : UA_DateTime_nowMonotonic(), record.interval);
        armGtkTimer(record);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("gtk_event_loop: modifyCyclicCallback");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void removeCyclicCallback(UA_EventLoop* el, UA_UInt64 callbackId) noexcept {
    auto& loop = self(el);
    loop.sequence.check("GtkEventLoop removeCyclicCallback");
    try {
        GtkLoopLock lock(loop);
        auto it = loop.timers.find(callbackId);
        if (it == loop.timers.end()) return;
        // A firing callback may still hold the record; it sees the removal and does not re-arm.
        std::shared_ptr<GtkTimerRecord> record = std::move(it->second);
        loop.timers.erase(it);
        ++record->generation;
        record->active = false;
        disarmGtkTimer(*record);
    } catch (...) {
        reportCaughtException("gtk_event_loop: removeCyclicCallback");
    }
}

gboolean drainDelayedCallbacks(gpointer data) noexcept {
    auto& loop = *static_cast<GtkEventLoop*>(data);
    try {
        GtkLoopLock lock(loop);
        if (loop.delayedSource) {
            // GLib destroys the source after this dispatch; callbacks added from here on
            // schedule a new drain.
            g_source_unref(loop.delayedSource);
            loop.delayedSource = nullptr;
        }
        processDelayedCallbacks(loop);
    } catch (...) {
        reportCaughtException("gtk_event_loop: drainDelayedCallbacks");
    }
    return G_SOURCE_REMOVE;
}

void addDelayedCallback(UA_EventLoop* el, UA_DelayedCallback* dc) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        loop.delayedCallbacks.push_back(dc);
        if (!loop.delayedSource) {
            GSource* source = g_idle_source_new();
            g_source_set_callback(source, drainDelayedCallbacks, &loop, nullptr);
            g_source_attach(source, loop.context);
            loop.delayedSource = source;
        }
        g_main_context_wakeup(loop.context);
    } catch (...) {
        reportCaughtException("gtk_event_loop: addDelayedCallback");
    }
}

void removeDelayedCallback(UA_EventLoop* el, UA_DelayedCallback* dc) noexcept {
    auto& loop = self(el);
    try {
        GtkLoopLock lock(loop);
        auto& queue = loop.delayedCallbacks;
        queue.erase(std::remove(queue.begin(), queue.end(), dc), queue.end());
    } catch (...) {
        reportCaughtException("gtk_event_loop: removeDelayedCallback");
    }
}

// Registration may come from any thread (a source is often made where it is configured): the
// list and the source's state change under the loop's lock, like everything else they guard.
UA_StatusCode registerEventSource(UA_EventLoop* el, UA_EventSource* es) noexcept {
    auto& loop = self(el);
    if (!es) return UA_STATUSCODE_BADINVALIDARGUMENT;
    try {
        GtkLoopLock lock(loop);
        if (es->state != UA_EVENTSOURCESTATE_FRESH) return UA_STATUSCODE_BADINVALIDARGUMENT;
        es->next = loop.eventSources;
        loop.eventSources = es;
        es->eventLoop = el;
        es->state = UA_EVENTSOURCESTATE_STOPPED;
        if (loop.state == UA_EVENTLOOPSTATE_STARTED) return es->start(es);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("gtk_event_loop: registerEventSource");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode deregisterEventSource(UA_EventLoop* el, UA_EventSource* es) noexcept {
    auto& loop = self(el);
    if (!es) return UA_STATUSCODE_BADINTERNALERROR;
    try {
        GtkLoopLock lock(loop);
        if (es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
        for (UA_EventSource** link = &loop.eventSources; *link; link = &(*link)->next) {
            if (*link != es) continue;
            *link = es->next;
            es->next = nullptr;
            es->eventLoop = nullptr;
            es->state = UA_EVENTSOURCESTATE_FRESH;
            return UA_STATUSCODE_GOOD;
        }
        return UA_STATUSCODE_BADNOTFOUND;
    } catch (...) {
        reportCaughtException("gtk_event_loop: deregisterEventSource");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Called from C: a mutex that cannot be taken leaves nothing sound to return to, so the
// exception ends the process here (noexcept) instead of unwinding through the stack.
void lockLoop(UA_EventLoop* el) noexcept { lockGtkLoop(self(el)); }

void unlockLoop(UA_EventLoop* el) noexcept { unlockGtkLoop(self(el)); }

}  // namespace

// --- shared helpers ------------------------------------------------------------------------

void lockGtkLoop(GtkEventLoop& loop) {
    if (int const error = pthread_mutex_lock(&loop.mutex); error != 0)
        throw std::system_error(error, std::generic_category(), "GLib event loop mutex");
}

void unlockGtkLoop(GtkEventLoop& loop) noexcept { pthread_mutex_unlock(&loop.mutex); }

// --- timers --------------------------------------------------------------------------------

GtkTimerRecord::~GtkTimerRecord() { disarmGtkTimer(*this); }

void disarmGtkTimer(GtkTimerRecord& record) noexcept { destroySource(record.source); }

void armGtkTimer(GtkTimerRecord& record) {
    disarmGtkTimer(record);
    if (!record.active) return;
    std::int64_t delay = 0;
    if (__builtin_sub_overflow(record.nextTime, UA_DateTime_nowMonotonic(), &delay))
        delay = record.nextTime < 0 ? 0 : kMaxTicks;
    // Never earlier than due, at least 1 ms (GLib's resolution).
    std::uint64_t milliseconds = 1;
    if (delay > kTicksPerMillisecond) {
        milliseconds =
            static_cast<std::uint64_t>(delay / kTicksPerMillisecond) + (delay % kTicksPerMillisecond != 0 ? 1 : 0);
        milliseconds = std::min<std::uint64_t>(milliseconds, std::numeric_limits<guint>::max());
    }
    GSource* source = g_timeout_source_new(static_cast<guint>(milliseconds));
    g_source_set_callback(source, gtkTimerSourceCallback, &record, nullptr);
    g_source_attach(source, record.loop.context);
    record.source = source;
}

void GtkTimerRecord::notify() {
    GtkLoopLock lock(loop);
    auto it = loop.timers.find(id);
    if (it == loop.timers.end() || !active) return;
    std::shared_ptr<GtkTimerRecord> const keepAlive = it->second;
    UA_DateTime now = UA_DateTime_nowMonotonic();
    if (nextTime > now) {  // GLib rounds to milliseconds; never run early
        armGtkTimer(*this);
        return;
    }
    std::uint64_t const firedGeneration = generation;
    if (policy == GtkTimerPolicy::Once) {
        active = false;
        loop.timers.erase(it);
    }
    if (callback) callWithoutLoopLock(loop, [this] { callback(application, data); });
    // Removed or modified inside the callback: the removal or the new schedule holds.
    if (!active || generation != firedGeneration) return;
    now = UA_DateTime_nowMonotonic();
    if (policy == GtkTimerPolicy::CurrentTime) {
        nextTime = addTicks(now, interval);
    } else if (interval == 0) {
        nextTime = now;
    } else if (nextTime <= now) {
        // Skip the missed periods and keep the phase of the base time.
        std::int64_t const periods = (now - nextTime) / interval + 1;
        std::int64_t step = 0;
        nextTime = __builtin_mul_overflow(periods, interval, &step) ? kMaxTicks : addTicks(nextTime, step);
    }
    armGtkTimer(*this);
}

// --- the loop ------------------------------------------------------------------------------

GtkEventLoop::GtkEventLoop() noexcept : UA_EventLoop{} {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

GtkEventLoop::~GtkEventLoop() {
    destroySource(delayedSource);
    for (auto& entry : timers) {
        entry.second->active = false;
        disarmGtkTimer(*entry.second);
    }
    timers.clear();
    if (context) g_main_context_unref(context);
    pthread_mutex_destroy(&mutex);
}

GtkEventLoop* createGtkEventLoop(UA_Logger const* logger, GtkEventLoopOptions const& options) noexcept {
    GMainContext* context = g_main_context_ref_thread_default();
    if (!context) return nullptr;
    auto* loop = new (std::nothrow) GtkEventLoop;
    if (!loop) {
        g_main_context_unref(context);
        return nullptr;
    }
    loop->context = context;
    loop->ownerThread = pthread_self();
    loop->sequence.bindToCurrentThread();
    loop->logger = logger;
    loop->start = startLoop;
    loop->stop = stopLoop;
    loop->run = runLoop;
    loop->free = freeLoop;
    loop->dateTime_now = wallClockNow;
    loop->dateTime_nowMonotonic = monotonicNow;
    loop->dateTime_localTimeUtcOffset = localTimeUtcOffset;
    loop->nextCyclicTime = nextCyclicTime;
    loop->addCyclicCallback = addCyclicCallback;
    loop->modifyCyclicCallback = modifyCyclicCallback;
    loop->removeCyclicCallback = removeCyclicCallback;
    loop->addTimedCallback = addTimedCallback;
    loop->addDelayedCallback = addDelayedCallback;
    loop->removeDelayedCallback = removeDelayedCallback;
    loop->registerEventSource = registerEventSource;
    loop->deregisterEventSource = deregisterEventSource;
    loop->lock = lockLoop;
    loop->unlock = unlockLoop;

    auto add = [loop](UA_EventSource* source) noexcept {
        if (!source) return false;
        if (loop->registerEventSource(loop, source) == UA_STATUSCODE_GOOD) return true;
        source->free(source);
        return false;
    };
    auto asSource = [](auto* manager) noexcept { return manager ? &manager->eventSource : nullptr; };
    bool const complete =
        (!options.tcp || add(asSource(createGtkTcpConnectionManager(*loop, options.tcpReceiveBufferSize)))) &&
        (!options.udp || add(asSource(createGtkUdpConnectionManager(*loop, options.udpReceiveBufferSize)))) &&
        (!options.interrupt || add(asSource(createGtkInterruptManager(*loop))));
    if (!complete) {
        loop->free(loop);
        return nullptr;
    }
    return loop;
}

GtkEventLoop* asGtkEventLoop(UA_EventLoop* loop) noexcept { return static_cast<GtkEventLoop*>(loop); }

bool isGtkEventLoopThread(GtkEventLoop const& loop) noexcept {
    return pthread_equal(pthread_self(), loop.ownerThread) && threadContext() == loop.context;
}

void setGtkEventLoopState(GtkEventLoop& loop, UA_EventLoopState state) noexcept {
    // The stack declares the field read-only for everyone but the loop itself.
    *const_cast<UA_EventLoopState volatile*>(&loop.state) = state;
}

void checkGtkEventLoopStopped(GtkEventLoop& loop) noexcept {
    if (loop.state != UA_EVENTLOOPSTATE_STOPPING) return;
    for (UA_EventSource* es = loop.eventSources; es; es = es->next) {
        if (es->state != UA_EVENTSOURCESTATE_STOPPED) return;
    }
    setGtkEventLoopState(loop, UA_EVENTLOOPSTATE_STOPPED);
}

}  // namespace xq::detail
