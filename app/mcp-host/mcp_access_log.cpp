#include "mcp-host/mcp_access_log.hpp"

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

    std::lock_guard lock(mutex_);
    ++counts_.requests;
    if (!ok) ++counts_.failures;
    std::string text = R"({"type":"mcpAccess","id":)";
    text.reserve(text.size() + 24 + members.size());
    text += std::to_string(counts_.requests);
    text += ',';
    text.append(members, 1, std::string::npos);
    if (history_.size() >= kMaxHistory) history_.pop_front();
    history_.push_back(text);
    if (publish) outbox_.push_back(text);
    return text;
}

McpAccessLog::Outbox McpAccessLog::takeOutbox() {
    Outbox out;
    std::lock_guard lock(mutex_);
    out.records.swap(outbox_);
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
        for (std::string const& entry : history_) out.raw(entry);
    }
    out.endArray();
    out.endObject();
    return out.take();
}

void McpAccessLog::reset() {
    std::lock_guard lock(mutex_);
    counts_ = {};
    history_.clear();
    outbox_.clear();
}

}  // namespace xq::torvan
