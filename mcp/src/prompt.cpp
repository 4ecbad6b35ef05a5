/*
 * Turns a prompt and its arguments into JSON objects; a prompt without arguments gets no
 * "arguments" key at all instead of an empty array.
 */
#include "mcp/prompt.hpp"

namespace mcp {

json prompt_argument::to_json() const {
  json out = json::object();
  out["name"] = name;
  out["description"] = description;
  out["required"] = required;
  return out;
}

json prompt::to_json() const {
  json out = json::object();
  out["name"] = name;
  out["description"] = description;
  if (!arguments.empty()) {
    json list = json::array();
    for (auto const& argument : arguments) list.push_back(argument.to_json());
    out["arguments"] = std::move(list);
  }
  return out;
}

}  // namespace mcp
