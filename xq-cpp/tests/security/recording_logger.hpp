#pragma once
// A LoggerBase that formats and keeps every entry, for tests that check what reached the
// destination. Entries and the deletion count live in a shared record, so they can be read
// after the Logger that owned the destination is gone.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <xq/types/logger.hpp>

namespace xq::test {

struct LogEntry {
    LogLevel level;
    LogCategory category;
    std::string text;

    friend bool operator==(LogEntry const&, LogEntry const&) = default;
};

struct LogRecord {
    std::vector<LogEntry> entries;
    int deletions = 0;

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (auto const& entry : entries) result.push_back(entry.text);
        return result;
    }
};

class RecordingLogger final : public LoggerBase {
public:
    explicit RecordingLogger(std::shared_ptr<LogRecord> record) : record_(std::move(record)) {}
    ~RecordingLogger() override { ++record_->deletions; }

    using LoggerBase::log;
    void log(LogLevel level, LogCategory category, char const* format, std::va_list args) override {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        record_->entries.push_back({level, category, buffer});
    }

private:
    std::shared_ptr<LogRecord> record_;
};

// A Logger that records into `record`.
inline Logger recordingLogger(std::shared_ptr<LogRecord> const& record) {
    return Logger::fromCustom(std::make_unique<RecordingLogger>(record));
}

}  // namespace xq::test
