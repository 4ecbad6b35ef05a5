// Session ids, session flags, client data and the retention limits of push streams.
#include "mcp/logger.hpp"
#include "mcp/server.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace mcp {

// Draws session ids and keeps what is known of each session in maps keyed by them and guarded by
// the server's lock. The initialized flag opens a session to method calls and broadcasts, while
// its push stream holds the client's capabilities and stored events. trim_push_streams takes no
// lock itself, so its caller must hold it, as send_jsonrpc does. An id is 32 hex digits in groups
// of 8-4-4-4-12, 36 characters with the dashes; if no random bytes can be drawn, no id is made and
// an exception is thrown.
std::string server::generate_session_id() const {
  // 128 random bits from the system's cryptographic generator: a session id is the only
  // thing that ties a request to its session, so it must not be guessable.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("Cannot draw random bytes for a session id");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    // High half first: the byte 0x3f becomes "3f".
    id += digits[bytes[i] >> 4];
    id += digits[bytes[i] & 0x0F];
  }
  return id;
}

void server::set_session_initialized(std::string const& session_id, bool initialized) {
  if (session_id.empty()) {
    logger::instance().log(log_level::warning, "Cannot set initialization state for empty session_id");
    return;
  }
  try {
    std::lock_guard lock(mutex);
    if (session_dispatchers.find(session_id) == session_dispatchers.end()) {
      logger::instance().log(log_level::debug, "Setting initialization state for HTTP session: ", session_id);
    }
    session_initialized[session_id] = initialized;
    // The handshake is complete, so the start time that handle_sse noted for it goes.
    if (initialized) pending_handshakes.erase(session_id);
  } catch (std::exception const& e) {
    logger::instance().log(log_level::error, "Exception setting session initialization state: ", e.what());
  }
}

bool server::is_session_initialized(std::string const& session_id) {
  if (session_id.empty()) return false;
  try {
    std::lock_guard lock(mutex);
    auto it = session_initialized.find(session_id);
    return it != session_initialized.end() && it->second;
  } catch (std::exception const& e) {
    logger::instance().log(log_level::error, "Exception checking if session is initialized: ", e.what());
    return false;
  }
}

std::vector<std::string> server::get_active_sessions() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (auto const& [id, flag] : session_initialized) {
    if (flag) out.push_back(id);
  }
  return out;
}

json server::client_capabilities(std::string const& session_id) const {
  std::lock_guard lock(mutex);
  // The entry is created by handle_initialize or by the first stored message.
  auto it = push_streams.find(session_id);
  if (it == push_streams.end()) {
    throw std::runtime_error("Monitoring requires a stateful MCP session");
  }
  return it->second.client_capabilities;
}

bool server::notification_stream_active(std::string const& session_id) const {
  std::lock_guard lock(mutex);
  // A legacy session's event stream is open for as long as the session has its thread.
  if (sse_threads.find(session_id) != sse_threads.end()) return true;
  auto it = push_streams.find(session_id);
  return it != push_streams.end() && it->second.active;
}

void server::invoke_session_cleanup(std::string const& session_id,
                                    std::map<std::string, session_cleanup_handler> const& handlers) {
  for (auto const& [key, handler] : handlers) {
    // An empty function would throw when called, so it is skipped. Exceptions are caught per
    // handler, so that one failing cleanup does not keep the rest from running.
    if (!handler) continue;
    try {
      handler(session_id);
    } catch (std::exception const& e) {
      logger::instance().log(log_level::warning, "Exception in session cleanup handler for ", session_id, ": ",
                             e.what());
    } catch (...) {
      logger::instance().log(log_level::warning, "Unknown exception in session cleanup handler for ", session_id);
    }
  }
}

// Works in two passes: each stream is first cut to its own limits, then the oldest records of the
// largest streams go until the sum fits.
void server::trim_push_streams(std::map<std::string, push_stream>& streams) {
  auto drop_oldest = [](push_stream& stream) {
    // Read before pop_front, which destroys the record.
    std::uint64_t size = stream.events.front().payload.size();
    stream.events.pop_front();
    stream.bytes -= size;
    return size;
  };
  std::uint64_t total = 0;
  for (auto& [id, stream] : streams) {
    // Being exactly at a limit is allowed: with max_stream_records at 100, a stream of 101 loses
    // one record.
    while (!stream.events.empty() && (stream.events.size() > max_stream_records || stream.bytes > max_stream_bytes)) {
      drop_oldest(stream);
    }
    total += stream.bytes;
  }
  while (total > max_total_stream_bytes) {
    // Chosen anew each round, since a drop can make another stream the largest. With a total limit
    // of 10 and streams of 7 and 6 bytes, the sum is 13; dropping a 4-byte record from the first
    // leaves 9 and ends the loop.
    push_stream* largest = nullptr;
    for (auto& [id, stream] : streams) {
      if (!stream.events.empty() && (largest == nullptr || stream.bytes > largest->bytes)) {
        largest = &stream;
      }
    }
    // Without any record left to drop, the loop could not make progress.
    if (largest == nullptr) break;
    total -= drop_oldest(*largest);
  }
}

}  // namespace mcp
