#include "mcp-host/mcp_host.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include <xq/types/status_code.hpp>

#include "datatype/json_writer.hpp"
#include "mcp-monitoring/tool_error.hpp"
#include "support/caught.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace json::literals;

constexpr char kListenFailure[] = "Could not listen on the selected IPv4 and IPv6 port";

// Server strings may hold invalid UTF-8: they are written with replacement characters rather
// than failing the answer.
std::string compact(Json const& value) { return json::dump(value); }

// The "access" member of the state: the three rules as the settings hold them.
std::string accessStateText(McpAccessPolicy const& policy) {
    Json access = Json::object();
    access["read"] = accessRuleJson(policy.read);
    access["write"] = accessRuleJson(policy.write);
    access["methods"] = accessRuleJson(policy.methods);
    return compact(access);
}

std::string newToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("Could not generate an MCP access token");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

bool tokenMatches(std::string const& expected, std::string const& presented) {
    return presented.size() == expected.size() &&
           CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::string stoppedMcpStateJson(McpSettings const& settings, std::string const& error) {
    return stoppedMcpStateJson(settings.json(), error);
}

std::string stoppedMcpStateJson(std::string const& settingsJson, std::string const& error) {
    Json state = Json::parse(settingsJson, nullptr, false);
    if (!state.is_object()) state = Json::parse(McpSettings{}.json());
    state["type"] = "mcpState";
    state["running"] = false;
    state["token"] = "";
    state["requests"] = 0;
    state["failures"] = 0;
    state["remoteUrls"] = Json::array();
    state["error"] = error;
    if (state.value("allowRemote", false) == true) state["requireToken"] = true;
    return compact(state);
}

McpHost::McpHost(PostCallback post, OperationService& service, PublishCallback publish, McpHostLimits limits)
    : postCallback_(std::move(post)),
      service_(service),
      publishCallback_(std::move(publish)),
      limits_(limits),
      handOver_(limits.maxPendingRequests, limits.handOverTimeout),
      accessText_(accessStateText(policy_)) {}

McpHost::~McpHost() {
    try {
        stop();
    } catch (...) {
        // A destructor on the main thread must not end the program; the servers are gone
        // with their members in any case.
        logCaught("McpHost: stopping on destruction");
    }
    lifetime_.retire();
}

void McpHost::post(Task task) const {
    try {
        postCallback_(std::move(task));
    } catch (...) {
        // Nothing to deliver to when the main loop refuses tasks (it is shutting down).
        logCaught("McpHost: posting to the main thread");
    }
}

bool McpHost::start(std::int32_t port, McpAccessPolicy policy, bool allowRemote, bool requireToken) {
    XQ_CHECK_SEQUENCE(sequence_);
    if (!servers_.empty()) return false;
    if (port < 1024 || port > 65535) {
        {
            std::lock_guard lock(mutex_);
            lastError_ = "Choose a port between 1024 and 65535";
        }
        publish();
        return false;
    }
    // Remote access is served only with the token, whatever the setting says.
    bool const enforceToken = requireToken || allowRemote;
    std::string token = enforceToken ? newToken() : std::string();
    std::vector<std::string> urls =
        allowRemote ? mcpRemoteUrls(mcpInterfaceAddresses(), port) : std::vector<std::string>{};

    mcp::server::configuration config;
    config.port = port;
    config.name = "xq\\Torvan OPC UA";
    config.version = "1.0.0-beta";
    config.sse_endpoint = "/sse";
    config.msg_endpoint = "/message";
    config.mcp_endpoint = "/mcp";
    config.threadpool_size = 4;
    config.max_sessions = 8;
    config.session_timeout = limits_.sessionTimeoutSeconds;
    config.max_request_size = 1048576;

    {
        std::lock_guard lock(mutex_);
        port_ = port;
        allowRemote_ = allowRemote;
        requireToken_ = enforceToken;
        remoteUrls_ = std::move(urls);
        policy_ = std::move(policy);
        accessText_ = accessStateText(policy_);
        token_ = token;
        lastError_.clear();
        runToken_ = std::make_shared<std::atomic<bool>>(true);
    }
    accessLog_.reset();
    handOver_.open();
    // The facade's callbacks run on MCP worker threads and its ticker; it is stopped before
    // the host goes, so `this` outlives every call.
    monitoring_ =
        std::make_unique<McpMonitoring>([this](std::string const& operation) { return invokeBridge(operation); },
                                        [this](std::string const& operation) { return sendOperation(operation); },
                                        [this](std::string const& nodeId) { return permitted(policy_.read, nodeId); },
                                        [this] { publish(); }, limits_.monitoringTimeout);
    bool const monitoringEnabled = policy_.read.mode != McpAccessRule::Deny;

    auto makeServer = [&](char const* host) {
        config.host = host;
        auto server = std::make_unique<mcp::server>(config);
        if (enforceToken) {
            server->set_auth_handler(
                [token](std::string const& presented, std::string const&) { return tokenMatches(token, presented); });
        }
        registerTools(*server);
        // With reads denied the monitoring tools, resource and capability are not offered.
        monitoring_->attach(*server, monitoringEnabled);
        return server;
    };
    if (allowRemote) {
        // The HTTP library makes every IPv6 listener dual-stack, so "::" already takes IPv4
        // connections on the port and a second listener on "0.0.0.0" could never bind. Without
        // IPv6 on the machine, "0.0.0.0" alone serves.
        auto server = makeServer("::");
        if (!server->start(false)) {
            server = makeServer("0.0.0.0");
            if (!server->start(false)) {
                failStart(std::move(server));
                return false;
            }
        }
        servers_.push_back(std::move(server));
    } else {
        for (char const* host : {"127.0.0.1", "::1"}) {
            auto server = makeServer(host);
            if (!server->start(false)) {
                failStart(std::move(server));
                return false;
            }
            servers_.push_back(std::move(server));
        }
    }
    running_.store(true);
    publish();
    return true;
}

void McpHost::failStart(std::unique_ptr<mcp::server> failed) {
    std::shared_ptr<std::atomic<bool>> run;
    {
        std::lock_guard lock(mutex_);
        run = runToken_;
    }
    if (run) run->store(false);
    // The stopped facade stays (its counters stay in the state) until the next start or stop.
    if (monitoring_) monitoring_->stop();
    for (auto& server : servers_) server->stop();
    servers_.clear();
    {
        std::lock_guard lock(mutex_);
        token_.clear();
        remoteUrls_.clear();
        lastError_ = kListenFailure;
    }
    publish();
    failed.reset();
}

void McpHost::stop() {
    XQ_CHECK_SEQUENCE(sequence_);
    {
        std::lock_guard lock(mutex_);
        if (runToken_) runToken_->store(false);
        running_.store(false);
    }
    // Waiting tool calls fail with "MCP server stopped".
    handOver_.close();
    if (monitoring_) monitoring_->stop();
    for (auto& server : servers_) server->stop();
    servers_.clear();
    monitoring_.reset();
    {
        std::lock_guard lock(mutex_);
        token_.clear();
        remoteUrls_.clear();
    }
    publish();
}

bool McpHost::monitoringSample(std::uint64_t handle, std::string const& sample) {
    XQ_CHECK_SEQUENCE(sequence_);
    return monitoring_ ? monitoring_->sample(handle, sample) : false;
}

void McpHost::flushMonitoring() {
    XQ_CHECK_SEQUENCE(sequence_);
    if (monitoring_) monitoring_->flush();
}

void McpHost::connectionLost(std::string const& reason) {
    XQ_CHECK_SEQUENCE(sequence_);
    if (monitoring_) monitoring_->lost(reason);
}

std::string McpHost::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::string McpHost::stateJson() const {
    // Written member by member: every tool call publishes a state.
    json::Writer out;
    McpAccessLog::Counts const counts = accessLog_.counts();
    {
        std::lock_guard lock(mutex_);
        out.beginObject();
        out.key("type"_key);
        out.string("mcpState");
        out.key("running"_key);
        out.boolean(running_.load());
        out.key("port"_key);
        out.number(port_);
        out.key("allowRemote"_key);
        out.boolean(allowRemote_);
        out.key("requireToken"_key);
        out.boolean(requireToken_);
        out.key("remoteUrls"_key);
        out.beginArray();
        for (std::string const& url : remoteUrls_) out.string(url);
        out.endArray();
        out.key("access"_key);
        out.raw(accessText_);
        out.key("token"_key);
        out.string(token_);
        out.key("requests"_key);
        out.number(counts.requests);
        out.key("failures"_key);
        out.number(counts.failures);
        out.key("error"_key);
        out.string(lastError_);
    }
    // Outside the host's lock: the facade takes its own state lock for the counters. Their names
    // differ from the host's own, so their members follow as they are written.
    if (monitoring_) {
        std::string const counters = monitoring_->counters();
        if (counters.size() > 2 && counters.front() == '{' && counters.back() == '}') {
            out.raw(std::string_view(counters).substr(1, counters.size() - 2));
        }
    }
    out.endObject();
    return out.take();
}

void McpHost::publish() const {
    std::string text = stateJson();
    post([anchor = lifetime_.ref(), publish = publishCallback_, text = std::move(text)] {
        try {
            if (anchor.alive()) publish(text);
        } catch (...) {
            // The page may be gone; a lost state notification is replaced by the next one.
            logCaught("McpHost: publishing the state");
        }
    });
}

void McpHost::publishHistory() const {
    XQ_CHECK_SEQUENCE(sequence_);
    std::string text = accessLog_.historyJson();
    post([anchor = lifetime_.ref(), publish = publishCallback_, text = std::move(text)] {
        try {
            if (anchor.alive()) publish(text);
        } catch (...) {
            logCaught("McpHost: publishing the history");
        }
    });
}

void McpHost::record(std::string const& toolName, std::string const& nodeId, bool ok, std::uint64_t durationMs,
                     std::uint32_t statusCode, bool denied) {
    std::string text = accessLog_.record(toolName, nodeId, ok, durationMs, statusCode, denied);
    std::shared_ptr<std::atomic<bool>> run;
    {
        std::lock_guard lock(mutex_);
        run = runToken_;
    }
    // The record and then the state that counts it, in one task: a tool call costs the main
    // loop one dispatch for its notifications rather than two.
    std::string state;
    std::exception_ptr stateFailure;
    if (run && run->load()) {
        try {
            state = stateJson();
        } catch (...) {
            stateFailure = std::current_exception();
        }
    }
    post([run, anchor = lifetime_.ref(), publish = publishCallback_, text = std::move(text), state = std::move(state)] {
        try {
            if (run && run->load()) publish(text);
        } catch (...) {
            logCaught("McpHost: publishing an access record");
        }
        try {
            if (!state.empty() && anchor.alive()) publish(state);
        } catch (...) {
            // The page may be gone; a lost state notification is replaced by the next one.
            logCaught("McpHost: publishing the state");
        }
    });
    if (stateFailure) std::rethrow_exception(stateFailure);
}

bool McpHost::complete(std::uint64_t handle, OperationResult result) {
    XQ_CHECK_SEQUENCE(sequence_);
    return handOver_.complete(handle, std::move(result));
}

std::string McpHost::invokeBridge(std::string const& operation) {
    BridgeAnswer const answer = invokeBridgeAnswer(operation);
    json::Writer out;
    out.reserve(answer.resultText.size() + 40);
    out.beginObject();
    out.key("serviceResult"_key);
    out.number(answer.serviceResult);
    out.key("result"_key);
    out.raw(answer.resultText);
    out.endObject();
    return out.take();
}

McpHost::BridgeAnswer McpHost::invokeBridgeAnswer(std::string const& operation) {
    OperationRequest request = OperationRequest::decode(Json::parse(operation));
    std::shared_ptr<std::atomic<bool>> run;
    {
        std::lock_guard lock(mutex_);
        if (!runToken_ || !runToken_->load()) throw mcpStoppedError();
        run = runToken_;
    }
    // Refused once stop has closed the hand-over, even when the run was checked before it.
    McpHandOver::Ticket ticket = handOver_.enter();
    // The task and the completion run on the main thread, as the host's destructor does, and
    // touch the host and its service only while the host lives.
    post([this, run, anchor = lifetime_.ref(), handle = ticket.handle, request = std::move(request)]() mutable {
        if (!anchor.alive() || !run->load()) return;
        try {
            service_.execute(std::move(request), [this, anchor, handle](OperationResult result) {
                if (anchor.alive()) complete(handle, std::move(result));
            });
        } catch (...) {
            if (anchor.alive()) complete(handle, OperationResult{UA_STATUSCODE_BADINTERNALERROR, nullptr, {}});
        }
    });
    return handOver_.await(ticket);
}

std::string McpHost::sendOperation(std::string const& operation) {
    Json const parsed = Json::parse(operation);
    std::uint64_t const handle = handOver_.issue();
    OperationRequest request = OperationRequest::decode(parsed);
    // As in invokeBridgeAnswer: nothing is touched once the host is gone.
    post([this, anchor = lifetime_.ref(), handle, request = std::move(request)]() mutable {
        if (!anchor.alive()) return;
        try {
            service_.execute(std::move(request), [this, anchor, handle](OperationResult result) {
                // Nothing waits for a send: complete only drops the answer.
                if (anchor.alive()) complete(handle, std::move(result));
            });
        } catch (...) {
            // The outcome of a send is never reported to the sender.
            logCaught("McpHost: a sent operation");
        }
    });
    return std::string();
}

bool McpHost::permitted(McpAccessRule const& rule, std::string const& nodeId) {
    return mcpAccessPermitted(
        rule, nodeId, [this](std::string const& operation) { return invokeBridge(operation); }, limits_.walk);
}

std::string McpHost::accessPolicy() {
    {
        std::lock_guard lock(mutex_);
        if (!runToken_ || !runToken_->load()) throw mcpStoppedError();
    }
    // The policy is replaced only by start, while no server (and so no tool call) runs.
    std::string text = compact(accessPolicyJson(policy_));
    record("get_access_policy", "", true, 0, 0, false);
    return text;
}

}  // namespace xq::torvan
