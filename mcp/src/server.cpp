// Construction, registries, lifecycle and the inactivity sweep of mcp::server.
#include "mcp/server.hpp"

#include "http_front.hpp"
#include "mcp/logger.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace mcp {
namespace {

logger& log() { return logger::instance(); }

// Upper thread count for the request pool: four per hardware thread, or 16 when the hardware count
// is unknown (0), but not below the base size. With 8 hardware threads a base of 4 gives 32 and a
// base of 40 gives 40.
std::uint64_t pool_maximum(std::uint64_t base) {
  std::uint64_t hw = std::thread::hardware_concurrency();
  std::uint64_t maximum = hw == 0 ? 16 : 4 * hw;
  return std::max(maximum, base);
}

// SO_REUSEADDR lets a restarted server bind while old connections linger in TIME_WAIT. The
// library's default SO_REUSEPORT would let a second server bind the same port and silently
// share its connections. An IPv6 socket accepts IPv6 only, so a server per address family
// can bind the same port.
void listener_socket_options(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The callback gets only a descriptor, so the address family is asked from the kernel;
  // IPV6_V6ONLY applies to IPv6 sockets alone.
  int domain = 0;
  socklen_t length = sizeof domain;
  if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  }
}

}  // namespace

// Two values are derived here. The stream limit is twice the session limit, capped at 1024, or 32
// when the session limit is 0: 10 sessions give 20 streams, 1000 give 1024. A configured pool size
// of 0 counts as 1, for both the base size and the maximum.
server::server(configuration const& config)
    : host(config.host),
      port(config.port),
      name(config.name),
      version(config.version),
      http_server(std::make_unique<http_front>()),
      sse_endpoint(config.sse_endpoint),
      msg_endpoint(config.msg_endpoint),
      mcp_endpoint(config.mcp_endpoint),
      allowed_origins(config.allowed_origins),
      max_request_size(config.max_request_size),
      max_sessions(config.max_sessions),
      session_timeout(config.session_timeout),
      handshake_timeout(config.handshake_timeout),
      stream_limit(config.max_sessions == 0
                       ? 32
                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * config.max_sessions, 1024))),
      loopback_only(loopback_binding(config.host)),
      request_pool(std::max<std::uint32_t>(config.threadpool_size, 1),
                   pool_maximum(std::max<std::uint32_t>(config.threadpool_size, 1)), 60000) {
  // Streams and request workers are added up, so stream_limit long-lived streams still leave
  // request_workers threads for short requests. The library takes ownership of the pool that the
  // factory returns.
  std::size_t connection_threads = std::size_t{stream_limit} + request_workers;
  http_server->new_task_queue = [connection_threads] { return new httplib::ThreadPool(connection_threads); };
  http_server->set_payload_max_length(max_request_size);
  // An idle keep-alive connection holds a connection thread until this time-out passes, and
  // stop() waits for every connection thread: the library's 5 seconds would make every stop
  // with a connected client take that long.
  http_server->set_keep_alive_timeout(1);
  // The library closes a keep-alive connection after 5 requests, so a busy client reconnected
  // every fifth call: a TCP handshake and a fresh hand-over to a connection thread each time.
  // The bound stays (a connection still gives its thread up after that many requests or a
  // second of silence) but no longer costs a calling agent anything worth measuring.
  http_server->set_keep_alive_max_count(100);
  // Headers and body leave in separate writes; with Nagle's algorithm the body waits for the
  // client's delayed acknowledgement, some 40 ms per answer.
  http_server->set_tcp_nodelay(true);
  http_server->set_socket_options(listener_socket_options);
  // A throwing handler gets a bare 500: the library's default would put the exception text
  // into an "EXCEPTION_WHAT" header for every client to read.
  http_server->set_exception_handler([](httplib::Request const&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.body.clear();
  });
}

// stop() comes first, so that the listener and stream threads it joins have ended before the
// request pool is shut down.
server::~server() {
  stop();
  request_pool.stop();
}

// ---- identity and registries ----

