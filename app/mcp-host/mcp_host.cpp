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

McpHost::McpHost(PostCallback post, OperationService& service, PublishCallback publish, McpHostLimits limits,
                 PostDelayedCallback postDelayed)
    : postCallback_(std::move(post)),
      postDelayedCallback_(std::move(postDelayed)),
      service_(service),
      publishCallback_(std::move(publish)),
      limits_(limits),
      handOver_(limits.maxPendingRequests, limits.handOverTimeout),
      accessText_(accessStateText(policy_)) {
    std::lock_guard lock(mutex_);
    refreshStateTextLocked();
}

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

void McpHost::handOverSoon(Task task) {
    bool first = false;
    {
        std::lock_guard lock(handOverMutex_);
        handOvers_.push_back(std::move(task));
        first = !handOversPosted_;
        handOversPosted_ = true;
    }
    if (first) {
        post([this, anchor = lifetime_.ref()] {
            if (anchor.alive()) runHandOvers();
        });
    }
}

void McpHost::runHandOvers() {
    XQ_CHECK_SEQUENCE(sequence_);
    std::vector<Task> tasks;
    {
        // A hand-over queued from here on posts the next turn.
        std::lock_guard lock(handOverMutex_);
        tasks.swap(handOvers_);
        handOversPosted_ = false;
    }
    for (Task& task : tasks) {
        try {
            task();
        } catch (...) {
            // Each task answers its own failures; one that escapes must not hold back the rest.
            logCaught("McpHost: a handed-over operation");
        }
    }
}

