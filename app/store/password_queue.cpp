/*
 * Runs password store calls one by one on a worker thread and hands their results back to a GLib
 * main context. Each public method wraps its work in a Call; the worker takes it from the deque,
 * runs it with the mutex released, and attaches the returned answer to the context as an idle
 * source. Destruction stops the worker and joins it before the context reference is dropped.
 */
#include "store/password_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "support/glib_task.hpp"

namespace xq::torvan {

// The mutex guards calls and stopping. The worker holds its own shared_ptr to this state.
struct PasswordQueue::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Call> calls;
    bool stopping = false;
    std::thread thread;
};

PasswordQueue::PasswordQueue(PasswordStore& passwords, GMainContext* context)
    : passwords_(passwords),
      context_(g_main_context_ref(context ? context : g_main_context_default())),
      shared_(std::make_shared<Shared>()) {}

// Stopping is set under the mutex, so the worker cannot miss it between testing its condition and
// going to sleep. The lock is released before the join because the worker must take it again to
// finish.
PasswordQueue::~PasswordQueue() {
    {
        std::lock_guard const lock(shared_->mutex);
        shared_->stopping = true;
        shared_->calls.clear();
    }
    shared_->wake.notify_all();
    if (shared_->thread.joinable()) {
        // Must come before the join, after which the thread object no longer holds the worker's
        // id.
        passwords_.cancel(shared_->thread.get_id());
        shared_->thread.join();
    }
    g_main_context_unref(context_);
}

void PasswordQueue::post(Call call) {
    std::lock_guard const lock(shared_->mutex);
    shared_->calls.push_back(std::move(call));
    if (shared_->thread.joinable()) {
        shared_->wake.notify_one();
        return;
    }
    // The thread starts with the first call: most stores never need one.
    shared_->thread = std::thread([shared = shared_, &passwords = passwords_, context = context_,
                                   alive = lifetime_.ref()] {
        // On the first call this waits until post releases the mutex, so the thread member is
        // already assigned when the loop begins.
        std::unique_lock lock(shared->mutex);
        for (;;) {
            // The predicate also covers spurious wake-ups and a call queued before the worker
            // first waits.
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->calls.empty(); });
            if (shared->stopping) return;
            Call next = std::move(shared->calls.front());
            shared->calls.pop_front();
            // Released during the store call, so post does not block the main thread while an
            // unlock prompt is open.
            lock.unlock();
            std::function<void()> answer;
            try {
                answer = next(passwords);
            } catch (...) {
                // A call that throws leaves answer empty, so its done is never run; the worker
                // goes on with the next call.
                logCaught("PasswordQueue: a password store call");
            }
            if (answer) {
                // Attached in call order at one priority, so the answers run in that order.
                GSource* source = g_idle_source_new();
                g_source_set_priority(source, G_PRIORITY_DEFAULT);
                attachTask(
                    source, context,
                    [alive, answer = std::move(answer)] {
                        // Tested when the answer is due, not when it is attached, because the
                        // queue may be destroyed in between.
                        if (alive.alive()) answer();
                    },
                    "PasswordQueue: a password store answer");
            }
            lock.lock();
        }
    });
}

void PasswordQueue::lookup(std::string id, std::function<void(std::optional<std::string>)> done) {
    post([id = std::move(id), done = std::move(done)](PasswordStore& passwords) -> std::function<void()> {
        std::string secret;
        std::optional<std::string> found;
        if (passwords.lookup(id, secret)) found = std::move(secret);
        // The lambda is mutable so that the secret can be moved into done, which works because an
        // answer runs once.
        return [done, found = std::move(found)]() mutable { done(std::move(found)); };
    });
}

void PasswordQueue::store(std::string id, std::string secret, std::function<void(bool)> done) {
    post([id = std::move(id), secret = std::move(secret), done = std::move(done)](
             PasswordStore& passwords) -> std::function<void()> {
        bool const stored = passwords.store(id, secret);
        return [done, stored] { done(stored); };
    });
}

void PasswordQueue::clear(std::string id, std::function<void(bool)> done) {
    post([id = std::move(id), done = std::move(done)](PasswordStore& passwords) -> std::function<void()> {
        bool const cleared = passwords.clear(id);
        // Unlike lookup and store, this accepts an empty done, for callers that do not need the
        // result.
        return [done, cleared] {
            if (done) done(cleared);
        };
    });
}

// Makes no store call. Its place in the deque puts done behind the answers of earlier calls.
void PasswordQueue::afterCalls(std::function<void()> done) {
    post([done = std::move(done)](PasswordStore&) -> std::function<void()> { return done; });
}

}  // namespace xq::torvan
