#pragma once
// xq::LoggerBase: the interface of an application log destination.
//
// Subclass it, implement the virtual `log`, and hand an instance to xq::Logger::fromCustom;
// from then on every entry of the stack component that uses that Logger arrives here,
// unformatted: a printf-style format text and its argument list.
//
//   class StderrLogger final : public xq::LoggerBase {
//   public:
//       using xq::LoggerBase::log;   // keep the StringView overload visible
//       void log(xq::LogLevel level, xq::LogCategory, char const* format,
//                std::va_list args) override {
//           if (level < xq::LogLevel::Info) return;
//           std::vfprintf(stderr, format, args);
//           std::fputc('\n', stderr);
//       }
//   };
//   xq::Logger logger = xq::Logger::fromCustom(std::make_unique<StderrLogger>());
//
// Threads: `log` is called on whatever thread the stack component runs on; a subclass
// used by several threads must be safe for them. `log` should not throw: the bridge from
// the stack drops anything it throws, since exceptions may not cross the stack's C frames.
// The argument list belongs to the caller and may be consumed only once.

#include <cstdarg>

#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

class LoggerBase {
public:
    LoggerBase() = default;
    LoggerBase(LoggerBase const&) = default;
    LoggerBase& operator=(LoggerBase const&) = default;
    virtual ~LoggerBase();

    // The destination. `format` follows printf rules and is never null when the stack calls.
    virtual void log(LogLevel level, LogCategory category, char const* format, std::va_list args) = 0;

    // Starts the argument list and calls the virtual `log`.
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    void
    logf(LogLevel level, LogCategory category, char const* format, ...);

    // Logs exactly the viewed characters (no terminating zero needed).
    void log(LogLevel level, LogCategory category, StringView message);
};

}  // namespace xq
