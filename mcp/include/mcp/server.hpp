// The MCP server: tools, resources and prompts served over JSON-RPC on three transports,
// streamable HTTP ("/mcp"), the legacy HTTP with server-sent events ("/sse" and "/message")
// and standard input and output.
//
//   mcp::server::configuration config;
//   config.host = "127.0.0.1";
//   config.port = 8765;
//   mcp::server server(config);
//   server.register_tool(mcp::tool_builder("echo").with_string_param("text", "Text").build(),
//                        [](mcp::json const& args, std::string const&) {
//                          return mcp::json::array({{{"type", "text"}, {"text", args["text"]}}});
//                        });
//   if (!server.start(false)) { /* port in use */ }
//   ...
//   server.stop();
//
// Threads and ownership: make every registration before `start`. The server runs a listener
// thread, a maintenance thread (inactivity sweep), a fixed pool of connection threads, a
// request pool and one thread per legacy event stream; handlers, the token check and the
// session clean-up callbacks are called on those threads without the server mutex held, so
// they may call back into the server (for example `send_request`). `stop()` and the
// destructor wait for every thread the server started. Lock order: the server `mutex`, then
// a session dispatcher's mutex.
//
// Event streams (GET on the streamable path, the legacy event stream) each hold a connection
// thread for as long as the client listens. At most `event_stream_limit()` of them are open at
// once and the connection pool has `request_workers` threads beyond that, so idle streams never
// leave requests without a thread; a streamable GET over the limit is answered 405 (the
// protocol's "no stream offered here"), a legacy stream over it 503.
//
// DNS rebinding: a server whose host is a loopback address or "localhost" serves only requests
// whose "Host" names a loopback host (localhost, 127.0.0.1, [::1], any port) and refuses other
// requests with 403; a browser "Origin" passes when it is listed in `allowed_origins` or is a
// loopback origin. A server bound for remote access leaves "Host" unchecked and, with a token
// check installed, lets the token decide for any origin.
#pragma once

#include "mcp/error_code.hpp"
#include "mcp/event_dispatcher.hpp"
#include "mcp/json.hpp"
#include "mcp/prompt.hpp"
#include "mcp/request.hpp"
#include "mcp/resource.hpp"
#include "mcp/thread_pool.hpp"
#include "mcp/tool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mcp {

class server {
 public:
  struct configuration {
    std::string host = "localhost";
    // 0 binds a free port chosen by the system; `listening_port()` tells which.
    std::int32_t port = 8080;
    std::string name = "MCP Server";
    std::string version = "0.0.1";
    std::string sse_endpoint = "/sse";
    std::string msg_endpoint = "/message";
    std::string mcp_endpoint = "/mcp";
    std::uint32_t threadpool_size = std::thread::hardware_concurrency();
    std::uint32_t max_sessions = 10;     // 0: no limit
    std::uint32_t session_timeout = 30;  // seconds of inactivity; 0: never swept
    // Seconds a session may wait for its "notifications/initialized" and still keep its slot
    // when the session table is full: a new session then takes the slot of the one that has
    // waited longest beyond this, so sessions left half-open (a flood of initialize requests,
    // say) never lock out a client that completes its handshake.
    std::uint32_t handshake_timeout = 5;
    std::vector<std::string> allowed_origins;
    std::uint64_t max_request_size = 1048576;
  };

  // Returns the content array, or an object with a "content" array whose members the call's
  // result takes, or a whole CallToolResult as text (text_tool_result or raw_json) that is
  // answered as it stands.
  using tool_handler = std::function<json(json const& arguments, std::string const& session_id)>;
  using method_handler = std::function<json(json const& params, std::string const& session_id)>;
  using notification_handler = std::function<void(json const& params, std::string const& session_id)>;
  using prompt_handler = std::function<json(json const& arguments, std::string const& session_id)>;
  using resource_template_handler = std::function<json(
      std::string const& uri, std::map<std::string, std::string> const& variables, std::string const& session_id)>;
  using session_cleanup_handler = std::function<void(std::string const& session_id)>;
  // Receives the bearer token and the client's remote address; true accepts the request.
  using auth_handler_type = std::function<bool(std::string const& token, std::string const& remote_address)>;

  struct resource_template_entry {
    std::string uri_template;
    std::string name;
    std::string mime_type;
    std::string description;
    resource_template_handler handler;
  };

