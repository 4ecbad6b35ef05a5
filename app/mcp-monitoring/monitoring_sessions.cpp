// Monitoring sessions, batches and retention: the parts of McpMonitoring::Impl that turn updates
// into numbered batches, announce them and keep memory bounded.
#include "mcp-monitoring/mcp_monitoring_impl.hpp"

#include "mcp/logger.hpp"
#include "mcp/request.hpp"
#include "mcp/server.hpp"

#include <charconv>
#include <ctime>
#include <stdexcept>

namespace xq::torvan {

namespace {

// Turns updates into numbered batches for each session, keeps those batches within fixed limits
// and hands them to the agent. An update is serialized and added to the session's pending text,
// which becomes a batch when it is full or flushed. A subscribed session is notified of each new
// batch, and reading the resource returns all batches still retained. The session records are
// shared state under stateMutex: resource() takes the lock itself, while the helpers rely on their
// caller holding it.
constexpr std::size_t maxSessions = 8;
constexpr std::size_t maxPendingUpdates = 256;
// Counts update texts only. The spare 1 KiB holds up to 255 commas and an envelope of at most 82
// bytes, so a full batch stays below 1 MiB.
constexpr std::uint64_t maxPendingBytes = 1047552;  // 1 MiB less 1 KiB
constexpr std::size_t maxBatches = 4096;
constexpr std::uint64_t maxSessionBytes = 8388608;
// 16 MiB, the room of two full sessions at 8 MiB each. With more sessions this limit can bind
// before the one for a single session.
constexpr std::uint64_t maxTotalBytes = 16777216;
constexpr char kResourceUri[] = "opcua://monitoring";

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The reentrant form fills a local structure, so threads do not share a static buffer.
    gmtime_r(&now, &parts);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

bool declaresMonitoring(mcp::json const& capabilities) {
    if (!capabilities.is_object()) return false;
    auto experimental = capabilities.find("experimental");
    if (experimental == capabilities.end() || !experimental->is_object()) return false;
    mcp::json entry = experimental->value("opcuaMonitoring", mcp::json::object());
    if (!entry.is_object()) return false;
    auto version = entry.find("version");
    if (version == entry.end()) return false;
    // Only the integer 1 counts: 1.0 parses as a floating-point number and "1" as a string, and
    // both are refused.
    return version->is_number_integer() && version->get<std::int64_t>() == 1;
}

}  // namespace

McpMonitoring::Impl::Impl(InvokeOperation invoke, PostOperation post, ReadPermitted permitted, Changed changedCallback,
                          std::chrono::milliseconds inactivity)
    : invokeOperation(std::move(invoke)),
      postOperation(std::move(post)),
      readPermitted(std::move(permitted)),
      changed(std::move(changedCallback)),
      timeout(inactivity) {}

McpMonitoring::Impl::Session& McpMonitoring::Impl::session(mcp::server& server, std::string const& id) {
    // Asked on every call, so a session the server no longer knows fails even with a record.
    json capabilities = server.client_capabilities(id);
    // Known sessions return before the limit is tested, so a full table turns away new sessions
    // only.
    if (auto it = sessions.find(id); it != sessions.end()) return it->second;
    if (sessions.size() >= maxSessions) throw std::runtime_error("Monitoring session limit reached");
    Session& record = sessions[id];
    record.id = id;
    record.server = &server;
    record.lastActivity = Clock::now();
    // Read once, when the record is made; later calls do not update it.
    record.capable = declaresMonitoring(capabilities);
    return record;
}

void McpMonitoring::Impl::update(Session& session, json const& u) {
    std::string monitorId;
    // The ID is needed only to name the monitor in a gap if the update proves too large; without
    // one it stays empty.
    if (auto it = u.find("monitorId"); it != u.end() && it->is_string()) monitorId = it->get<std::string>();
    queue(session, mcp::dump(u), monitorId);
}

bool McpMonitoring::Impl::openUpdate(Session& session, std::uint64_t length) {
    // Such a text fits no batch, not even an empty one. Nothing has been changed at this point,
    // and the caller must put something else in its place.
    if (length > maxPendingBytes) return false;
    // With 256 updates pending, the 257th closes the batch and opens the next. After true, the
    // caller must add exactly one text and then call counted(), or commas and totals no longer
    // match.
    if (session.pendingCount >= maxPendingUpdates || length + session.pendingBytes > maxPendingBytes) {
        append(session);
    }
    if (session.pendingCount != 0) session.pending += ',';
    return true;
}

void McpMonitoring::Impl::counted(Session& session, std::uint64_t length) {
    session.pendingBytes += length;
    ++session.pendingCount;
}

void McpMonitoring::Impl::queue(Session& session, std::string_view text, std::string const& monitorId) {
    if (openUpdate(session, text.size())) {
        session.pending += text;
        counted(session, text.size());
        return;
    }
    json gap = json::object();
    gap["type"] = "gap";
    gap["source"] = "stream";
    gap["reason"] = "deliveryBufferOverflow";
    gap["monitorId"] = monitorId;
    std::string const replacement = mcp::dump(gap);
    // The oversized update is dropped and a small gap marker takes its place in the stream, so the
    // agent can tell that something is missing.
    ++gaps;
    // The gap always opens a new pending list, as the update it replaces would have.
    append(session);
    // Needs neither a comma nor a size check, because append() has just emptied the list.
    session.pending += replacement;
    counted(session, replacement.size());
}

void McpMonitoring::Impl::append(Session& session) {
    // An empty list makes no batch and uses no number, so sequence numbers run without holes.
    if (session.pendingCount == 0) return;
    // The updates are compact texts already: the batch is written around them in one pass, as
    // the JSON writer would write {"sequence","receivedAt","updates"} (the time is plain ASCII).
    std::uint64_t const sequence = session.sequence + 1;
    Batch batch;
    batch.text.reserve(session.pending.size() + 96);
    batch.text += R"({"sequence":)";
    char digits[24];
    batch.text.append(digits, std::to_chars(digits, digits + sizeof digits, sequence).ptr);
    batch.text += R"(,"receivedAt":")";
    batch.text += utcNow();
    batch.text += R"(","updates":[)";
    batch.text += session.pending;
    batch.text += "]}";
    // Cleared before the notification goes out, so a failed send cannot put the same updates into
    // a second batch.
    session.pending.clear();
    session.pendingCount = 0;
    session.pendingBytes = 0;
    session.sequence = sequence;
    batch.sequence = sequence;
    batch.bytes = batch.text.size();
    // One counter for all sessions, unlike the sequence; trim() uses it to find the oldest batch
    // overall.
    batch.stamp = ++batchStamp;
    session.retainedBytes += batch.bytes;
    session.batches.push_back(std::move(batch));
    // The new batch survives this: it has the highest stamp and is far smaller than the limits of
    // 8 and 16 MiB. The use of batches.back() below depends on that.
    trim();
    // Without a subscription the batch is only retained, and the agent gets it by reading the
    // resource.
    if (!session.subscribed || session.server == nullptr) return;
    json params = json::object();
    params["uri"] = kResourceUri;
    if (session.capable) {
        // The batch as a value again, for the notification's metadata: only subscribers that
        // declared the capability pay for it.
        json body = json::parse(session.batches.back().text);
        body["version"] = 1;
        params["_meta"] = json{{"opcuaMonitoring", std::move(body)}};
    }
    session.server->send_request(session.id,
                                 mcp::request{"2.0", nullptr, "notifications/resources/updated", std::move(params)});
    // Counts announced batches only, since unsubscribed sessions have returned above.
    ++batchesSent;
}

