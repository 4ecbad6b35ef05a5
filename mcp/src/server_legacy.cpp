// The legacy transport: a long-lived GET on the event-stream path and POSTs to the message
// path whose answers arrive as events on the stream.
#include "http_front.hpp"
#include "mcp/logger.hpp"
#include "mcp/server.hpp"

#include <cstdlib>

namespace mcp {
namespace {

// Serves a session as one long GET stream plus separate POSTs, joined by a shared event
// dispatcher. The GET handler registers the session under the server's lock, then lets the HTTP
// library pull events from the dispatcher, while a thread of the session's own puts the message
// address and heartbeats into it. A POST looks up its session, answers 202 and leaves the call to
// the request pool, whose answer travels back through the same dispatcher. When waiting for an
// event or sending a heartbeat fails, or the server stops, close_session ends the session and the
// thread then gives up its own entry.
logger& log() { return logger::instance(); }

void json_error(httplib::Response& res, int status, char const* body) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace

void server::handle_sse(httplib::Request const&, httplib::Response& res) {
  std::string session_id = generate_session_id();
  std::string session_uri = msg_endpoint + "?session_id=" + session_id;
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Connection", "keep-alive");

  // Shared by the session map, the session thread, the content provider and queued answers, so it
  // lives until the last of them lets go.
  auto dispatcher = std::make_shared<event_dispatcher>();
  dispatcher->touch();
  // The thread starts before admission is decided. It first waits on the dispatcher, so a refused
  // connection can still call it off below, before any event is sent.
  std::thread session_thread(
      [this, session_id, session_uri, dispatcher] { sse_session_thread(session_id, session_uri, dispatcher); });

  {
    // Held from the limit check to the registration; otherwise two connections could both take the
    // last free slot.
    std::unique_lock lock(mutex);
    std::string evicted;
    std::shared_ptr<event_dispatcher> evicted_dispatcher;
    // A max_sessions of 0 means no session limit. With a limit of 2 and two sessions registered, a
    // third gets in only if a stalled handshake can be evicted. The stream limit is tested first,
    // so a connection refused for that reason evicts nobody.
    if (running.load() && open_streams < stream_limit &&
        (max_sessions == 0 || session_dispatchers.size() < max_sessions ||
         evict_stalled_handshake_locked(evicted, evicted_dispatcher))) {
      session_dispatchers[session_id] = dispatcher;
      pending_handshakes[session_id] = std::chrono::steady_clock::now();
      sse_threads[session_id] = std::move(session_thread);
      ++open_streams;
      // The lock is dropped before the eviction is finished. When nothing was evicted, the call
      // gets an empty id and a null dispatcher.
      lock.unlock();
      finish_eviction(evicted, evicted_dispatcher);
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, session_id, dispatcher](std::size_t, httplib::DataSink& sink) {
            try {
              // The HTTP library calls this provider again after each true; false ends the stream.
              if (!running.load()) {
                close_session(session_id);
                return false;
              }
              if (dispatcher->is_closed()) return false;
              dispatcher->touch();
              if (dispatcher->wait_event(&sink, 10000)) {
                dispatcher->touch();
                return true;
              }
              log().log(log_level::warning, "Failed to wait for event, closing connection: ", session_id);
              close_session(session_id);
              return false;
            } catch (std::exception const& e) {
              log().log(log_level::error, "SSE content provider exception: ", e.what());
              close_session(session_id);
              return false;
            }
          },
          [this](bool) {
            // Runs when the library is done with the response, and gives back the slot counted by
            // ++open_streams.
            std::lock_guard inner(mutex);
            --open_streams;
          });
      return;
    }
    // The lock is still held here, so the logged reason matches the state the refusal was based
    // on.
    if (running.load() && open_streams >= stream_limit) {
      log().log(log_level::warning, "Event stream limit reached (", stream_limit, "), rejecting SSE connection");
    } else if (running.load()) {
      log().log(log_level::warning, "Max sessions reached (", max_sessions, "), rejecting SSE connection");
    } else {
      log().log(log_level::warning, "Rejecting SSE connection because the server is stopping");
    }
  }
  // Closing the dispatcher wakes the thread from its first wait, so the join is short. Both must
  // come after the lock is released: on its way out the thread takes the same lock in
  // release_sse_thread, and joining it with the lock held would deadlock.
  dispatcher->close();
  if (session_thread.joinable()) session_thread.join();
  json_error(res, 503, "{\"error\":\"Server is not accepting sessions\"}");
}

