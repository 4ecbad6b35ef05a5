// JSON-RPC processing of the session-based protocol: the handshake, the dispatch to method
// handlers and the default handlers for tools, resources and prompts.
#include "mcp/error_code.hpp"
#include "mcp/logger.hpp"
#include "mcp/response.hpp"
#include "mcp/server.hpp"
#include "mcp/uri_template.hpp"

#include <utility>

namespace mcp {
namespace {

// Runs the calls of sessions that went through a handshake. process_request applies notifications,
// answers initialize and ping directly, and for other methods demands an initialized session and a
// registered handler. Handlers run without the server's lock and report failure by throwing, which
// process_request turns into a JSON-RPC error. The default handlers work the same way: they take
// tools, resources or prompts from the registries under the lock, then call them unlocked. A
// client therefore sends initialize first, then notifications/initialized, and after that its
// other calls.
logger& log() { return logger::instance(); }

constexpr char kServerVersion[] = "2025-03-26";
constexpr char kNewerVersion[] = "2025-11-25";

json error_answer(json const& id, error_code code, std::string const& message) {
  return response::create_error(id, code, message, json::object()).to_json();
}

}  // namespace

// For a call the return value is a complete JSON-RPC answer, also on failure, so the caller can
// send it as it is. For a notification it is an empty object that is not meant to be sent.
json server::process_request(request const& req, std::string const& session_id) {
  if (req.is_notification()) {
    // This notification, not the answer to initialize, opens the session for other methods. Other
    // notifications are dropped without an error, since JSON-RPC answers none of them.
    if (req.method == "notifications/initialized") set_session_initialized(session_id, true);
    return json::object();
  }
  try {
    // Per call only at debug level: at info every tool call would write three lines to
    // standard error under the log's one lock, on the path every agent waits on.
    log().log(log_level::debug, "Processing method call: ", req.method);
    // Handled ahead of the session check, because the flag cannot be set yet when the handshake
    // begins. The same holds for ping.
    if (req.method == "initialize") return handle_initialize(req, session_id);
    if (req.method == "ping") return response::create_success(req.id, json::object()).to_json();
    // The session's state and the method's handler under one taking of the server's lock: every
    // agent's every call takes it, and each taking may find another call's thread holding it.
    method_handler handler;
    bool initialized = false;
    {
      std::lock_guard lock(mutex);
      // An empty id counts as no session and is not looked up.
      auto const state = session_id.empty() ? session_initialized.end() : session_initialized.find(session_id);
      initialized = state != session_initialized.end() && state->second;
      auto const it = method_handlers.find(req.method);
      if (initialized && it != method_handlers.end()) {
        // A registered handler wins, so an embedder's own resources/unsubscribe is used before the
        // fallback below.
        handler = it->second;
      } else if (initialized && req.method == "resources/unsubscribe" &&
                 method_handlers.count("resources/subscribe") != 0) {
        // A server that takes subscriptions must let clients end them; an embedder that keeps
        // per-session subscription state registers its own handler for this method.
        handler = [this](json const& params, std::string const&) { return default_resources_unsubscribe(params); };
      }
    }
    // Tested before the handler: an uninitialized session that calls an unknown method reads
    // "Session not initialized", not "Method not found".
    if (!initialized) {
      log().log(log_level::warning, "Session not initialized: ", session_id);
      return error_answer(req.id, error_code::invalid_request, "Session not initialized");
    }
    if (!handler) {
      log().log(log_level::warning, "Method not found: ", req.method);
      return error_answer(req.id, error_code::method_not_found, "Method not found: " + req.method);
    }
    log().log(log_level::debug, "Calling method handler: ", req.method);
    // Runs on a copy of the handler with the lock released, so long calls do not block each other
    // here.
    json result = handler(req.params, session_id);
    log().log(log_level::debug, "Method call successful: ", req.method);
    return response::create_success(req.id, std::move(result)).to_json();
  } catch (mcp_exception const& e) {
    log().log(log_level::error, "MCP exception: ", e.what(), ", code: ", static_cast<int>(e.code()));
    return error_answer(req.id, e.code(), e.what());
  } catch (std::exception const& e) {
    log().log(log_level::error, "Exception while processing request: ", e.what());
    return error_answer(req.id, error_code::internal_error, std::string("Internal error: ") + e.what());
  } catch (...) {
    log().log(log_level::error, "Unknown exception while processing request");
    return error_answer(req.id, error_code::internal_error, "Unknown internal error");
  }
}

json server::handle_initialize(request const& req, std::string const& session_id) {
  json const& params = req.params;
  if (!params.is_object() || !params.contains("protocolVersion") || !params.at("protocolVersion").is_string()) {
    log().log(log_level::error, "Missing or invalid protocolVersion parameter");
    return error_answer(req.id, error_code::invalid_params, "Expected string for 'protocolVersion' parameter");
  }
  std::string requested = params.at("protocolVersion").get<std::string>();
  log().log(log_level::info, "Client requested protocol version: ", requested);
  // A request for 2025-11-25 gets that version back. Anything else, be it 2025-03-26 or an unknown
  // 2024-01-01, gets 2025-03-26. An unknown version is no error; the client decides whether to go
  // on with the answer.
  std::string negotiated = requested == kNewerVersion ? kNewerVersion : kServerVersion;
  if (requested != kServerVersion && requested != kNewerVersion) {
    log().log(log_level::warning, "Client requested version ", requested, ", server supports ", kServerVersion,
              ". Responding with server version.");
  }
  {
    std::lock_guard lock(mutex);
    // The indexing below creates the push stream if it is absent, so the test keeps an unknown id
    // from leaving an entry behind. client_capabilities later reads what is stored here and throws
    // if the session has no push stream.
    if (session_dispatchers.find(session_id) != session_dispatchers.end()) {
      push_streams[session_id].client_capabilities =
          params.contains("capabilities") ? params.at("capabilities") : json::object();
    }
  }
  // clientInfo is optional; these names serve the log line only.
  std::string client_name = "UnknownClient";
  std::string client_version = "UnknownVersion";
  if (params.contains("clientInfo") && params.at("clientInfo").is_object()) {
    json const& info = params.at("clientInfo");
    if (info.contains("name")) client_name = info.at("name").get<std::string>();
    if (info.contains("version")) client_version = info.at("version").get<std::string>();
  }
  log().log(log_level::info, "Client connected: ", client_name, " ", client_version);

  json result = json::object();
  result["protocolVersion"] = negotiated;
  {
    // Name, capabilities and instructions are read together under one lock, so the answer shows
    // one consistent state.
    std::lock_guard lock(mutex);
    result["capabilities"] = capabilities;
    result["serverInfo"] = json{{"name", name}, {"version", version}};
    if (!instructions.empty()) result["instructions"] = instructions;
  }
  log().log(log_level::info, "Initialization successful, waiting for notifications/initialized notification");
  return response::create_success(req.id, std::move(result)).to_json();
}

// Fails in two ways. Bad parameters or an unknown tool throw and become a JSON-RPC error, while an
// exception inside the tool becomes an ordinary result with isError set, so the caller can read
// what went wrong.
json server::default_tools_call(json const& params, std::string const& session_id) {
  if (!params.is_object() || !params.contains("name")) {
    throw mcp_exception(error_code::invalid_params, "Missing 'name' parameter");
  }
  if (!params.at("name").is_string()) {
    throw mcp_exception(error_code::invalid_params, "Expected string for 'name' parameter");
  }
  std::string tool_name = params.at("name").get<std::string>();
  std::shared_ptr<tool_handler const> handler;
  {
    std::lock_guard lock(mutex);
    auto it = tools.find(tool_name);
    if (it == tools.end()) throw mcp_exception(error_code::invalid_params, "Tool not found: " + tool_name);
    // Sharing ownership keeps the handler alive for the whole call, even if the tool is replaced
    // or removed meanwhile.
    handler = it->second.second;
  }
  // The arguments are passed where they stand; only arguments sent as a JSON text are read
  // into a value of their own.
  static json const no_arguments = json::object();
  auto const given = params.find("arguments");
  json const& sent = given != params.end() ? *given : no_arguments;
  json parsed;
  // Some clients send the arguments as JSON text: the string "{\"a\":1}" is read into the object
  // {"a":1}. Text that does not parse is refused as invalid parameters before the tool runs.
  if (sent.is_string()) {
    try {
      parsed = json::parse(sent.get_ref<std::string const&>());
    } catch (json::parse_error const& e) {
      throw mcp_exception(error_code::invalid_params, std::string("Invalid JSON arguments: ") + e.what());
    }
  }
  json const& arguments = sent.is_string() ? parsed : sent;
  // Set first, so that an isError returned by the tool overwrites it in the loop below.
  json result = json{{"isError", false}};
  try {
    json returned = (*handler)(arguments, session_id);
    // A whole CallToolResult the tool has as text (text_tool_result, or raw_json of the whole
    // object) goes out as it stands: an answer of megabytes is not taken apart and copied.
    if (is_text_tool_result(returned) || is_raw_json(returned)) return returned;
    // An object with a content array is taken as a whole result and its fields are merged:
    // {"content":[],"isError":true} keeps its true. Any other value becomes the content itself, so
    // a returned array [x] gives {"isError":false,"content":[x]}.
    if (returned.is_object() && returned.contains("content") && returned.at("content").is_array()) {
      for (auto& [key, value] : returned.items()) result[key] = std::move(value);
    } else {
      result["content"] = std::move(returned);
    }
  } catch (std::exception const& e) {
    // Starts afresh, dropping whatever the result held before the exception.
    result = json::object();
    result["isError"] = true;
    result["content"] = json::array({json{{"type", "text"}, {"text", e.what()}}});
  }
  return result;
}

json server::default_resources_read(json const& params, std::string const& session_id) {
  if (!params.is_object() || !params.contains("uri")) {
    throw mcp_exception(error_code::invalid_params, "Missing 'uri' parameter");
  }
  std::string uri = params.at("uri").get<std::string>();
  // Shared ownership lets the resource be read after the lock is released, even if it is
  // unregistered at that moment.
  std::shared_ptr<resource> found;
  std::vector<resource_template_entry> templates;
  {
    std::lock_guard lock(mutex);
    auto it = resources.find(uri);
    if (it != resources.end()) {
      found = it->second;
    } else {
      // Templates are copied only when no resource has exactly this uri; an exact match takes
      // precedence.
      templates = resource_templates;
    }
  }
  if (found) return json{{"contents", json::array({found->read()})}};
  std::map<std::string, std::string> variables;
  for (auto const& entry : templates) {
    // The first match wins, so the order of resource_templates decides when several fit. The
    // handler gets the variables along with the full uri.
    if (match_uri_template(entry.uri_template, uri, variables)) {
      return json{{"contents", json::array({entry.handler(uri, variables, session_id)})}};
    }
  }
  throw mcp_exception(error_code::invalid_params, "Resource not found: " + uri);
}

// Checks that the resource exists and records nothing. Only exact entries count; a uri that merely
// fits a template is refused.
json server::default_resources_subscribe(json const& params) {
  if (!params.is_object() || !params.contains("uri")) {
    throw mcp_exception(error_code::invalid_params, "Missing 'uri' parameter");
  }
  std::string uri = params.at("uri").get<std::string>();
  std::lock_guard lock(mutex);
  if (resources.find(uri) == resources.end()) {
    throw mcp_exception(error_code::invalid_params, "Resource not found: " + uri);
  }
  return json::object();
}

// Accepts any string uri, known or not. Since the default subscribe keeps no state there is
// nothing to undo, and a client can end a subscription whose resource is already gone.
json server::default_resources_unsubscribe(json const& params) {
  if (!params.is_object() || !params.contains("uri") || !params.at("uri").is_string()) {
    throw mcp_exception(error_code::invalid_params, "Missing 'uri' parameter");
  }
  return json::object();
}

json server::default_prompts_get(json const& params, std::string const& session_id) {
  if (!params.is_object() || !params.contains("name")) {
    throw mcp_exception(error_code::invalid_params, "Missing 'name' parameter");
  }
  std::string prompt_name = params.at("name").get<std::string>();
  // Definition and handler are both copied, because the handler runs after the lock is released
  // and the description is read after that.
  prompt definition;
  prompt_handler handler;
  {
    std::lock_guard lock(mutex);
    auto it = prompts.find(prompt_name);
    if (it == prompts.end()) {
      throw mcp_exception(error_code::invalid_params, "Prompt not found: " + prompt_name);
    }
    definition = it->second.first;
    handler = it->second.second;
  }
  // A handler gets an empty object, not null, when the client sent no arguments.
  json arguments = params.contains("arguments") ? params.at("arguments") : json::object();
  json returned = handler(arguments, session_id);
  // An array is taken as the list of messages and wrapped, with the description added if there is
  // one. Anything else is passed on as the finished result. Unlike a tool's, a prompt handler's
  // exception is not caught here and becomes a JSON-RPC error.
  if (!returned.is_array()) return returned;
  json result = json{{"messages", std::move(returned)}};
  if (!definition.description.empty()) result["description"] = definition.description;
  return result;
}

}  // namespace mcp
