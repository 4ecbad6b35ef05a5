#include "mcp-host/mcp_host.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <set>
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
constexpr std::size_t kMaxHistory = 1000;

// Server strings may hold invalid UTF-8: they are written with replacement characters rather
// than failing the answer.
std::string compact(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The "access" member of the state: the three rules as the settings hold them.
std::string accessStateText(McpAccessPolicy const& policy) {
    Json access = Json::object();
    access["read"] = accessRuleJson(policy.read);
    access["write"] = accessRuleJson(policy.write);
    access["methods"] = accessRuleJson(policy.methods);
    return compact(access);
}

mcp_contract::ToolError stoppedError() {
    return mcp_contract::ToolError("connection", "MCP server is stopped", Json::object());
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

std::uint32_t statusOf(Json const& value) {
    std::uint64_t const status = value.get<std::uint64_t>();
    if (status > 0xFFFFFFFFu) throw std::out_of_range("Status code out of range");
    return static_cast<std::uint32_t>(status);
}

std::string utcTimestamp() {
    std::time_t const now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool isNamespaceArrayValueRead(std::string const& toolName, std::string const& nodeId, std::string const& operation) {
    if (toolName != "read_node" && toolName != "read_nodes") return false;
    if (nodeId != "i=2255" && nodeId != "ns=0;i=2255") return false;
    Json const parsed = Json::parse(operation);
    if (!parsed.contains("attributeId")) return true;
    return parsed.at("attributeId").get<std::uint32_t>() == 13;
}

}  // namespace

std::vector<std::string> mcpRemoteUrls(std::vector<McpInterfaceAddress> const& addresses, std::int32_t port) {
    std::set<std::string> v4;
    std::set<std::string> v6;
    for (McpInterfaceAddress const& address : addresses) {
        if (!address.up || address.loopback) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.family == AF_INET && address.bytes.size() == 4) {
            std::uint8_t const first = address.bytes[0];
            if (first < 1 || first > 223 || first == 127) continue;
            if (first == 169 && address.bytes[1] == 254) continue;
            if (inet_ntop(AF_INET, address.bytes.data(), text, sizeof text) != nullptr) v4.insert(text);
        } else if (address.family == AF_INET6 && address.bytes.size() == 16) {
            std::uint8_t const first = address.bytes[0];
            if ((first & 0xE0) != 0x20 && (first & 0xFE) != 0xFC) continue;
            if (inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text) != nullptr) {
                v6.insert(std::string("[") + text + "]");
            }
        }
    }
    std::vector<std::string> urls;
    std::string const suffix = ":" + std::to_string(port) + "/mcp";
    for (std::string const& address : v4) urls.push_back("http://" + address + suffix);
    for (std::string const& address : v6) urls.push_back("http://" + address + suffix);
    return urls;
}

std::vector<McpInterfaceAddress> mcpInterfaceAddresses() {
    std::vector<McpInterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs const* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        McpInterfaceAddress address;
        address.family = entry->ifa_addr->sa_family;
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (address.family == AF_INET) {
            auto const* in = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(&in->sin_addr);
            address.bytes.assign(bytes, bytes + 4);
        } else if (address.family == AF_INET6) {
            auto const* in = reinterpret_cast<sockaddr_in6 const*>(entry->ifa_addr);
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(&in->sin6_addr);
            address.bytes.assign(bytes, bytes + 16);
        } else {
            continue;
        }
        out.push_back(std::move(address));
    }
    freeifaddrs(list);
    return out;
}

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
        requests_ = 0;
        failures_ = 0;
        history_.clear();
        runToken_ = std::make_shared<std::atomic<bool>>(true);
    }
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
    decltype(pending_) taken;
    {
        std::lock_guard lock(mutex_);
        if (runToken_) runToken_->store(false);
        running_.store(false);
        taken.swap(pending_);
    }
    for (auto& entry : taken) {
        try {
            entry.second->set_exception(std::make_exception_ptr(std::runtime_error("MCP server stopped")));
        } catch (std::future_error const&) {
            // Already answered: nothing waits for it any more.
        }
    }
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
        out.number(requests_);
        out.key("failures"_key);
        out.number(failures_);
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
    std::string text = "{\"type\":\"mcpHistory\",\"entries\":[";
    {
        std::lock_guard lock(mutex_);
        bool first = true;
        for (std::string const& entry : history_) {
            if (!first) text += ',';
            first = false;
            text += entry;
        }
    }
    text += "]}";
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
    std::string text;
    std::shared_ptr<std::atomic<bool>> run;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        if (!ok) ++failures_;
        Json entry = Json::object();
        entry["type"] = "mcpAccess";
        entry["id"] = requests_;
        entry["timestamp"] = utcTimestamp();
        entry["tool"] = toolName;
        entry["nodeId"] = nodeId;
        entry["outcome"] = denied ? "denied" : ok ? "ok" : "error";
        entry["durationMs"] = durationMs;
        entry["statusCode"] = statusCode;
        text = compact(entry);
        if (history_.size() >= kMaxHistory) history_.pop_front();
        history_.push_back(text);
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
    try {
        std::shared_ptr<std::promise<BridgeAnswer>> promise;
        {
            std::lock_guard lock(mutex_);
            auto const found = pending_.find(handle);
            if (found == pending_.end()) return handle != 0 && handle < nextHandle_;
            promise = std::move(found->second);
            pending_.erase(found);
        }
        BridgeAnswer answer;
        answer.serviceResult = result.statusCode;
        try {
            // A result text is already compact JSON, exactly what compact() would write of its value.
            answer.resultText = !result.resultText.empty() ? std::move(result.resultText) : compact(result.result);
        } catch (...) {
            promise->set_exception(std::current_exception());
            return true;
        }
        promise->set_value(std::move(answer));
        return true;
    } catch (...) {
        // Runs on the main thread: a failure here must never end the program.
        return false;
    }
}

