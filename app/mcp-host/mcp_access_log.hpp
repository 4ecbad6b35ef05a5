// McpAccessLog: the access records of one run of the MCP host, one per tool call, and the two
// counters of "mcpState" that follow them.
//
//     std::string const text = log.record("read_node", "i=2258", true, 3, 0, false);
//     page.notify(text);                      // {"type":"mcpAccess","id":1,...}
//     page.notify(log.historyJson());         // {"type":"mcpHistory","entries":[...]}
//
// A record is {"type":"mcpAccess","id","timestamp" (UTC, seconds),"tool","nodeId","outcome"
// ("ok", "error" or "denied"),"durationMs","statusCode"}; the id counts the run's calls from 1.
// The last 1000 records are kept for the history. A record made to be published also waits in
// an outbox, which the host's main thread empties in one turn for all the records that came
// meanwhile, together with the counts that include them (so the state published after them
// counts every record before it). Threads: any; one mutex of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace xq::torvan {

class McpAccessLog {
public:
    struct Counts {
        std::uint64_t requests = 0;
        std::uint64_t failures = 0;
    };

    static constexpr std::size_t kMaxHistory = 1000;

    // Counts one tool call and keeps its record; the record as compact text. With `publish` the
    // record also goes to the outbox.
    std::string record(std::string const& toolName, std::string const& nodeId, bool ok, std::uint64_t durationMs,
                       std::uint32_t statusCode, bool denied, bool publish = false);
    Counts counts() const;

    // The records of the outbox, oldest first, and the counts that include them; empties it.
    struct Outbox {
        std::vector<std::string> records;
        Counts counts;
    };
    Outbox takeOutbox();
    // The "mcpHistory" notification of the kept records, oldest first.
    std::string historyJson() const;
    // A new run: no records, both counters 0, an empty outbox.
    void reset();

private:
    mutable std::mutex mutex_;
    Counts counts_;
    // The kept records in a ring: once it holds kMaxHistory, `oldest_` is where the oldest is.
    std::vector<std::string> history_;
    std::size_t oldest_ = 0;
    std::vector<std::string> outbox_;
};

}  // namespace xq::torvan
