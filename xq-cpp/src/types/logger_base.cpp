/*
 * Gives custom loggers formatted and plain-text helpers, both of which end in the log() overload
 * taking a va_list; logf() packs its arguments for it.
 */
#include <xq/types/logger_base.hpp>

#include "types/log_message.hpp"

namespace xq {

LoggerBase::~LoggerBase() = default;

void LoggerBase::logf(LogLevel level, LogCategory category, char const* format, ...) {
    std::va_list args;
    va_start(args, format);
    log(level, category, format, args);
    va_end(args);
}

void LoggerBase::log(LogLevel level, LogCategory category, StringView message) {
    logf(level, category, detail::kViewFormat, detail::viewLength(message), detail::viewData(message));
}

}  // namespace xq
