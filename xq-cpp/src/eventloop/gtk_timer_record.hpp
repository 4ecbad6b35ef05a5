#pragma once
// One cyclic or timed callback of the GLib event loop and the GLib timeout armed for it.

#include "xq/eventloop/gtk_event_loop.hpp"

#include <cstdint>

namespace xq::detail {

// How a timer is re-scheduled after it fired.
enum class GtkTimerPolicy {
    Once,         // a timed callback: runs once, then it is gone
    CurrentTime,  // next run one interval after the time the callback ran
    BaseTime,     // next run on the grid of the base time; missed periods are skipped
};

// Held by shared pointer: the loop's map holds one reference, a firing timer a second one for
// the duration of its callback. Every field is guarded by the loop's mutex.
struct GtkTimerRecord {
    GtkTimerRecord(GtkEventLoop& loop, std::uint64_t id) noexcept : loop(loop), id(id) {}
    ~GtkTimerRecord();
    GtkTimerRecord(GtkTimerRecord const&) = delete;
    GtkTimerRecord& operator=(GtkTimerRecord const&) = delete;

    // Runs when the timeout source fires (on the thread iterating the loop's context).
    void notify();

    GtkEventLoop& loop;
    std::uint64_t id;
    GSource* source = nullptr;  // one reference held
    UA_Callback callback = nullptr;
    void* application = nullptr;
    void* data = nullptr;
    GtkTimerPolicy policy = GtkTimerPolicy::Once;
    std::int64_t interval = 0;     // 100 ns ticks
    UA_DateTime nextTime = 0;      // on the stack's monotonic clock
    std::uint64_t generation = 0;  // bumped by every modification and by removal
    bool active = true;            // false once removed, stopped or (one-shot) fired
};

// (Re-)creates the timeout source for the record's nextTime; caller holds the loop's mutex.
void armGtkTimer(GtkTimerRecord& record);

// Destroys and releases the record's source, if any.
void disarmGtkTimer(GtkTimerRecord& record) noexcept;

}  // namespace xq::detail
