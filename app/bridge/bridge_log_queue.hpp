// The log sink that feeds a page's log view: entries are queued from any thread and sent to
// the page as one "notification" batch of "log" items per turn of the UI loop.
//
//     auto queue = std::make_shared<BridgeLogQueue>(sendToPage, [&host](auto task) { host.post(task); });
//     queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "Connected.");
//     // ... a later turn sends {"kind":"notification","payload":[{"type":"log",...}]}
//
// Trace entries are discarded. At most 4096 entries wait; the ones refused while the queue is
// full are counted and reported by one warning item at the head of the next batch.
//
// Ownership: must be owned by a std::shared_ptr; the posted flush holds only a weak pointer,
// so a queue destroyed before its flush runs sends nothing.
// Threads: append and clear from any thread; flush (and so send) on the thread that runs the
// posted tasks. The mutex is never held while send or post runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/log_sink.hpp"

namespace xq::torvan {

class BridgeLogQueue final : public LogSink, public std::enable_shared_from_this<BridgeLogQueue> {
public:
    using SendFunction = std::function<void(std::string const&)>;
    using PostFunction = std::function<void(std::function<void()>)>;

    struct Entry {
        std::string timestamp;
        xq::LogLevel level;
        xq::LogCategory category;
        std::string message;
    };

    static constexpr std::size_t kMaximumEntries = 4096;

    BridgeLogQueue(SendFunction send, PostFunction post);

    // Never throws, also on a queue not owned by a shared pointer (the entry is then kept and
    // waits for a direct flush(), since no task can be posted for it).
    void append(xq::LogLevel level, xq::LogCategory category, std::string message) override;
    // Sends everything queued as one bridge message, or nothing when nothing is queued or
    // dropped. The entries are taken out of the queue before send runs.
    void flush();
    // A flush already posted still runs and sends whatever is appended meanwhile.
    void clear() override;

private:
    void postFlush();

    SendFunction send_;
    PostFunction post_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t dropped_ = 0;
    bool flushPending_ = false;
};

// "trace", "debug", "info", "warning", "error", "fatal"; every other level is "info".
char const* logLevelName(xq::LogLevel level);
// The stack's category names; "Unknown" outside 0..9.
char const* logCategoryName(xq::LogCategory category);
// The wall-clock time of day in the local zone, "hh:mm:ss.mmm".
std::string localTimeOfDay();
// One "log" notification item, members in the page's order, without white space.
std::string logItem(std::string const& timestamp, xq::LogLevel level, xq::LogCategory category,
                    std::string const& message);

}  // namespace xq::torvan
