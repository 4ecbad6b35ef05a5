/*
 * Drives ScriptQueue against a fake page that records the scripts it is handed and holds back the
 * answers, so a test decides when the page has caught up. What a push sends at once shows the
 * limits on scripts in flight, and what an answer releases shows the order of those still waiting.
 * The callbacks given to push show how a result gets back to the pusher, including callbacks that
 * push again or destroy the queue.
 */
#include "bridge/script_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace xq::torvan {
namespace {

// A page that answers when the test says so.
struct Page {
    std::vector<std::string> sent;
    std::vector<ScriptQueue::Done> unanswered;
    // The returned function keeps a pointer to this Page, so the tests declare the page before the
    // queue that calls it.
    ScriptQueue::Evaluate evaluate() {
        return [this](std::string const& script, ScriptQueue::Done done) {
            sent.push_back(script);
            unanswered.push_back(std::move(done));
        };
    }
    void answer(bool ok = true, std::string const& text = "") {
        // Taken out of the list before it is called, because the call can make the queue send
        // another script, which appends to the same vector. At least one answer must be
        // outstanding.
        ScriptQueue::Done done = std::move(unanswered.front());
        unanswered.erase(unanswered.begin());
        done(ok, text);
    }
};

// A script of `bytes` bytes whose text begins with `name`.
std::string script(std::string const& name, std::size_t bytes) {
    std::string text = name;
    text.resize(bytes, ' ');
    return text;
}
std::string large(std::string const& name) { return script(name, ScriptQueue::kSmallScriptBytes + 1); }
std::vector<std::string> names(std::vector<std::string> const& sent) {
    std::vector<std::string> out;
    // Cuts off the padding: "L1" followed by spaces gives "L1", while an unpadded "a" has no space
    // and is kept whole. Names therefore must not contain spaces.
    for (std::string const& text : sent) out.push_back(text.substr(0, text.find(' ')));
    return out;
}

TEST(ScriptQueue, SmallScriptsGoAtOnceAndAreAnsweredEachInTheOrderPushed) {
    Page page;
    ScriptQueue queue(page.evaluate());
    std::vector<std::string> answered;
    for (std::string const name : {"a", "b", "c"})
        queue.push(name, [&answered, name](bool ok, std::string const& text) {
            // The name is captured by value, since the loop variable is gone when the answer
            // arrives.
            answered.push_back(name + (ok ? ":ok:" : ":failed:") + text);
        });
    EXPECT_EQ(page.sent, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_TRUE(queue.evaluating());

    page.answer(true, "first");
    page.answer(false, "");
    page.answer(true, "");
    EXPECT_EQ(answered, (std::vector<std::string>{"a:ok:first", "b:failed:", "c:ok:"}));
    EXPECT_FALSE(queue.evaluating());
}

TEST(ScriptQueue, ALargeScriptGoesAloneOnceThoseBeforeItHaveRun) {
    Page page;
    ScriptQueue queue(page.evaluate());
    queue.push("a", {});
    queue.push(large("L1"), {});
    queue.push(large("L2"), {});
    queue.push("b", {});
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"a"}));

    page.answer();
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"a", "L1"}));
    // A failed evaluation lets the next script go as well.
    page.answer(false);
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"a", "L1", "L2"}));
    // "b" is small but still waits, because L2 must run alone.
    EXPECT_EQ(queue.waiting(), 1u);
    page.answer();
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"a", "L1", "L2", "b"}));
    page.answer();
    EXPECT_FALSE(queue.evaluating());

    // Idle again: a large script goes at once.
    queue.push(large("L3"), {});
    EXPECT_EQ(names(page.sent).back(), "L3");
}

TEST(ScriptQueue, SmallScriptsWaitOnceTheBytesThePageHasNotRunReachTheBound) {
    Page page;
    ScriptQueue queue(page.evaluate());
    std::size_t const bytes = ScriptQueue::kSmallScriptBytes;
    std::size_t const fit = ScriptQueue::kSmallBytesInFlight / bytes;
    // Pushes fit + 1 scripts, one more than the bound admits; if fit were 4, s0 to s3 would go and
    // s4 would wait.
    for (std::size_t i = 0; i <= fit; ++i) queue.push(script("s" + std::to_string(i), bytes), {});
    EXPECT_EQ(page.sent.size(), fit);
    EXPECT_EQ(queue.waiting(), 1u);
    page.answer();
    EXPECT_EQ(page.sent.size(), fit + 1);
    EXPECT_EQ(names(page.sent).back(), "s" + std::to_string(fit));
}

TEST(ScriptQueue, AScriptPushedByAnAnswerWaitsBehindThoseAlreadyWaiting) {
    Page page;
    ScriptQueue queue(page.evaluate());
    // Runs while the queue is handling the answer to "first", when "second" is already waiting.
    queue.push(large("first"), [&](bool, std::string const&) { queue.push("from-the-answer", {}); });
    queue.push(large("second"), {});
    page.answer();
    page.answer();
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"first", "second", "from-the-answer"}));
}

TEST(ScriptQueue, AnAnswerMayEndTheQueueItCameThrough) {
    Page page;
    auto queue = std::make_unique<ScriptQueue>(page.evaluate());
    bool answered = false;
    queue->push("last", [&](bool, std::string const&) {
        answered = true;
        // Destroys the queue inside its own callback, so the queue must not touch its members
        // after making that call.
        queue.reset();
    });
    page.answer();
    EXPECT_TRUE(answered);
    EXPECT_EQ(queue, nullptr);
}

TEST(ScriptQueue, AWrittenScriptIsWrittenWhenItGoesInItsPlaceInTheOrder) {
    Page page;
    ScriptQueue queue(page.evaluate());
    std::vector<std::string> written;
    auto part = [&written](std::string name) {
        return [&written, name] {
            written.push_back(name);
            return large(name);
        };
    };
    queue.push("a", {});
    // The size is given up front because the text does not exist yet; one byte over the small
    // limit makes it go alone.
    queue.push(part("P1"), ScriptQueue::kSmallScriptBytes + 1, {});
    queue.push(part("P2"), ScriptQueue::kSmallScriptBytes + 1, {});
    queue.push([]() -> std::string { throw std::bad_alloc(); }, ScriptQueue::kSmallScriptBytes + 1, {});
    queue.push("b", {});
    // Nothing is written while the scripts before it wait for the page.
    EXPECT_TRUE(written.empty());

    page.answer();
    EXPECT_EQ(written, (std::vector<std::string>{"P1"}));
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"a", "P1"}));
    page.answer();
    EXPECT_EQ(written, (std::vector<std::string>{"P1", "P2"}));
    // One that cannot be written goes as an empty script in its place, and the queue goes on.
    page.answer();
    EXPECT_EQ(names(page.sent), (std::vector<std::string>{"a", "P1", "P2", "", "b"}));
    // Two answers are due: the empty script did not hold "b" back, despite the large size
    // announced for it.
    page.answer();
    page.answer();
    EXPECT_FALSE(queue.evaluating());
}

}  // namespace
}  // namespace xq::torvan
