// The headless host's posts keep their place among the loop's events: a task posted from
// another thread runs while a socket of the loop stays ready, as the desktop's posts do.
#include "headless/headless_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace xq::torvan {
namespace {

// A source at the default priority that is ready at every turn, as a socket under steady
// traffic is; it counts its dispatches.
struct BusySource {
    GSource base;
    int dispatches;
};

GSourceFuncs const kBusyFuncs = {
    [](GSource*, gint* timeout) -> gboolean {
        *timeout = 0;
        return TRUE;
    },
    [](GSource*) -> gboolean { return TRUE; },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        ++reinterpret_cast<BusySource*>(source)->dispatches;
        return G_SOURCE_CONTINUE;
    },
    nullptr, nullptr, nullptr};

TEST(HeadlessHostTest, APostedTaskRunsWhileASocketOfTheLoopStaysReady) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
        HeadlessHost host(context, loop);
        GSource* busy = g_source_new(const_cast<GSourceFuncs*>(&kBusyFuncs), sizeof(BusySource));
        reinterpret_cast<BusySource*>(busy)->dispatches = 0;
        g_source_set_priority(busy, G_PRIORITY_DEFAULT);
        g_source_attach(busy, context);

        std::atomic<bool> ran{false};
        std::thread poster([&] { host.post([&] { ran = true; }); });
        poster.join();
        // At the idle priority the task would wait for a turn with nothing else ready, which
        // never comes here.
        for (int turn = 0; turn < 100 && !ran; ++turn) g_main_context_iteration(context, FALSE);
        EXPECT_TRUE(ran);
        EXPECT_GT(reinterpret_cast<BusySource*>(busy)->dispatches, 0);

        g_source_destroy(busy);
        g_source_unref(busy);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

}  // namespace
}  // namespace xq::torvan
