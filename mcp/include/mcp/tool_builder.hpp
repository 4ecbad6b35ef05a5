// Builds an `mcp::tool` with its JSON Schema of input parameters.
//
//   mcp::tool t = mcp::tool_builder("read")
//                     .with_description("Reads a value")
//                     .with_string_param("nodeId", "Node to read", true)
//                     .with_number_param("timeoutMs", "Time limit", false)
//                     .build();
//   // t.input_schema: {"properties":{...},"type":"object","required":["nodeId"]}
//
// Not shared between threads; `build` leaves the builder as it was.
#pragma once

#include "mcp/json.hpp"
#include "mcp/tool.hpp"

#include <string>
#include <vector>

namespace mcp {

class tool_builder {
 public:
  explicit tool_builder(std::string name);

  tool_builder& with_description(std::string const& text);
  tool_builder& with_annotations(json const& annotations);
  // A parameter added again under the same name keeps its place and takes the new form.
  tool_builder& add_param(std::string const& name, std::string const& description, std::string const& type,
                          bool required);
  tool_builder& with_string_param(std::string const& name, std::string const& description, bool required = true);
  tool_builder& with_number_param(std::string const& name, std::string const& description, bool required = true);
  tool_builder& with_boolean_param(std::string const& name, std::string const& description, bool required = true);
  tool_builder& with_array_param(std::string const& name, std::string const& description, std::string const& item_type,
                                 bool required = true);
  tool_builder& with_object_param(std::string const& name, std::string const& description, json const& properties,
                                  bool required = true);

  tool build() const;

 private:
  tool_builder& set_property(std::string const& name, json property, bool required);

  std::string name_;
  std::string description_;
  json schema_ = nullptr;
  json annotations_ = nullptr;
  std::vector<std::string> required_names_;
};

}  // namespace mcp
