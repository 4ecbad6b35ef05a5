// McpHost: the MCP server of one workbench session. It serves the OPC UA tools on the user's
// port over IPv4 and IPv6, checks every node a tool touches against the access policy, runs
// each tool's operation as an ordinary operation of the session on the GLib main thread, and
// reports its state and one access record per tool call as notifications. While it runs it
// owns the MCP monitoring: the four monitoring tools and the resource "opcua://monitoring" on
// both servers when reads are not denied, its operations handed over like the tools' own, and
// the session's monitoring hooks forwarded to it (monitoringSample, flushMonitoring,
// connectionLost); its six counters follow the eleven members of "mcpState".
//
//     McpHost host(postToMainThread, session, [&](std::vector<std::string> texts) { page.notify(texts); });
//     host.start(8765, settings.access, settings.allowRemote, settings.requireToken);
//     ...
//     host.stop();
//
// Threads. The constructor, start, stop, the destructor, complete and every posted task run
// on the GLib main thread. Tool calls run on the MCP library's worker threads and block in the
// hand-over until the main thread has answered (at most `maxPendingRequests` at once, each for
// at most `handOverTimeout`); the main thread never waits for a worker. The host's mutex is
// never held while a callback runs. Everything the main thread runs here catches every
// exception: a server string that is not valid UTF-8 is written with replacement characters.
//
// Listening: on loopback one server on 127.0.0.1 and one on ::1; with remote access one
// server on "::", which the HTTP library always makes dual-stack (so it takes IPv4 too and a
// second listener on 0.0.0.0 could never bind), or on 0.0.0.0 where the machine has no IPv6.
//
// The host's work lies in one file per idea: start, stop and state here, the listen addresses
// (mcp_listen_addresses), the hand-over to the main thread (mcp_hand_over), the access records
// (mcp_access_log), the tool frame of every call (mcp_tool_frame.cpp) and the tools themselves
// (mcp_host_tools.cpp).
//
// Remote access always needs the access token: with allowRemote a token is drawn and enforced
// whatever requireToken says (the setting itself is kept and reported), since anyone on the
// network could otherwise write to the plant.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <xq/types/sequence_checker.hpp>

#include "mcp-host/mcp_access_log.hpp"
#include "mcp-host/mcp_access_policy.hpp"
#include "mcp-host/mcp_hand_over.hpp"
#include "mcp-host/mcp_listen_addresses.hpp"
#include "mcp-monitoring/mcp_monitoring.hpp"
#include "mcp/server.hpp"
#include "requests/operation_result.hpp"
#include "requests/operation_service.hpp"
#include "store/mcp_settings.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

// The host's bounds; the defaults are the product's.
struct McpHostLimits {
    std::size_t maxPendingRequests = 32;
    std::chrono::steady_clock::duration handOverTimeout = std::chrono::seconds(20);
    McpWalkLimits walk;
    // How long an MCP session may stay silent before its monitors are invalidated.
    std::chrono::milliseconds monitoringTimeout = std::chrono::milliseconds(60000);
    // Above the 60 s that agents are told to read within, so a polling agent keeps its session.
    std::uint32_t sessionTimeoutSeconds = 90;
    // How long the access records of answered calls may wait to go to the page together: a busy
    // host wakes the main thread and sends the page a message once per this time, not per call.
    std::chrono::milliseconds noticeDelay = std::chrono::milliseconds(50);
};

// The "mcpState" of a session without a running host: the stored settings' JSON with "type",
// "running" false, an empty "token", zero "requests" and "failures", no "remoteUrls", the
// host's last failure as "error" (empty when none), and "requireToken" as it would be enforced
// (remote access always requires the token); members the settings have keep their places.
// Compact text. Pure.
std::string stoppedMcpStateJson(McpSettings const& settings, std::string const& error = {});
// The same from the settings' stored JSON text; a text that is no JSON object (nothing stored,
// a damaged file) stands for the default settings.
std::string stoppedMcpStateJson(std::string const& settingsJson, std::string const& error = {});

class McpHost {
public:
    using Task = std::function<void()>;
    using PostCallback = std::function<void(Task)>;
    // Main thread: runs a task on the main thread once the time has passed.
    using PostDelayedCallback = std::function<void(std::chrono::milliseconds, Task)>;
    // One message to the page: compact notification texts in the order they go out.
    using PublishCallback = std::function<void(std::vector<std::string>)>;

