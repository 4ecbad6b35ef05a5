/*
 * Passes text events from sending threads to the one that streams them out, through a bounded
 * queue guarded by mutex_. send_event appends and wakes the waiters on cv_; wait_event sleeps
 * until a text, a close or the time-out, and writes at most one text per call. Once close has set
 * closed_, sends are refused and texts still queued are not written.
 */
#include "mcp/event_dispatcher.hpp"

#include <httplib.h>

#include <exception>
#include <utility>

#include "mcp/logger.hpp"

namespace mcp {

event_dispatcher::event_dispatcher() : last_activity_(std::chrono::steady_clock::now()) {}

event_dispatcher::~event_dispatcher() { close(); }

bool event_dispatcher::send_event(std::string text) {
  if (closed_.load() || text.empty()) return false;
  try {
    std::unique_lock lock(mutex_);
    // Tested again under the lock, as close may have run since the first test.
    if (closed_.load()) return false;
    while (messages_.size() >= max_queued) messages_.pop_front();
    // In a full queue the oldest texts have just been dropped: a slow reader loses events instead
    // of blocking the sender.
    messages_.push_back(std::move(text));
    lock.unlock();
    cv_.notify_all();
    return true;
  } catch (std::exception const& error) {
    logger::instance().log(log_level::warning, "Event not queued: ", error.what());
    return false;
  } catch (...) {
    logger::instance().log(log_level::warning, "Event not queued: unknown exception");
    return false;
  }
}

bool event_dispatcher::wait_event(httplib::DataSink* sink, long long timeout_ms) {
  if (sink == nullptr || closed_.load()) return false;
  std::unique_lock lock(mutex_);
  if (closed_.load()) return false;
  if (messages_.empty()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool woken = cv_.wait_until(lock, deadline, [&] { return !messages_.empty() || closed_.load(); });
    if (!woken) return true;  // time-out, nothing to write
  }
  if (closed_.load()) return false;
  std::string text = std::move(messages_.front());
  messages_.pop_front();
  // Released before the write, so a peer slow to take the bytes does not hold up send_event.
  lock.unlock();
  if (text.empty()) return true;
  bool written = false;
  try {
    written = sink->write && sink->write(text.data(), text.size());
  } catch (...) {
    written = false;
  }
  if (!written) {
    close();
    return false;
  }
  return true;
}

void event_dispatcher::close() {
  try {
    std::unique_lock lock(mutex_);
    // Set under the mutex, so a waiter cannot test the flag, miss the notification and sleep on
    // until its time-out.
    if (closed_.exchange(true)) return;
    lock.unlock();
    cv_.notify_all();
  } catch (...) {
    // A lock failure while closing is ignored: nothing else can be done here.
  }
}

bool event_dispatcher::wait_closed_for(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, time, [&] { return closed_.load(); });
}

void event_dispatcher::touch() {
  std::lock_guard lock(mutex_);
  last_activity_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point event_dispatcher::last_activity() const {
  std::lock_guard lock(mutex_);
  return last_activity_;
}

std::size_t event_dispatcher::queued() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace mcp
