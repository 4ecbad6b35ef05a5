// The per-request protocol revision: no handshake and no session; every request carries its
// protocol version and the client's capabilities in params._meta, and an HTTP request repeats
// facts of its body in headers.
#include "http_front.hpp"
#include "mcp/header_values.hpp"
#include "mcp/logger.hpp"
#include "mcp/response.hpp"
#include "mcp/server.hpp"

namespace mcp {
namespace {

// Answers self-contained POSTs without any session. handle_modern_post checks the body's shape,
// then version and capabilities in _meta, then that the headers repeat the version, method, name
// and mirrored arguments, and refuses with 400 at the first mismatch. A request that passes goes
// to process_modern_request, which checks _meta again on its own account, picks a handler under
// the server's lock and runs it unlocked. The result is then completed with a type and the
// server's name and version before it is wrapped as a JSON-RPC answer.
constexpr char kModernVersion[] = "2026-07-28";
constexpr char kVersionKey[] = "io.modelcontextprotocol/protocolVersion";
constexpr char kCapabilitiesKey[] = "io.modelcontextprotocol/clientCapabilities";
constexpr char kServerInfoKey[] = "io.modelcontextprotocol/serverInfo";

// Sent to clients that ask for another version; the second entry is the session-based revision
// that handle_initialize answers with.
json supported_versions() { return json::array({kModernVersion, "2025-03-26"}); }

json error_answer(json const& id, error_code code, std::string const& message, json const& data = json::object()) {
  return response::create_error(id, code, message, data).to_json();
}

// The tests run in this order because at() throws on a missing key or a value that is not an
// object.
bool has_meta(json const& params) {
  return params.is_object() && params.contains("_meta") && params.at("_meta").is_object();
}

// Expects an object, which has_meta has established. An empty capabilities object is enough.
bool has_version_and_capabilities(json const& meta) {
  return meta.contains(kVersionKey) && meta.at(kVersionKey).is_string() && meta.contains(kCapabilitiesKey) &&
         meta.at(kCapabilitiesKey).is_object();
}

}  // namespace

void server::handle_modern_post(httplib::Request const& req, httplib::Response& res, json const& body) {
  res.set_header("MCP-Protocol-Version", kModernVersion);
  // Read before any check, so that refusals carry the request's id too; without one they carry
  // null.
  json id = body.is_object() && body.contains("id") ? body.at("id") : json(nullptr);
  auto fail = [&](error_code code, std::string const& message, json const& data = json::object()) {
    res.status = 400;
    res.set_content(dump(error_answer(id, code, message, data)), "application/json");
  };

  // A batch array fails at the first test. An id may be a string or an integer: 7 passes, while
  // 1.5 and an explicit null are refused. Leaving the id out makes the message a notification.
  bool single = body.is_object() && body.contains("jsonrpc") && body.at("jsonrpc") == "2.0" &&
                body.contains("method") && body.at("method").is_string() &&
                (!body.contains("id") || body.at("id").is_string() || body.at("id").is_number_integer());
  if (!single) return fail(error_code::invalid_request, "Expected a single JSON-RPC request or notification");
  if (!body.contains("params") || !has_meta(body.at("params"))) {
    return fail(error_code::invalid_params, "Missing per-request _meta");
  }
  json const& params = body.at("params");
  json const& meta = params.at("_meta");
  if (!has_version_and_capabilities(meta)) {
    return fail(error_code::invalid_params, "Missing protocol version or client capabilities in _meta");
  }
  std::string requested = meta.at(kVersionKey).get<std::string>();
  // Exactly one header is required, so a request with two conflicting versions is refused instead
  // of one being picked. This comes before the support check: unequal values give a header
  // mismatch, while an equal pair naming another version gets the list of supported ones.
  if (req.get_header_value_count("MCP-Protocol-Version") != 1 ||
      req.get_header_value("MCP-Protocol-Version") != requested) {
    return fail(error_code::header_mismatch, "MCP-Protocol-Version header does not match _meta");
  }
  if (requested != kModernVersion) {
    return fail(error_code::unsupported_protocol_version, "Unsupported protocol version",
                json{{"supported", supported_versions()}, {"requested", requested}});
  }
  std::string method = body.at("method").get<std::string>();
  // The method header must be a plain value, unlike Mcp-Name below, which is decoded before it is
  // compared.
  if (req.get_header_value_count("Mcp-Method") != 1 || !is_plain_header_value(req.get_header_value("Mcp-Method")) ||
      req.get_header_value("Mcp-Method") != method) {
    return fail(error_code::header_mismatch, "Mcp-Method header does not match method");
  }
  // Picks the body field that Mcp-Name must repeat: for resources/read it is params.uri, for
  // tools/call params.name. For other methods the key is null and the header is not looked at.
  char const* name_key = method == "tools/call" || method == "prompts/get" ? "name"
                         : method == "resources/read"                      ? "uri"
                                                                           : nullptr;
  if (name_key != nullptr) {
    if (!params.contains(name_key) || !params.at(name_key).is_string() || req.get_header_value_count("Mcp-Name") != 1) {
      return fail(error_code::header_mismatch, "Missing Mcp-Name header or body value");
    }
    auto decoded = decode_header_value(req.get_header_value("Mcp-Name"));
    // A value that cannot be decoded is treated like one that differs.
    if (!decoded || *decoded != params.at(name_key).get<std::string>()) {
      return fail(error_code::header_mismatch, "Mcp-Name header does not match body value");
    }
  }
  if (method == "tools/call") {
    // Stays null for an unknown tool, which is not reported at this point. The schema is copied,
    // so the lock is not held during the header check.
    json schema = nullptr;
    {
      std::lock_guard lock(mutex);
      auto it = tools.find(params.at("name").get<std::string>());
      if (it != tools.end()) schema = it->second.first.input_schema;
    }
    json arguments = params.contains("arguments") ? params.at("arguments") : json(nullptr);
    std::string error;
    if (!check_mirrored_headers(schema, arguments, req, error)) {
      return fail(error_code::header_mismatch, error);
    }
  }
  // A notification ends here with 202 and an empty body; it is checked but not handed to a
  // handler.
  if (!body.contains("id")) {
    res.status = 202;
    return;
  }
  // process_modern_request changes this for refused versions, bad _meta and unknown methods only.
  // An error raised by a handler goes out as a JSON-RPC error with status 200.
  int status = 200;
  json answer = process_modern_request(request::from_json(body), status);
  res.status = status;
  set_json_body(req, res, std::move(answer), "application/json");
}

json server::process_modern_request(request const& req, int& http_status) {
  if (!has_meta(req.params)) {
    http_status = 400;
    return error_answer(req.id, error_code::invalid_params, "Missing per-request _meta");
  }
  json const& meta = req.params.at("_meta");
  if (!has_version_and_capabilities(meta)) {
    http_status = 400;
    return error_answer(req.id, error_code::invalid_params, "Missing protocol version or client capabilities in _meta");
  }
  std::string requested = meta.at(kVersionKey).get<std::string>();
  if (requested != kModernVersion) {
    http_status = 400;
    return error_answer(req.id, error_code::unsupported_protocol_version, "Unsupported protocol version",
                        json{{"supported", supported_versions()}, {"requested", requested}});
  }
  // Methods of the session-based protocol that this revision lacks. They are refused before the
  // lookup because method_handlers is shared with that protocol and may hold handlers for them.
  static char const* const removed[] = {"initialize", "ping", "logging/setLevel", "resources/subscribe",
                                        "resources/unsubscribe"};
  for (char const* gone : removed) {
    if (req.method == gone) {
      http_status = 404;
      return error_answer(req.id, error_code::method_not_found, "Method not found: " + req.method);
    }
  }
  try {
    json result;
    if (req.method == "server/discover") {
      result = discover_result();
    } else {
      method_handler handler;
      {
        // The handler is copied so that it runs without the lock; a slow one does not hold up
        // other requests, and one that takes the lock itself can do so.
        std::lock_guard lock(mutex);
        auto it = method_handlers.find(req.method);
        if (it != method_handlers.end()) handler = it->second;
      }
      if (!handler) {
        http_status = 404;
        return error_answer(req.id, error_code::method_not_found, "Method not found: " + req.method);
      }
      // The empty string stands for "no session".
      result = handler(req.params, "");
    }
    // The fields added below need an object, so an array or a string from a handler becomes an
    // internal error.
    if (!result.is_object()) {
      return error_answer(req.id, error_code::internal_error, "Method handler must return a result object");
    }
    // A handler's own resultType and its other _meta entries are kept; the server info entry is
    // overwritten.
    if (!result.contains("resultType")) result["resultType"] = "complete";
    if (!result.contains("_meta") || !result.at("_meta").is_object()) result["_meta"] = json::object();
    {
      std::lock_guard lock(mutex);
      result["_meta"][kServerInfoKey] = json{{"name", name}, {"version", version}};
    }
    return response::create_success(req.id, std::move(result)).to_json();
  } catch (mcp_exception const& e) {
    return error_answer(req.id, e.code(), e.what());
  } catch (std::exception const& e) {
    logger::instance().log(log_level::error, "Modern method failed: ", e.what());
    return error_answer(req.id, error_code::internal_error, "Internal error");
  } catch (...) {
    logger::instance().log(log_level::error, "Modern method failed with unknown exception");
    return error_answer(req.id, error_code::internal_error, "Internal error");
  }
}

json server::discover_result() {
  std::lock_guard lock(mutex);
  // Edits a copy, since handle_initialize still sends the full set. For example,
  // {"tools":{"listChanged":true},"logging":{}} becomes {"tools":{}}.
  json caps = capabilities.is_object() ? capabilities : json::object();
  caps.erase("logging");
  for (char const* key : {"tools", "prompts", "resources"}) {
    if (caps.contains(key) && caps.at(key).is_object()) caps[key].erase("listChanged");
  }
  if (caps.contains("resources") && caps.at("resources").is_object()) {
    caps["resources"].erase("subscribe");
  }
  // Registered tools, resources or prompts are announced even if the embedder declared no
  // capability for them; a declared entry is left as it stands.
  if (!tools.empty() && !caps.contains("tools")) caps["tools"] = json::object();
  if ((!resources.empty() || !resource_templates.empty()) && !caps.contains("resources")) {
    caps["resources"] = json::object();
  }
  if (!prompts.empty() && !caps.contains("prompts")) caps["prompts"] = json::object();
  json result = json::object();
  result["supportedVersions"] = supported_versions();
  result["capabilities"] = std::move(caps);
  result["ttlMs"] = 0;
  result["cacheScope"] = "private";
  if (!instructions.empty()) result["instructions"] = instructions;
  return result;
}

}  // namespace mcp
