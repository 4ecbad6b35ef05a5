#pragma once
// What the delivery benchmarks share: a client on a GLib main context of its own, as the
// program runs its clients, the calling thread's CPU time, and the stack's server with one
// Int32 variable (ns=1;i=1, "Counter") it changes on a fixed period.
//
//   bench::CounterServer server(100.0);
//   bench::GlibLoop loop;
//   auto client = bench::connectOnLoop(server.url(), loop);
//   double const start = bench::threadCpuSeconds();
//   loop.iterateUntil([&] { return received >= wanted; });
//
// Threads: a GlibLoop is made, iterated and destroyed on one thread; its post() may be called
// from any.

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include <open62541/server.h>
#include <xq/client/client.hpp>

#include "support/stack_server.hpp"
#include "thread_cpu_clock.hpp"

namespace bench {

// The calling thread's CPU time in seconds.
using xq::test::threadCpuSeconds;

// Runs `task` once on `context`'s thread from an idle source; safe from any thread.
void postToContext(GMainContext* context, std::function<void()> task);

// The stack's server whose variable ns=1;i=1 counts up every `intervalMs`.
class CounterServer {
public:
    explicit CounterServer(double intervalMs);
    std::string const& url() const { return server_.url(); }

private:
    static void addCounter(UA_Server* server, CounterServer* self);

    double intervalMs_;
    UA_Int32 counter_ = 0;
    StackServer server_;
};

// A GLib main context of its own, the thread default while it lives.
class GlibLoop {
public:
    GlibLoop();
    ~GlibLoop();
    GlibLoop(GlibLoop const&) = delete;
    GlibLoop& operator=(GlibLoop const&) = delete;

    // Blocks in the context until `done`; `turnEnd` runs after every turn, as a session ends
    // each turn of its clients' work.
    void iterateUntil(std::function<bool()> const& done, std::function<void()> const& turnEnd = {});
    std::function<void(std::function<void()>)> post();

private:
    GMainContext* context_;
};

// A client bound to the loop (quiet logger), connected; throws std::runtime_error otherwise.
std::unique_ptr<xq::Client> connectOnLoop(std::string const& url, GlibLoop& loop);
// Closes the client's session, its subscriptions with it, and waits for the answer. A client
// merely destroyed with its loop leaves its session and subscriptions behind on the server,
// which goes on sampling their items for every round after.
void disconnectOnLoop(xq::Client& client, GlibLoop& loop);

}  // namespace bench
