// The asio event loop: lifecycle, run, timers, delayed callbacks and the event-source list.
// Included once per flavour (see asio_event_loop_record.hpp).

#include "eventloop/asio_event_loop_record.hpp"
#include "xq/types/caught_exception.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

namespace xq::detail::XQ_ASIO_NS {

// How a timer is scheduled again after it fired. The stack's cyclic policies map onto the
// last two; a timed callback (addTimedCallback) runs once.
enum class AsioTimerPolicy { Once, CurrentTime, BaseTime };

// Shared between the loop's `timers` map and the pending wait, so it outlives its map entry
// while a wait still refers to it. Guarded by the loop's mutex.
struct AsioTimerRecord {
    explicit AsioTimerRecord(net::io_context& context) : timer(context) {}

    net::steady_timer timer;
    std::uint64_t id = 0;
    UA_Callback callback = nullptr;
    void* application = nullptr;
    void* data = nullptr;
    AsioTimerPolicy policy = AsioTimerPolicy::Once;
    std::int64_t interval = 0;     // 100 ns ticks
    UA_DateTime nextTime = 0;      // on the stack's monotonic clock
    std::uint64_t generation = 0;  // raised by modify, remove and stop: older completions are stale
    bool armed = true;
};

namespace {

constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTicksPerMillisecond = 10000;

using LoopLock = std::lock_guard<std::recursive_mutex>;

bool validInterval(UA_Double milliseconds) noexcept { return std::isfinite(milliseconds) && milliseconds >= 0.0; }

// Milliseconds to ticks: 0 for invalid input, saturating at the largest int64.
std::int64_t intervalTicks(UA_Double milliseconds) noexcept {
    if (!validInterval(milliseconds)) return 0;
    long double const ticks = static_cast<long double>(milliseconds) * kTicksPerMillisecond;
    if (ticks >= static_cast<long double>(kMaxTicks)) return kMaxTicks;
    return static_cast<std::int64_t>(ticks);
}

// Due times near the int64 limit saturate instead of wrapping.
std::int64_t addTicks(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxTicks : std::numeric_limits<std::int64_t>::min();
    return sum;
}

UA_DateTime nowSystem() noexcept { return UA_DateTime_now(); }

// The stack compares its own deadlines (channel renewal, request time-outs, timed callbacks)
// with the global monotonic clock, which has no 1601 offset: the loop's clock must be that one.
UA_DateTime nowSteady() noexcept { return UA_DateTime_nowMonotonic(); }

AsioTimerPolicy cyclicPolicy(UA_TimerPolicy policy) noexcept {
    return policy == UA_TIMER_HANDLE_CYCLEMISS_WITH_CURRENTTIME ? AsioTimerPolicy::CurrentTime
                                                                : AsioTimerPolicy::BaseTime;
}

void handleTimer(AsioEventLoop& loop, std::shared_ptr<AsioTimerRecord> const& record, std::uint64_t generation,
                 ErrorCode const& error);

void scheduleTimer(AsioEventLoop& loop, std::shared_ptr<AsioTimerRecord> const& record) {
    std::int64_t delay = 0;
    if (__builtin_sub_overflow(record->nextTime, nowSteady(), &delay)) delay = record->nextTime < 0 ? 0 : kMaxTicks;
    delay = std::max<std::int64_t>(delay, 0);
    using Clock = std::chrono::steady_clock;
    Clock::time_point const now = Clock::now();
    std::int64_t const headroom =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now).count() / 100;
    Clock::time_point const expiry =
        delay >= headroom ? Clock::time_point::max() : now + std::chrono::nanoseconds(delay * 100);
    record->timer.expires_at(expiry);  // cancels a pending wait; its completion is stale
    std::uint64_t const generation = record->generation;
    beginAsioHandler(loop);
    record->timer.async_wait(onLoopStrand(loop, [record, generation](AsioEventLoop& owner, ErrorCode error) {
        handleTimer(owner, record, generation, error);
    }));
}

void handleTimer(AsioEventLoop& loop, std::shared_ptr<AsioTimerRecord> const& record, std::uint64_t generation,
                 ErrorCode const& error) {
    if (!error && record->armed && record->generation == generation && loop.state != UA_EVENTLOOPSTATE_STOPPING) {
        UA_DateTime now = nowSteady();
        if (record->nextTime > now) {
            // The steady clock and the stack's monotonic clock may disagree by a hair; never
            // run a callback before its due time.
            scheduleTimer(loop, record);
            finishAsioHandler(loop);
            return;
        }
        if (record->policy == AsioTimerPolicy::Once) {
            record->armed = false;
            loop.timers.erase(record->id);
        }
        if (record->callback) {
            UA_Callback const callback = record->callback;
            void* const application = record->application;
            void* const data = record->data;
            if (!callWithoutLoopLock(loop, [&] { callback(application, data); })) return;
        }
        if (record->armed && record->generation == generation) {
            now = nowSteady();
            if (record->policy == AsioTimerPolicy::CurrentTime) {
                record->nextTime = addTicks(now, record->interval);
            } else if (record->interval == 0) {
                record->nextTime = now;
            } else {
                // Skip the missed periods and keep the phase of the base time.
                std::int64_t next = addTicks(record->nextTime, record->interval);
                if (next <= now) {
                    std::int64_t const periods = (now - next) / record->interval + 1;
                    std::int64_t step = 0;
                    next = __builtin_mul_overflow(periods, record->interval, &step) ? kMaxTicks : addTicks(next, step);
                }
                record->nextTime = next;
            }
            scheduleTimer(loop, record);
        }
    }
    finishAsioHandler(loop);
}

void cancelTimers(AsioEventLoop& loop) noexcept {
    for (auto& entry : loop.timers) {
        AsioTimerRecord& record = *entry.second;
        ++record.generation;
        record.armed = false;
        try {
            record.timer.cancel();
        } catch (...) {
            reportCaughtException("asio_event_loop_impl: cancelTimers");
        }
    }
    loop.timers.clear();
}

// Runs every queued delayed callback; those queued meanwhile run in the same drain. Returns
// false when a callback freed the loop.
bool drainDelayedCallbacks(AsioEventLoop& loop) {
    while (!loop.delayedCallbacks.empty()) {
        UA_DelayedCallback* const dc = loop.delayedCallbacks.front();
        loop.delayedCallbacks.pop_front();
        if (!dc || !dc->callback) continue;
        UA_Callback const callback = dc->callback;
        void* const application = dc->application;
        void* const context = dc->context;
        if (!callWithoutLoopLock(loop, [&] { callback(application, context); })) return false;
    }
    return true;
}

void scheduleDelayed(AsioEventLoop& loop) {
    if (loop.drainScheduled || loop.delayedCallbacks.empty() || loop.state == UA_EVENTLOOPSTATE_FRESH ||
        loop.state == UA_EVENTLOOPSTATE_STOPPED)
        return;
    beginAsioHandler(loop);
    loop.drainScheduled = true;
    net::post(onLoopStrand(loop, [](AsioEventLoop& owner) {
        if (!drainDelayedCallbacks(owner)) return;
        owner.drainScheduled = false;
        finishAsioHandler(owner);
    }));
}

void stopSources(AsioEventLoop& loop) {
    for (UA_EventSource* es = loop.eventSources; es; es = es->next) {
        if (es->state == UA_EVENTSOURCESTATE_STARTING || es->state == UA_EVENTSOURCESTATE_STARTED) es->stop(es);
    }
}

// --- the stack's slots --------------------------------------------------------------------

UA_StatusCode eventLoopStart(UA_EventLoop* el) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        if (loop.state != UA_EVENTLOOPSTATE_FRESH && loop.state != UA_EVENTLOOPSTATE_STOPPED)
            return UA_STATUSCODE_BADINTERNALERROR;
        if (loop.ioContext.stopped()) loop.ioContext.restart();
        loop.workGuard = std::make_unique<AsioEventLoop::WorkGuard>(loop.ioContext.get_executor());
        UA_StatusCode result = UA_STATUSCODE_GOOD;
        for (UA_EventSource* es = loop.eventSources; es; es = es->next) result |= es->start(es);
        if (result != UA_STATUSCODE_GOOD) {
            // Sources that did start would stay running under a loop that did not: its stop
            // would never reach them and its free would free them while open.
            stopSources(loop);
            loop.workGuard.reset();
            return result;
        }
        setAsioEventLoopState(loop, UA_EVENTLOOPSTATE_STARTED);
        scheduleDelayed(loop);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopStart");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void eventLoopStop(UA_EventLoop* el) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        if (loop.state != UA_EVENTLOOPSTATE_STARTED) return;
        setAsioEventLoopState(loop, UA_EVENTLOOPSTATE_STOPPING);
        stopSources(loop);
        cancelTimers(loop);
        // Delayed callbacks stay queued: the stack releases channels, sessions and buffers
        // through them while it shuts down, so they still run (at the latest in free).
        checkStopped(loop);
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopStop");
    }
}

