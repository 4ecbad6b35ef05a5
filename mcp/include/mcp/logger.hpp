// The process-wide diagnostic log of the MCP library: one line per call on standard error,
// "YYYY-MM-DD HH:MM:SS " (local time), a coloured level label, then the values as written
// by stream insertion without separators.
//
//   mcp::logger::instance().log(mcp::log_level::info, "Starting MCP server on ", host, ":", port);
//
// Any thread may log; a line is formatted in the caller's thread and written whole under a
// mutex, so lines of different threads never interleave.
#pragma once

#include <charconv>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace mcp {

enum class log_level { debug = 0, info = 1, warning = 2, error = 3 };

class logger {
 public:
  static logger& instance();

  template <typename... Values>
  void log(log_level level, Values&&... values) {
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    std::string line = prefix(level);
    (append(line, std::forward<Values>(values)), ...);
    write(std::move(line));
  }

  // The time stamp and label that begin every line of the given level.
  static std::string prefix(log_level level);

 private:
  logger() = default;
  // Text and integers are appended as stream insertion writes them, without making a stream
  // (the HTTP front logs a line per request); anything else goes through one.
  template <typename Value>
  static void append(std::string& out, Value&& value) {
    using type = std::decay_t<Value>;
    if constexpr (std::is_convertible_v<Value, std::string_view>) {
      out.append(std::string_view(value));
    } else if constexpr (std::is_same_v<type, char>) {
      out += value;
    } else if constexpr (std::is_integral_v<type> && !std::is_same_v<type, bool>) {
      char digits[24];
      auto const written = std::to_chars(digits, digits + sizeof digits, value);
      out.append(digits, written.ptr);
    } else {
      std::ostringstream text;
      text << std::forward<Value>(value);
      out += text.str();
    }
  }
  void write(std::string line);

  log_level level_ = log_level::info;
  std::mutex mutex_;
};

}  // namespace mcp