void server::set_server_info(std::string const& new_name, std::string const& new_version) {
  std::lock_guard lock(mutex);
  name = new_name;
  version = new_version;
}

void server::set_capabilities(json const& value) {
  std::lock_guard lock(mutex);
  capabilities = value;
}

void server::set_instructions(std::string const& text) {
  std::lock_guard lock(mutex);
  instructions = text;
}

// access_check copies this handler under the same mutex for each request, so a replacement applies
// to later requests while a check in progress keeps its own copy.
void server::set_auth_handler(auth_handler_type handler) {
  std::lock_guard lock(mutex);
  auth_handler = std::move(handler);
}

// Adds a built-in handler only if the method has none, so one set earlier through register_method
// stays. The callers already hold the mutex, which is why it is not taken here; the built-in
// handlers take it themselves when they run later.
void server::install_default(std::string const& method, method_handler handler) {
  if (method_handlers.find(method) == method_handlers.end()) {
    method_handlers.emplace(method, std::move(handler));
  }
}

void server::register_tool(tool const& definition, tool_handler handler) {
  std::lock_guard lock(mutex);
  // Registering a name again replaces the earlier tool. The handler is shared, so whoever holds a
  // pointer to it can finish a call after the entry was replaced.
  tools[definition.name] = {definition, std::make_shared<tool_handler const>(std::move(handler))};
  install_default("tools/list", [this](json const&, std::string const&) {
    json list = json::array();
    // get_tools() returns copies made under the mutex, so the conversion to JSON runs without
    // holding it.
    for (auto const& t : get_tools()) list.push_back(t.to_json());
    return json{{"tools", std::move(list)}};
  });
  install_default("tools/call", [this](json const& params, std::string const& session_id) {
    return default_tools_call(params, session_id);
  });
}

void server::register_method(std::string const& method, method_handler handler) {
  std::lock_guard lock(mutex);
  // Assignment overwrites a built-in handler, so a custom method wins whether it is registered
  // before or after the tools, resources or prompts.
  method_handlers[method] = std::move(handler);
}

void server::register_notification(std::string const& method, notification_handler handler) {
  std::lock_guard lock(mutex);
  notification_handlers[method] = std::move(handler);
}

namespace {

// Reads the registry by reference, so both callers hold the mutex until the list is built. The
// handler of an entry is not part of the listing.
json list_templates(std::vector<server::resource_template_entry> const& entries) {
  json list = json::array();
  for (auto const& entry : entries) {
    json item = json::object();
    item["uriTemplate"] = entry.uri_template;
    item["name"] = entry.name;
    item["description"] = entry.description;
    item["mimeType"] = entry.mime_type;
    list.push_back(std::move(item));
  }
  return json{{"resourceTemplates", std::move(list)}};
}

}  // namespace

void server::register_resource(std::string const& uri, std::shared_ptr<resource> res) {
  std::lock_guard lock(mutex);
  resources[uri] = std::move(res);
  install_default("resources/read", [this](json const& params, std::string const& session_id) {
    return default_resources_read(params, session_id);
  });
  install_default("resources/list", [this](json const& params, std::string const&) {
    // The map is copied under the mutex and get_metadata() is called after its release, so a slow
    // resource does not hold up other users of the mutex. The copied pointers keep the resources
    // alive if they are replaced meanwhile.
    std::map<std::string, std::shared_ptr<resource>> copy;
    {
      std::lock_guard inner(mutex);
      copy = resources;
    }
    json list = json::array();
    for (auto const& [uri, entry] : copy) list.push_back(entry->get_metadata());
    json result{{"resources", std::move(list)}};
    if (params.is_object() && params.contains("cursor")) result["nextCursor"] = "";
    return result;
  });
  install_default("resources/subscribe",
                  [this](json const& params, std::string const&) { return default_resources_subscribe(params); });
  install_default("resources/unsubscribe",
                  [this](json const& params, std::string const&) { return default_resources_unsubscribe(params); });
  // Installed with plain resources too, so a server that has no templates answers this method with
  // an empty list.
  install_default("resources/templates/list", [this](json const&, std::string const&) {
    std::lock_guard inner(mutex);
    return list_templates(resource_templates);
  });
}

