// The graph view's connector routing on a worker thread of its own, one per window group.
//
//     auto router = std::make_unique<GraphRouter>([&host, window](std::string reply) {
//         host.post([window, script = graphRoutingReceiveScript(reply)] { /* evaluate in window */ });
//     });
//     router->submit(requestText);  // replaces a waiting request, abandons a running one
//     router->cancel();             // drops both; nothing is answered
//
// Only the newest request counts: every submit and cancel advances the generation, a routing
// notices the change at its next stop test, and a reply is handed on only when no newer
// request or cancel came while it was computed. Routings past 15 seconds answer
// "Routing cancelled or timed out".
//
// Threads: construction, submit, cancel and destruction on the owner's thread (the GTK main
// thread); onResult runs on the worker and must only hand the reply on (post it), as must
// onTaken, which the worker calls as it takes a request up (an observer may wait for it). The
// destructor waits until the worker has left its current routing, which the advanced
// generation ends at its next test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace xq::torvan {

class GraphRouter {
public:
    explicit GraphRouter(std::function<void(std::string)> onResult, std::function<void()> onTaken = {});
    ~GraphRouter();
    GraphRouter(GraphRouter const&) = delete;
    GraphRouter& operator=(GraphRouter const&) = delete;

    void submit(std::string request);
    void cancel();

private:
    void run();

    std::function<void(std::string)> onResult;
    std::function<void()> onTaken;
    std::atomic<std::uint64_t> generation{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;               // guarded by mutex
    std::optional<std::string> pending;  // guarded by mutex; an empty text is a request too
    std::thread worker;
};

// The script that hands a reply to the page's __xqGraphRoutingReceive (when the page has
// one): the reply's UTF-8 bytes travel as Base64 and are decoded in the page.
std::string graphRoutingReceiveScript(std::string const& reply);

}  // namespace xq::torvan
