// The process-wide diagnostic log of the MCP library: one line per call on standard error,
// "YYYY-MM-DD HH:MM:SS " (local time), a coloured level label, then the values as written
// by stream insertion without separators.
//
//   mcp::logger::instance().log(mcp::log_level::info, "Starting MCP server on ", host, ":", port);
//
// Any thread may log; a line is formatted in the caller's thread and written whole under a
// mutex, so lines of different threads never interleave.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace mcp {

enum class log_level { debug = 0, info = 1, warning = 2, error = 3 };

class logger {
 public:
  static logger& instance();

  template <typename... Values>
  void log(log_level level, Values&&... values) {
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    std::ostringstream line;
    line << prefix(level);
    (line << ... << std::forward<Values>(values));
    write(line.str());
  }

  // The time stamp and label that begin every line of the given level.
  static std::string prefix(log_level level);

 private:
  logger() = default;
  void write(std::string const& line);

  log_level level_ = log_level::info;
  std::mutex mutex_;
};

}  // namespace mcp