void server::register_resource_template(std::string const& uri_template, std::string const& template_name,
                                        std::string const& mime_type, std::string const& description,
                                        resource_template_handler handler) {
  std::lock_guard lock(mutex);
  // Templates are appended, not keyed: registering the same URI template twice lists it twice,
  // whereas a resource registered again under its URI replaces the first.
  resource_templates.push_back({uri_template, template_name, mime_type, description, std::move(handler)});
  install_default("resources/read", [this](json const& params, std::string const& session_id) {
    return default_resources_read(params, session_id);
  });
  install_default("resources/templates/list", [this](json const&, std::string const&) {
    std::lock_guard inner(mutex);
    return list_templates(resource_templates);
  });
}

void server::register_prompt(prompt const& definition, prompt_handler handler) {
  std::lock_guard lock(mutex);
  prompts[definition.name] = {definition, std::move(handler)};
  install_default("prompts/list", [this](json const&, std::string const&) {
    std::lock_guard inner(mutex);
    json list = json::array();
    for (auto const& [prompt_name, entry] : prompts) list.push_back(entry.first.to_json());
    return json{{"prompts", std::move(list)}};
  });
  install_default("prompts/get", [this](json const& params, std::string const& session_id) {
    return default_prompts_get(params, session_id);
  });
}

// One handler per key; registering a key again replaces it. The handlers are copied under the
// mutex and run after its release, once the session's dispatcher is closed.
void server::register_session_cleanup(std::string const& key, session_cleanup_handler handler) {
  std::lock_guard lock(mutex);
  session_cleanup_handlers[key] = std::move(handler);
}

std::vector<tool> server::get_tools() const {
  std::lock_guard lock(mutex);
  std::vector<tool> out;
  out.reserve(tools.size());
  for (auto const& [tool_name, entry] : tools) out.push_back(entry.first);
  return out;
}

bool server::set_mount_point(std::string const& mount_point, std::string const& dir,
                             std::multimap<std::string, std::string> headers) {
  // The library's header map compares names without regard to case, so it is a different type from
  // the plain multimap and has to be built from it.
  httplib::Headers converted(headers.begin(), headers.end());
  return http_server->set_mount_point(mount_point, dir, converted);
}

namespace {

// The members of a request but its params, read from the message.
request request_head(json const& message) {
  request out;
  out.jsonrpc = message.value("jsonrpc", std::string("2.0"));
  // A null id is treated like a missing one: the request keeps its initial id in both cases.
  if (message.is_object() && message.contains("id") && !message.at("id").is_null()) {
    out.id = message.at("id");
  }
  // A missing method leaves the member at its initial value, while a method that is not a string
  // makes get() throw, so callers have to expect an exception.
  if (message.contains("method")) out.method = message.at("method").get<std::string>();
  return out;
}

}  // namespace

request server::parse_jsonrpc_message(json const& message) const {
  request out = request_head(message);
  if (message.contains("params")) out.params = message.at("params");
  return out;
}

// Moves the params out to save a copy of large arguments. The head is read first, and afterwards
// only the params of the caller's message are spent.
request server::parse_jsonrpc_message(json&& message) const {
  request out = request_head(message);
  if (message.contains("params")) out.params = std::move(message.at("params"));
  return out;
}

// ---- lifecycle ----