UA_StatusCode eventLoopFree(UA_EventLoop* el) noexcept {
    auto* loop = &asAsioEventLoop(el);
    std::shared_ptr<AsioLoopAnchor> const anchor = loop->anchor;
    try {
        std::unique_lock<std::recursive_mutex> lock(anchor->mutex);
        if (loop->state == UA_EVENTLOOPSTATE_STARTED || loop->state == UA_EVENTLOOPSTATE_STOPPING)
            return UA_STATUSCODE_BADINTERNALERROR;
        if (!drainDelayedCallbacks(*loop)) return UA_STATUSCODE_GOOD;  // a callback freed it
        while (UA_EventSource* es = loop->eventSources) {
            loop->eventSources = es->next;
            es->next = nullptr;
            es->state = UA_EVENTSOURCESTATE_FRESH;
            es->free(es);  // a source that refuses now is beyond help
        }
        if (loop->params) {
            UA_KeyValueMap_delete(loop->params);
            loop->params = nullptr;
        }
        // Timers added while fresh or stopped still have waits queued on the io_context; cancel
        // them and detach the anchor, so that their completions (run whenever the caller next
        // runs the context) find the loop gone instead of reaching freed memory.
        cancelTimers(*loop);
        loop->workGuard.reset();
        anchor->loop = nullptr;
        lock.unlock();
        delete loop;
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopFree");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode eventLoopRun(UA_EventLoop* el, UA_UInt32 timeout) noexcept {
    auto& loop = asAsioEventLoop(el);
    std::shared_ptr<AsioLoopAnchor> const anchor = loop.anchor;
    try {
        LoopLock lock(anchor->mutex);
        if (loop.running || loop.state == UA_EVENTLOOPSTATE_FRESH) return UA_STATUSCODE_BADINTERNALERROR;
        if (loop.state == UA_EVENTLOOPSTATE_STOPPED) return UA_STATUSCODE_GOOD;
        loop.running = true;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopRun");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    // The io_context's own errors (and exceptions from other users' handlers on the same
    // context) must not unwind through the stack, which called us from C.
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    net::io_context& io = loop.ioContext;
    try {
        if (loop.strand.running_in_this_thread()) {
            // Called from a loop callback: the strand is ours, waiting for it would never end.
            io.poll_one();
        } else if (timeout == 0) {
            io.poll();
        } else {
            // The marker runs after every strand handler queued before it, so an idle loop
            // returns at once and a busy one at the latest at the deadline.
            auto const marker = std::make_shared<std::atomic<bool>>(false);
            net::post(loop.strand, [marker] { marker->store(true); });
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
            while (!marker->load() && !io.stopped()) {
                auto const now = std::chrono::steady_clock::now();
                if (now >= deadline) break;
                io.run_one_for(deadline - now);
            }
        }
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopRun");
        status = UA_STATUSCODE_BADINTERNALERROR;
    }
    try {
        LoopLock lock(anchor->mutex);
        if (anchor->loop != &loop) return status;  // freed by a callback during the run
        loop.running = false;
        checkStopped(loop);
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopRun");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    return status;
}

UA_DateTime eventLoopDateTimeNow(UA_EventLoop*) noexcept { return nowSystem(); }
UA_DateTime eventLoopDateTimeNowMonotonic(UA_EventLoop*) noexcept { return nowSteady(); }
UA_Int64 eventLoopUtcOffset(UA_EventLoop*) noexcept { return UA_DateTime_localTimeUtcOffset(); }

UA_DateTime eventLoopNextTimer(UA_EventLoop* el) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        if (!loop.delayedCallbacks.empty()) return nowSteady();
        UA_DateTime next = kMaxTicks;
        for (auto const& entry : loop.timers) next = std::min(next, entry.second->nextTime);
        return next;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopNextTimer");
        return nowSteady();
    }
}

UA_StatusCode addTimer(AsioEventLoop& loop, UA_Callback callback, void* application, void* data, AsioTimerPolicy policy,
                       std::int64_t interval, UA_DateTime nextTime, UA_UInt64* timerId) {
    auto record = std::make_shared<AsioTimerRecord>(loop.ioContext);
    record->id = loop.nextTimerId++;
    record->callback = callback;
    record->application = application;
    record->data = data;
    record->policy = policy;
    record->interval = interval;
    record->nextTime = nextTime;
    loop.timers.emplace(record->id, record);
    if (timerId) *timerId = record->id;
    scheduleTimer(loop, record);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode eventLoopAddTimer(UA_EventLoop* el, UA_Callback callback, void* application, void* data,
                                UA_Double intervalMs, UA_DateTime* baseTime, UA_TimerPolicy policy,
                                UA_UInt64* timerId) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        if (!validInterval(intervalMs)) return UA_STATUSCODE_BADINVALIDARGUMENT;
        std::int64_t const interval = intervalTicks(intervalMs);
        UA_DateTime const base = baseTime ? *baseTime : nowSteady();
        return addTimer(loop, callback, application, data, cyclicPolicy(policy), interval, addTicks(base, interval),
                        timerId);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopAddTimer");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode eventLoopAddTimedCallback(UA_EventLoop* el, UA_Callback callback, void* application, void* data,
                                        UA_DateTime date, UA_UInt64* timerId) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        return addTimer(loop, callback, application, data, AsioTimerPolicy::Once, 0, date, timerId);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopAddTimedCallback");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode eventLoopModifyTimer(UA_EventLoop* el, UA_UInt64 timerId, UA_Double intervalMs, UA_DateTime* baseTime,
                                   UA_TimerPolicy policy) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        auto it = loop.timers.find(timerId);
        if (it == loop.timers.end() || !validInterval(intervalMs)) return UA_STATUSCODE_BADNOTFOUND;
        std::shared_ptr<AsioTimerRecord> const record = it->second;
        ++record->generation;
        record->interval = intervalTicks(intervalMs);
        record->policy = cyclicPolicy(policy);
        record->nextTime = addTicks(baseTime ? *baseTime : nowSteady(), record->interval);
        scheduleTimer(loop, record);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopModifyTimer");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void eventLoopRemoveTimer(UA_EventLoop* el, UA_UInt64 timerId) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        auto it = loop.timers.find(timerId);
        if (it == loop.timers.end()) return;
        std::shared_ptr<AsioTimerRecord> const record = std::move(it->second);
        loop.timers.erase(it);
        ++record->generation;
        record->armed = false;
        record->timer.cancel();
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopRemoveTimer");
    }
}

