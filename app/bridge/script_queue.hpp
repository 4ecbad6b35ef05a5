// xq::torvan::ScriptQueue: the scripts waiting for one page, handed to it one at a time. The
// next goes out only when the page has run the one before it, and they go out in the order
// they were pushed.
//
//     ScriptQueue queue([view](std::string const& script, ScriptQueue::Done done) {
//         evaluateInPage(view, script, std::move(done));   // calls done(ok, result) later
//     });
//     queue.push(script, {});          // sent now, or once the scripts before it have run
//
// Why: the web process runs every message that waits for it in one turn of its loop, so two
// large answers that arrive together, or the parts of one, were one long task in the page.
// Sent one at a time, each is a task of its own, and the page draws and takes input between
// them.
//
// Threads: one thread, the one that calls push and done. A `done` is called at most once; the
// queue's owner keeps the queue alive while an evaluation may still answer, or drops both.
#pragma once

#include <deque>
#include <functional>
#include <string>

namespace xq::torvan {

class ScriptQueue {
public:
    // ok and the script's result text, as the page gave it.
    using Done = std::function<void(bool ok, std::string const& result)>;
    using Evaluate = std::function<void(std::string const& script, Done done)>;

    explicit ScriptQueue(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}
    ScriptQueue(ScriptQueue const&) = delete;
    ScriptQueue& operator=(ScriptQueue const&) = delete;

    // `done` (may be empty) is called with the page's answer to this script.
    void push(std::string script, Done done);
    // Scripts pushed and not yet sent to the page.
    std::size_t waiting() const { return waiting_.size(); }
    bool evaluating() const { return evaluating_; }

private:
    struct Entry {
        std::string script;
        Done done;
    };
    void sendNext();

    Evaluate evaluate_;
    std::deque<Entry> waiting_;
    bool evaluating_ = false;
};

}  // namespace xq::torvan
