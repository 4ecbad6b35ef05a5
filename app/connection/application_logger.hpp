// xq::torvan::ApplicationLogger: the stack logger of every client configuration the
// application builds (connection session, discovery clients). It formats each stack entry
// and hands it, with its level and category, to the session's LogSink; trace entries are
// dropped.
//
//     config.logging(xq::Logger::fromCustom(std::make_unique<ApplicationLogger>(sink)));
//
// Install it before anything starts the client's event loop (ClientConfig::logging refuses
// afterwards). Threads: log runs on the thread that drives the client; the sink decides
// what that means for it. Nothing here throws out of log.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include <xq/types/logger_base.hpp>

#include "connection/log_sink.hpp"

namespace xq::torvan {

class ApplicationLogger final : public xq::LoggerBase {
public:
    // A null sink makes a logger that drops everything.
    explicit ApplicationLogger(std::shared_ptr<LogSink> sink);

    using xq::LoggerBase::log;
    void log(xq::LogLevel level, xq::LogCategory category, char const* format, std::va_list args) override;

    // The printf-style entry as text; a null format is the empty text, and a format that
    // cannot be expanded is returned as it stands.
    std::string formatMessage(char const* format, std::va_list args) const;

private:
    std::shared_ptr<LogSink> sink_;
};

}  // namespace xq::torvan
