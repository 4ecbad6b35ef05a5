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
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string out(stamp, n);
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
