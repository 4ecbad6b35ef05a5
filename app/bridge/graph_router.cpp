/*
 * Routes graph requests on a worker thread, one at a time. The caller leaves a request in a single
 * slot. The worker takes it, routes it without holding the mutex and compares generations before
 * it answers.
 */
#include "graph_router.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "bridge/graph_route_json.hpp"
#include "datatype/base64.hpp"

namespace xq::torvan {

// worker is declared last, so the mutex, the condition variable and the callbacks exist before
// run() uses them.
GraphRouter::GraphRouter(std::function<void(std::string)> onResult, std::function<void()> onTaken)
    : onResult(std::move(onResult)), onTaken(std::move(onTaken)), worker([this] { run(); }) {}

GraphRouter::~GraphRouter() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        generation.fetch_add(1);
        pending.reset();
    }
    wake.notify_one();
    worker.join();
}

void GraphRouter::submit(std::string request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        generation.fetch_add(1);
        pending = std::move(request);
    }
    wake.notify_one();
}

void GraphRouter::cancel() {
    // The worker is not woken: waiting, it keeps waiting; routing, it notices the new
    // generation at its next test.
    std::lock_guard<std::mutex> lock(mutex);
    generation.fetch_add(1);
    pending.reset();
}

void GraphRouter::run() {
    for (;;) {
        std::string request;
        std::uint64_t requestGeneration = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || pending.has_value(); });
            if (stopping) return;
            // Read under the lock that guards the slot, so the number belongs to this request: if
            // it is 1 and another submit makes it 2, this reply is dropped.
            requestGeneration = generation.load();
            request = std::move(*pending);
            // A moved-from optional still has a value; without the reset the next wait would end
            // at once.
            pending.reset();
        }
        if (onTaken) {
            try {
                onTaken();
            } catch (...) {
                std::fprintf(stderr, "xq\\Torvan graph routing: the observer of a taken request failed\n");
            }
        }
        std::string reply =
            routeGraphJson(request, [this, requestGeneration] { return generation.load() != requestGeneration; });
        if (generation.load() != requestGeneration) continue;
        // An exception leaving the thread function would end the process.
        try {
            onResult(std::move(reply));
        } catch (std::exception const& e) {
            std::fprintf(stderr, "xq\\Torvan graph routing reply was lost: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "xq\\Torvan graph routing reply was lost\n");
        }
    }
}

std::string graphRoutingReceiveScript(std::string const& reply) {
    // Base64 has no quote or backslash, so any reply fits the quoted literal.
    return "window.__xqGraphRoutingReceive?.(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob('" +
           base64Encode(reply) + "'), c => c.charCodeAt(0)))));";
}

}  // namespace xq::torvan
