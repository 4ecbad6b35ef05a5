// A pool of request workers that grows on demand and shrinks back when idle.
//
//   mcp::thread_pool pool(2, 16, 60000);           // base, maximum, idle time in ms
//   auto done = pool.enqueue([] { work(); });      // future of the task's completion
//
// `base` workers start at once and never retire for idleness; another worker starts
// whenever a task is queued while none is idle (up to `maximum`), and extra workers retire
// after `idle_timeout_ms` without work. Workers are detached: the destructor stops the pool,
// lets the workers finish every task already queued and returns when the last one has
// exited. An exception inside a task is stored in its future. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace mcp {

class thread_pool {
 public:
  thread_pool(std::uint64_t base_threads, std::uint64_t max_threads, std::int64_t idle_timeout_ms = 60000);
  ~thread_pool();
  thread_pool(thread_pool const&) = delete;
  thread_pool& operator=(thread_pool const&) = delete;

  // Throws std::runtime_error "Thread pool stopped, cannot add task" after the stop.
  template <typename F>
  std::future<void> enqueue(F&& task) {
    auto packaged = std::make_shared<std::packaged_task<void()>>(std::forward<F>(task));
    std::future<void> done = packaged->get_future();
    push([packaged] { (*packaged)(); });
    return done;
  }

  // Stops taking tasks and waits until every worker has drained the queue and exited.
  void stop();

  std::int64_t thread_count() const { return thread_count_.load(); }

 private:
  void push(std::function<void()> task);
  void start_worker();
  void worker_loop();

  std::uint64_t base_threads_;
  std::uint64_t max_threads_;
  std::int64_t idle_timeout_ms_;
  std::atomic<std::int64_t> thread_count_{0};
  std::int64_t idle_count_ = 0;
  std::deque<std::function<void()>> tasks_;
  std::mutex mutex_;
  std::condition_variable task_cv_;
  std::condition_variable exit_cv_;
  bool stopped_ = false;
};

}  // namespace mcp
