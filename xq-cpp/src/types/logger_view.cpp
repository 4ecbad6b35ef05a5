/*
 * Logs through a logger record it only points to, so that record must outlive the view. The member
 * functions and the free functions, one per level, all end in vlog(), which calls the record's log
 * callback. A missing record or callback drops the message silently.
 */
#include <xq/types/logger_view.hpp>

#include "types/log_message.hpp"

namespace xq {

void LoggerView::vlog(LogLevel level, LogCategory category, char const* format, std::va_list args) const noexcept {
    // Checked here too, because vlog() can be called directly with a va_list.
    if (logger_ == nullptr || logger_->log == nullptr) return;
    logger_->log(logger_->context, static_cast<UA_LogLevel>(level), static_cast<UA_LogCategory>(category), format,
                 args);
}

void LoggerView::log(LogLevel level, LogCategory category, char const* format, ...) const noexcept {
    if (logger_ == nullptr || logger_->log == nullptr) return;
    std::va_list args;
    va_start(args, format);
    vlog(level, category, format, args);
    va_end(args);
}

void LoggerView::log(LogLevel level, LogCategory category, StringView message) const noexcept {
    // The length travels as the precision, so the text needs no terminating zero: a view of 3
    // characters prints those 3 and stops.
    log(level, category, detail::kViewFormat, detail::viewLength(message), detail::viewData(message));
}

// One definition per level; they differ only in the fixed level.
#define XQ_DEFINE_LOG_FUNCTION(name, levelValue)                                                                       \
    void name(LoggerView logger, LogCategory category, char const* format, ...) noexcept {                             \
        if (logger.get() == nullptr || logger.get()->log == nullptr) return;                                           \
        std::va_list args;                                                                                             \
        va_start(args, format);                                                                                        \
        logger.vlog(levelValue, category, format, args);                                                               \
        va_end(args);                                                                                                  \
    }

// Each function packs its own arguments because C varargs cannot be passed on to another "..."
// function. For example, logInfo(view, category, "n=%d", 3) reaches vlog() with LogLevel::Info and
// a list holding 3.
XQ_DEFINE_LOG_FUNCTION(logTrace, LogLevel::Trace)
XQ_DEFINE_LOG_FUNCTION(logDebug, LogLevel::Debug)
XQ_DEFINE_LOG_FUNCTION(logInfo, LogLevel::Info)
XQ_DEFINE_LOG_FUNCTION(logWarning, LogLevel::Warning)
XQ_DEFINE_LOG_FUNCTION(logError, LogLevel::Error)
XQ_DEFINE_LOG_FUNCTION(logFatal, LogLevel::Fatal)

#undef XQ_DEFINE_LOG_FUNCTION

}  // namespace xq
