#include "mcp-host/mcp_access_log.hpp"

#include <charconv>
#include <ctime>
#include <string_view>

#include "datatype/json_writer.hpp"

namespace xq::torvan {
namespace {

using namespace json::literals;

// The UTC time in whole seconds; the text is made once per second and thread.
std::string_view utcTimestamp() {
    thread_local std::time_t stamped = static_cast<std::time_t>(-1);
    thread_local char text[32];
    thread_local std::size_t length = 0;
    std::time_t const now = std::time(nullptr);
    if (now != stamped) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        stamped = now;
    }
    return std::string_view(text, length);
}

}  // namespace

std::string McpAccessLog::record(std::string const& toolName, std::string const& nodeId, bool ok,
                                 std::uint64_t durationMs, std::uint32_t statusCode, bool denied, bool publish) {
    // Written member by member, outside the lock but for the id: a record per tool call.
    // Tool names and node ids come from agents: invalid UTF-8 is replaced rather than refused.
    json::Writer tail;
    tail.reserve(96 + toolName.size() + nodeId.size());
    tail.beginObject();
    tail.key("timestamp"_key);
    tail.string(utcTimestamp());
    tail.key("tool"_key);
    tail.string(toolName);
    tail.key("nodeId"_key);
    tail.string(nodeId);
    tail.key("outcome"_key);
    tail.string(denied ? "denied" : ok ? "ok" : "error");
    tail.key("durationMs"_key);
    tail.number(durationMs);
    tail.key("statusCode"_key);
    tail.number(statusCode);
    tail.endObject();
    std::string const members = tail.take();

    // Every tool call takes this lock: the texts are made and freed outside it, so a thread that
    // is preempted while it holds it holds it for a copy of a few hundred bytes (the outbox
    // grows in it only when a turn brings more records than the last).
    static constexpr std::string_view kHead = R"({"type":"mcpAccess","id":)";
    std::size_t const size = kHead.size() + 21 + members.size();
    std::string text;
    text.reserve(size);
    std::string kept;
    kept.reserve(size);
    std::string sent;
    if (publish) sent.reserve(size);
    std::string dropped;
    {
        std::lock_guard lock(mutex_);
        ++counts_.requests;
        if (!ok) ++counts_.failures;
        char digits[24];
        auto const id = std::to_chars(digits, digits + sizeof digits, counts_.requests);
        text.append(kHead);
        text.append(digits, id.ptr);
        text += ',';
        text.append(members, 1, std::string::npos);
        kept = text;
        if (history_.size() < kMaxHistory) {
            history_.push_back(std::move(kept));
        } else {
            // Full: the oldest record's place takes the new one, and the oldest is freed below.
            dropped = std::move(history_[oldest_]);
            history_[oldest_] = std::move(kept);
            oldest_ = (oldest_ + 1) % kMaxHistory;
        }
        if (publish) {
            sent = text;
            outbox_.push_back(std::move(sent));
        }
    }
    return text;
}

McpAccessLog::Outbox McpAccessLog::takeOutbox() {
    Outbox out;
    std::lock_guard lock(mutex_);
    out.records.swap(outbox_);
    // The next turn's records find their room made here, on the main thread, not by the calls.
    outbox_.reserve(out.records.size());
    out.counts = counts_;
    return out;
}

McpAccessLog::Counts McpAccessLog::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::string McpAccessLog::historyJson() const {
    // The entries are kept as the compact texts they were published as.
    json::Writer out;
    out.beginObject();
    out.key("type"_key);
    out.string("mcpHistory");
    out.key("entries"_key);
    out.beginArray();
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < history_.size(); ++i) out.raw(history_[(oldest_ + i) % history_.size()]);
    }
    out.endArray();
    out.endObject();
    return out.take();
}

void McpAccessLog::reset() {
    std::lock_guard lock(mutex_);
    counts_ = {};
    history_.clear();
    history_.reserve(kMaxHistory);
    oldest_ = 0;
    outbox_.clear();
}

}  // namespace xq::torvan
