#pragma once
// xq::detail::GtkEventLoop: the open62541 event loop on a GLib main context.
//
// Timers, delayed callbacks, sockets and signal watches of a client or server configured with
// this loop are GLib sources of one main context: the thread-default context of the thread that
// created the loop (the global default context when that thread pushed none). Whoever iterates
// that context (the GTK main loop, g_main_context_iteration, or the stack's own run call) drives
// the stack. Run with timeout 0, the form the SDK uses, only dispatches what is already pending;
// a non-zero timeout (the stack's own synchronous waits) waits at most that long for an event:
//
//   xq::detail::GtkEventLoop* loop = xq::detail::createGtkEventLoop(config->logging, {});
//   if (!loop) throw std::bad_alloc();
//   config->eventLoop = loop;          // a UA_EventLoop*; freed by the config unless external
//   config->externalEventLoop = false;
//   ...                                // connect asynchronously, then iterate the context:
//   while (g_main_context_iteration(nullptr, TRUE)) {}
//
// Threads: the loop belongs to its creating thread and that thread's context. Start, run and
// adding or modifying cyclic and timed callbacks refuse every other thread (or the right thread
// with another context pushed). Adding a delayed callback is the one operation meant for other
// threads; it wakes the context, and registering or deregistering an event source takes the
// loop's lock, so it may come from another thread too. Stopping, freeing and removing cyclic
// callbacks belong to the creating thread: debug builds abort when another thread calls them.
// All callbacks into the stack run on the thread that iterates the context.
//
// Locking: one recursive mutex guards the loop and is lent to the stack (lock/unlock slots) and
// to the loop's managers, which take no lock of their own. Every call into the stack is made
// after releasing that mutex once and re-taking it afterwards. Exceptions never leave a GLib
// dispatch or a slot called by the stack: what a callback throws is dropped there.
//
// Ownership: the creator owns the loop and releases it through its free slot (a client or server
// configuration does that when it owns the loop). The loop owns the managers registered with it.
// Nothing is logged; every failure is a status code.
//
// The loop follows the event-loop interface of the installed stack (1.4): cyclic callbacks with
// the policies "current time" (0) and "base time" (1), one-shot timed callbacks, and no cancel
// slot.

#include "xq/eventloop/gtk_event_loop_options.hpp"
#include "xq/types/sequence_checker.hpp"

#include <glib.h>
#include <open62541/plugin/eventloop.h>
#include <pthread.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

namespace xq::detail {

struct GtkTimerRecord;

// The stack's structure comes first (single non-virtual base, no virtual functions), so the
// UA_EventLoop pointer handed to the stack is the loop's own address.
struct GtkEventLoop : UA_EventLoop {
    GtkEventLoop() noexcept;
    GtkEventLoop(GtkEventLoop const&) = delete;
    GtkEventLoop& operator=(GtkEventLoop const&) = delete;
    ~GtkEventLoop();

    GMainContext* context = nullptr;  // one reference held
    pthread_t ownerThread{};          // the creating thread
    pthread_mutex_t mutex;            // recursive; guards everything below and the state
    std::unordered_map<std::uint64_t, std::shared_ptr<GtkTimerRecord>> timers;
    std::deque<UA_DelayedCallback*> delayedCallbacks;  // not owned; first in, first out
    GSource* delayedSource = nullptr;                  // the idle source, present exactly while a drain is due
    std::uint64_t nextTimerId = 1;                     // ids are never reused
    bool running = false;                              // true while run dispatches
    SequenceChecker sequence;                          // bound to the creating thread
};

// Creates a fresh loop on the calling thread's thread-default main context with the managers
// chosen in `options` (registered TCP, then UDP, then interrupt, so the list reads interrupt,
// UDP, TCP). `logger` is stored for the stack and never used by the loop. Returns null when
// the loop or a manager cannot be created or registered (everything made is freed first).
GtkEventLoop* createGtkEventLoop(UA_Logger const* logger, GtkEventLoopOptions const& options) noexcept;

// The same address seen as a GtkEventLoop; no check is made.
GtkEventLoop* asGtkEventLoop(UA_EventLoop* loop) noexcept;

// True when called on the creating thread while its thread-default context (or the global
// default context when none is pushed) is the loop's context.
bool isGtkEventLoopThread(GtkEventLoop const& loop) noexcept;

// Plain store of the loop's state (the stack's field is read-only for everyone else).
void setGtkEventLoopState(GtkEventLoop& loop, UA_EventLoopState state) noexcept;

// When the loop is stopping and every registered source is stopped (or there is none), the
// loop becomes stopped. Managers call it when they reach stopped; the caller holds the mutex.
void checkGtkEventLoopStopped(GtkEventLoop& loop) noexcept;

}  // namespace xq::detail
