#pragma once
// Drives clients on the GLib event loop from a test: iterates a GLib main context until a
// condition holds or a time limit passes, and waits for an asynchronous result that way.
//
//   xq::test::GlibClientPump loop;                      // a fresh context, thread default
//   xq::ClientConfig config;
//   config.useGtkEventLoop(65536);
//   xq::Client client(url.c_str(), std::move(config));
//   ASSERT_TRUE(loop.wait(client.connectAsync()).hasValue());
//
// Thread rules: a pump belongs to the thread that made it; make it before the clients that run
// on its context and destroy those clients first. Its destructor iterates the context until
// every client destroyed there has finished closing in the background.

#include <xq/client/client.hpp>

#include <glib.h>

#include <functional>
#include <optional>

namespace xq::test {

// Iterates `context` (null: the calling thread's default context) until `done` or the time
// limit; false on time-out.
bool iterateGlibUntil(std::function<bool()> const& done, int timeoutMs = 10000, GMainContext* context = nullptr);

// Waits for an asynchronous result while iterating `context` (null: the thread's default);
// BadTimeout when it does not complete in time.
template <typename T>
Result<T, Error> awaitGlib(AsyncResult<T, Error>&& pending, int timeoutMs = 10000, GMainContext* context = nullptr) {
    std::optional<Result<T, Error>> outcome;
    std::move(pending).then([&](Result<T, Error> result) { outcome.emplace(std::move(result)); });
    iterateGlibUntil([&] { return outcome.has_value(); }, timeoutMs, context);
    if (!outcome) return Result<T, Error>(StatusCode(StatusCode::Code::BadTimeout));
    return std::move(*outcome);
}

// The GTK host's post function for tests: each task runs in an idle source attached to
// `context`. Safe to call from any thread; the context must outlive the tasks posted to it.
std::function<void(std::function<void()>)> postToGlib(GMainContext* context);

// A new main context, pushed as the calling thread's default for the pump's lifetime, so that
// clients made meanwhile run on it.
class GlibClientPump {
public:
    GlibClientPump();
    ~GlibClientPump();
    GlibClientPump(GlibClientPump const&) = delete;
    GlibClientPump& operator=(GlibClientPump const&) = delete;

    GMainContext* context() const { return context_; }

    template <typename T>
    Result<T, Error> wait(AsyncResult<T, Error>&& pending, int timeoutMs = 10000) {
        return awaitGlib(std::move(pending), timeoutMs, context_);
    }

private:
    GMainContext* context_;
};

}  // namespace xq::test
