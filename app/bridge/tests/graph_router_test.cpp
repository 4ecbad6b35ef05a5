#include "bridge/graph_router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "datatype/base64.hpp"

namespace xq::torvan {
namespace {

using namespace std::chrono_literals;

// Collects the replies the worker hands on.
class Replies {
public:
    std::function<void(std::string)> sink() {
        return [this](std::string reply) {
            std::lock_guard<std::mutex> lock(mutex_);
            replies_.push_back(std::move(reply));
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> replies_;
};

// Counts the requests the worker has taken up, so a test can wait until a routing runs.
class Taken {
public:
    std::function<void()> observer() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

std::string emptyGraph(int id) { return R"({"id":)" + std::to_string(id) + R"(,"nodes":[],"edges":[]})"; }

// A graph that takes the router a good while: many nodes in a grid and long edges across it.
std::string slowGraph(int id) {
    std::string text = R"({"id":)" + std::to_string(id) + R"(,"nodes":[)";
    int const side = 70;
    for (int i = 0; i < side * side; ++i) {
        if (i) text += ',';
        text +=
            R"({"x":)" + std::to_string((i % side) * 150 + (i * 7) % 13) + R"(,"y":)" +
            std::to_string((i / side) * 100 + (i * 11) % 17) +
            R"(,"width":80,"height":40,"ports":[{"id":1,"x":80,"y":20,"direction":8},{"id":2,"x":0,"y":20,"direction":4}]})";
    }
    text += R"(],"edges":[)";
    for (int e = 0; e < 3000; ++e) {
        if (e) text += ',';
        int const a = (e * 37) % (side * side), b = (e * 101 + 2000) % (side * side);
        text += R"({"source":)" + std::to_string(a) + R"(,"target":)" + std::to_string(b) +
                R"(,"sourcePort":1,"targetPort":2})";
    }
    return text + "]}";
}

TEST(GraphRouter, RepliesToASubmittedRequest) {
    Replies replies;
    GraphRouter router(replies.sink());
    router.submit(emptyGraph(5));
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all(), std::vector<std::string>{R"({"id":5,"routes":[]})"});
    router.submit("");
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(replies.all().back(), R"({"id":0,"error":"Invalid routing request"})");
}

// The one worker answers in the order it takes requests up: once the reply to a later request
// is in, the fate of every earlier one is decided, so the first reply shows whether an earlier
// one was wrongly answered.
TEST(GraphRouter, ANewerRequestAbandonsTheRunningOne) {
    Replies replies;
    Taken taken;
    GraphRouter router(replies.sink(), taken.observer());
    router.submit(slowGraph(1));
    ASSERT_TRUE(taken.waitFor(1));
    router.submit(emptyGraph(2));
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all(), std::vector<std::string>{R"({"id":2,"routes":[]})"});
}

TEST(GraphRouter, CancelDropsTheRunningAndTheWaitingRequest) {
    Replies replies;
    Taken taken;
    GraphRouter router(replies.sink(), taken.observer());
    router.submit(slowGraph(1));
    ASSERT_TRUE(taken.waitFor(1));
    router.submit(emptyGraph(2));  // waits behind the running one until cancel drops it
    router.cancel();
    router.submit(emptyGraph(3));
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all(), std::vector<std::string>{R"({"id":3,"routes":[]})"});
}

// The destructor advances the generation, which the running routing notices at its next
// stop test: it returns, and nothing of the abandoned routing is handed on.
TEST(GraphRouter, DestructionEndsARunningRoutingWithoutAReply) {
    Replies replies;
    Taken taken;
    {
        GraphRouter router(replies.sink(), taken.observer());
        router.submit(slowGraph(1));
        ASSERT_TRUE(taken.waitFor(1));
    }
    EXPECT_TRUE(replies.all().empty());
}

TEST(GraphRouter, ReceiveScriptCarriesTheReplyAsBase64) {
    std::string const reply = R"({"id":1,"error":"\u00e4"})";
    EXPECT_EQ(graphRoutingReceiveScript(reply),
              "window.__xqGraphRoutingReceive?.(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob('" +
                  base64Encode(reply) + "'), c => c.charCodeAt(0)))));");
}

}  // namespace
}  // namespace xq::torvan
