#include "bridge/script_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace xq::torvan {
namespace {

// A page that answers when the test says so.
struct Page {
    std::vector<std::string> sent;
    std::vector<ScriptQueue::Done> unanswered;
    ScriptQueue::Evaluate evaluate() {
        return [this](std::string const& script, ScriptQueue::Done done) {
            sent.push_back(script);
            unanswered.push_back(std::move(done));
        };
    }
    void answer(bool ok = true, std::string const& text = "") {
        ScriptQueue::Done done = std::move(unanswered.front());
        unanswered.erase(unanswered.begin());
        done(ok, text);
    }
};

TEST(ScriptQueue, SendsOneScriptAtATimeInTheOrderPushed) {
    Page page;
    ScriptQueue queue(page.evaluate());
    std::vector<std::string> answered;
    for (std::string const name : {"a", "b", "c"})
        queue.push(name, [&answered, name](bool ok, std::string const& text) {
            answered.push_back(name + (ok ? ":ok:" : ":failed:") + text);
        });
    EXPECT_EQ(page.sent, std::vector<std::string>{"a"});
    EXPECT_EQ(queue.waiting(), 2u);

    page.answer(true, "first");
    EXPECT_EQ(page.sent, (std::vector<std::string>{"a", "b"}));
    // A failed evaluation lets the next script go as well.
    page.answer(false, "");
    page.answer(true, "");
    EXPECT_EQ(page.sent, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(answered, (std::vector<std::string>{"a:ok:first", "b:failed:", "c:ok:"}));
    EXPECT_FALSE(queue.evaluating());

    // Idle again: the next script goes at once.
    queue.push("d", {});
    EXPECT_EQ(page.sent.back(), "d");
}

TEST(ScriptQueue, AScriptPushedByAnAnswerWaitsBehindThoseAlreadyWaiting) {
    Page page;
    ScriptQueue queue(page.evaluate());
    queue.push("first", [&](bool, std::string const&) { queue.push("from the answer", {}); });
    queue.push("second", {});
    page.answer();
    page.answer();
    EXPECT_EQ(page.sent, (std::vector<std::string>{"first", "second", "from the answer"}));
}

TEST(ScriptQueue, AnAnswerMayEndTheQueueItCameThrough) {
    Page page;
    auto queue = std::make_unique<ScriptQueue>(page.evaluate());
    bool answered = false;
    queue->push("last", [&](bool, std::string const&) {
        answered = true;
        queue.reset();
    });
    page.answer();
    EXPECT_TRUE(answered);
    EXPECT_EQ(queue, nullptr);
}

}  // namespace
}  // namespace xq::torvan
