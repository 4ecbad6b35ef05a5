// The check every HTTP request passes before routing: the Host and Origin headers against
// DNS rebinding, then the bearer token when the embedding application installed a token check.
//
// A server bound to loopback only is reachable from this machine alone, but a web page in the
// user's browser can still reach it by pointing a name it controls at 127.0.0.1 (DNS
// rebinding) or by posting to it from its own origin. Such requests carry the page's host
// name in "Host" or the page's origin in "Origin", so a loopback server serves only loopback
// names in both. A server bound for remote access cannot know the names it is reached by;
// there the bearer token decides, and without a token check only listed or loopback origins
// pass.
#include "http_front.hpp"
#include "mcp/server.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace mcp {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool digits_only(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "host", "host:port", "[v6]" or "[v6]:port" → the host part, or empty when malformed.
std::string_view authority_host(std::string_view authority) {
  std::string_view host = authority;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    rest = authority.substr(colon);
  }
  if (!rest.empty() && (rest.front() != ':' || !digits_only(rest.substr(1)))) return {};
  return host;
}

bool loopback_name(std::string_view host) {
  std::string name = lower(host);
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

bool loopback_host_header(std::string_view value) { return loopback_name(authority_host(value)); }

// An origin as browsers send it: "http://name[:port]" or "https://name[:port]", no path.
bool loopback_origin(std::string_view origin) {
  std::string_view authority;
  if (origin.substr(0, 7) == "http://") {
    authority = origin.substr(7);
  } else if (origin.substr(0, 8) == "https://") {
    authority = origin.substr(8);
  } else {
    return false;
  }
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  return loopback_name(authority_host(authority));
}

}  // namespace

bool server::loopback_binding(std::string const& host) {
  std::string name = lower(host);
  if (name == "localhost" || name == "::1" || name == "[::1]") return true;
  // 127.0.0.0/8, written as a dotted quad.
  if (name.compare(0, 4, "127.") != 0) return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
  }
  return dots == 3;
}

bool server::access_check(httplib::Request const& req, httplib::Response& res) {
  auth_handler_type check;
  {
    std::lock_guard lock(mutex);
    check = auth_handler;
  }

  if (loopback_only && !loopback_host_header(req.get_header_value("Host"))) {
    res.status = 403;
    return false;
  }

  if (req.has_header("Origin")) {
    std::string origin = req.get_header_value("Origin");
    bool listed = std::find(allowed_origins.begin(), allowed_origins.end(), origin) != allowed_origins.end();
    bool token_decides = !loopback_only && check;
    if (!listed && !token_decides && !loopback_origin(origin)) {
      res.status = 403;
      return false;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  }

  if (!check || req.method == "OPTIONS") return true;

  static constexpr char kScheme[] = "Bearer ";
  constexpr std::size_t scheme_length = sizeof kScheme - 1;
  std::string authorization = req.get_header_value("Authorization");
  if (authorization.size() > scheme_length && authorization.compare(0, scheme_length, kScheme) == 0 &&
      check(authorization.substr(scheme_length), req.remote_addr)) {
    return true;
  }
  res.status = 401;
  res.set_header("WWW-Authenticate", "Bearer");
  return false;
}

}  // namespace mcp
