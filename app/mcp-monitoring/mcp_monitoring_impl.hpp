// The private state of McpMonitoring: the registry of monitors on the shared subscription, the
// monitoring record of every MCP session with its retained batches, the counters, the two
// locks and the ticker. Included by the facade's sources only.
//
// Invariants (under `stateMutex`): a session's `retainedBytes` is the sum of its batches'
// `bytes`; batch sequences rise by one; `evictedThrough` is below every retained sequence;
// `pending` holds `pendingCount` update texts joined by commas, `pendingBytes` long without
// the commas; `handles` and `monitors` index each other. Every field but the
// callbacks, `timeout` and `thread` is touched only with `stateMutex` held; `operationMutex`
// is always taken first.
#pragma once

#include "mcp-monitoring/mcp_monitoring.hpp"
#include "mcp-monitoring/monitor.hpp"

#include "mcp/json.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace xq::torvan {

struct McpMonitoring::Impl {
    using json = mcp::json;
    using Clock = std::chrono::steady_clock;

    struct Batch {
        std::uint64_t sequence = 0;
        // The compact JSON text of {"sequence","receivedAt","updates"} until the first read of
        // the log; from then on that text as the log's string escapes it, so that every later
        // read copies it as it stands. A batch is escaped once in its life, and only if read.
        std::string text;
        bool escaped = false;
        std::uint64_t bytes = 0;  // the compact text's length, which retention counts
        std::uint64_t stamp = 0;  // smaller is older, across all sessions
    };

    struct Session {
        std::string id;
        mcp::server* server = nullptr;  // not owned; cleared when the server closes the session
        bool subscribed = false;
        bool capable = false;
        Clock::time_point lastActivity;
        std::deque<Batch> batches;
        // The compact texts of the updates since the last batch, comma-separated: a batch is
        // written around them without serialising the updates again.
        std::string pending;
        std::size_t pendingCount = 0;
        std::uint64_t pendingBytes = 0;
        std::uint64_t retainedBytes = 0;
        std::uint64_t sequence = 0;
        std::uint64_t evictedThrough = 0;
    };

    Impl(InvokeOperation invoke, PostOperation post, ReadPermitted permitted, Changed changedCallback,
         std::chrono::milliseconds inactivity);

    InvokeOperation invokeOperation;
    PostOperation postOperation;
    ReadPermitted readPermitted;
    Changed changed;
    std::chrono::milliseconds timeout;

    std::mutex operationMutex;
    mutable std::mutex stateMutex;
    std::condition_variable wakeup;
    bool stopping = false;
    bool subscriptionActive = false;
    std::uint64_t nextHandle = monitoring::subscriptionHandle + 1;
    std::uint64_t generation = 0;
    std::uint64_t batchStamp = 0;
    std::uint64_t gaps = 0;
    std::uint64_t batchesSent = 0;
    std::map<std::string, monitoring::Monitor> monitors;
    // Every sample looks its handle up here: hashed, and pointing straight at the entry in
    // `monitors` and at its session's record (map entries stay where they are until erased;
    // `monitors` and `handles` are always changed together, and a session's record is erased
    // only after its monitors).
    struct Target {
        monitoring::Monitor const* monitor = nullptr;
        Session* session = nullptr;  // null while the session has no record
    };
    std::unordered_map<std::uint64_t, Target> handles;
    std::map<std::string, Session> sessions;
    std::set<std::string> closedSessions;
    std::thread thread;

    // With `stateMutex` held.
    Session& session(mcp::server& server, std::string const& id);
    void update(Session& session, json const& u);
    // Queues the compact text of one update; `monitorId` names it in the gap that replaces an
    // update too long for a batch.
    void queue(Session& session, std::string_view text, std::string const& monitorId);
    // Makes room for one update of `length` bytes in the pending list, cutting the pending
    // updates into a batch when the list is full, and writes its separator; the caller appends
    // the update and counts it with `counted`. False, nothing done, for an update longer than
    // a batch may be.
    bool openUpdate(Session& session, std::uint64_t length);
    void counted(Session& session, std::uint64_t length);
    // Cuts the pending updates into a batch (nothing when none are pending).
    void append(Session& session);
    void flushLocked();
    void trim();
    void emptySubscription();
    // A "deliveryBufferOverflow" gap for updates that could not be delivered; never throws.
    void recordDeliveryGap(Session& session, std::string const& monitorId) noexcept;
    void recordGap(Session& session, char const* source, char const* reason, std::string const& monitorId);
    // The log as the escaped JSON string of the resource's "text" member, quotes included.
    mcp::raw_bytes logText(Session& session);

    // Tool dispatch, on an MCP server thread, with neither lock held on entry.
    json tool(mcp::server& server, std::string const& sessionId, std::string const& name, json const& arguments);
    json create(std::string const& sessionId, json const& arguments, bool events);
    json modify(std::string const& sessionId, monitoring::Monitor monitor, json const& arguments);
    json remove(monitoring::Monitor monitor);
    std::pair<std::uint32_t, json> invokeReply(json const& operation);
    json invoke(json const& operation, std::string const& target);

    // The ticker thread's body.
    void tick();
    void expiryPass();

    // Facade work under `stateMutex`.
    void sampleLocked(monitoring::Monitor const& monitor, Session& session, std::string const& text);
    void lostLocked(std::string const& reason);
    json resource(mcp::server& server, std::string const& method, json const& params, std::string const& sessionId);
};

}  // namespace xq::torvan
