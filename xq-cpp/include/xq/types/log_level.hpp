#pragma once
// xq::LogLevel: the severity of a log entry, with the stack's numeric values (100 trace to
// 600 fatal), so a level passes to and from UA_LogLevel with a plain cast.
//
//   xq::logWarning(view, xq::LogCategory::Application, "retrying in %d s", seconds);
//   if (level >= xq::LogLevel::Warning) show(message);
//
// The SDK never filters by level; destinations decide what to keep.

#include <cstdint>

#include <open62541/plugin/log.h>

namespace xq {

enum class LogLevel : std::uint32_t {
    Trace = 100,
    Debug = 200,
    Info = 300,
    Warning = 400,
    Error = 500,
    Fatal = 600,
};

static_assert(static_cast<std::uint32_t>(LogLevel::Trace) == UA_LOGLEVEL_TRACE);
static_assert(static_cast<std::uint32_t>(LogLevel::Fatal) == UA_LOGLEVEL_FATAL);

}  // namespace xq
