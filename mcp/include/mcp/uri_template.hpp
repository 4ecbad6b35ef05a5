// Matches a concrete URI against a resource URI template with {name} placeholders.
//
//   std::map<std::string, std::string> vars;
//   mcp::match_uri_template("file://{path}", "file://a/b", vars);   // true, path = "a/b"
//
// A placeholder takes the URI text up to the first occurrence of the template character that
// follows it, or the rest of the URI when it ends the template. Literal characters compare
// byte for byte. Pure function.
#pragma once

#include <map>
#include <string>

namespace mcp {

bool match_uri_template(std::string const& uri_template, std::string const& uri,
                        std::map<std::string, std::string>& variables);

}  // namespace mcp
