// A server on the GLib event loop: it serves a client and fires a timed callback at its time,
// with the loop iterated by the thread that created it.

#include "server_test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace xq {
namespace {

using namespace std::chrono_literals;

// Swaps the event loop of a server for the GLib one and drives it by hand: the test thread
// iterates while a second thread reads a variable through a client. The new GMainContext is made
// the thread's default before the loop is chosen, and is popped after the inner block has
// destroyed the server. Iteration ends once the read is done and the timer has fired, or after ten
// seconds.
TEST(ServerOnGlibLoop, ServesAClientAndKeepsTimedCallbacksOnTime) {
    GMainContext* const context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        std::uint16_t port = 0;
        ServerConfig config = test::loopbackConfig(port);
        UA_EventLoop* const previous = config.eventLoop();
        config.useGtkEventLoop(GtkEventLoopOptions{});
        EXPECT_NE(config.eventLoop(), previous);
        Server server(std::move(config));
        std::uint16_t const ns = server.addNamespace("urn:xq:test:glib");
        VariableAttributes attributes;
        attributes.value = Variant(std::int32_t{11});
        NodeId const id = server.addVariable(
            NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::Organizes),
            QualifiedName(ns, "Level"), attributes, NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(ns, 1));
        auto const start = std::chrono::steady_clock::now();
        // -1 means not fired yet, since 0 would be a valid elapsed time.
        std::atomic<long long> firedAfterMs{-1};
        server.addTimedCallback(
            [&] {
                firedAfterMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
            },
            DateTime(DateTime::now().ticks + 2'000'000));  // 200 ms

        server.startup();
        std::atomic<bool> done{false};
        std::atomic<std::int32_t> read{0};
        std::thread client([&] {
            test::RawClient peer(port);
            UA_StatusCode status = 0;
            UA_Variant value = peer.read(*reinterpret_cast<UA_NodeId const*>(&id), UA_ATTRIBUTEID_VALUE, status);
            if (status == UA_STATUSCODE_GOOD) read = *static_cast<std::int32_t*>(value.data);
            UA_Variant_clear(&value);
            done = true;
        });
        auto const limit = std::chrono::steady_clock::now() + 10s;
        while ((!done.load() || firedAfterMs.load() < 0) && std::chrono::steady_clock::now() < limit) {
            // Passing false keeps the iteration from waiting, so the short sleep below stops the
            // loop from spinning.
            server.runIterate(false);
            std::this_thread::sleep_for(1ms);
        }
        client.join();
        server.shutdown();
        EXPECT_EQ(read.load(), 11);
        // The due time is on the wall clock and the measurement on the steady clock, cut to whole
        // milliseconds, so 20 ms of slack are allowed below 200.
        EXPECT_GE(firedAfterMs.load(), 180);
        EXPECT_LT(firedAfterMs.load(), 5000);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace
}  // namespace xq
