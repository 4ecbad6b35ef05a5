#pragma once
// xq::reportCaughtException: the trace left by a catch-all that keeps the program running.
//
// Exceptions must not cross C or GLib frames, destructors or the runner of a continuation, so
// those places catch everything. Each such catch reports what it caught and where, so that a
// failure in the field leaves a line in the log instead of vanishing:
//
//   try {
//       record->notify();
//   } catch (...) {
//       xq::reportCaughtException("GLib timer callback");   // inside the handler only
//   }
//
// The entry reads "<where>: <what()>" ("<where>: unknown exception" for a type that is not a
// std::exception) and goes, at Error level in category Application, to the logger installed
// with setCaughtExceptionLogger, or to the stack's standard-output logger when none is.
//
// Threads: both functions may be called from any thread; the installed logger must stay valid
// until it is replaced (it is not owned). Neither allocates, locks or throws.

#include "xq/types/logger_view.hpp"

namespace xq {

// Call only inside a catch handler; `where` names the place in a few words (not null).
void reportCaughtException(char const* where) noexcept;

// Where reports go from now on; an empty view restores the standard-output logger.
void setCaughtExceptionLogger(LoggerView logger) noexcept;

}  // namespace xq
