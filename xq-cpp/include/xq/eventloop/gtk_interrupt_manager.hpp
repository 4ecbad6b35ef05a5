#pragma once
// The interrupt manager of the GLib event loop: POSIX signals as GLib Unix-signal sources.
//
// The stack registers a signal number (the interrupt handle) with a callback; while the manager
// is started, the callback runs on the loop's main context whenever the signal arrives, never
// in signal-handler context. GLib can watch SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2 and
// SIGWINCH only.
//
//   UA_InterruptManager* im = xq::detail::createGtkInterruptManager(*loop);
//   loop->registerEventSource(loop, &im->eventSource);
//   im->registerInterrupt(im, SIGINT, &UA_KEYVALUEMAP_NULL, onInterrupt, context);
//
// Register and deregister take no lock (the caller serialises them with the loop); the signal
// callback locks the loop's mutex. Nothing is logged.

#include "xq/eventloop/gtk_event_loop.hpp"

#include <open62541/plugin/eventloop.h>

namespace xq::detail {

// A fresh manager, or null when it cannot be allocated. Released through its free slot.
UA_InterruptManager* createGtkInterruptManager(GtkEventLoop& loop) noexcept;

}  // namespace xq::detail
