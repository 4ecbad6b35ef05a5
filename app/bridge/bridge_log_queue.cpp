/*
 * Collects log entries from producers and sends them to the page in batches. An append stores its
 * entry under the mutex and posts a flush unless one is already pending; the flush takes the whole
 * batch, formats it and sends one notification. The pending flag ties the two together: it is set
 * by the append that posts and cleared when the batch is taken, when posting fails or on clear().
 */
#include "bridge_log_queue.hpp"

#include <cstdio>
#include <utility>

#include <open62541/types.h>

#include "bridge/bridge_envelopes.hpp"
#include "datatype/json_writer.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

char const* logLevelName(xq::LogLevel level) {
    switch (level) {
        case xq::LogLevel::Trace: return "trace";
        case xq::LogLevel::Debug: return "debug";
        case xq::LogLevel::Warning: return "warning";
        case xq::LogLevel::Error: return "error";
        case xq::LogLevel::Fatal: return "fatal";
        // Info and any value without a case of its own end here.
        default: return "info";
    }
}

char const* logCategoryName(xq::LogCategory category) {
    static char const* const kNames[] = {"Network",     "SecureChannel", "Session",   "Server", "Client",
                                         "Application", "Security",      "EventLoop", "PubSub", "Discovery"};
    auto const index = static_cast<std::uint32_t>(category);
    // The names are looked up by the category's numeric value, so the table must keep the enum's
    // order; values past its end give "Unknown".
    return index < std::size(kNames) ? kNames[index] : "Unknown";
}

std::string localTimeOfDay() {
    // The struct conversion splits a time as UTC, so the local offset is added first to get local
    // hours.
    UA_DateTimeStruct const t = UA_DateTime_toStruct(UA_DateTime_now() + UA_DateTime_localTimeUtcOffset());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%03u", unsigned(t.hour), unsigned(t.min), unsigned(t.sec),
                  unsigned(t.milliSec));
    return buffer;
}

std::string logItem(std::string const& timestamp, xq::LogLevel level, xq::LogCategory category,
                    std::string const& message) {
    using namespace json::literals;
    json::Writer out;
    out.reserve(message.size() + 96);
    out.beginObject();
    out.key("type"_key);
    out.string("log");
    out.key("timestamp"_key);
    out.string(timestamp);
    out.key("level"_key);
    out.string(logLevelName(level));
    out.key("category"_key);
    out.string(logCategoryName(category));
    out.key("message"_key);
    out.string(message);
    out.endObject();
    return out.take();
}

BridgeLogQueue::BridgeLogQueue(SendFunction send, PostFunction post) : send_(std::move(send)), post_(std::move(post)) {}

void BridgeLogQueue::append(xq::LogLevel level, xq::LogCategory category, std::string message) {
    if (level == xq::LogLevel::Trace) return;
    // Producers include the stack's log callback, a C frame: nothing may leave here.
    try {
        // Stamped at append, so the page shows when the entry arose and not when it was flushed.
        std::string timestamp = localTimeOfDay();
        {
            std::lock_guard lock(mutex_);
            if (entries_.size() < kMaximumEntries) {
                entries_.push_back(Entry{std::move(timestamp), level, category, std::move(message)});
            } else {
                // A full queue keeps its older entries and only counts the new one.
                ++dropped_;
            }
            if (flushPending_) return;
            flushPending_ = true;  // a full queue still posts, so the drop count reaches the page
        }
        // Called after the lock is released, because postFlush() locks the mutex itself when
        // posting fails.
        postFlush();
    } catch (...) {
        logCaught("BridgeLogQueue: appending a log entry");
    }
}

void BridgeLogQueue::postFlush() {
    // The posted task holds only a weak reference, so a waiting flush does not keep the queue
    // alive and does nothing once it is gone.
    std::weak_ptr<BridgeLogQueue> weak = weak_from_this();
    bool posted = false;
    if (!weak.expired()) {
        try {
            post_([weak] {
                // Runs from the UI loop's dispatch, a C frame.
                try {
                    if (std::shared_ptr<BridgeLogQueue> queue = weak.lock()) queue->flush();
                } catch (...) {
                    logCaught("BridgeLogQueue: sending queued log entries");
                }
            });
            posted = true;
        } catch (...) {
            logCaught("BridgeLogQueue: posting a flush");
        }
    }
    if (!posted) {
        // No flush is waiting, so the next append must try again.
        std::lock_guard lock(mutex_);
        flushPending_ = false;
    }
}

void BridgeLogQueue::flush() {
    std::vector<Entry> taken;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        // Only the swap happens under the lock; formatting and sending follow outside it, so
        // producers are not held up. Clearing the flag in the same locked step means that an entry
        // appended afterwards posts a flush of its own.
        taken.swap(entries_);
        dropped = std::exchange(dropped_, 0);
        flushPending_ = false;
    }
    // A flush posted before clear() can still run and find nothing to send.
    if (taken.empty() && dropped == 0) return;

    std::vector<std::string> items;
    items.reserve(taken.size() + 1);
    // The drop notice goes ahead of the kept entries and carries the time of the flush.
    if (dropped != 0) {
        items.push_back(logItem(localTimeOfDay(), xq::LogLevel::Warning, xq::LogCategory::Application,
                                std::to_string(dropped) + " log entries were dropped while the UI was busy"));
    }
    for (Entry const& entry : taken)
        items.push_back(logItem(entry.timestamp, entry.level, entry.category, entry.message));
    taken.clear();
    send_(notificationEnvelope(items));
}

void BridgeLogQueue::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    dropped_ = 0;
    // Lets the next append post again. If an older flush is still waiting, it may send that entry
    // first, and the later one then returns empty-handed.
    flushPending_ = false;
}

}  // namespace xq::torvan
