#include "bridge/script_queue.hpp"

#include <utility>

namespace xq::torvan {

void ScriptQueue::push(std::string script, Done done) {
    waiting_.push_back({std::move(script), std::move(done)});
    sendNext();
}

void ScriptQueue::sendNext() {
    if (evaluating_ || waiting_.empty()) return;
    evaluating_ = true;
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    evaluate_(entry.script, [this, done = std::move(entry.done)](bool ok, std::string const& result) {
        evaluating_ = false;
        // The next script goes out before this answer is handed on: a script pushed by the
        // answer's own callback queues behind the ones already waiting. The callback may end
        // the queue's owner, so nothing here touches the queue after it.
        sendNext();
        if (done) done(ok, result);
    });
}

}  // namespace xq::torvan
