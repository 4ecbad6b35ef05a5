#include "mcp/uri_template.hpp"

namespace mcp {

bool match_uri_template(std::string const& uri_template, std::string const& uri,
                        std::map<std::string, std::string>& variables) {
  variables.clear();
  std::size_t t = 0;
  std::size_t u = 0;
  while (u < uri.size() && t < uri_template.size()) {
    if (uri_template[t] == '{') {
      std::size_t close = uri_template.find('}', t);
      if (close == std::string::npos) return false;
      std::string name = uri_template.substr(t + 1, close - t - 1);
      t = close + 1;
      std::string value;
      if (t < uri_template.size()) {
        // A value ends at the first occurrence of the character after the closing brace, so it may
        // be empty but cannot contain that character. A variable at the end of the template takes
        // all that is left.
        std::size_t stop = uri.find(uri_template[t], u);
        if (stop == std::string::npos) return false;
        value = uri.substr(u, stop - u);
        u = stop;
      } else {
        value = uri.substr(u);
        u = uri.size();
      }
      variables[name] = value;
      if (t >= uri_template.size()) break;
    } else {
      if (uri_template[t] != uri[u]) return false;
      ++t;
      ++u;
    }
  }
  // Both strings must be used up. After a false result the map may still hold variables matched
  // before the mismatch.
  return t == uri_template.size() && u == uri.size();
}

}  // namespace mcp