    // `post` must accept calls from any thread; `service` must outlive the host. Without
    // `postDelayed` the notices of answered calls are posted at once instead of after
    // `limits.noticeDelay`.
    McpHost(PostCallback post, OperationService& service, PublishCallback publish, McpHostLimits limits = {},
            PostDelayedCallback postDelayed = {});
    ~McpHost();
    McpHost(McpHost const&) = delete;
    McpHost& operator=(McpHost const&) = delete;

    // Main thread. True when both servers listen; false when already running, for a port
    // outside 1024..65535 or when a server cannot listen (the reason goes to the state's
    // "error"). Throws std::runtime_error "Could not generate an MCP access token".
    bool start(std::int32_t port, McpAccessPolicy policy, bool allowRemote, bool requireToken);
    // Main thread. Fails waiting tool calls with "MCP server stopped", stops both servers and
    // publishes the state; harmless when nothing runs.
    void stop();

    // Any thread: posts the "mcpState" notification.
    void publish() const;
    // Any thread: the state goes out in the main thread's next notices turn, once for every
    // change and access record until then.
    void publishStateSoon();
    // Main thread: posts the "mcpHistory" notification with the records of the last run.
    void publishHistory() const;

    // The "mcpState" object as compact text.
    std::string stateJson() const;
    // Why the last start failed; empty after a successful start.
    std::string lastError() const;

    // Main thread, from the session's monitoring hooks. Each forwards to the monitoring of the
    // running (or last failed) start and does nothing without one: one data change or event of
    // an item with a handle in [2^48, 2^49) (false outside it, as for the UI's own items), the
    // end of a notification batch, and a lost connection ("uaDisconnected") or lost shared
    // subscription ("subscriptionLost").
    bool monitoringSample(std::uint64_t handle, std::string const& sample);
    void flushMonitoring();
    void connectionLost(std::string const& reason);

    // Main thread: the answer of a handed-over operation. True for a handle the host issued.
    bool complete(std::uint64_t handle, OperationResult result);

    // Worker threads: one tool call (policy, hand-over, recording); the tool's result as
    // compact JSON text. For call_method `objectId` names the object the method is called on.
    std::string execute(std::string const& operation, std::string const& toolName, std::string const& nodeId,
                        std::string const& objectId = {});
    // The same as execute for the operation the tool built, with the result as JSON: the tools
    // build their answers from it without writing either out and reading it back.
    nlohmann::ordered_json executeResult(nlohmann::ordered_json operation, std::string const& toolName,
                                         std::string const& nodeId, std::string const& objectId = {});
    // The same for the tools that return the operation's result unchanged: its text as the
    // operation answered it, never read into JSON on a successful call.
    std::string executeText(nlohmann::ordered_json operation, std::string const& toolName, std::string const& nodeId);
    // Worker threads: hands one operation over and waits for its completion text
    // {"serviceResult", "result"}.
    std::string invokeBridge(std::string const& operation);
    // The same answer as its two parts: the status and the result as compact JSON.
    using BridgeAnswer = McpHandOver::Answer;
    BridgeAnswer invokeBridgeAnswer(std::string const& operation);
    // Any thread: hands one operation over without waiting (no limit, no time-out, and also
    // while or after the host stops, so the monitoring can delete its subscription when it is
    // stopped; not once the host is destroyed); its completion is dropped. Returns an empty
    // text.
    std::string sendOperation(std::string const& operation);
    // Worker threads: whether the rule permits the node (may browse through the hand-over).
    bool permitted(McpAccessRule const& rule, std::string const& nodeId);
    // Worker threads: the effective policy as compact text; records the call.
    std::string accessPolicy();
    // Worker threads: counts and stores one access record; while the run lasts it goes out in
    // the main thread's next notices turn, followed by the state that counts it. The answer of
    // a handed-over call arms that turn on the main thread, `noticeDelay` ahead, so the record
    // that follows it posts nothing; any other record posts the turn.
    void record(std::string const& toolName, std::string const& nodeId, bool ok, std::uint64_t durationMs,
                std::uint32_t statusCode, bool denied);