void server::sse_session_thread(std::string session_id, std::string session_uri,
                                std::shared_ptr<event_dispatcher> dispatcher) {
  {
    std::lock_guard lock(sse_thread_mutex);
    // Paired with the decrement at the end. A detached thread cannot be joined, so this count is
    // how others can wait for it.
    sse_thread_count += 1;
  }
  try {
    // Returns early with true if the dispatcher is closed, as for a refused connection; the
    // endpoint event and the heartbeats are then skipped.
    bool closed = dispatcher->wait_closed_for(std::chrono::milliseconds(500));
    if (!closed && running.load()) {
      // Tells the client where to POST: a msg_endpoint of "/message" gives "/message?session_id="
      // followed by the id.
      dispatcher->send_event("event: endpoint\r\ndata: " + session_uri + "\r\n\r\n");
      dispatcher->touch();
      for (long long counter = 0; running.load() && !dispatcher->is_closed();) {
        // Jitter of 0 to 499 ms makes each pause 5000 to 5499 ms, so sessions opened together do
        // not keep sending in step.
        int jitter = std::rand() % 500;
        if (dispatcher->wait_closed_for(std::chrono::milliseconds(5000 + jitter))) break;
        if (!running.load()) break;
        try {
          if (!dispatcher->send_event("event: heartbeat\r\ndata: " + std::to_string(counter) + "\r\n\r\n")) {
            log().log(log_level::warning, "Failed to send heartbeat, client may have closed connection: ", session_id);
            break;
          }
          dispatcher->touch();
          counter += 1;
        } catch (std::exception const& e) {
          log().log(log_level::error, "Failed to send heartbeat: ", e.what());
          break;
        }
      }
    }
  } catch (std::exception const& e) {
    log().log(log_level::error, "SSE session thread exception: ", session_id, ", ", e.what());
  } catch (...) {
    log().log(log_level::error, "Unknown SSE session thread exception: ", session_id);
  }
  try {
    // Reached on each way out of the block above, including after an exception, so the session
    // does not outlive its thread.
    close_session(session_id);
    release_sse_thread(session_id);
  } catch (...) {
    log().log(log_level::error, "SSE session thread failed while exiting: ", session_id);
  }
  {
    std::lock_guard lock(sse_thread_mutex);
    sse_thread_count -= 1;
    sse_thread_cv.notify_all();
  }
}

void server::release_sse_thread(std::string const& session_id) {
  // A thread cannot join itself, so it takes its handle out of the map and detaches it; destroying
  // a handle that is still joinable would terminate the process. If the entry is gone or belongs
  // to another thread, there is nothing to release.
  std::thread own;
  {
    std::lock_guard lock(mutex);
    auto it = sse_threads.find(session_id);
    if (it == sse_threads.end() || it->second.get_id() != std::this_thread::get_id()) return;
    own = std::move(it->second);
    sse_threads.erase(it);
  }
  own.detach();
}

void server::handle_jsonrpc(httplib::Request const& req, httplib::Response& res) {
  res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
  std::string session_id = req.get_param_value("session_id");

  if (!session_id.empty()) {
    std::shared_ptr<event_dispatcher> known;
    {
      std::lock_guard lock(mutex);
      auto it = session_dispatchers.find(session_id);
      if (it != session_dispatchers.end()) known = it->second;
    }
    // Comes before parsing, so even a malformed POST counts as activity of its session.
    if (known) known->touch();
  }

  json body;
  try {
    body = json::parse(req.body);
  } catch (std::exception const& e) {
    log().log(log_level::error, "Failed to parse JSON request: ", e.what());
    json_error(res, 400, "{\"error\":\"Invalid JSON\"}");
    return;
  }

  std::shared_ptr<event_dispatcher> dispatcher;
  {
    // Looked up afresh, because the session may have been closed while the body was parsed.
    std::unique_lock lock(mutex);
    auto it = session_dispatchers.find(session_id);
    if (it == session_dispatchers.end()) {
      lock.unlock();
      // A body that is not an object raises the JSON library's type error here; the
      // exception handler answers 500.
      if (body.value("method", std::string()) == "ping") {
        res.status = 202;
        res.set_content("Accepted", "text/plain");
        return;
      }
      log().log(log_level::error, "Session not found: ", session_id);
      json_error(res, 404, "{\"error\":\"Session not found\"}");
      return;
    }
    dispatcher = it->second;
  }

  request message;
  try {
    message.jsonrpc = body.at("jsonrpc").get<std::string>();
    if (body.contains("id") && !body.at("id").is_null()) message.id = body.at("id");
    message.method = body.at("method").get<std::string>();
    if (body.contains("params")) message.params = body.at("params");
  } catch (std::exception const& e) {
    log().log(log_level::error, "Failed to create request object: ", e.what());
    json_error(res, 400, "{\"error\":\"Invalid request format\"}");
    return;
  }

  if (message.is_notification()) {
    request_pool.enqueue([this, message, session_id] { process_request(message, session_id); });
  } else {
    // The task holds the dispatcher itself and needs no second lookup. The client already has its
    // 202 by the time sending can fail, so a failure can only be logged.
    request_pool.enqueue([this, message, session_id, dispatcher] {
      json answer = process_request(message, session_id);
      if (!dispatcher->send_event(sse_message(answer))) {
        log().log(log_level::error, "Failed to send response via SSE: session_id=", session_id);
      }
    });
  }
  res.status = 202;
  res.set_content("Accepted", "text/plain");
}

}  // namespace mcp
