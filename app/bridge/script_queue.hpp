// xq::torvan::ScriptQueue: the scripts waiting for one page, handed to it in the order they
// were pushed. A large script goes to the page alone: it is sent once every script before it
// has run, and the next waits until it has run. Small scripts go at once, several at a time,
// up to a bound on the bytes the page has not run yet.
//
//     ScriptQueue queue([view](std::string const& script, ScriptQueue::Done done) {
//         evaluateInPage(view, script, std::move(done));   // calls done(ok, result) later
//     });
//     queue.push(script, {});          // sent now, or once the scripts before it allow
//
// Why: the web process runs every message that waits for it in one turn of its loop, so two
// large answers that arrive together, or the parts of one, were one long task in the page.
// Sent one at a time, each is a task of its own, and the page draws and takes input between
// them. Small messages (an answer, a state change, a batch of log lines) cost the page little
// to read but, sent one at a time, one page round trip each, and the page drew a frame between
// two of them: an answer already here waited behind the frame and the messages before it.
//
// A script may also be pushed as the function that writes it: it is written when it goes, so
// that the twenty parts of a 16 MiB answer cost the thread one part's writing per turn instead
// of all of them in the turn that pushes them (in which no window presents a frame).
//
// Threads: one thread, the one that calls push and done. `evaluate` answers later, never within
// its own call. A `done` is called at most once; the queue's owner keeps the queue alive while
// an evaluation may still answer, or drops both.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace xq::torvan {

class ScriptQueue {
public:
    // ok and the script's result text, as the page gave it.
    using Done = std::function<void(bool ok, std::string const& result)>;
    using Evaluate = std::function<void(std::string const& script, Done done)>;

    // A script of at most this many bytes is small; the page reads one in well under a
    // millisecond. A Browse part of 2,000 references is far larger.
    static constexpr std::size_t kSmallScriptBytes = 64 * 1024;
    // Small scripts sent and not yet run by the page, in bytes, at most (one always may go).
    static constexpr std::size_t kSmallBytesInFlight = 256 * 1024;

    explicit ScriptQueue(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}
    ScriptQueue(ScriptQueue const&) = delete;
    ScriptQueue& operator=(ScriptQueue const&) = delete;

    // `done` (may be empty) is called with the page's answer to this script.
    void push(std::string script, Done done);
    // The same for a script of at least `bytes` bytes that `write` gives when it goes, in the
    // turn it goes in. A `write` that throws is logged and an empty script goes instead.
    void push(std::function<std::string()> write, std::size_t bytes, Done done);
    // Scripts pushed and not yet sent to the page.
    std::size_t waiting() const { return waiting_.size(); }
    // Whether a script sent to the page has not answered yet.
    bool evaluating() const { return inFlight_ > 0; }

private:
    struct Entry {
        std::string script;
        std::function<std::string()> write;
        std::size_t bytes = 0;
        Done done;
    };
    bool mayGo(std::size_t bytes) const;
    void sendNext();

    Evaluate evaluate_;
    std::deque<Entry> waiting_;
    std::size_t inFlight_ = 0;
    std::size_t bytesInFlight_ = 0;
    bool largeInFlight_ = false;
};

}  // namespace xq::torvan