  // One retained outgoing message of a streamable HTTP session.
  struct stream_record {
    std::uint64_t id = 0;
    std::string resource_uri;  // "uri" of a resources/updated notification, else empty
    std::string payload;       // the whole message, compact JSON
  };

  // The replayable buffer of a session's outgoing messages and its client data.
  struct push_stream {
    std::deque<stream_record> events;
    std::uint64_t bytes = 0;          // sum of the payload sizes in `events`
    std::uint64_t last_event_id = 0;  // id of the newest record ever appended
    std::uint64_t generation = 0;     // identifies the GET stream currently attached
    bool active = false;              // a GET stream is attached
    json client_capabilities = json::object();
  };

  // Connection threads kept free of event streams for requests.
  static constexpr std::uint32_t request_workers = 16;

  // Limits on retained outgoing messages.
  static constexpr std::size_t max_stream_records = 4096;
  static constexpr std::uint64_t max_stream_bytes = 8388608;
  static constexpr std::uint64_t max_total_stream_bytes = 8388608;

  explicit server(configuration const& config);
  ~server();
  server(server const&) = delete;
  server& operator=(server const&) = delete;

  // Identity and announcements.
  void set_server_info(std::string const& name, std::string const& version);
  void set_capabilities(json const& capabilities);
  void set_instructions(std::string const& instructions);
  void set_auth_handler(auth_handler_type handler);

  // Registrations: each inserts or replaces under its key (templates are appended).
  void register_tool(tool const& definition, tool_handler handler);
  void register_method(std::string const& method, method_handler handler);
  void register_notification(std::string const& method, notification_handler handler);
  void register_resource(std::string const& uri, std::shared_ptr<resource> res);
  void register_resource_template(std::string const& uri_template, std::string const& name,
                                  std::string const& mime_type, std::string const& description,
                                  resource_template_handler handler);
  void register_prompt(prompt const& definition, prompt_handler handler);
  void register_session_cleanup(std::string const& key, session_cleanup_handler handler);

  std::vector<tool> get_tools() const;
  bool is_running() const { return running.load(); }
  bool set_mount_point(std::string const& mount_point, std::string const& dir,
                       std::multimap<std::string, std::string> headers = {});

  // Builds a request from one JSON message; throws the JSON library's type error for a
  // non-string "jsonrpc" or "method" and for a message that is not an object.
  request parse_jsonrpc_message(json const& message) const;
  // The same, taking the message's "params" over instead of copying them; the message keeps
  // every other member.
  request parse_jsonrpc_message(json&& message) const;

  // Lifecycle. `start(false)` returns once the listener is bound (true) or binding failed
  // (false); `start(true)` serves in the calling thread until `stop()`. A server that has
  // been stopped cannot be started again.
  bool start(bool blocking = false);
  void stop();
  // The bound port (the configured one, or the system's choice for port 0); 0 before start.
  int listening_port() const { return bound_port.load(); }
  // The most event streams open at once: twice the session limit (a client that reconnects
  // while its old stream winds down is not refused), 32 without a session limit.
  std::uint32_t event_stream_limit() const { return stream_limit; }
  // True for "localhost", "::1" and 127.0.0.0/8 in dotted form: the server is reachable from
  // this machine only.
  static bool loopback_binding(std::string const& host);

  // Serves one session over standard input and output until the input ends.
  void start_stdio();
  // The same loop on the given streams; diagnostics go to `diagnostics`.
  void start_stdio(std::istream& in, std::ostream& out, std::ostream& diagnostics);

  // Sessions.
  std::string generate_session_id() const;
  void set_session_initialized(std::string const& session_id, bool initialized);
  bool is_session_initialized(std::string const& session_id);
  std::vector<std::string> get_active_sessions() const;
  json client_capabilities(std::string const& session_id) const;
  bool notification_stream_active(std::string const& session_id) const;
  void close_session(std::string const& session_id);
  void check_inactive_sessions();

  // Processing of one message of the session-based protocol; never throws.
  json process_request(request const& req, std::string const& session_id);
  json handle_initialize(request const& req, std::string const& session_id);
  // Processing of one message of the per-request protocol revision.
  json process_modern_request(request const& req, int& http_status);

  // Outgoing messages.
  void send_jsonrpc(std::string const& session_id, json const& message);
  void send_request(std::string const& session_id, request const& req);
  void broadcast_notification(request const& req);
  void clear_resource_notifications(std::string const& session_id, std::string const& uri);

