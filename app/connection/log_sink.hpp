// xq::torvan::LogSink: where application log entries go (connection attempts, SDK log lines,
// rejected requests). The connection session, the discovery service, the workbench session
// and the application logger of every client configuration hold one by shared pointer; the
// bridge's log queue is the sink that feeds the page, NullLogSink the one that drops all.
//
//     std::shared_ptr<LogSink> sink = std::make_shared<NullLogSink>();
//     sink->append(xq::LogLevel::Warning, xq::LogCategory::Application, "Retrying in 2 seconds.");
//
// Threads: append may be called from whichever thread a client's stack logs on; an
// implementation shared by such threads synchronises itself. append must not throw.
#pragma once

#include <string>

#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>

namespace xq::torvan {

class LogSink {
public:
    LogSink() = default;
    LogSink(LogSink const&) = delete;
    LogSink& operator=(LogSink const&) = delete;
    virtual ~LogSink() = default;

    virtual void append(xq::LogLevel level, xq::LogCategory category, std::string message) = 0;
    // Forgets the entries not yet delivered.
    virtual void clear() = 0;
};

class NullLogSink final : public LogSink {
public:
    void append(xq::LogLevel, xq::LogCategory, std::string) override {}
    void clear() override {}
};

}  // namespace xq::torvan
