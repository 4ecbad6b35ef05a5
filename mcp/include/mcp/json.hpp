// The JSON value of the MCP library.
//
// Every message, schema and result on the MCP side is an insertion-ordered nlohmann-json
// object: the order in which members are inserted is the order clients see on the wire.
//
//   mcp::json result = {{"isError", false}};
//   result["content"] = mcp::json::array();
//   std::string text = mcp::dump(result);   // {"isError":false,"content":[]}
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace mcp {

using json = nlohmann::ordered_json;

// Compact serialisation. Bytes that are not valid UTF-8 (text from an OPC UA server, say) are
// replaced by U+FFFD instead of making the JSON library throw in the middle of an answer. The
// same text as value.dump(-1, ' ', false, json::error_handler_t::replace), made faster for long
// strings.
std::string dump(json const& value);
// The same, appended to `out` (a frame around an answer of megabytes needs no second copy).
void dump_to(std::string& out, json const& value);

// A member whose compact JSON text the caller already has (an answer made by another layer):
// dump writes the text as it stands instead of parsing and writing it again. The text must be
// one complete JSON value; nothing checks it. Only dump and dump_to know the form: a value that
// other code reads or the JSON library serialises is an ordinary json value.
json raw_json(std::string const& text);
// The bytes of a raw_json member. A caller that writes a long text (megabytes of a resource)
// straight into them hands them over with raw_json(std::move(bytes)), without a copy.
using raw_bytes = json::binary_t::container_type;
json raw_json(raw_bytes&& text);
// Appends what dump writes between the quotes of the string `text`: its escapes, and U+FFFD
// for bytes that are not UTF-8. Parts of a text split between whole characters give, one after
// another, the body of the whole text: a long string can be written piece by piece, each piece
// escaped once.
void append_string_body(std::string& out, std::string_view text);
// Whether `value` was made by raw_json.
bool is_raw_json(json const& value);

// A value is empty when it is null, an object without members or an array without elements.
// An empty string, 0 and false are not empty.
inline bool is_empty(json const& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

}  // namespace mcp
