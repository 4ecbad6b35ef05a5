/*
 * Logs the exception that the calling thread is handling, through one process-wide installed
 * logger or, when there is none, standard output.
 */
#include "xq/types/caught_exception.hpp"

#include <open62541/plugin/log_stdout.h>

#include <atomic>
#include <exception>

namespace xq {
namespace {

std::atomic<UA_Logger const*> gInstalled{nullptr};
// Set while this thread reports: a logger that throws while reporting (and whose catch
// reports again) falls back to standard output instead of recursing.
thread_local bool tReporting = false;

LoggerView currentLogger() noexcept {
    UA_Logger const* const installed = tReporting ? nullptr : gInstalled.load(std::memory_order_acquire);
    return LoggerView(installed != nullptr ? installed : UA_Log_Stdout);
}

}  // namespace

void reportCaughtException(char const* where) noexcept {
    char const* const place = where != nullptr ? where : "unnamed place";
    // Chosen before tReporting is set: the other way round, currentLogger would pick standard
    // output even for an outermost report.
    LoggerView const logger = currentLogger();
    // Only the outermost report resets the flag; a nested one leaves it set for the report still
    // running.
    bool const outer = !tReporting;
    tReporting = true;
    std::exception_ptr const current = std::current_exception();
    if (!current) {
        logError(logger, LogCategory::Application, "%s: reported outside a catch handler", place);
        if (outer) tReporting = false;
        return;
    }
    try {
        std::rethrow_exception(current);
    } catch (std::exception const& exception) {
        logError(logger, LogCategory::Application, "%s: %s", place, exception.what());
    } catch (...) {
        logError(logger, LogCategory::Application, "%s: unknown exception", place);
    }
    if (outer) tReporting = false;
}

// Keeps the pointer only, so the logger must outlive its use here; a null pointer brings back
// standard output.
void setCaughtExceptionLogger(LoggerView logger) noexcept { gInstalled.store(logger.get(), std::memory_order_release); }

}  // namespace xq
