// An MCP server on 127.0.0.1 with MCP monitoring attached to a fake monitoring service, and a
// minimal MCP client over streamable HTTP for the tests that need real sessions.
#pragma once

#include "fake_monitoring_service.hpp"
#include "mcp-monitoring/mcp_monitoring.hpp"

#include "mcp/json.hpp"
#include "mcp/server.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace xq::torvan::testing {

// Sets up a complete MCP monitoring stack for one test and talks to it as an agent would.
// MonitoringHarness connects the monitoring code to the fake service, attaches it to a server on a
// free local port and starts that server; McpTestClient then opens a session on the port. Each
// client request travels over HTTP into the server and, where a tool needs it, through the
// callbacks into the fake. The harness must exist before its clients, since a client performs the
// handshake in its constructor.
class McpTestClient {
public:
    explicit McpTestClient(int port, mcp::json capabilities = mcp::json::object()) : http_("127.0.0.1", port) {
        http_.set_read_timeout(std::chrono::seconds(20));
        mcp::json params = mcp::json::object();
        params["protocolVersion"] = "2025-03-26";
        params["capabilities"] = std::move(capabilities);
        params["clientInfo"] = mcp::json{{"name", "monitoring-test"}, {"version", "1"}};
        // Sent without a session header, because the session id only arrives with this answer.
        auto reply = http_.Post("/mcp", message("initialize", params, 1).dump(), "application/json");
        if (!reply || reply->status != 200) throw std::runtime_error("initialize failed");
        sessionId = reply->get_header_value("Mcp-Session-Id");
        mcp::json note = mcp::json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
        // A notification carries no id and gets no JSON-RPC answer, so there is nothing to read
        // here.
        http_.Post("/mcp", headers(), note.dump(), "application/json");
    }

    // The whole JSON-RPC answer.
    mcp::json call(std::string const& method, mcp::json params) {
        auto reply =
            http_.Post("/mcp", headers(), message(method, std::move(params), ++id_).dump(), "application/json");
        if (!reply) throw std::runtime_error("no answer to " + method);
        // Only transport failures throw. A JSON-RPC error inside an HTTP 200 answer is returned,
        // so tests can inspect it.
        if (reply->status != 200) throw std::runtime_error(method + " answered HTTP " + std::to_string(reply->status));
        return mcp::json::parse(reply->body);
    }
    // The "result" of an answer that must succeed.
    mcp::json result(std::string const& method, mcp::json params) {
        mcp::json answer = call(method, std::move(params));
        if (!answer.contains("result")) throw std::runtime_error(method + " failed: " + answer.dump());
        return answer.at("result");
    }
    // The CallToolResult of a tool.
    mcp::json tool(std::string const& name, mcp::json arguments) {
        // A tool that reports its own failure inside the CallToolResult still has a "result" and
        // does not throw.
        return result("tools/call", mcp::json{{"name", name}, {"arguments", std::move(arguments)}});
    }
    // The monitoring log as the agent receives it, and decoded.
    std::string readLogText() {
        mcp::json answer = result("resources/read", mcp::json{{"uri", "opcua://monitoring"}});
        return answer.at("contents").at(0).at("text").get<std::string>();
    }
    mcp::json readLog() { return mcp::json::parse(readLogText()); }
    // Returns the HTTP status, or 0 when no answer came. sessionId is kept, so later calls still
    // send the ended session's id.
    int close() {
        auto reply = http_.Delete("/mcp", headers());
        return reply ? reply->status : 0;
    }

    std::string sessionId;

private:
    httplib::Headers headers() const { return {{"Mcp-Session-Id", sessionId}}; }
    static mcp::json message(std::string const& method, mcp::json params, int id) {
        mcp::json out = mcp::json::object();
        out["jsonrpc"] = "2.0";
        out["id"] = id;
        out["method"] = method;
        out["params"] = std::move(params);
        return out;
    }

    httplib::Client http_;
    // The handshake uses 1 and call increments first, so the first call has id 2.
    int id_ = 1;
};

class MonitoringHarness {
public:
    // `beforeStart` may register more on the server (tools for a test client, say).
    explicit MonitoringHarness(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000),
                               std::function<void(mcp::server&)> const& beforeStart = {})
        : monitoring([this](std::string const& op) { return fake.invoke(op); },
                     [this](std::string const& op) { return fake.post(op); },
                     [this](std::string const& nodeId) {
                         // The check can run on a server thread while the test thread calls deny.
                         std::lock_guard lock(mutex_);
                         return denied_.count(nodeId) == 0;
                     },
                     [this] { ++changes; }, timeout),
          server(configuration()) {
        // Attaching and beforeStart both come before start, so the tools are registered before a
        // client can connect.
        monitoring.attach(server, true);
        if (beforeStart) beforeStart(server);
        // start(false) does not block; otherwise the constructor would never return to the test.
        if (!server.start(false)) throw std::runtime_error("the MCP server did not start");
    }
    // Both are stopped while all members still exist. mutex_ and denied_ are declared last and so
    // destroyed first, yet the access callback uses them.
    ~MonitoringHarness() {
        monitoring.stop();
        server.stop();
    }

    int port() const { return server.listening_port(); }
    void deny(std::string const& nodeId) {
        std::lock_guard lock(mutex_);
        denied_.insert(nodeId);
    }
    mcp::json counters() const { return mcp::json::parse(monitoring.counters()); }

    // Declared before monitoring, so the fake is built first and outlives the callbacks that use
    // it.
    FakeMonitoringService fake;
    // Atomic because the change callback may run on another thread than the test that reads it.
    std::atomic<int> changes{0};
    McpMonitoring monitoring;
    mcp::server server;

private:
    static mcp::server::configuration configuration() {
        mcp::server::configuration config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.name = "monitoring-test";
        config.threadpool_size = 4;
        config.max_sessions = 10;
        // Sessions stay however long a test keeps one quiet: a sanitized run on a loaded machine
        // may take the library's 30 s of inactivity to fill a log. The monitors' own lease is
        // the harness's `timeout`.
        config.session_timeout = 0;
        return config;
    }

    std::mutex mutex_;
    std::set<std::string> denied_;
};

}  // namespace xq::torvan::testing
