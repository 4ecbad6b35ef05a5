// Redirects std::cerr for the life of the object: silences the server's log lines, or keeps
// them for a test that checks one. Not thread-safe: create it before the threads that log.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace mcp::testing {

class captured_stderr {
 public:
  captured_stderr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~captured_stderr() { std::cerr.rdbuf(old_); }
  captured_stderr(captured_stderr const&) = delete;
  captured_stderr& operator=(captured_stderr const&) = delete;

  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

}  // namespace mcp::testing