void McpMonitoring::Impl::flushLocked() {
    for (auto& [id, record] : sessions) {
        try {
            append(record);
        } catch (std::exception const& e) {
            // One session whose batch or notification failed must not keep the others from
            // theirs; its agent learns of the loss from the gap.
            mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring could not deliver a batch: ", e.what());
            record.pending.clear();
            record.pendingCount = 0;
            record.pendingBytes = 0;
            // The gap concerns the whole session, hence the empty monitor ID. It waits in the
            // pending list for the next batch, and as the call is noexcept the loop goes on to the
            // other sessions.
            recordDeliveryGap(record, "");
        }
    }
}

void McpMonitoring::Impl::trim() {
    auto dropOldest = [](Session& record) {
        Batch const& oldest = record.batches.front();
        // Batches leave in order from the front, so everything up to this number is gone. Readers
        // see it as evictedThroughSequence.
        record.evictedThrough = oldest.sequence;
        record.retainedBytes -= oldest.bytes;
        // Copied first, because pop_front() destroys the batch that oldest refers to.
        std::uint64_t bytes = oldest.bytes;
        record.batches.pop_front();
        return bytes;
    };
    std::uint64_t total = 0;
    for (auto& [id, record] : sessions) {
        while (!record.batches.empty() &&
               (record.batches.size() > maxBatches || record.retainedBytes > maxSessionBytes)) {
            dropOldest(record);
        }
        total += record.retainedBytes;
    }
    // Sessions holding 8, 6 and 3 MiB pass the first loop but total 17 MiB, so the oldest batches
    // go, whichever session owns them, until 16 MiB or less remain.
    while (total > maxTotalBytes) {
        Session* oldest = nullptr;
        for (auto& [id, record] : sessions) {
            if (record.batches.empty()) continue;
            // Each front is the oldest batch of its session, so comparing the fronts is enough.
            if (oldest == nullptr || record.batches.front().stamp < oldest->batches.front().stamp) oldest = &record;
        }
        if (oldest == nullptr) break;
        total -= dropOldest(*oldest);
    }
}