    bool running() const { return running_.load(); }

private:
    void registerTools(mcp::server& server);
    void failStart(std::unique_ptr<mcp::server> failed);
    void post(Task task) const;
    // Any thread: runs `task` on the main thread. Hand-overs queued before the main thread
    // takes them run in one posted turn, so a busy loop is woken once for all of them.
    void handOverSoon(Task task);
    // Main thread: the queued hand-overs, in the order they were queued.
    void runHandOvers();
    // Any thread: posts the notices turn unless one is posted or armed and has not started.
    void scheduleNotices();
    // Main thread: arms the notices turn `noticeDelay` ahead unless one is posted or armed.
    void armNotices();
    // Main thread: the notices turn; it delivers the notices.
    void publishNotices();
    // Main thread: the access records made since the last delivery, then one state counting
    // them, in one message; nothing when there are neither records nor a changed state.
    void deliverNotices();
    std::string stateJson(McpAccessLog::Counts counts) const;
    // With `mutex_` held, after any member of the state but the counters has changed.
    void refreshStateTextLocked();
    // The tool frame of execute, executeResult and executeText; `operation` is its text or JSON.
    template <class Operation, class Finish>
    auto executeWith(Operation&& operation, std::string const& toolName, std::string const& nodeId,
                     std::string const& objectId, Finish finish);
    // executeResult's reading of an answer: the tool's result, or the failure it throws.
    nlohmann::ordered_json resultOf(BridgeAnswer answer, std::string const& toolName, std::string const& nodeId,
                                    std::uint32_t& failedStatus, bool& denied);
    // invokeBridgeAnswer for an operation already in JSON.
    BridgeAnswer handOver(nlohmann::ordered_json operation);
    // The token of the run that is live, or none once the host stops: a tool call looks it up
    // once, and hands over and records against that run, with no other look at the host's lock.
    using RunToken = std::shared_ptr<std::atomic<bool>>;
    RunToken liveRun() const;
    // handOver for a call of `run` (not empty); throws the stopped host's error once it ended.
    BridgeAnswer handOver(nlohmann::ordered_json operation, RunToken const& run);
    // record for a call of `run` (empty when the host was stopped): delivered while that run lasts.
    void record(RunToken const& run, std::string const& toolName, std::string const& nodeId, bool ok,
                std::uint64_t durationMs, std::uint32_t statusCode, bool denied);

    PostCallback postCallback_;
    PostDelayedCallback postDelayedCallback_;
    OperationService& service_;
    PublishCallback publishCallback_;
    McpHostLimits limits_;

    // Made by every start that gets past the port check and the token; stopped before the
    // servers stop and destroyed after them, so no worker or ticker reaches a destroyed one.
    std::unique_ptr<McpMonitoring> monitoring_;
    std::vector<std::unique_ptr<mcp::server>> servers_;
    // Posted tasks and completions test it on the main thread; worker threads only take
    // references to it, while the servers run (the destructor retires it after stopping them).
    WeakAnchor lifetime_;
    [[maybe_unused]] xq::SequenceChecker sequence_;  // checked only in builds with assertions
    std::shared_ptr<std::atomic<bool>> runToken_;
    std::atomic<bool> running_{false};

    // The tool calls waiting for the main thread, and the access records: each with a lock of
    // its own, never taken while the host's mutex is held.
    McpHandOver handOver_;
    McpAccessLog accessLog_;
    mutable std::mutex mutex_;
    std::int32_t port_ = 8765;
    bool allowRemote_ = false;
    bool requireToken_ = false;  // what is enforced: the setting, or remote access
    std::vector<std::string> remoteUrls_;
    McpAccessPolicy policy_;
    std::string accessText_;  // the policy's "access" member of the state, written when it is set
    std::string token_;
    std::string lastError_;
    // The state's text without its counters, rebuilt when one of its members changes: the
    // members up to "token" (no closing brace), and the "error" member with its comma.
    std::string stateHead_;
    std::string stateTail_;

    // The operations handed over and not yet taken by the main thread, and whether a turn that
    // takes them is posted; both under `handOverMutex_`.
    std::mutex handOverMutex_;
    std::vector<Task> handOvers_;
    bool handOversPosted_ = false;

    // A notices turn is posted or armed and has not started; the state changed since the last
    // turn.
    std::atomic<bool> noticesPosted_{false};
    std::atomic<bool> stateChanged_{false};
};

}  // namespace xq::torvan
