#include "mcp/logger.hpp"

#include <chrono>
#include <ctime>
#include <iostream>

namespace mcp {

logger& logger::instance() {
  // Never destroyed, so threads that outlive static destruction can still log.
  static logger* the_logger = new logger();
  return *the_logger;
}

std::string logger::prefix(log_level level) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The local time is converted once per second and thread; lines of the same second share it.
  thread_local std::time_t stamped = static_cast<std::time_t>(-1);
  thread_local std::string stamp;
  if (now != stamped) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    stamp.assign(text, n);
    stamped = now;
  }
  std::string out = stamp;
  switch (level) {
    case log_level::debug:
      out += "\033[36m[DEBUG]\033[0m ";
      break;
    case log_level::info:
      out += "\033[32m[INFO]\033[0m ";
      break;
    case log_level::warning:
      out += "\033[33m[WARNING]\033[0m ";
      break;
    case log_level::error:
      out += "\033[31m[ERROR]\033[0m ";
      break;
  }
  return out;
}

void logger::write(std::string const& line) {
  std::lock_guard lock(mutex_);
  std::cerr << line << '\n';
  std::cerr.flush();
}

}  // namespace mcp
