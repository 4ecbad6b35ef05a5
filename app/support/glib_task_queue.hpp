// GlibTaskQueue: tasks posted to a GLib main context, for the platform hosts' post. Workers (the
// MCP host's tool calls, the certificate thread) post many times a second; making and
// attaching an idle source per task takes the context's lock, which the loop's thread holds
// through every prepare and check, so a worker that posts while the loop is between polls
// sleeps on that lock and pays a second wake-up, and a worker preempted while it holds the lock
// stalls the loop. A post from another thread pushes onto a lock-free list that one source,
// made once, takes, and when it makes the list non-empty it signals the context's wake-up,
// which takes no lock either. A post from the loop's own thread takes no contended lock and
// stays an idle source, so that it keeps its place behind the sources ready in its turn.
//
//     GlibTaskQueue queue(context, "HeadlessHost: a posted task");
//     queue.post([] { ... });   // any thread: runs on the context's thread
//
// Order: at the default priority; the tasks of each thread run in the order it posted them,
// those posted from other threads before a turn began in that turn, those posted by a task on
// a later turn. A nested main loop inside a task runs the tasks queued after it, as it would
// run other idle sources. Tasks posted before the context's first turn are taken as from
// another thread.
//
// Nothing leaves a task: an exception leaves a trace under `where` (a literal: kept, not
// copied). Threads: any thread may make the queue, post to it and destroy it. Its source stays
// attached to the context after the queue is destroyed until the tasks queued by then have run
// (they do not refer to the queue), then leaves it; the context must outlive the queue's owner
// as it did the owner's idle sources.
#pragma once

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "support/caught.hpp"
#include "support/glib_task.hpp"

namespace xq::torvan {

class GlibTaskQueue {
public:
    GlibTaskQueue(GMainContext* context, char const* where) {
        static GSourceFuncs funcs = {prepare, check, dispatch, finalize, nullptr, nullptr};
        source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
        source_->state = new State(context, where);
        g_source_set_priority(&source_->base, G_PRIORITY_DEFAULT);
        // A nested main loop in a task (a modal dialog) must go on running the later tasks.
        g_source_set_can_recurse(&source_->base, TRUE);
        g_source_set_static_name(&source_->base, where);
        g_source_attach(&source_->base, context);
    }
    ~GlibTaskQueue() {
        // The loop's thread removes the source once it has run what is queued.
        source_->state->orphaned.store(true);
        g_main_context_wakeup(source_->state->context);
        g_source_unref(&source_->base);
    }
    GlibTaskQueue(GlibTaskQueue const&) = delete;
    GlibTaskQueue& operator=(GlibTaskQueue const&) = delete;

    void post(std::function<void()> task) {
        State& state = *source_->state;
        if (state.loopThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            // The loop's own posts are idle sources as ever: each runs after the sources already
            // ready in its turn (the end of the input before the answers it makes moot).
            GSource* idle = g_idle_source_new();
            g_source_set_priority(idle, G_PRIORITY_DEFAULT);
            attachTask(idle, state.context, std::move(task), state.where);
            return;
        }
        auto* node = new Node{std::move(task), state.posted.load(std::memory_order_relaxed)};
        // No lock: a worker preempted here holds up neither the loop nor the other posters.
        while (!state.posted.compare_exchange_weak(node->next, node, std::memory_order_release,
                                                   std::memory_order_relaxed)) {}
        // The poster that makes the queue non-empty wakes the loop, which may be asleep in poll.
        if (node->next == nullptr) g_main_context_wakeup(state.context);
    }

private:
    struct Node {
        std::function<void()> task;
        Node* next;
    };
    struct State {
        State(GMainContext* context_, char const* where_) : context(context_), where(where_) {}
        ~State() {
            for (Node* node = posted.exchange(nullptr); node != nullptr;) delete std::exchange(node, node->next);
        }
        GMainContext* const context;
        char const* const where;
        // Posted tasks, the latest first.
        std::atomic<Node*> posted{nullptr};
        // Tasks taken from `posted` in their order and not run yet: the loop's thread only.
        std::deque<std::function<void()>> taken;
        std::atomic<bool> orphaned{false};
        // The thread that last prepared the source: the one iterating the context.
        std::atomic<std::thread::id> loopThread{};
    };
    struct Source {
        GSource base;
        State* state;
    };

    static State& stateOf(GSource* source) { return *reinterpret_cast<Source*>(source)->state; }

    static bool queued(State& state) {
        return state.posted.load(std::memory_order_acquire) != nullptr || !state.taken.empty();
    }
    // An orphaned queue is dispatched once more to leave the context.
    static bool due(State& state) { return queued(state) || state.orphaned.load(); }
    static gboolean prepare(GSource* source, gint* timeout) {
        State& state = stateOf(source);
        *timeout = -1;
        state.loopThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return due(state);
    }
    static gboolean check(GSource* source) { return due(stateOf(source)); }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        State& state = stateOf(source);
        // What was posted before this turn, oldest first; a task posted by one of them waits
        // for the next turn, as an idle source attached during a dispatch would.
        std::size_t const before = state.taken.size();
        for (Node* node = state.posted.exchange(nullptr, std::memory_order_acquire); node != nullptr;) {
            state.taken.insert(state.taken.begin() + static_cast<std::ptrdiff_t>(before), std::move(node->task));
            delete std::exchange(node, node->next);
        }
        // One task at a time from the front, so that a nested loop in a task takes the next ones
        // in their order.
        for (std::size_t left = state.taken.size(); left > 0 && !state.taken.empty(); --left) {
            std::function<void()> task = std::move(state.taken.front());
            state.taken.pop_front();
            try {
                task();
                task = nullptr;
            } catch (...) {
                logCaught(state.where);
            }
        }
        return state.orphaned.load() && !queued(state) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    static void finalize(GSource* source) {
        auto* self = reinterpret_cast<Source*>(source);
        delete self->state;
        self->state = nullptr;
    }

    Source* source_;
};

}  // namespace xq::torvan
