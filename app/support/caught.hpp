// A trace of an exception that is caught and not passed on.
//
//     try {
//         completion(std::move(result));
//     } catch (...) {
//         logCaught("OperationRuntime: an operation's completion");  // keeps going
//     }
//
// Call it only inside a catch block. It logs one warning through the SDK logger naming the
// place and what was caught (an exception's what(), a bare status code, or that the type is
// unknown), and never throws. The one home of this helper for the application: when the SDK
// offers its own, this forwards to it.
//
// Thread-safe: the logger is created once; the stack's standard-output logger may be used
// from any thread.
#pragma once

#include <exception>

#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>
#include <xq/types/logger.hpp>

namespace xq::torvan {

inline void logCaught(char const* where) noexcept {
    static Logger const logger = Logger::stdOut(LogLevel::Warning);
    if (!std::current_exception()) return;
    try {
        throw;
    } catch (std::exception const& error) {
        logger.log(LogLevel::Warning, LogCategory::Application, "%s: caught and dropped: %s", where, error.what());
    } catch (unsigned code) {
        logger.log(LogLevel::Warning, LogCategory::Application, "%s: caught and dropped: status 0x%08X", where, code);
    } catch (...) {
        logger.log(LogLevel::Warning, LogCategory::Application, "%s: caught and dropped: an exception of unknown type",
                   where);
    }
}

}  // namespace xq::torvan