void eventLoopAddDelayed(UA_EventLoop* el, UA_DelayedCallback* dc) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        loop.delayedCallbacks.push_back(dc);
        scheduleDelayed(loop);
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopAddDelayed");
    }
}

void eventLoopRemoveDelayed(UA_EventLoop* el, UA_DelayedCallback* dc) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        auto& queue = loop.delayedCallbacks;
        queue.erase(std::remove(queue.begin(), queue.end(), dc), queue.end());
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopRemoveDelayed");
    }
}

UA_StatusCode eventLoopRegisterSource(UA_EventLoop* el, UA_EventSource* es) noexcept {
    auto& loop = asAsioEventLoop(el);
    if (!es) return UA_STATUSCODE_BADINVALIDARGUMENT;
    try {
        LoopLock lock(loop.anchor->mutex);
        if (es->state != UA_EVENTSOURCESTATE_FRESH) return UA_STATUSCODE_BADINTERNALERROR;
        es->next = loop.eventSources;
        loop.eventSources = es;
        es->eventLoop = el;
        es->state = UA_EVENTSOURCESTATE_STOPPED;
        if (loop.state == UA_EVENTLOOPSTATE_STARTED) return es->start(es);
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("asio_event_loop_impl: eventLoopRegisterSource");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode eventLoopDeregisterSource(UA_EventLoop* el, UA_EventSource* es) noexcept {
    auto& loop = asAsioEventLoop(el);
    try {
        LoopLock lock(loop.anchor->mutex);
        if (!es || es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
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
        reportCaughtException("asio_event_loop_impl: eventLoopDeregisterSource");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Called from C: a mutex that cannot be taken leaves nothing sound to return to, so the
// exception ends the process here (noexcept) instead of unwinding through the stack.
void eventLoopLock(UA_EventLoop* el) noexcept { asAsioEventLoop(el).anchor->mutex.lock(); }
void eventLoopUnlock(UA_EventLoop* el) noexcept { asAsioEventLoop(el).anchor->mutex.unlock(); }

}  // namespace

// --- shared with the managers -------------------------------------------------------------

AsioEventLoop::AsioEventLoop(net::io_context& context)
    : UA_EventLoop{}, ioContext(context), strand(context), anchor(std::make_shared<AsioLoopAnchor>()) {
    anchor->loop = this;
}

AsioEventLoop::~AsioEventLoop() = default;

AsioEventLoop& asAsioEventLoop(UA_EventLoop* loop) noexcept { return *static_cast<AsioEventLoop*>(loop); }

void setAsioEventLoopState(AsioEventLoop& loop, UA_EventLoopState state) noexcept {
    // The stack declares the field read-only for everyone but the loop itself.
    *const_cast<UA_EventLoopState volatile*>(&loop.state) = state;
}

void beginAsioHandler(AsioEventLoop& loop) noexcept { ++loop.pendingHandlers; }

void finishAsioHandler(AsioEventLoop& loop) noexcept {
    if (loop.pendingHandlers > 0) --loop.pendingHandlers;
    checkStopped(loop);
}

void checkStopped(AsioEventLoop& loop) noexcept {
    if (loop.state != UA_EVENTLOOPSTATE_STOPPING || loop.pendingHandlers != 0) return;
    for (UA_EventSource* es = loop.eventSources; es; es = es->next) {
        if (es->state != UA_EVENTSOURCESTATE_STOPPED) return;
    }
    loop.workGuard.reset();
    setAsioEventLoopState(loop, UA_EVENTLOOPSTATE_STOPPED);
}

UA_EventLoop* createAsioEventLoop(net::io_context& context, UA_Logger const* logger,
                                  AsioEventLoopOptions const& options) noexcept {
    AsioEventLoop* record = nullptr;
    try {
        record = new (std::nothrow) AsioEventLoop(context);
    } catch (...) {  // the strand or the anchor could not be made; the memory is already back
        return nullptr;
    }
    if (!record) return nullptr;
    record->logger = logger;
    record->start = eventLoopStart;
    record->stop = eventLoopStop;
    record->run = eventLoopRun;
    record->free = eventLoopFree;
    record->dateTime_now = eventLoopDateTimeNow;
    record->dateTime_nowMonotonic = eventLoopDateTimeNowMonotonic;
    record->dateTime_localTimeUtcOffset = eventLoopUtcOffset;
    record->nextCyclicTime = eventLoopNextTimer;
    record->addCyclicCallback = eventLoopAddTimer;
    record->modifyCyclicCallback = eventLoopModifyTimer;
    record->removeCyclicCallback = eventLoopRemoveTimer;
    record->addTimedCallback = eventLoopAddTimedCallback;
    record->addDelayedCallback = eventLoopAddDelayed;
    record->removeDelayedCallback = eventLoopRemoveDelayed;
    record->registerEventSource = eventLoopRegisterSource;
    record->deregisterEventSource = eventLoopDeregisterSource;
    record->lock = eventLoopLock;
    record->unlock = eventLoopUnlock;

    auto add = [record](UA_EventSource* source) noexcept {
        if (!source) return false;
        if (record->registerEventSource(record, source) == UA_STATUSCODE_GOOD) return true;
        source->free(source);
        return false;
    };
    auto asSource = [](auto* manager) noexcept { return manager ? &manager->eventSource : nullptr; };
    bool const complete =
        (!options.tcp || add(asSource(createAsioTcpConnectionManager(*record, options.tcpReceiveBufferSize)))) &&
        (!options.udp || add(asSource(createAsioUdpConnectionManager(*record, options.udpReceiveBufferSize)))) &&
        (!options.interrupt || add(asSource(createAsioInterruptManager(*record))));
    if (!complete) {
        record->free(record);
        return nullptr;
    }
    return record;
}

}  // namespace xq::detail::XQ_ASIO_NS
