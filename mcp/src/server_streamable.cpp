// The streamable HTTP transport on one path: POST carries client messages and their answers,
// GET opens the session's replayable event stream, DELETE ends the session.
#include "http_front.hpp"
#include "mcp/logger.hpp"
#include "mcp/response.hpp"
#include "mcp/server.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace mcp {
namespace {

logger& log() { return logger::instance(); }

constexpr char kModernVersion[] = "2026-07-28";
constexpr char kAllowHeaders[] = "Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version";
constexpr char kExposeHeaders[] = "Mcp-Session-Id, MCP-Protocol-Version";

void json_error(httplib::Response& res, int status, char const* body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// The revision an answer names, from the one the request names.
char const* answer_version(std::string const& asked) { return asked == "2025-11-25" ? "2025-11-25" : "2025-03-26"; }

std::string answer_version(httplib::Request const& req) {
  return answer_version(req.get_header_value("MCP-Protocol-Version"));
}

// The start of every GET and DELETE answer. The modern revision has no session to stream
// from or to end, so it is refused (false: the answer is complete); any other request gets
// the CORS and revision headers.
bool answer_session_headers(httplib::Request const& req, httplib::Response& res) {
  if (req.get_header_value("MCP-Protocol-Version") == kModernVersion) {
    res.status = 405;
    res.set_header("Allow", "POST");
    return false;
  }
  res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
  res.set_header("Access-Control-Expose-Headers", kExposeHeaders);
  res.set_header("MCP-Protocol-Version", answer_version(req));
  return true;
}

// `version` is the request's MCP-Protocol-Version header: every POST reads it once, since a
// header is found by a case-blind comparison of every name it passes.
bool is_modern_message(httplib::Request const& req, std::string const& version, json const& body) {
  if (body.is_object() && body.contains("params") && body.at("params").is_object()) {
    json const& params = body.at("params");
    if (params.contains("_meta") && params.at("_meta").is_object() &&
        params.at("_meta").contains("io.modelcontextprotocol/protocolVersion")) {
      return true;
    }
  }
  if (req.has_header("Mcp-Method")) return true;
  return !version.empty() && version != "2025-03-26" && version != "2025-11-25";
}

// The answer to a batch element that is no JSON-RPC message (not an object, or a jsonrpc or
// method member that is not a string): it carries the element's id when it has a usable one.
json invalid_element_answer(json const& message) {
  json id = nullptr;
  if (message.is_object() && message.contains("id") && (message.at("id").is_string() || message.at("id").is_number()))
    id = message.at("id");
  return response::create_error(id, error_code::invalid_request, "Invalid JSON-RPC format", json::object()).to_json();
}

}  // namespace

void server::handle_mcp_post(httplib::Request const& req, httplib::Response& res) {
  res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
  res.set_header("Access-Control-Expose-Headers", kExposeHeaders);

  json body;
  try {
    body = json::parse(req.body);
  } catch (json::parse_error const& e) {
    log().log(log_level::error, "Failed to parse JSON: ", e.what());
    res.status = 400;
    res.set_content(
        dump(response::create_error(nullptr, error_code::parse_error, "Invalid JSON", json::object()).to_json()),
        "application/json");
    return;
  }

  std::string const version = req.get_header_value("MCP-Protocol-Version");
  if (is_modern_message(req, version, body)) {
    handle_modern_post(req, res, body);
    return;
  }

  res.set_header("MCP-Protocol-Version", answer_version(version));
  std::string session_id = req.get_header_value("Mcp-Session-Id");
  bool initialize = body.is_object() && body.contains("method") && body.at("method") == "initialize";

  {
    std::lock_guard lock(mutex);
    auto it = session_id.empty() ? session_dispatchers.end() : session_dispatchers.find(session_id);
    bool exists = it != session_dispatchers.end();
    if (initialize && exists) {
      json_error(res, 400, "{\"error\":\"Session already initialized. Delete and re-create.\"}");
      return;
    }
    if (!initialize && session_id.empty()) {
      json_error(res, 400, "{\"error\":\"Missing Mcp-Session-Id header\"}");
      return;
    }
    if (!initialize && !exists) {
      json_error(res, 404, "{\"error\":\"Session not found\"}");
      return;
    }
    if (!initialize) it->second->touch();
  }

  // The body is taken over, not copied: every request goes through here.
  json messages = json::array();
  if (body.is_array()) {
    messages = std::move(body);
  } else {
    messages.push_back(std::move(body));
  }
  if (messages.empty()) {
    res.status = 202;
    return;
  }
  // Each element is read on its own: one that is no message is answered -32600 beside the
  // others, which run as usual (an element refused is never half run).
  std::vector<std::optional<request>> parsed_messages;
  parsed_messages.reserve(messages.size());
  bool any_request = false;
  // Each element's params are taken over by its request: every element that is read is
  // answered from its request, and one that is not keeps its params.
  for (auto& message : messages) {
    try {
      parsed_messages.emplace_back(parse_jsonrpc_message(std::move(message)));
    } catch (json::exception const& e) {
      log().log(log_level::warning, "Invalid JSON-RPC message: ", e.what());
      parsed_messages.emplace_back(std::nullopt);
      any_request = true;
      continue;
    }
    if (message.contains("method") && message.contains("id") && !message.at("id").is_null()) any_request = true;
  }

  if (!any_request) {
    for (auto const& parsed : parsed_messages) {
      if (!session_id.empty()) process_request(*parsed, session_id);
    }
    res.status = 202;
    return;
  }

  if (initialize) {
    std::string new_id = generate_session_id();
    auto dispatcher = std::make_shared<event_dispatcher>();
    std::string evicted;
    std::shared_ptr<event_dispatcher> evicted_dispatcher;
    {
      std::lock_guard lock(mutex);
      if (!running.load()) {
        json_error(res, 503, "{\"error\":\"Server is not accepting sessions\"}");
        return;
      }
      if (max_sessions != 0 && session_dispatchers.size() >= max_sessions &&
          !evict_stalled_handshake_locked(evicted, evicted_dispatcher)) {
        json_error(res, 503, "{\"error\":\"Too many sessions\"}");
        return;
      }
      session_dispatchers[new_id] = dispatcher;
      pending_handshakes[new_id] = std::chrono::steady_clock::now();
    }
    finish_eviction(evicted, evicted_dispatcher);
    json answer;
    try {
      // An element that was not read is read again here, to fail as it did.
      answer = handle_initialize(
          parsed_messages.front() ? *parsed_messages.front() : parse_jsonrpc_message(messages.front()), new_id);
    } catch (...) {
      // A malformed initialize (a clientInfo name that is not a string, say) must not leave
      // a half-made session behind: a client could otherwise fill every session slot.
      {
        std::lock_guard lock(mutex);
        detach_session_locked(new_id);
      }
      dispatcher->close();
      throw;
    }
    res.set_header("Mcp-Session-Id", new_id);
    res.status = 200;
    res.set_content(dump(answer), "application/json");
    return;
  }

  bool event_stream = req.get_header_value("Accept").find("text/event-stream") != std::string::npos;
  std::vector<json> answers;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!parsed_messages[i]) {
      answers.push_back(invalid_element_answer(messages[i]));
      continue;
    }
    request const& parsed = *parsed_messages[i];
    json answer = process_request(parsed, session_id);
    if (!parsed.id.is_null()) answers.push_back(std::move(answer));
  }
  if (answers.empty()) {
    res.status = 202;
    return;
  }
  if (event_stream && answers.size() >= 2) {
    std::string text;
    for (auto const& answer : answers) text += sse_message(answer);
    res.set_header("Cache-Control", "no-cache");
    res.status = 200;
    set_body(res, std::move(text), "text/event-stream");
    return;
  }
  res.status = 200;
  set_json_body(req, res, answers.size() == 1 ? std::move(answers.front()) : json(std::move(answers)),
                "application/json");
}

