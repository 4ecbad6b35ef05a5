// Server-initiated messages: legacy sessions get them as events on their stream, every other
// session gets them appended to its replayable push stream.
#include "http_front.hpp"
#include "mcp/server.hpp"

#include <exception>

#include "mcp/logger.hpp"

namespace mcp {

// Sends what the server itself starts. Under one taking of the lock, send_jsonrpc ignores an
// unknown session, hands the message to the dispatcher of one with an event-stream thread, and
// otherwise numbers it, stores it in the push stream, trims and wakes those waiting on stream_cv.
// Requests and broadcasts go through it, and clear_resource_notifications takes stored records out
// again by their resource uri.
void server::send_jsonrpc(std::string const& session_id, json const& message) {
  std::lock_guard lock(mutex);
  auto session = session_dispatchers.find(session_id);
  if (session == session_dispatchers.end()) return;
  if (sse_threads.find(session_id) != sse_threads.end()) {
    session->second->send_event(sse_message(message));
    return;
  }
  std::string uri;
  if (message.value("method", std::string()) == "notifications/resources/updated") {
    uri = message.at("params").value("uri", std::string());
  }
  push_stream& stream = push_streams[session_id];
  stream_record record;
  record.id = stream.last_event_id + 1;
  record.resource_uri = std::move(uri);
  record.payload = dump(message);
  stream.last_event_id = record.id;
  // Counted before the record is moved away on the next line.
  stream.bytes += record.payload.size();
  stream.events.push_back(std::move(record));
  // May drop the new record too, if it alone exceeds a limit; its number stays used, so ids do not
  // repeat.
  trim_push_streams(push_streams);
  stream_cv.notify_all();
}

void server::send_request(std::string const& session_id, request const& req) {
  send_jsonrpc(session_id, req.to_json());
}

void server::broadcast_notification(request const& req) {
  std::vector<std::string> targets;
  {
    // Only the ids are collected under the lock, as send_jsonrpc takes it for each message. A
    // session closed in between is simply skipped there.
    std::lock_guard lock(mutex);
    for (auto const& [id, initialized] : session_initialized) {
      if (initialized) targets.push_back(id);
    }
  }
  for (auto const& id : targets) {
    try {
      send_jsonrpc(id, req.to_json());
    } catch (std::exception const& error) {
      // One session's failure must not keep the others from getting the notification.
      logger::instance().log(log_level::warning, "Notification to session ", id, " failed: ", error.what());
    } catch (...) {
      logger::instance().log(log_level::warning, "Notification to session ", id, " failed: unknown exception");
    }
  }
}

void server::clear_resource_notifications(std::string const& session_id, std::string const& uri) {
  std::lock_guard lock(mutex);
  auto it = push_streams.find(session_id);
  if (it == push_streams.end()) return;
  push_stream& stream = it->second;
  std::deque<stream_record> kept;
  for (auto& record : stream.events) {
    if (record.resource_uri == uri) {
      // The byte count must shrink with the records, or trimming would later drop too much.
      stream.bytes -= record.payload.size();
    } else {
      kept.push_back(std::move(record));
    }
  }
  stream.events.swap(kept);
}

}  // namespace mcp
