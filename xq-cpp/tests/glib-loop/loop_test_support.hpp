/*
 * Iterates a GLib context by hand, records connection callbacks, and gives each test a context and
 * loop of its own. Sources on that context make progress while a test calls iterateUntil or
 * iterateFor, on the test's own thread, so recorded events need no locking. A test opens a
 * connection with a ConnectionRecorder as the application pointer and ConnectionRecorder::callback
 * as the callback, then iterates until the recorder holds what it expects. SetUp has to come
 * before createLoop, and createLoop before startLoop and manager.
 */
#pragma once
// Test helpers: a private GLib main context per test, a loop created on it, and iteration of
// that context until a condition holds.

#include "xq/eventloop/gtk_event_loop.hpp"

#include "params.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/util.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace xq::test {

// Iterates `context` without blocking until `done` holds or `timeoutMs` passed.
inline bool iterateUntil(GMainContext* context, std::function<bool()> const& done, int timeoutMs = 5000) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the deadline and before the first iteration: one that
    // already holds dispatches nothing, and one met by the last iteration still counts. It may do
    // work of its own, as in freeLoop.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Sleeps just when nothing was dispatched, which avoids a busy spin without delaying ready
        // sources.
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Iterates `context` for `milliseconds`.
inline void iterateFor(GMainContext* context, int milliseconds) {
    iterateUntil(
        context, [] { return false; }, milliseconds);
}

// Records what a connection manager reports; `hook` runs inside the callback.
struct ConnectionEvent {
    uintptr_t id;
    UA_ConnectionState state;
    std::string message;
    std::map<std::string, std::string> params;  // String and UInt16 values as text
};

struct ConnectionRecorder {
    std::vector<ConnectionEvent> events;
    std::function<void(UA_ConnectionManager*, ConnectionEvent const&)> hook;

    static void callback(UA_ConnectionManager* cm, uintptr_t id, void* application, void**, UA_ConnectionState state,
                         UA_KeyValueMap const* params, UA_ByteString message) {
        auto& self = *static_cast<ConnectionRecorder*>(application);
        // Copied by length, so the event outlives the callback and may contain zero bytes.
        ConnectionEvent event{id, state, std::string(reinterpret_cast<char const*>(message.data), message.length), {}};
        for (size_t i = 0; params && i < params->mapSize; ++i) {
            auto const& pair = params->map[i];
            std::string key(reinterpret_cast<char const*>(pair.key.name.data), pair.key.name.length);
            if (pair.value.type == &UA_TYPES[UA_TYPES_STRING]) {
                auto const* s = static_cast<UA_String const*>(pair.value.data);
                event.params[key] = std::string(reinterpret_cast<char const*>(s->data), s->length);
            } else if (pair.value.type == &UA_TYPES[UA_TYPES_UINT16]) {
                event.params[key] = std::to_string(*static_cast<UA_UInt16 const*>(pair.value.data));
            }
        }
        // Stored before the hook runs, so an event whose hook throws is still recorded.
        self.events.push_back(event);
        // The hook's event refers into `events`. Closing a connection from the hook can re-enter
        // this callback and grow the vector, so read what is needed from the event first.
        if (self.hook) self.hook(cm, self.events.back());
    }

    std::vector<ConnectionEvent> of(uintptr_t id) const {
        std::vector<ConnectionEvent> result;
        for (auto const& e : events)
            if (e.id == id) result.push_back(e);
        return result;
    }
    std::vector<UA_ConnectionState> statesOf(uintptr_t id) const {
        std::vector<UA_ConnectionState> result;
        for (auto const& e : of(id)) result.push_back(e.state);
        return result;
    }
    bool closed(uintptr_t id) const {
        for (auto const& e : events)
            if (e.id == id && e.state == UA_CONNECTIONSTATE_CLOSING) return true;
        return false;
    }
    // Joins the pieces in arrival order, so a stream split over several callbacks compares as one
    // text; message boundaries are lost.
    std::string received(uintptr_t id) const {
        std::string all;
        for (auto const& e : of(id))
            if (e.state == UA_CONNECTIONSTATE_ESTABLISHED) all += e.message;
        return all;
    }
};

// A buffer allocated the way the stack allocates one for sending.
inline UA_ByteString sendBuffer(std::string const& text) {
    UA_ByteString buffer;
    UA_ByteString_allocBuffer(&buffer, text.size());
    if (!text.empty()) std::memcpy(buffer.data, text.data(), text.size());
    return buffer;
}

// A fresh context pushed as the thread default for the test's lifetime, and a loop on it
// (stopped, drained and freed at the end).
class GtkLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = g_main_context_new();
        // GIO operations started while this context is the thread default complete on it, and so
        // inside the test's iterations.
        g_main_context_push_thread_default(context);
    }

    void TearDown() override {
        if (loop) freeLoop();
        iterateFor(context, 20);  // let GIO finish cancelled operations
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    void createLoop(GtkEventLoopOptions const& options = {}) {
        loop = detail::createGtkEventLoop(nullptr, options);
        ASSERT_NE(loop, nullptr);
    }

    void startLoop() { ASSERT_EQ(loop->start(loop), UA_STATUSCODE_GOOD); }

    void freeLoop() {
        if (loop->state == UA_EVENTLOOPSTATE_STARTED) loop->stop(loop);
        // A stop may finish later, so both the context and the loop are run until the state leaves
        // STOPPING.
        ASSERT_TRUE(iterateUntil(context, [&] {
            loop->run(loop, 0);
            return loop->state != UA_EVENTLOOPSTATE_STOPPING;
        }));
        ASSERT_EQ(loop->free(loop), UA_STATUSCODE_GOOD);
        loop = nullptr;
    }

    UA_ConnectionManager* manager(char const* protocol) {
        for (UA_EventSource* es = loop->eventSources; es; es = es->next) {
            // The type is checked before the cast, because `protocol` belongs to connection
            // managers and not to other event sources.
            if (es->eventSourceType != UA_EVENTSOURCETYPE_CONNECTIONMANAGER) continue;
            auto* cm = reinterpret_cast<UA_ConnectionManager*>(es);
            if (std::string(reinterpret_cast<char const*>(cm->protocol.data), cm->protocol.length) == protocol)
                return cm;
        }
        return nullptr;
    }

    GMainContext* context = nullptr;
    detail::GtkEventLoop* loop = nullptr;
};

}  // namespace xq::test
