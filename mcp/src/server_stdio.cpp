// One MCP session over standard input and output: a JSON-RPC message per input line, an
// answer per output line, diagnostics on standard error.
#include "mcp/response.hpp"
#include "mcp/server.hpp"

#include <chrono>
#include <iostream>

namespace mcp {
namespace {

// The id is null when the failed line gave no usable one, as JSON-RPC asks for errors that cannot
// be tied to a request.
json envelope_error(error_code code, std::string const& message, json const& id) {
  json out = json::object();
  out["jsonrpc"] = "2.0";
  out["error"] = json{{"code", static_cast<int>(code)}, {"message", message}};
  out["id"] = id;
  return out;
}

void write_line(std::ostream& out, json const& value) {
  // The newline ends the message for the client, and the flush sends it at once, since a client
  // waiting on a pipe would not see buffered text.
  out << dump(value) << '\n';
  out.flush();
}

}  // namespace

void server::start_stdio() { start_stdio(std::cin, std::cout, std::cerr); }

// Blocks until the input ends. Messages are handled one at a time, so answers leave in input
// order, and all of them share one session id made from the start time in seconds.
void server::start_stdio(std::istream& in, std::ostream& out, std::ostream& diagnostics) {
  running = true;
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string session_id = "stdio_session_" + std::to_string(seconds);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    try {
      json message = json::parse(line);
      // The checks run left to right, so at() is not reached for a non-object or a missing member,
      // where it would throw and turn the answer into a parse error. An array, even one of valid
      // messages, gets a single invalid_request with a null id.
      if (!message.is_object() || !message.contains("jsonrpc") || message.at("jsonrpc") != "2.0") {
        json id = message.is_object() && message.contains("id") ? message.at("id") : json(nullptr);
        write_line(out, envelope_error(error_code::invalid_request, "Invalid JSON-RPC format", id));
        continue;
      }
      request req;
      req.id = message.contains("id") ? message.at("id") : json(nullptr);
      req.method = message.value("method", std::string());
      req.params = message.contains("params") ? message.at("params") : json(nullptr);

      // One message decides for itself: the method server/discover or the protocol version key
      // under params._meta takes the modern path, and no choice is kept for the next line.
      bool modern = req.method == "server/discover" ||
                    (req.params.is_object() && req.params.contains("_meta") && req.params.at("_meta").is_object() &&
                     req.params.at("_meta").contains("io.modelcontextprotocol/protocolVersion"));
      json answer;
      if (modern) {
        // A modern message without an id is dropped unprocessed, while one on the other path is
        // still run for its effects and only its answer is discarded below.
        if (req.id.is_null()) continue;
        int status = 200;
        answer = process_modern_request(req, status);
      } else {
        answer = process_request(req, session_id);
      }
      if (req.id.is_null()) {
        // JSON-RPC never answers a notification: say so on the diagnostic stream only.
        diagnostics << "Response is null or ID is null. Method: " << req.method << '\n';
        diagnostics.flush();
        continue;
      }
      write_line(out, answer);
    } catch (std::exception const& e) {
      // Exceptions from handling land here as well as those from parsing. The loop then reads the
      // next line, so one bad message does not end the session.
      write_line(out, envelope_error(error_code::parse_error, std::string("Parse error: ") + e.what(), nullptr));
    }
  }
  running = false;
}

}  // namespace mcp
