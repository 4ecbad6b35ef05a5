// The check every HTTP request passes before routing: the origin against the allow-list,
// then the bearer token when the embedding application installed a token check.
#include "http_front.hpp"
#include "mcp/server.hpp"

#include <algorithm>

namespace mcp {

bool server::access_check(httplib::Request const& req, httplib::Response& res) {
  if (req.has_header("Origin")) {
    std::string origin = req.get_header_value("Origin");
    if (std::find(allowed_origins.begin(), allowed_origins.end(), origin) == allowed_origins.end()) {
      res.status = 403;
      return false;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  }

  auth_handler_type check;
  {
    std::lock_guard lock(mutex);
    check = auth_handler;
  }
  if (!check || req.method == "OPTIONS") return true;

  static constexpr char kScheme[] = "Bearer ";
  constexpr std::size_t scheme_length = sizeof kScheme - 1;
  std::string authorization = req.get_header_value("Authorization");
  if (authorization.size() > scheme_length &&
      authorization.compare(0, scheme_length, kScheme) == 0 &&
      check(authorization.substr(scheme_length), req.remote_addr)) {
    return true;
  }
  res.status = 401;
  res.set_header("WWW-Authenticate", "Bearer");
  return false;
}

}  // namespace mcp
