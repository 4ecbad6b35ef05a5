/*
 * Gives a thread its own GLib context, clients bound to it and a server whose variable changes by
 * itself. Connecting and disconnecting are asynchronous calls made to look blocking: each starts
 * the call, then turns the loop until the callback sets a flag. The loop must therefore exist
 * before a client is connected and outlast its disconnect. The counter is advanced elsewhere, on
 * the thread that serves the StackServer.
 */
#include "support/glib_loop.hpp"

#include <stdexcept>
#include <utility>

#include <xq/types/logger.hpp>

#include "glib_client_pump.hpp"

namespace bench {

void postToContext(GMainContext* context, std::function<void()> task) {
    xq::test::postToGlib(context)(std::move(task));
}

// Building server_ already runs addCounter on this object, which reads intervalMs_ and takes the
// address of counter_; both are declared before server_, so they are ready then and outlive its
// serving thread.
CounterServer::CounterServer(double intervalMs)
    : intervalMs_(intervalMs), server_("counter-server", {}, [this](UA_Server* server) { addCounter(server, this); }) {}

void CounterServer::addCounter(UA_Server* server, CounterServer* self) {
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Int32 initial = 0;
    UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, 1), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(1, const_cast<char*>("Counter")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
    UA_Server_addRepeatedCallback(
        server,
        [](UA_Server* server, void* data) {
            auto* counter = static_cast<UA_Int32*>(data);
            ++*counter;
            UA_Variant value;
            UA_Variant_setScalar(&value, counter, &UA_TYPES[UA_TYPES_INT32]);
            UA_Server_writeValue(server, UA_NODEID_NUMERIC(1, 1), value);
        },
        &self->counter_, self->intervalMs_, nullptr);
}

GlibLoop::GlibLoop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }

GlibLoop::~GlibLoop() {
    // Dispatches what is still ready, such as posted tasks, before the context goes; the loop ends
    // at the first turn that dispatches nothing.
    while (g_main_context_iteration(context_, FALSE)) {}
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void GlibLoop::iterateUntil(std::function<bool()> const& done, std::function<void()> const& turnEnd) {
    while (!done()) {
        // TRUE sleeps until a source is ready, and done() is asked again only after a turn, so
        // what it waits for must come through this context.
        g_main_context_iteration(context_, TRUE);
        if (turnEnd) turnEnd();
    }
}

std::function<void(std::function<void()>)> GlibLoop::post() {
    GMainContext* context = context_;
    return [context](std::function<void()> task) { postToContext(context, std::move(task)); };
}

std::unique_ptr<xq::Client> connectOnLoop(std::string const& url, GlibLoop& loop) {
    xq::ClientConfig config;
    config.useGtkEventLoop(65536);
    config.logging(xq::Logger());
    auto client = std::make_unique<xq::Client>(url.c_str(), std::move(config));
    bool done = false;
    bool connected = false;
    client->connectAsync().then([&](xq::Result<void, xq::Error> result) {
        done = true;
        connected = result.hasValue();
    });
    loop.iterateUntil([&] { return done; });
    if (!connected) throw std::runtime_error("connect failed");
    return client;
}

void disconnectOnLoop(xq::Client& client, GlibLoop& loop) {
    bool done = false;
    client.disconnectAsync().then([&](xq::Result<void, xq::Error>) { done = true; });
    loop.iterateUntil([&] { return done; });
}

}  // namespace bench
