// A prompt template as a client lists it, with its named arguments.
//
//   mcp::prompt greet{"greet", "Greets someone", {{"who", "Whom to greet", true}}};
//   server.register_prompt(greet, handler);
//
// Plain values.
#pragma once

#include "mcp/json.hpp"

#include <string>
#include <vector>

namespace mcp {

struct prompt_argument {
  std::string name;
  std::string description;
  bool required = false;

  json to_json() const;  // {"name", "description", "required"}, always all three
};

struct prompt {
  std::string name;
  std::string description;
  std::vector<prompt_argument> arguments;

  // {"name", "description"}, then "arguments" only when there is at least one.
  json to_json() const;
};

}  // namespace mcp
