// Runs a task once from a GLib source, for the platform hosts' post and postDelayed.
//
//     attachTask(g_idle_source_new(), nullptr, std::move(task), "GtkHost: a posted task");
//
// The task moves to the heap and runs once from the source's dispatch, a C frame: nothing may
// leave it, so an exception leaves a trace under `where` (a literal: it is kept, not copied).
// The source owns the task and frees it when it is destroyed, run or not. Attaching is
// thread-safe and wakes the context (null: the default context); the source keeps the priority
// it was given.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

#include "support/caught.hpp"

namespace xq::torvan {

inline void attachTask(GSource* source, GMainContext* context, std::function<void()> task, char const* where) {
    struct Posted {
        std::function<void()> task;
        char const* where;
    };
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            try {
                posted->task();
            } catch (...) {
                logCaught(posted->where);
            }
            return G_SOURCE_REMOVE;
        },
        new Posted{std::move(task), where}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace xq::torvan
