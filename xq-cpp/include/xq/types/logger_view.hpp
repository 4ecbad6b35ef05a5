#pragma once
// xq::LoggerView and the xq::log* functions: logging through any stack logger record
// without owning it.
//
// Functions that receive a `UA_Logger const*` from the stack or a configuration wrap it in
// a view and log through it; a null pointer, or a record without a log function, makes
// every call a no-op, so callers never test for a logger first:
//
//   void connect(UA_Logger const* logging) {
//       xq::LoggerView view{logging};
//       xq::logWarning(view, xq::LogCategory::Client, "retrying %s", url);
//       view.log(xq::LogLevel::Info, xq::LogCategory::Client, xq::StringView{text});
//   }
//
// A view owns nothing and is passed by value; the record must outlive the calls made
// through it. Nothing here allocates, formats, locks or throws.

#include <cstdarg>

#include <open62541/plugin/log.h>

#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>
#include <xq/types/string_view.hpp>

#if defined(__GNUC__)
#define XQ_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define XQ_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace xq {

class LoggerView {
public:
    constexpr LoggerView() noexcept = default;
    constexpr LoggerView(UA_Logger const* logger) noexcept : logger_(logger) {}

    void vlog(LogLevel level, LogCategory category, char const* format, std::va_list args) const noexcept;
    XQ_PRINTF_FORMAT(4, 5)
    void log(LogLevel level, LogCategory category, char const* format, ...) const noexcept;
    // Logs exactly the viewed characters (no terminating zero needed).
    void log(LogLevel level, LogCategory category, StringView message) const noexcept;

    [[nodiscard]] constexpr UA_Logger const* get() const noexcept { return logger_; }

private:
    UA_Logger const* logger_ = nullptr;
};

XQ_PRINTF_FORMAT(3, 4)
void logTrace(LoggerView logger, LogCategory category, char const* format, ...) noexcept;
XQ_PRINTF_FORMAT(3, 4)
void logDebug(LoggerView logger, LogCategory category, char const* format, ...) noexcept;
XQ_PRINTF_FORMAT(3, 4)
void logInfo(LoggerView logger, LogCategory category, char const* format, ...) noexcept;
XQ_PRINTF_FORMAT(3, 4)
void logWarning(LoggerView logger, LogCategory category, char const* format, ...) noexcept;
XQ_PRINTF_FORMAT(3, 4)
void logError(LoggerView logger, LogCategory category, char const* format, ...) noexcept;
XQ_PRINTF_FORMAT(3, 4)
void logFatal(LoggerView logger, LogCategory category, char const* format, ...) noexcept;

}  // namespace xq

#undef XQ_PRINTF_FORMAT