void server::handle_mcp_get(httplib::Request const& req, httplib::Response& res) {
  if (!answer_session_headers(req, res)) return;

  std::string session_id = req.get_header_value("Mcp-Session-Id");
  if (session_id.empty()) {
    json_error(res, 400, "{\"error\":\"Missing Mcp-Session-Id header\"}");
    return;
  }
  std::shared_ptr<event_dispatcher> dispatcher;
  {
    std::lock_guard lock(mutex);
    auto it = session_dispatchers.find(session_id);
    if (it != session_dispatchers.end()) dispatcher = it->second;
  }
  if (!dispatcher) {
    json_error(res, 404, "{\"error\":\"Session not found\"}");
    return;
  }
  if (!is_session_initialized(session_id)) {
    json_error(res, 400, "{\"error\":\"Session not initialized\"}");
    return;
  }

  auto cursor = std::make_shared<std::uint64_t>(0);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex);
    push_stream& stream = push_streams[session_id];
    std::string last = req.get_header_value("Last-Event-ID");
    if (!last.empty()) {
      std::string prefix = session_id + ":";
      std::uint64_t number = 0;
      if (last.compare(0, prefix.size(), prefix) != 0) {
        res.status = 400;
        return;
      }
      char const* first = last.data() + prefix.size();
      char const* end = last.data() + last.size();
      auto [ptr, ec] = std::from_chars(first, end, number);
      if (first == end || ec != std::errc() || ptr != end || number > stream.last_event_id) {
        res.status = 400;
        return;
      }
      *cursor = number;
    }
    if (!stream.events.empty() && *cursor + 1 < stream.events.front().id) {
      *cursor = stream.events.front().id - 1;
    }
    // A session that replaces its own stream takes the old one's place, which is leaving.
    if (!stream.active && open_streams >= stream_limit) {
      res.status = 405;
      res.set_header("Allow", "POST, DELETE");
      return;
    }
    stream.active = true;
    generation = ++stream.generation;
    ++open_streams;
    stream_cv.notify_all();
  }

  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, session_id, generation, dispatcher, cursor](std::size_t, httplib::DataSink& sink) {
        std::string chunk;
        {
          std::unique_lock lock(mutex);
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          auto current = [&]() -> push_stream* {
            auto it = push_streams.find(session_id);
            return it != push_streams.end() && it->second.generation == generation ? &it->second : nullptr;
          };
          for (;;) {
            push_stream* stream = current();
            if (!running.load() || stream == nullptr || *cursor < stream->last_event_id) break;
            if (stream_cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
          }
          push_stream* stream = current();
          if (!running.load() || stream == nullptr) return false;
          if (!stream->events.empty() && *cursor + 1 < stream->events.front().id) {
            stream->active = false;  // records this reader never got were trimmed
            return false;
          }
          stream_record const* next = nullptr;
          for (auto const& record : stream->events) {
            if (record.id > *cursor) {
              next = &record;
              break;
            }
          }
          if (next != nullptr) {
            chunk = "id: " + session_id + ":" + std::to_string(next->id) +
                    "\r\nevent: message\r\ndata: " + next->payload + "\r\n\r\n";
            *cursor = next->id;
          } else {
            *cursor = stream->last_event_id;
            chunk = ": heartbeat\r\n\r\n";
          }
        }
        dispatcher->touch();
        return sink.write(chunk.data(), chunk.size());
      },
      [this, session_id, generation](bool) {
        std::lock_guard lock(mutex);
        --open_streams;
        auto it = push_streams.find(session_id);
        if (it != push_streams.end() && it->second.generation == generation) it->second.active = false;
      });
}

void server::handle_mcp_delete(httplib::Request const& req, httplib::Response& res) {
  if (!answer_session_headers(req, res)) return;
  std::string session_id = req.get_header_value("Mcp-Session-Id");
  if (session_id.empty()) {
    res.status = 400;
    return;
  }
  {
    std::lock_guard lock(mutex);
    if (session_dispatchers.find(session_id) == session_dispatchers.end()) {
      res.status = 404;
      return;
    }
  }
  close_session(session_id);
  res.status = 200;
}

}  // namespace mcp
