/*
 * Runs queued tasks on detached worker threads whose number moves between a base and a maximum.
 * push queues a task and adds a worker when none is idle; worker_loop takes tasks in order and
 * lets surplus workers leave after an idle timeout. The queue, the counters and the stop flag
 * change under one mutex, which is released while a task runs. Since the threads are detached,
 * stop waits for the thread count to reach zero instead of joining.
 */
#include "mcp/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace mcp {

// The limits are raised where needed: base 0 and max 0 become 1 and 1, and base 4 with max 2 gives
// a max of 4.
thread_pool::thread_pool(std::uint64_t base_threads, std::uint64_t max_threads, std::int64_t idle_timeout_ms)
    : base_threads_(std::max<std::uint64_t>(base_threads, 1)),
      max_threads_(std::max(max_threads, std::max<std::uint64_t>(base_threads, 1))),
      idle_timeout_ms_(idle_timeout_ms) {
  std::lock_guard lock(mutex_);
  for (std::uint64_t i = 0; i < base_threads_; ++i) start_worker();
}

thread_pool::~thread_pool() { stop(); }

void thread_pool::start_worker() {
  // Counted before the thread exists, so the count is right as soon as this returns; a failed
  // start takes it back.
  thread_count_ += 1;
  try {
    std::thread([this] { worker_loop(); }).detach();
  } catch (...) {
    thread_count_ -= 1;
    throw;
  }
}

void thread_pool::push(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopped_) throw std::runtime_error("Thread pool stopped, cannot add task");
  tasks_.push_back(std::move(task));
  if (idle_count_ == 0 && static_cast<std::uint64_t>(thread_count_.load()) < max_threads_) {
    start_worker();
  }
  lock.unlock();
  task_cv_.notify_one();
}

void thread_pool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_count_ += 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_timeout_ms_);
    // Returns on a task, on stop or at the deadline, so the code below looks at the queue first: a
    // stopped pool still drains it.
    task_cv_.wait_until(lock, deadline, [&] { return stopped_ || !tasks_.empty(); });
    idle_count_ -= 1;
    if (tasks_.empty()) {
      if (stopped_) {
        // The last worker out wakes the stopping thread; it must not touch `this` after the
        // notify returns and the lock is released, so unlock inside the same scope.
        if (--thread_count_ == 0) exit_cv_.notify_all();
        return;
      }
      // Runs under the lock, so workers leave one by one: with base 1 and four idle threads, three
      // go and the last finds 1 > 1 false.
      if (static_cast<std::uint64_t>(thread_count_.load()) > base_threads_) {
        thread_count_ -= 1;
        return;
      }
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Destroys what the task captured while the mutex is free, so a destructor may use the pool
    // and nothing is kept alive during the next wait.
    task = nullptr;
    lock.lock();
  }
}

void thread_pool::stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  lock.unlock();
  task_cv_.notify_all();
  lock.lock();
  // Must not run inside a task, whose own worker would keep the count above zero. A second call
  // finds zero and returns at once.
  exit_cv_.wait(lock, [&] { return thread_count_.load() == 0; });
}

}  // namespace mcp
