#pragma once
// xq::Logger: the owner of one stack logger record (UA_Logger).
//
// A Logger is what the SDK installs in a client configuration as the stack's logger. It is
// made from the stack's standard-output or syslog logger, or from an application object
// derived from xq::LoggerBase:
//
//   xq::Logger quiet;                                        // empty: logs nothing
//   xq::Logger console = xq::Logger::stdOut(xq::LogLevel::Info);
//   xq::Logger app = xq::Logger::fromCustom(std::make_unique<MyLogger>());
//   app.log(xq::LogLevel::Info, xq::LogCategory::Application, "started %d", 3);
//   UA_LOG_INFO(app.nativeHandle(), UA_LOGCATEGORY_USERLAND, "the stack's view");
//
// Layout: the object is exactly its UA_Logger record, so the address of a Logger (see
// nativeHandle) can be given to any stack component that takes a `UA_Logger const*`. That
// address must then stay valid, so a Logger handed to the stack is kept in place (the
// client configuration holds it on the heap) and is not moved while in use.
//
// Ownership: whatever the record's context refers to belongs to the Logger; destruction and
// move assignment release it through the record's clear function. Move-only.
//
// Threads: logging may happen from any thread (safety is the destination's business);
// moving or destroying a Logger while another thread logs through it is not allowed.
// Nothing here allocates, formats, locks or throws.

#include <cstdarg>
#include <memory>

#include <open62541/plugin/log.h>

#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>
#include <xq/types/logger_base.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

class Logger {
public:
    // Empty: all three fields null; every call does nothing.
    Logger() noexcept = default;

    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;
    Logger(Logger&& other) noexcept;
    Logger& operator=(Logger&& other) noexcept;
    ~Logger();

    // The stack's standard-output logger; entries below `level` are dropped by the stack.
    [[nodiscard]] static Logger stdOut(LogLevel level) noexcept;
    // The stack's syslog logger (the program calls openlog(3) first); same filtering.
    [[nodiscard]] static Logger syslog(LogLevel level) noexcept;
    // Forwards every entry to `logger`, which the Logger then owns; `logger` is left
    // empty. A null pointer gives a Logger that accepts calls and does nothing.
    [[nodiscard]] static Logger fromCustom(std::unique_ptr<LoggerBase> logger) noexcept;

    void vlog(LogLevel level, LogCategory category, char const* format, std::va_list args) const noexcept;
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    void
    log(LogLevel level, LogCategory category, char const* format, ...) const noexcept;
    // Logs exactly the viewed characters (no terminating zero needed).
    void log(LogLevel level, LogCategory category, StringView message) const noexcept;

    // The record, for stack components that take a UA_Logger pointer.
    [[nodiscard]] UA_Logger* nativeHandle() noexcept { return &record_; }
    [[nodiscard]] UA_Logger const* nativeHandle() const noexcept { return &record_; }

    // True when the record has a log function.
    [[nodiscard]] explicit operator bool() const noexcept { return record_.log != nullptr; }

private:
    explicit Logger(UA_Logger record) noexcept : record_(record) {}
    void release() noexcept;

    UA_Logger record_{nullptr, nullptr, nullptr};
};

static_assert(sizeof(Logger) == sizeof(UA_Logger));

namespace detail {

// The two stack-facing functions behind Logger::fromCustom. The record's context is the
// owned LoggerBase.
//
// forwardToCustomLogger hands the entry on unchanged (the caller's argument list is not
// copied); a null context does nothing; whatever the destination throws is dropped.
void forwardToCustomLogger(void* context, UA_LogLevel level, UA_LogCategory category, char const* format,
                           std::va_list args) noexcept;
// Deletes the LoggerBase and nulls the record's three fields, so a second clear is a no-op.
void clearCustomLogger(UA_Logger* record) noexcept;

}  // namespace detail

}  // namespace xq
