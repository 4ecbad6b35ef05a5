#include "connection/application_logger.hpp"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace xq::torvan {

ApplicationLogger::ApplicationLogger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

void ApplicationLogger::log(xq::LogLevel level, xq::LogCategory category, char const* format, std::va_list args) {
    if (!sink_ || level == xq::LogLevel::Trace) return;
    try {
        sink_->append(level, category, formatMessage(format, args));
    } catch (...) {
        // The logger itself: a failing sink has nowhere to be traced to, so this entry is lost.
        return;
    }
}

std::string ApplicationLogger::formatMessage(char const* format, std::va_list args) const {
    if (format == nullptr) return {};
    // Most entries fit a line on the stack: printed once. A longer one is printed again into
    // a buffer of its measured size. The list is consumed once per pass, so each takes a copy.
    std::array<char, 512> line;
    std::va_list first;
    va_copy(first, args);
    int const length = std::vsnprintf(line.data(), line.size(), format, first);
    va_end(first);
    if (length < 0) return format;
    if (static_cast<std::size_t>(length) < line.size())
        return std::string(line.data(), static_cast<std::size_t>(length));
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::va_list print;
    va_copy(print, args);
    int const written = std::vsnprintf(buffer.data(), buffer.size(), format, print);
    va_end(print);
    if (written < 0) return format;
    return std::string(buffer.data(), static_cast<std::size_t>(written));
}

}  // namespace xq::torvan
