/*
 * Owns a stack logger record and connects it to the stack's own sinks or to a LoggerBase written
 * in C++. For a custom logger the record's context holds the object, one callback forwards
 * messages to it and another deletes it. Messages sent through Logger take the same route as those
 * from the stack, by way of the record's log function.
 */
#include "xq/types/caught_exception.hpp"
#include <xq/types/logger.hpp>

#include <open62541/plugin/log_stdout.h>
#include <open62541/plugin/log_syslog.h>

#include "types/log_message.hpp"

namespace xq {

namespace detail {

void forwardToCustomLogger(void* context, UA_LogLevel level, UA_LogCategory category, char const* format,
                           std::va_list args) noexcept {
    if (context == nullptr) return;
    // The stack calls from C: nothing may propagate out of here.
    try {
        static_cast<LoggerBase*>(context)->log(static_cast<LogLevel>(level), static_cast<LogCategory>(category), format,
                                               args);
    } catch (...) {
        reportCaughtException("logger: forwardToCustomLogger");
    }
}

void clearCustomLogger(UA_Logger* record) noexcept {
    if (record == nullptr) return;
    // The context was stored as a LoggerBase pointer in fromCustom(), which is what makes this
    // cast from void* valid.
    delete static_cast<LoggerBase*>(record->context);
    record->context = nullptr;
    record->log = nullptr;
    record->clear = nullptr;
}

}  // namespace detail

Logger::Logger(Logger&& other) noexcept : record_(other.record_) {
    // The emptied source no longer has a clear callback, so the logger is cleared once, by the new
    // owner.
    other.record_ = UA_Logger{nullptr, nullptr, nullptr};
}

Logger& Logger::operator=(Logger&& other) noexcept {
    if (this != &other) {
        release();
        record_ = other.record_;
        other.record_ = UA_Logger{nullptr, nullptr, nullptr};
    }
    return *this;
}

Logger::~Logger() { release(); }

void Logger::release() noexcept {
    // Must run before the reset, as the callback needs the context that the reset wipes out.
    if (record_.clear != nullptr) record_.clear(&record_);
    record_ = UA_Logger{nullptr, nullptr, nullptr};
}

Logger Logger::stdOut(LogLevel level) noexcept {
    return Logger{UA_Log_Stdout_withLevel(static_cast<UA_LogLevel>(level))};
}

Logger Logger::syslog(LogLevel level) noexcept {
    return Logger{UA_Log_Syslog_withLevel(static_cast<UA_LogLevel>(level))};
}

Logger Logger::fromCustom(std::unique_ptr<LoggerBase> logger) noexcept {
    if (!logger) return Logger{};
    // Ownership passes from the unique_ptr to the record; from here clearCustomLogger() deletes
    // the logger.
    return Logger{UA_Logger{&detail::forwardToCustomLogger, logger.release(), &detail::clearCustomLogger}};
}

void Logger::vlog(LogLevel level, LogCategory category, char const* format, std::va_list args) const noexcept {
    if (record_.log == nullptr) return;
    record_.log(record_.context, static_cast<UA_LogLevel>(level), static_cast<UA_LogCategory>(category), format, args);
}

void Logger::log(LogLevel level, LogCategory category, char const* format, ...) const noexcept {
    if (record_.log == nullptr) return;
    std::va_list args;
    va_start(args, format);
    vlog(level, category, format, args);
    va_end(args);
}

void Logger::log(LogLevel level, LogCategory category, StringView message) const noexcept {
    // The message goes in as an argument and not as the format, so a text such as "50% done" is
    // logged literally.
    log(level, category, detail::kViewFormat, detail::viewLength(message), detail::viewData(message));
}

}  // namespace xq
