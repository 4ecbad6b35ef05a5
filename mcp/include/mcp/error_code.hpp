// JSON-RPC error codes and the exception that carries one.
//
// A method or tool handler throws `mcp::mcp_exception` to answer a request with a specific
// JSON-RPC error instead of the generic internal error:
//
//   throw mcp::mcp_exception(mcp::error_code::invalid_params, "Missing 'uri' parameter");
#pragma once

#include <stdexcept>
#include <string>

namespace mcp {

enum class error_code : int {
  parse_error = -32700,
  invalid_request = -32600,
  method_not_found = -32601,
  invalid_params = -32602,
  internal_error = -32603,
  header_mismatch = -32020,
  unsupported_protocol_version = -32022,
};

class mcp_exception : public std::runtime_error {
 public:
  mcp_exception(error_code code, std::string const& message) : std::runtime_error(message), code_(code) {}

  error_code code() const noexcept { return code_; }

 private:
  error_code code_;
};

}  // namespace mcp
