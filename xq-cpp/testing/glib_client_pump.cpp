#include "glib_client_pump.hpp"

#include <chrono>
#include <thread>

namespace xq::test {

bool iterateGlibUntil(std::function<bool()> const& done, int timeoutMs, GMainContext* context) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    GMainContext* const iterated =
        context != nullptr ? g_main_context_ref(context) : g_main_context_ref_thread_default();
    bool reached = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            reached = false;
            break;
        }
        // Nothing ready: a short nap instead of blocking, since `done` may turn true without an event.
        if (!g_main_context_iteration(iterated, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_main_context_unref(iterated);
    return reached;
}

std::function<void(std::function<void()>)> postToGlib(GMainContext* context) {
    return [context](std::function<void()> task) {
        auto* held = new std::function<void()>(std::move(task));
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    };
}

GlibClientPump::GlibClientPump() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }

GlibClientPump::~GlibClientPump() {
    // Clients destroyed on this context may still be closing their connection in the
    // background; let them finish so that nothing of them outlives the test.
    iterateGlibUntil([] { return detail::clientsClosingInBackground() == 0; }, 15000, context_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

}  // namespace xq::test
