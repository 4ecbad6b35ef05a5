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
  // Plain storage with nothing to destroy: static destructors may still log after the thread's
  // own objects are gone.
  thread_local std::time_t stamped = static_cast<std::time_t>(-1);
  thread_local char stamp[32];
  thread_local std::size_t stamp_length = 0;
  if (now != stamped) {
    std::tm local{};
    localtime_r(&now, &local);
    stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    stamped = now;
  }
  std::string out(stamp, stamp_length);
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

void logger::write(std::string line) {
  // One write per line: standard error is unbuffered, so the line and its end written apart
  // would be two system calls.
  line += '\n';
  std::lock_guard lock(mutex_);
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

}  // namespace mcp