  // HTTP handlers (installed by `start`).
  void handle_sse(httplib::Request const& req, httplib::Response& res);
  void handle_jsonrpc(httplib::Request const& req, httplib::Response& res);
  void handle_mcp_post(httplib::Request const& req, httplib::Response& res);
  void handle_mcp_get(httplib::Request const& req, httplib::Response& res);
  void handle_mcp_delete(httplib::Request const& req, httplib::Response& res);
  void handle_modern_post(httplib::Request const& req, httplib::Response& res, json const& body);

  // Applies the retention limits to a set of push streams (called with the mutex held).
  static void trim_push_streams(std::map<std::string, push_stream>& streams);

 private:
  class http_front;

  void invoke_session_cleanup(std::string const& session_id,
                              std::map<std::string, session_cleanup_handler> const& handlers);
  // With the mutex held: removes every entry of the session and wakes its stream writers; its
  // dispatcher (null when there was no session) for the caller to close outside the lock.
  std::shared_ptr<event_dispatcher> detach_session_locked(std::string const& session_id);
  // With the mutex held, the table full: detaches the session that has waited longest for its
  // handshake, once it has waited `handshake_timeout`; false when none has. `evicted` receives
  // its id and dispatcher, for `finish_eviction` outside the lock.
  bool evict_stalled_handshake_locked(std::string& evicted, std::shared_ptr<event_dispatcher>& dispatcher);
  void finish_eviction(std::string const& evicted, std::shared_ptr<event_dispatcher> const& dispatcher);
  void install_default(std::string const& method, method_handler handler);
  void install_routes();
  bool access_check(httplib::Request const& req, httplib::Response& res);
  void sse_session_thread(std::string session_id, std::string session_uri,
                          std::shared_ptr<event_dispatcher> dispatcher);
  void release_sse_thread(std::string const& session_id);
  void maintenance_loop();
  void append_to_push_stream(std::string const& session_id, json const& message);
  json default_tools_call(json const& params, std::string const& session_id);
  json default_resources_read(json const& params, std::string const& session_id);
  json default_resources_subscribe(json const& params);
  json default_resources_unsubscribe(json const& params);
  json default_prompts_get(json const& params, std::string const& session_id);
  json discover_result();

  std::string host;
  std::int32_t port;
  std::string name;
  std::string version;
  json capabilities = nullptr;
  std::string instructions;
  std::unique_ptr<http_front> http_server;
  std::thread server_thread;
  std::map<std::string, std::thread> sse_threads;
  std::atomic<std::int32_t> sse_thread_count{0};
  std::mutex sse_thread_mutex;
  std::condition_variable sse_thread_cv;
  std::atomic<bool> stopping{false};
  std::map<std::string, std::shared_ptr<event_dispatcher>> session_dispatchers;
  std::string sse_endpoint;
  std::string msg_endpoint;
  std::string mcp_endpoint;
  std::map<std::string, method_handler> method_handlers;
  std::map<std::string, notification_handler> notification_handlers;
  std::map<std::string, std::shared_ptr<resource>> resources;
  std::vector<resource_template_entry> resource_templates;
  // A call takes its handler under the mutex and runs it outside: shared, so that taking it
  // copies no captured state (a tool's schema, say) per call.
  std::map<std::string, std::pair<tool, std::shared_ptr<tool_handler const>>> tools;
  std::map<std::string, std::pair<prompt, prompt_handler>> prompts;
  auth_handler_type auth_handler;
  std::vector<std::string> allowed_origins;
  std::uint64_t max_request_size;
  mutable std::mutex mutex;
  std::atomic<bool> running{false};
  std::uint32_t max_sessions;
  std::uint32_t session_timeout;
  std::uint32_t handshake_timeout;
  std::uint32_t stream_limit;
  std::uint32_t open_streams = 0;  // event streams holding a connection thread; guarded by `mutex`
  bool loopback_only;
  thread_pool request_pool;
  std::map<std::string, bool> session_initialized;
  // Sessions whose handshake has not completed yet, with the time each was opened.
  std::map<std::string, std::chrono::steady_clock::time_point> pending_handshakes;
  std::map<std::string, push_stream> push_streams;
  std::condition_variable stream_cv;
  std::mutex maintenance_mutex;
  std::condition_variable maintenance_cv;
  std::thread maintenance_thread;
  bool maintenance_running = false;
  std::map<std::string, session_cleanup_handler> session_cleanup_handlers;

  std::atomic<int> bound_port{0};
  bool started_once = false;  // guarded by `mutex`
};

}  // namespace mcp