std::string McpHost::invokeBridge(std::string const& operation) {
    BridgeAnswer const answer = invokeBridgeAnswer(operation);
    return "{\"serviceResult\":" + std::to_string(answer.serviceResult) + ",\"result\":" + answer.resultText + "}";
}

McpHost::BridgeAnswer McpHost::invokeBridgeAnswer(std::string const& operation) {
    OperationRequest request = OperationRequest::decode(Json::parse(operation));
    auto promise = std::make_shared<std::promise<BridgeAnswer>>();
    std::future<BridgeAnswer> future = promise->get_future();
    std::uint64_t handle = 0;
    std::shared_ptr<std::atomic<bool>> run;
    {
        std::lock_guard lock(mutex_);
        if (!runToken_ || !runToken_->load()) throw stoppedError();
        if (pending_.size() >= limits_.maxPendingRequests) {
            throw mcp_contract::ToolError("capacity", "Too many concurrent OPC UA requests", Json::object());
        }
        handle = nextHandle_++;
        pending_.emplace(handle, promise);
        run = runToken_;
    }
    // The task and the completion run on the main thread, as the host's destructor does, and
    // touch the host and its service only while the host lives.
    post([this, run, anchor = lifetime_.ref(), handle, request = std::move(request)]() mutable {
        if (!anchor.alive() || !run->load()) return;
        try {
            service_.execute(std::move(request), [this, anchor, handle](OperationResult result) {
                if (anchor.alive()) complete(handle, std::move(result));
            });
        } catch (...) {
            if (anchor.alive()) complete(handle, OperationResult{UA_STATUSCODE_BADINTERNALERROR, nullptr});
        }
    });
    if (future.wait_for(limits_.handOverTimeout) != std::future_status::ready) {
        {
            std::lock_guard lock(mutex_);
            pending_.erase(handle);
        }
        throw mcp_contract::ToolError("timeout",
                                      "OPC UA request timed out; the outcome of a write or method call may be unknown",
                                      Json::object());
    }
    return future.get();
}

std::string McpHost::sendOperation(std::string const& operation) {
    Json const parsed = Json::parse(operation);
    std::uint64_t handle = 0;
    {
        std::lock_guard lock(mutex_);
        handle = nextHandle_++;
    }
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
        if (!runToken_ || !runToken_->load()) throw stoppedError();
    }
    // The policy is replaced only by start, while no server (and so no tool call) runs.
    std::string text = compact(accessPolicyJson(policy_));
    record("get_access_policy", "", true, 0, 0, false);
    return text;
}

std::string McpHost::execute(std::string const& operation, std::string const& toolName, std::string const& nodeId,
                             std::string const& objectId) {
    return compact(executeResult(operation, toolName, nodeId, objectId));
}

