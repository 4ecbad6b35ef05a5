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
#include <vector>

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
// Whether `text` is well-formed UTF-8, which dump writes with its escapes only (any other text
// has U+FFFD in place of what is not). Such a text may be cut anywhere but inside a character.
bool well_formed_utf8(std::string_view text);
// The number of bytes append_string_body appends for `text`: a text can be written, quoted,
// into room made for it beforehand.
std::size_t string_body_size(std::string_view text);
// Whether `value` was made by raw_json.
bool is_raw_json(json const& value);

// A whole CallToolResult whose structured content the caller has as compact JSON text:
// {"isError", "structuredContent": the text, "content": [{"type": "text", "text": the text as a
// string}]}, members in this order. The text is held once; dump writes it twice, as it stands
// and escaped. Like raw_json, only dump, dump_to and dump_pieces know the form.
json text_tool_result(raw_bytes&& structured, bool is_error);
// Whether `value` was made by text_tool_result.
bool is_text_tool_result(json const& value);

// The text dump writes for `value`, in pieces that joined are that text: what is written around
// them, and in place the bytes of every raw_json member and of every text_tool_result's text,
// unseen (a piece `escaped` stands for the bytes of a JSON string's body, escaped as dump writes
// them). A piece's `raw` views bytes inside `value`, which must outlive the pieces and stay
// unchanged. An answer that carries a text of megabytes goes out from these without being
// copied into one string.
struct dump_piece {
  std::string text;      // written here, when `raw` is empty
  std::string_view raw;  // bytes inside the value
  bool escaped = false;  // `raw` goes out as a string's body
  std::size_t size = 0;  // the bytes the piece stands for
};
std::vector<dump_piece> dump_pieces(json const& value);
// Appends what the pieces stand for.
void append_pieces(std::string& out, std::vector<dump_piece> const& pieces);

// A value is empty when it is null, an object without members or an array without elements.
// An empty string, 0 and false are not empty.
inline bool is_empty(json const& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

}  // namespace mcp
