// The outgoing queue of one session: producers queue finished event texts, the session's
// event stream takes them out one at a time and writes them to the client.
//
//   auto d = std::make_shared<mcp::event_dispatcher>();
//   d->send_event("event: message\r\ndata: {}\r\n\r\n");     // any thread
//   while (d->wait_event(&sink, 10000)) {}                    // the stream's thread
//
// Shared by the session table, the stream and queued request tasks (hold it by shared_ptr).
// Any number of threads may `send_event`; one thread at a time calls `wait_event`. The queue
// keeps the newest 512 texts. `last_activity` is the session's activity clock; it is guarded
// by `mutex` (lock order: the server mutex, then this one).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace httplib {
class DataSink;
}

namespace mcp {

class event_dispatcher {
 public:
  static constexpr std::size_t max_queued = 512;

  event_dispatcher();
  ~event_dispatcher();
  event_dispatcher(event_dispatcher const&) = delete;
  event_dispatcher& operator=(event_dispatcher const&) = delete;

  // False when closed or when the text is empty; otherwise queued (dropping the oldest when
  // the queue is full).
  bool send_event(std::string text);

  // Waits up to `timeout_ms` for one text and writes it to the sink. True keeps the stream
  // open (also after a time-out with nothing written); false ends it: closed, no sink, or the
  // write failed (which closes the dispatcher).
  bool wait_event(httplib::DataSink* sink, long long timeout_ms);

  void close();
  bool is_closed() const { return closed_.load(); }

  // Waits on the dispatcher's condition until it is closed or the time has passed; true when
  // closed. Used by the legacy stream's session thread between heartbeats.
  bool wait_closed_for(std::chrono::milliseconds time);

  void touch();  // last_activity = now
  std::chrono::steady_clock::time_point last_activity() const;

  std::size_t queued() const;  // for tests and diagnostics

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace mcp
