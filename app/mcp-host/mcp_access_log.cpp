#include "mcp-host/mcp_access_log.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "datatype/json_writer.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using namespace json::literals;

std::string utcTimestamp() {
    std::time_t const now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

std::string McpAccessLog::record(std::string const& toolName, std::string const& nodeId, bool ok,
                                 std::uint64_t durationMs, std::uint32_t statusCode, bool denied) {
    std::lock_guard lock(mutex_);
    ++counts_.requests;
    if (!ok) ++counts_.failures;
    Json entry = Json::object();
    entry["type"] = "mcpAccess";
    entry["id"] = counts_.requests;
    entry["timestamp"] = utcTimestamp();
    entry["tool"] = toolName;
    entry["nodeId"] = nodeId;
    entry["outcome"] = denied ? "denied" : ok ? "ok" : "error";
    entry["durationMs"] = durationMs;
    entry["statusCode"] = statusCode;
    // Tool names and node ids come from agents: invalid UTF-8 is replaced rather than refused.
    std::string text = json::dump(entry);
    if (history_.size() >= kMaxHistory) history_.pop_front();
    history_.push_back(text);
    return text;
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
}

}  // namespace xq::torvan