void server::install_routes() {
  // Runs before any route is matched, so preflight requests and mounted files pass the check as
  // well. "Handled" ends the request with the status that access_check has set.
  http_server->set_pre_routing_handler([this](httplib::Request const& req, httplib::Response& res) {
    return access_check(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                  : httplib::Server::HandlerResponse::Handled;
  });

  http_server->Options(".*", [](httplib::Request const& req, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    // A preflight gets back the header names it asked for, or the fixed list if it named none. The
    // allowed origin is not set here because access_check has already added it.
    std::string asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers", asked.empty()
                                                       ? "Authorization, Content-Type, Accept, Mcp-Session-Id, "
                                                         "MCP-Protocol-Version, Mcp-Method, Mcp-Name"
                                                       : asked);
    res.set_header("Access-Control-Expose-Headers", "Mcp-Session-Id, MCP-Protocol-Version");
    res.status = 204;
  });

  using member = void (server::*)(httplib::Request const&, httplib::Response&);
  // Wraps a member function as a route handler and logs once it has returned; a handler that
  // throws leaves no line. The library keeps the status at -1 until a handler sets one and later
  // sends 200, so the log shows 200 for it.
  auto logged = [this](member handler) {
    return [this, handler](httplib::Request const& req, httplib::Response& res) {
      (this->*handler)(req, res);
      log().log(log_level::info, req.remote_addr, ":", req.remote_port, " - \"", req.method, " ", req.path,
                " HTTP/1.1\" ", res.status == -1 ? 200 : res.status);
    };
  };
  http_server->Post(msg_endpoint, logged(&server::handle_jsonrpc));
  http_server->Get(sse_endpoint, logged(&server::handle_sse));
  http_server->Post(mcp_endpoint, logged(&server::handle_mcp_post));
  http_server->Get(mcp_endpoint, logged(&server::handle_mcp_get));
  http_server->Delete(mcp_endpoint, logged(&server::handle_mcp_delete));
}

