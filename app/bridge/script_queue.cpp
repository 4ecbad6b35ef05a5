#include "bridge/script_queue.hpp"

#include <utility>

#include "support/caught.hpp"

namespace xq::torvan {

void ScriptQueue::push(std::string script, Done done) {
    std::size_t const bytes = script.size();
    waiting_.push_back({std::move(script), {}, bytes, std::move(done)});
    sendNext();
}

void ScriptQueue::push(std::function<std::string()> write, std::size_t bytes, Done done) {
    waiting_.push_back({{}, std::move(write), bytes, std::move(done)});
    sendNext();
}

bool ScriptQueue::mayGo(std::size_t bytes) const {
    if (inFlight_ == 0) return true;
    if (largeInFlight_ || bytes > kSmallScriptBytes) return false;
    return bytesInFlight_ + bytes <= kSmallBytesInFlight;
}

void ScriptQueue::sendNext() {
    // Only the front may go, so the page runs the scripts in the order they were pushed.
    while (!waiting_.empty() && mayGo(waiting_.front().bytes)) {
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        if (entry.write) {
            try {
                entry.script = entry.write();
            } catch (...) {
                // An empty script in its place: the page answers it in its turn, as it would
                // have answered the script (done is never called from within push).
                logCaught("ScriptQueue: writing a script");
                entry.script.clear();
            }
        }
        std::size_t const bytes = entry.script.size();
        bool const large = bytes > kSmallScriptBytes;
        ++inFlight_;
        bytesInFlight_ += bytes;
        largeInFlight_ = large;
        evaluate_(entry.script, [this, bytes, large, done = std::move(entry.done)](bool ok, std::string const& result) {
            --inFlight_;
            bytesInFlight_ -= bytes;
            if (large) largeInFlight_ = false;
            // What may go next goes out before this answer is handed on: a script pushed by the
            // answer's own callback queues behind the ones already waiting. The callback may end
            // the queue's owner, so nothing here touches the queue after it.
            sendNext();
            if (done) done(ok, result);
        });
    }
}

}  // namespace xq::torvan