// The frame of every tool call that reaches the server: the stopped check, the access policy,
// the hand-over and the access record. `finish` turns the operation's answer into the tool's
// result; it notes a Bad status that fails the call in `failedStatus` and a refusal in `denied`.
template <class Finish>
auto McpHost::executeWith(std::string const& operation, std::string const& toolName, std::string const& nodeId,
                          std::string const& objectId, Finish finish) {
    auto const started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    std::uint32_t failedStatus = 0;
    bool denied = false;
    try {
        {
            std::lock_guard lock(mutex_);
            if (!runToken_ || !runToken_->load()) throw stoppedError();
        }
        McpAccessRule const& rule = toolName == "write_node"                                           ? policy_.write
                                    : toolName == "call_method" || toolName == "read_method_signature" ? policy_.methods
                                                                                                       : policy_.read;
        bool const exempt = isNamespaceArrayValueRead(toolName, nodeId, operation);
        if (toolName != "resolve_node" && toolName != "get_connection_info" && !exempt) {
            auto browse = [this](std::string const& text) { return invokeBridge(text); };
            // A Method node is often shared by many objects: the object must be permitted too.
            bool const allowed = toolName == "call_method"
                                     ? mcpMethodCallPermitted(rule, objectId, nodeId, browse, limits_.walk)
                                     : mcpAccessPermitted(rule, nodeId, browse, limits_.walk);
            if (!allowed) {
                denied = true;
                throw mcp_contract::ToolError("mcp_policy", "MCP access denied by the " + toolName + " policy",
                                              Json{{"nodeId", nodeId}});
            }
        }
        auto result = finish(invokeBridgeAnswer(operation), failedStatus, denied);
        record(toolName, nodeId, true, elapsed(), 0, false);
        return result;
    } catch (...) {
        record(toolName, nodeId, false, elapsed(), failedStatus, denied);
        throw;
    }
}

Json McpHost::executeResult(std::string const& operation, std::string const& toolName, std::string const& nodeId,
                            std::string const& objectId) {
    return executeWith(
        operation, toolName, nodeId, objectId, [&](BridgeAnswer answer, std::uint32_t& failedStatus, bool& denied) {
            Json result = Json::parse(answer.resultText);
            // Only a Bad status fails the tool: Good and Uncertain codes took effect and are
            // reported in the result, so an agent does not repeat a write or a call.
            if (mcp_contract::failsTool(answer.serviceResult)) {
                failedStatus = answer.serviceResult;
                throw mcp_contract::uaError(answer.serviceResult, toolName, nodeId, result);
            }
            if (toolName == "call_method" && result.is_object() && result.contains("statusCode")) {
                std::uint32_t const callStatus = statusOf(result.at("statusCode"));
                if (mcp_contract::failsTool(callStatus)) {
                    failedStatus = callStatus;
                    throw mcp_contract::uaError(callStatus, toolName, nodeId, result);
                }
            }
            if (toolName == "resolve_node") {
                Json const& targets = result.at("targets");
                Json kept = Json::array();
                std::set<std::string> seen;
                bool remote = false;
                std::size_t count = 0;
                if (!targets.is_null()) {
                    for (Json const& target : targets) {
                        ++count;
                        if (!target.is_object()) throw std::invalid_argument("Malformed resolve target");
                        if (target.contains("isRemote") && target.at("isRemote").get<bool>()) {
                            remote = true;
                            continue;
                        }
                        std::string id = target.at("nodeId").get<std::string>();
                        if (seen.count(id) != 0 || !permitted(policy_.read, id)) continue;
                        seen.insert(id);
                        kept.push_back(Json{{"nodeId", std::move(id)}});
                    }
                }
                if (kept.empty() && count > 0) {
                    if (remote) {
                        throw mcp_contract::ToolError(
                            "remote_target",
                            "No permitted local target; remote targets require another OPC UA connection",
                            Json::object());
                    }
                    denied = true;
                    throw mcp_contract::ToolError("mcp_policy", "Resolved targets are denied by the MCP read policy",
                                                  Json::object());
                }
                bool const ambiguous = kept.size() > 1;
                result = Json::object();
                result["targets"] = std::move(kept);
                result["ambiguous"] = ambiguous;
            }
            if (toolName == "write_node" && result.is_number()) result = Json{{"statusCode", result}};
            return result;
        });
}

std::string McpHost::executeText(std::string const& operation, std::string const& toolName, std::string const& nodeId) {
    return executeWith(
        operation, toolName, nodeId, std::string(), [&](BridgeAnswer answer, std::uint32_t& failedStatus, bool&) {
            if (mcp_contract::failsTool(answer.serviceResult)) {
                failedStatus = answer.serviceResult;
                throw mcp_contract::uaError(answer.serviceResult, toolName, nodeId, Json::parse(answer.resultText));
            }
            return std::move(answer.resultText);
        });
}

}  // namespace xq::torvan