void McpMonitoring::Impl::emptySubscription() {
    if (!monitors.empty() || !subscriptionActive) return;
    json op = json::object();
    op["operation"] = "DeleteSubscriptions";
    op["subscription"] = monitoring::subscriptionHandle;
    if (postOperation) postOperation(mcp::dump(op));
    // Reset without waiting for the server, so the next creation asks for a new subscription. If
    // posting throws, the flag stays set and a later call tries again.
    subscriptionActive = false;
}

void McpMonitoring::Impl::recordGap(Session& record, char const* source, char const* reason,
                                    std::string const& monitorId) {
    json marker = json::object();
    marker["type"] = "gap";
    marker["source"] = source;
    marker["reason"] = reason;
    marker["monitorId"] = monitorId;
    ++gaps;
    // Takes the same path as any update, so it may first close a full batch.
    update(record, std::move(marker));
}

void McpMonitoring::Impl::recordDeliveryGap(Session& record, std::string const& monitorId) noexcept {
    try {
        recordGap(record, "stream", "deliveryBufferOverflow", monitorId);
    } catch (std::exception const& e) {
        mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring could not record a gap: ", e.what());
    } catch (...) {
        mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring could not record a gap");
    }
}

mcp::raw_bytes McpMonitoring::Impl::logText(Session& record) {
    // The log is a JSON text inside the answer's string: it is written escaped, in one pass,
    // straight into the bytes the answer is written from. The batches keep their text escaped
    // after the first read, so a read of a full retention window escapes only what is new.
    std::string head = R"({"version":1,"oldestSequence":)";
    char digits[24];
    auto number = [&](std::uint64_t value) {
        head.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    if (record.batches.empty()) {
        // With nothing retained there is no oldest number, so the field is JSON null.
        head += "null";
    } else {
        number(record.batches.front().sequence);
    }
    head += R"(,"latestSequence":)";
    number(record.sequence);
    head += R"(,"evictedThroughSequence":)";
    number(record.evictedThrough);
    head += R"(,"batches":[)";
    std::string escapedHead;
    mcp::append_string_body(escapedHead, head);

    // The 4 covers the two quotes and the closing "]}". One byte per batch is enough for the
    // commas, as n batches need n - 1.
    std::size_t size = escapedHead.size() + 4 + record.batches.size();
    for (Batch& batch : record.batches) {
        if (!batch.escaped) {
            std::string escaped;
            mcp::append_string_body(escaped, batch.text);
            // From here on the text is no longer JSON by itself: {"sequence":7 has become
            // {\"sequence\":7. The field bytes keeps the unescaped length, so trim() subtracts
            // exactly what append() added.
            batch.text = std::move(escaped);
            batch.escaped = true;
        }
        size += batch.text.size();
    }
    mcp::raw_bytes out;
    out.reserve(size);
    auto put = [&out](std::string_view text) {
        auto const* bytes = reinterpret_cast<std::uint8_t const*>(text.data());
        out.insert(out.end(), bytes, bytes + text.size());
    };
    put("\"");
    put(escapedHead);
    bool first = true;
    for (Batch const& batch : record.batches) {
        if (!first) put(",");
        first = false;
        put(batch.text);
    }
    // Neither bracket needs escaping; the quote ends the string opened above.
    put("]}\"");
    return out;
}

McpMonitoring::Impl::json McpMonitoring::Impl::resource(mcp::server& server, std::string const& method,
                                                        json const& params, std::string const& sessionId) {
    std::string uri = monitoring::requiredString(params, "uri");
    if (uri != kResourceUri) throw std::invalid_argument("Resource not found");
    // Held for the whole call, so no batch is added or evicted while the log is being written.
    std::lock_guard state(stateMutex);
    Session& record = session(server, sessionId);
    if (method == "resources/subscribe") {
        // Affects later batches only; earlier ones are available by reading.
        record.subscribed = true;
        return json::object();
    }
    if (method == "resources/unsubscribe") {
        // Ending a subscription restarts the inactivity clock; a repeated unsubscribe does not.
        if (record.subscribed) record.lastActivity = Clock::now();
        record.subscribed = false;
        server.clear_resource_notifications(sessionId, kResourceUri);
        return json::object();
    }
    // Every other method is handled as a read, and a read counts as activity.
    record.lastActivity = Clock::now();
    json content = json::object();
    content["uri"] = kResourceUri;
    content["mimeType"] = "application/json";
    // The text already has its quotes and escapes, so it goes in raw; as an ordinary string it
    // would be escaped twice.
    content["text"] = mcp::raw_json(logText(record));
    // Moved, not listed in an initializer: the log text can be megabytes.
    json answer = json::object();
    answer["contents"] = json::array();
    answer["contents"].push_back(std::move(content));
    return answer;
}

}  // namespace xq::torvan