// Binds the port and serves, either in the calling thread until the server stops or in threads of
// its own. An instance can be started once: started_once is tested and set under the mutex, so
// only one of two simultaneous callers goes on, and it is set before binding, so a failed bind
// uses up the start too.
bool server::start(bool blocking) {
  if (running.load()) return true;
  {
    std::lock_guard lock(mutex);
    if (started_once) {
      log().log(log_level::error, "Cannot start MCP server on ", host, ":", port, " again after it was stopped");
      return false;
    }
    started_once = true;
  }
  log().log(log_level::info, "Starting MCP server on ", host, ":", port);
  install_routes();

  // Bind in the caller's thread so that a port in use is reported by the return value.
  int bound = 0;
  // With port 0 the system picks a free port and the call returns it. The other call only reports
  // success, so its result is mapped to the port or -1, and one test covers both.
  if (port == 0) {
    bound = http_server->bind_to_any_port(host);
  } else {
    bound = http_server->bind_to_port(host, port) ? port : -1;
  }
  if (bound <= 0) {
    log().log(log_level::error, "Failed to start server on ", host, ":", port);
    return false;
  }
  bound_port = bound;
  port = bound;  // log lines and callers see the port actually bound

  if (blocking) {
    running = true;
    log().log(log_level::info, "Starting server in blocking mode");
    bool served = http_server->listen_after_bind();
    running = false;
    if (!served) log().log(log_level::error, "Failed to start server on ", host, ":", port);
    return served;
  }

  {
    // Set before the thread exists: its first wait would otherwise find the flag false and the
    // loop would exit at once.
    std::lock_guard lock(maintenance_mutex);
    maintenance_running = true;
  }
  maintenance_thread = std::thread([this] { maintenance_loop(); });
  // Set before the listener thread starts, because that thread resets it when listening fails;
  // setting it afterwards could overwrite that false.
  running = true;
  server_thread = std::thread([this] {
    log().log(log_level::info, "Starting server in separate thread");
    if (!http_server->listen_after_bind()) {
      log().log(log_level::error, "Failed to start server on ", host, ":", port);
      running = false;
    }
  });
  // Wait until the accept loop runs, so that a stop right after start finds it running.
  for (int i = 0; i < 1000 && !http_server->is_running() && running.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Shuts down in a fixed order: the listener, the maintenance thread, the sessions with their
// cleanup handlers, the stream threads, and last the listener thread. It may be called repeatedly
// and from one of the server's own threads, which is then detached, since a thread cannot join
// itself.
void server::stop() {
  bool expected = false;
  // Of several simultaneous callers one does the work; the others return at once, without waiting
  // for it to finish. The guard below clears the flag on every way out, including the early
  // return.
  if (!stopping.compare_exchange_strong(expected, true)) return;
  struct clear_flag {
    std::atomic<bool>& flag;
    ~clear_flag() { flag = false; }
  } clear{stopping};

  bool was_running = running.exchange(false);
  bool listener_joinable = server_thread.joinable();
  bool maintenance_joinable = maintenance_thread.joinable();
  // Nothing is left to stop, as when the destructor follows an explicit stop(); the return also
  // avoids logging a second shutdown.
  if (sse_thread_count.load() <= 0 && !was_running && !listener_joinable && !maintenance_joinable) {
    std::lock_guard lock(mutex);
    if (session_dispatchers.empty() && sse_threads.empty()) return;
  }

  log().log(log_level::info, "Stopping MCP server on ", host, ":", port);
  http_server->close_listener();

  if (maintenance_joinable) {
    {
      // Changed under the mutex the loop waits with, so the change cannot fall between its test of
      // the flag and its sleep, where the notification would be lost.
      std::lock_guard lock(maintenance_mutex);
      maintenance_running = false;
    }
    maintenance_cv.notify_all();
    // Happens when a cleanup handler calls stop() during the inactivity sweep, which runs on the
    // maintenance thread.
    if (maintenance_thread.get_id() == std::this_thread::get_id()) {
      maintenance_thread.detach();
    } else {
      maintenance_thread.join();
    }
  }

  std::map<std::string, std::shared_ptr<event_dispatcher>> closed;
  std::map<std::string, std::thread> threads;
  std::map<std::string, session_cleanup_handler> cleanups;
  {
    std::lock_guard lock(mutex);
    // The registries are emptied under the mutex, but closing, cleanup and joining work on the
    // local maps after its release, so threads that need the mutex to finish can get it.
    closed.swap(session_dispatchers);
    session_initialized.clear();
    pending_handshakes.clear();
    push_streams.clear();
    stream_cv.notify_all();
    for (auto& [id, thread] : sse_threads) {
      if (thread.joinable()) threads.emplace(id, std::move(thread));
    }
    sse_threads.clear();
    cleanups = session_cleanup_handlers;
  }
  // All dispatchers are closed before the first cleanup handler runs, and before the joins below
  // wait for the stream threads.
  for (auto& [id, dispatcher] : closed) dispatcher->close();
  for (auto& [id, dispatcher] : closed) invoke_session_cleanup(id, cleanups);

  int detached = 0;
  for (auto& [id, thread] : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
      ++detached;
    } else {
      thread.join();
    }
  }
  {
    std::unique_lock lock(sse_thread_mutex);
    // A stream thread that called stop() is itself still counted, so waiting for zero would never
    // end. With three threads counted, one of them the caller, the wait ends at one.
    sse_thread_cv.wait(lock, [&] { return sse_thread_count.load() <= detached; });
  }

  if (server_thread.joinable()) {
    if (server_thread.get_id() == std::this_thread::get_id()) {
      server_thread.detach();
    } else {
      server_thread.join();
    }
  }
  log().log(log_level::info, "MCP server stopped");
}

// Sweeps about every 10 seconds until stop() clears the flag, which ends the wait early. The lock
// is released before the sweep, so stop() can set the flag meanwhile. Exceptions are caught
// because one leaving the thread function would terminate the process.
void server::maintenance_loop() {
  for (;;) {
    {
      std::unique_lock lock(maintenance_mutex);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      maintenance_cv.wait_until(lock, deadline, [&] { return !maintenance_running; });
      if (!maintenance_running) {
        log().log(log_level::info, "Maintenance thread exiting");
        return;
      }
    }
    try {
      check_inactive_sessions();
    } catch (std::exception const& e) {
      log().log(log_level::error, "Exception in maintenance thread: ", e.what());
    } catch (...) {
      log().log(log_level::error, "Unknown exception in maintenance thread");
    }
  }
}

// Closes sessions idle for longer than session_timeout seconds; 0 turns this off. Since sweeps are
// about 10 seconds apart, a time-out of 60 closes a session after roughly 60 to 70 seconds of
// silence.
void server::check_inactive_sessions() {
  if (!running.load() || session_timeout == 0) return;
  auto now = std::chrono::steady_clock::now();
  std::vector<std::string> expired;
  {
    std::lock_guard lock(mutex);
    for (auto const& [id, dispatcher] : session_dispatchers) {
      if (now - dispatcher->last_activity() > std::chrono::seconds(session_timeout)) {
        expired.push_back(id);
      }
    }
  }
  // Closed in a second pass, because close_session takes the mutex itself and erases from the map
  // that the first loop walks.
  for (auto const& id : expired) {
    log().log(log_level::info, "Closing inactive session: ", id);
    close_session(id);
  }
}

// Removes every trace of a session from the registries and wakes the threads waiting on stream_cv.
// The caller holds the mutex and, after releasing it, closes the returned dispatcher and runs the
// cleanup handlers. The result is null for an unknown session.
std::shared_ptr<event_dispatcher> server::detach_session_locked(std::string const& session_id) {
  std::shared_ptr<event_dispatcher> dispatcher;
  auto it = session_dispatchers.find(session_id);
  if (it != session_dispatchers.end()) {
    dispatcher = it->second;
    session_dispatchers.erase(it);
  }
  session_initialized.erase(session_id);
  pending_handshakes.erase(session_id);
  push_streams.erase(session_id);
  stream_cv.notify_all();
  return dispatcher;
}

void server::close_session(std::string const& session_id) {
  try {
    std::shared_ptr<event_dispatcher> dispatcher;
    std::map<std::string, session_cleanup_handler> cleanups;
    {
      std::lock_guard lock(mutex);
      dispatcher = detach_session_locked(session_id);
      // Only the caller that took the dispatcher out runs the cleanup, so two simultaneous closes
      // of one session do not run the handlers twice.
      if (dispatcher) cleanups = session_cleanup_handlers;
    }
    if (dispatcher) {
      dispatcher->close();
      invoke_session_cleanup(session_id, cleanups);
    }
  } catch (std::exception const& e) {
    log().log(log_level::warning, "Exception while cleaning up session resources: ", session_id, ", ", e.what());
  } catch (...) {
    log().log(log_level::warning, "Unknown exception while cleaning up session resources: ", session_id);
  }
}

// Makes room by removing the session that has waited longest among those pending for at least
// handshake_timeout seconds. With a time-out of 30 and ages of 10, 35 and 50 the last one goes. If
// none is old enough it returns false and leaves both outputs untouched. The caller holds the
// mutex and calls finish_eviction after releasing it.
bool server::evict_stalled_handshake_locked(std::string& evicted, std::shared_ptr<event_dispatcher>& dispatcher) {
  auto const now = std::chrono::steady_clock::now();
  auto oldest = pending_handshakes.end();
  for (auto it = pending_handshakes.begin(); it != pending_handshakes.end(); ++it) {
    if (now - it->second < std::chrono::seconds(handshake_timeout)) continue;
    if (oldest == pending_handshakes.end() || it->second < oldest->second) oldest = it;
  }
  if (oldest == pending_handshakes.end()) return false;
  // Copied before detaching, which erases the very entry that oldest points to.
  evicted = oldest->first;
  dispatcher = detach_session_locked(evicted);
  return true;
}

// Second half of an eviction, run without the mutex because it takes it itself. An empty id means
// that nothing was evicted, so it can be called either way.
void server::finish_eviction(std::string const& evicted, std::shared_ptr<event_dispatcher> const& dispatcher) {
  if (evicted.empty()) return;
  log().log(log_level::info, "Closing a session that did not complete its handshake: ", evicted);
  std::map<std::string, session_cleanup_handler> cleanups;
  {
    std::lock_guard lock(mutex);
    cleanups = session_cleanup_handlers;
  }
  if (dispatcher) dispatcher->close();
  invoke_session_cleanup(evicted, cleanups);
}

}  // namespace mcp