bool McpHost::start(std::int32_t port, McpAccessPolicy policy, bool allowRemote, bool requireToken) {
    XQ_CHECK_SEQUENCE(sequence_);
    if (!servers_.empty()) return false;
    if (port < 1024 || port > 65535) {
        {
            std::lock_guard lock(mutex_);
            lastError_ = "Choose a port between 1024 and 65535";
            refreshStateTextLocked();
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
        refreshStateTextLocked();
    }
    accessLog_.reset();
    handOver_.open();
    // The facade's callbacks run on MCP worker threads and its ticker; it is stopped before
    // the host goes, so `this` outlives every call.
    monitoring_ =
        std::make_unique<McpMonitoring>([this](std::string const& operation) { return invokeBridge(operation); },
                                        [this](std::string const& operation) { return sendOperation(operation); },
                                        [this](std::string const& nodeId) { return permitted(policy_.read, nodeId); },
                                        [this] { publishStateSoon(); }, limits_.monitoringTimeout);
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
    {
        std::lock_guard lock(mutex_);
        running_.store(true);
        refreshStateTextLocked();
    }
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
        refreshStateTextLocked();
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
        refreshStateTextLocked();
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
        refreshStateTextLocked();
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

void McpHost::refreshStateTextLocked() {
    json::Writer head;
    head.beginObject();
    head.key("type"_key);
    head.string("mcpState");
    head.key("running"_key);
    head.boolean(running_.load());
    head.key("port"_key);
    head.number(port_);
    head.key("allowRemote"_key);
    head.boolean(allowRemote_);
    head.key("requireToken"_key);
    head.boolean(requireToken_);
    head.key("remoteUrls"_key);
    head.beginArray();
    for (std::string const& url : remoteUrls_) head.string(url);
    head.endArray();
    head.key("access"_key);
    head.raw(accessText_);
    head.key("token"_key);
    head.string(token_);
    head.endObject();
    stateHead_ = head.take();
    stateHead_.pop_back();
    json::Writer tail;
    tail.beginObject();
    tail.key("error"_key);
    tail.string(lastError_);
    tail.endObject();
    stateTail_ = tail.take();
    stateTail_.front() = ',';
    stateTail_.pop_back();
}

std::string McpHost::stateJson() const { return stateJson(accessLog_.counts()); }

std::string McpHost::stateJson(McpAccessLog::Counts counts) const {
    // The members that change with start and stop are written when they change; here only the
    // counters are.
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text.reserve(stateHead_.size() + stateTail_.size() + 256);
        text = stateHead_;
        text += R"(,"requests":)";
        text += std::to_string(counts.requests);
        text += R"(,"failures":)";
        text += std::to_string(counts.failures);
        text += stateTail_;
    }
    // Outside the host's lock: the facade takes its own state lock for the counters. Their names
    // differ from the host's own, so their members follow as they are written.
    if (monitoring_) {
        std::string const counters = monitoring_->counters();
        if (counters.size() > 2 && counters.front() == '{' && counters.back() == '}') {
            text += ',';
            text.append(counters, 1, counters.size() - 2);
        }
    }
    text += '}';
    return text;
}

void McpHost::publish() const {
    std::string text = stateJson();
    post([anchor = lifetime_.ref(), publish = publishCallback_, text = std::move(text)]() mutable {
        try {
            if (anchor.alive()) publish({std::move(text)});
        } catch (...) {
            // The page may be gone; a lost state notification is replaced by the next one.
            logCaught("McpHost: publishing the state");
        }
    });
}

void McpHost::publishHistory() const {
    XQ_CHECK_SEQUENCE(sequence_);
    std::string text = accessLog_.historyJson();
    post([anchor = lifetime_.ref(), publish = publishCallback_, text = std::move(text)]() mutable {
        try {
            if (anchor.alive()) publish({std::move(text)});
        } catch (...) {
            logCaught("McpHost: publishing the history");
        }
    });
}

void McpHost::record(std::string const& toolName, std::string const& nodeId, bool ok, std::uint64_t durationMs,
                     std::uint32_t statusCode, bool denied) {
    record(liveRun(), toolName, nodeId, ok, durationMs, statusCode, denied);
}

void McpHost::record(RunToken const& run, std::string const& toolName, std::string const& nodeId, bool ok,
                     std::uint64_t durationMs, std::uint32_t statusCode, bool denied) {
    bool const live = run && run->load();
    // A record of a run that has ended is kept for the history but never delivered.
    accessLog_.record(toolName, nodeId, ok, durationMs, statusCode, denied, live);
    // Usually the call's answer has armed the turn that takes it: no post and no wake-up.
    if (live) scheduleNotices();
}

void McpHost::publishStateSoon() {
    stateChanged_.store(true);
    scheduleNotices();
}

void McpHost::scheduleNotices() {
    // The turn clears the flag before it takes the outbox: a record that finds it set is taken
    // by that turn, one that finds it clear posts the next.
    if (noticesPosted_.exchange(true)) return;
    post([this, anchor = lifetime_.ref()] {
        if (anchor.alive()) publishNotices();
    });
}

void McpHost::armNotices() {
    XQ_CHECK_SEQUENCE(sequence_);
    if (noticesPosted_.exchange(true)) return;
    Task turn = [this, anchor = lifetime_.ref()] {
        if (anchor.alive()) publishNotices();
    };
    // A timer made on the main thread does not wake it; a post from here runs after this turn.
    if (!postDelayedCallback_) return post(std::move(turn));
    try {
        postDelayedCallback_(limits_.noticeDelay, std::move(turn));
    } catch (...) {
        // Not armed: the record that follows posts its own turn.
        noticesPosted_.store(false);
        logCaught("McpHost: arming the notices turn");
    }
}

void McpHost::publishNotices() {
    XQ_CHECK_SEQUENCE(sequence_);
    noticesPosted_.store(false);
    deliverNotices();
}

void McpHost::deliverNotices() {
    XQ_CHECK_SEQUENCE(sequence_);
    bool const stateChanged = stateChanged_.exchange(false);
    McpAccessLog::Outbox outbox = accessLog_.takeOutbox();
    bool live = false;
    {
        std::lock_guard lock(mutex_);
        live = runToken_ && runToken_->load();
    }
    if (!live || (outbox.records.empty() && !stateChanged)) return;
    try {
        // One message per turn, however many calls it reports: the records, then the state
        // with the counts taken with them, so it counts every record before it.
        std::vector<std::string> texts = std::move(outbox.records);
        texts.push_back(stateJson(outbox.counts));
        publishCallback_(std::move(texts));
    } catch (...) {
        // The page may be gone; a lost state notification is replaced by the next one.
        logCaught("McpHost: publishing the access records and the state");
    }
}

bool McpHost::complete(std::uint64_t handle, OperationResult result) {
    XQ_CHECK_SEQUENCE(sequence_);
    // The waiting call records itself next; its record goes out with those of the calls
    // answered until the armed turn, in one message. The turn is armed before the answer is
    // handed over: the call's thread may record as soon as it wakes, before this one goes on,
    // and a record that finds no turn armed posts one of its own. A handle that was never
    // issued arms a turn that finds nothing to send.
    armNotices();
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
    return handOver(Json::parse(operation));
}

McpHost::RunToken McpHost::liveRun() const {
    std::lock_guard lock(mutex_);
    return runToken_ && runToken_->load() ? runToken_ : nullptr;
}

McpHost::BridgeAnswer McpHost::handOver(Json operation) {
    RunToken const run = liveRun();
    if (!run) throw mcpStoppedError();
    return handOver(std::move(operation), run);
}

McpHost::BridgeAnswer McpHost::handOver(Json operation, RunToken const& run) {
    OperationRequest request = OperationRequest::decode(std::move(operation));
    if (!run->load()) throw mcpStoppedError();
    // Refused once stop has closed the hand-over, even when the run was checked before it.
    McpHandOver::Ticket ticket = handOver_.enter();
    // The task and the completion run on the main thread, as the host's destructor does, and
    // touch the host and its service only while the host lives.
    handOverSoon([this, run, anchor = lifetime_.ref(), handle = ticket.handle, request = std::move(request)]() mutable {
        if (!anchor.alive() || !run->load()) return;
        try {
            // The completion only hands the answer to the waiting worker: it runs in the turn
            // that answers the operation, not a turn later.
            service_.executeHandingOver(std::move(request), [this, anchor, handle](OperationResult result) {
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
    handOverSoon([this, anchor = lifetime_.ref(), handle, request = std::move(request)]() mutable {
        if (!anchor.alive()) return;
        try {
            service_.executeHandingOver(std::move(request), [this, anchor, handle](OperationResult result) {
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
