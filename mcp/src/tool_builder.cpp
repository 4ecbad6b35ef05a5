/*
 * Collects a tool's name, texts and parameter schemas through chained calls, then assembles them
 * into a tool. The parameter methods differ only in the JSON they form; all of them end in
 * set_property, which files the property and notes whether it is required. The order of calls
 * matters only where one replaces an earlier value, and build comes last.
 */
#include "mcp/tool_builder.hpp"

#include <utility>

namespace mcp {

tool_builder::tool_builder(std::string name) : name_(std::move(name)) {}

tool_builder& tool_builder::with_description(std::string const& text) {
  description_ = text;
  return *this;
}

tool_builder& tool_builder::with_annotations(json const& annotations) {
  annotations_ = annotations;
  return *this;
}

tool_builder& tool_builder::set_property(std::string const& name, json property, bool required) {
  // Indexing creates a missing "properties" object, and a name given again replaces the earlier
  // schema.
  schema_["properties"][name] = std::move(property);
  if (required) required_names_.push_back(name);
  return *this;
}

tool_builder& tool_builder::add_param(std::string const& name, std::string const& description, std::string const& type,
                                      bool required) {
  return set_property(name, json{{"type", type}, {"description", description}}, required);
}

tool_builder& tool_builder::with_string_param(std::string const& name, std::string const& description, bool required) {
  return add_param(name, description, "string", required);
}

tool_builder& tool_builder::with_number_param(std::string const& name, std::string const& description, bool required) {
  return add_param(name, description, "number", required);
}

tool_builder& tool_builder::with_boolean_param(std::string const& name, std::string const& description, bool required) {
  return add_param(name, description, "boolean", required);
}

tool_builder& tool_builder::with_array_param(std::string const& name, std::string const& description,
                                             std::string const& item_type, bool required) {
  // With item_type "string" the items member becomes {"type":"string"}, so every element shares
  // one simple type.
  return set_property(name, json{{"type", "array"}, {"description", description}, {"items", json{{"type", item_type}}}},
                      required);
}

tool_builder& tool_builder::with_object_param(std::string const& name, std::string const& description,
                                              json const& properties, bool required) {
  // The properties argument goes in unchanged, so it must already map each member name to its
  // schema.
  return set_property(name, json{{"type", "object"}, {"description", description}, {"properties", properties}},
                      required);
}

// Works on a copy of the schema, so the builder stays usable: more parameters can be added and
// build called again.
tool tool_builder::build() const {
  tool out;
  out.name = name_;
  out.description = description_;
  out.annotations = annotations_;
  json schema = schema_;
  schema["type"] = "object";
  // With no required parameter the member is left out instead of being written as an empty array.
  if (!required_names_.empty()) schema["required"] = required_names_;
  out.input_schema = std::move(schema);
  return out;
}

}  // namespace mcp
