// Wire forms of the JSON-RPC types, the tool builder, Base64 and URI templates.
#include "mcp/base64.hpp"
#include "mcp/prompt.hpp"
#include "mcp/request.hpp"
#include "mcp/response.hpp"
#include "mcp/server.hpp"
#include "mcp/tool.hpp"
#include "mcp/tool_builder.hpp"
#include "mcp/uri_template.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace mcp {
namespace {

// Members that say nothing are left out of the text: an empty params object and a null id vanish
// here, while the non-empty array [1] and the id 3 below are written.
TEST(JsonRpcTypes, SerialiseWithTheirMembersInOrder) {
  EXPECT_EQ(dump(request{"2.0", nullptr, "ping", json::object()}.to_json()), R"({"jsonrpc":"2.0","method":"ping"})");
  EXPECT_EQ(dump(request{"2.0", 3, "m", json::array({1})}.to_json()),
            R"({"jsonrpc":"2.0","method":"m","params":[1],"id":3})");

  // Reading fills what the text lacks: jsonrpc becomes "2.0" and params an empty object. Writing
  // drops the empty params again, so the round trip adds only jsonrpc to the text.
  request read = request::from_json(json::parse(R"({"method":"ping","id":7})"));
  EXPECT_EQ(read.jsonrpc, "2.0");
  EXPECT_EQ(read.params, json::object());
  EXPECT_EQ(dump(read.to_json()), R"({"jsonrpc":"2.0","method":"ping","id":7})");
  // An id that is present but null counts as no id at all, so the message is a notification.
  EXPECT_TRUE(request::from_json(json::parse(R"({"method":"x","id":null})")).is_notification());
  EXPECT_THROW(request::from_json(json::parse(R"({"method":5})")), json::type_error);

  // An empty object as error data means no data and leaves no member. The empty string in the next
  // check is real data and is written as "data":"".
  EXPECT_EQ(dump(response::create_error(1, error_code::invalid_params, "bad", json::object()).to_json()),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad"}})");
  EXPECT_EQ(dump(response::create_error(1, error_code::invalid_params, "bad", "").to_json()),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad","data":""}})");
  // An error that is set but empty does not make an error answer: the text falls back to the
  // result member, null here, and a default id is written as null, unlike a request's.
  response odd;
  odd.error = json::object();
  EXPECT_EQ(dump(odd.to_json()), R"({"jsonrpc":"2.0","id":null,"result":null})");

  // Of the two empty objects at the end, one is still written, as outputSchema, and the other
  // leaves no member. A tool must therefore hold something other than {} to go without an output
  // schema, as the ones from the builder do.
  tool t{"t", "d", json{{"type", "object"}}, json::object(), json::object()};
  EXPECT_EQ(dump(t.to_json()), R"({"name":"t","description":"d","inputSchema":{"type":"object"},"outputSchema":{}})");
  EXPECT_EQ(dump(prompt{"p", "d", {}}.to_json()), R"({"name":"p","description":"d"})");
  EXPECT_EQ(dump(prompt{"p", "d", {{"a", "A", true}}}.to_json()),
            R"({"name":"p","description":"d","arguments":[{"name":"a","description":"A","required":true}]})");
}

// The library's own serialisation must give the JSON library's text byte for byte: escapes,
// well-formed and broken UTF-8 (replaced, never thrown), numbers, nesting, member order.
TEST(JsonRpcTypes, DumpWritesTheJsonLibrarysTextByteForByte) {
  // Built in a loop because the first of these 32 characters is NUL, which would end a string made
  // from a plain literal.
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  // Longer than the pieces a string is escaped in, its escapes across their bounds, some of
  // them six bytes long.
  std::string escapes;
  while (escapes.size() < 200000) escapes += "\"ab\x01\\c\x1f\xc3\xa9\n";
  std::vector<std::string> const strings = {
      "",
      "plain",
      controls,
      "quote \" backslash \\ slash / delete \x7f",
      "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",  // up to U+10FFFF
      "\xff",
      "cut \xe2\x82",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80 then text",
      "above \xf4\x90\x80\x80",
      "lone continuation \x80\xbf \"quoted\" \n",
      "\xe2\x82\xac\xe2\x82",
      escapes,
      std::string(131072, '\x02'),
  };
  // These are the values with a form of their own: both ends of the 64-bit integers, a negative
  // zero that keeps its sign, NaN, which JSON cannot express and the library writes as null, and a
  // binary value, written as an object of bytes and subtype.
  std::vector<json> values = {nullptr,
                              true,
                              false,
                              0,
                              -1,
                              std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::uint64_t>::max(),
                              0.1,
                              -0.0,
                              1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              json::object(),
                              json::array(),
                              json::binary({1, 2, 3})};
  json nested = json::object();
  // Every string is tried in four roles: as a bare body, as a value, as a member name and inside
  // nested containers. Names need the same escaping and UTF-8 repair as values.
  for (std::string const& text : strings) {
    std::string const quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    // The text already in the buffer must survive, since append_string_body adds to it. It writes
    // no quotes of its own, so the expected text loses its first and last character.
    std::string body = "text: ";
    append_string_body(body, text);
    EXPECT_EQ(body, "text: " + quoted.substr(1, quoted.size() - 2));
    values.push_back(text);
    nested[text] = json::array({text, json{{"k", text}}, 1.5});
  }
  values.push_back(nested);
  values.push_back(json::array({nested, json::array({json::array()}), json::object()}));
  for (json const& value : values) {
    std::string const expected = value.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(dump(value), expected);
    std::string framed = "data: ";
    dump_to(framed, value);
    EXPECT_EQ(framed, "data: " + expected);
  }
}

TEST(JsonRpcTypes, RawJsonIsWrittenAsItStands) {
  // A member made of text the caller already wrote goes out unchanged, wherever it sits; other
  // binary values keep the JSON library's form.
  std::string const text = R"({"valueJson":"{\"Value\":1.5}","schemas":[{"id":"ns=0;i=11"}],"n":-0.0})";
  json answer = json::object();
  answer["isError"] = false;
  answer["structuredContent"] = raw_json(text);
  answer["content"] = json::array({json{{"type", "text"}, {"text", text}}});
  EXPECT_TRUE(is_raw_json(answer["structuredContent"]));
  EXPECT_FALSE(is_raw_json(json::binary({1, 2})));
  // Parsing the raw member gives a tree whose dump equals the raw text only because that text is
  // already compact and in the library's own number form.
  json parsed = answer;
  parsed["structuredContent"] = json::parse(text);
  EXPECT_EQ(dump(answer), dump(parsed));
  // Raw text is not limited to objects, and raw "null" comes out as the literal null, not as a
  // quoted string.
  EXPECT_EQ(dump(json::array({raw_json("[1,2]"), raw_json("null")})), "[[1,2],null]");
  // Carrying a subtype does not make a binary value raw: this one is written as
  // {"bytes":[1,2],"subtype":7}.
  EXPECT_EQ(dump(json::binary({1, 2}, 7)), json(json::binary({1, 2}, 7)).dump());
}

TEST(JsonRpcTypes, AStringWrittenInPartsIsTheStringWrittenWhole) {
  // The parts of a long text, escaped one by one into bytes handed over as a raw member, are
  // the text's string as dump writes it whole.
  std::vector<std::string> const parts = {R"({"k":"a \"q\" \\ b"})", "\n\t\x01\x1f", "\xc3\xa9\xe2\x82\xac", "\xff", ""};
  std::string whole;
  std::string body = "\"";
  // Each call sees its part alone, so a part must end on a whole character: the two bytes of
  // \xc3\xa9 split over two calls would each become U+FFFD, and the result would differ from the
  // whole text's.
  for (std::string const& part : parts) {
    whole += part;
    append_string_body(body, part);
  }
  body += '"';
  EXPECT_EQ(body, dump(json(whole)));
  // The bytes include both quotes, because a raw member has to be a complete JSON value by itself.
  raw_bytes bytes(body.begin(), body.end());
  json answer = json::object();
  answer["text"] = raw_json(std::move(bytes));
  EXPECT_EQ(dump(answer), dump(json{{"text", whole}}));
}

// What a text tool result stands for, written with the JSON library's own string form: the
// text as it is, then the same text as the content's string.
std::string written_result(std::string const& text, bool is_error) {
  std::string const quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  return std::string(R"({"isError":)") + (is_error ? "true" : "false") + R"(,"structuredContent":)" + text +
         R"(,"content":[{"type":"text","text":)" + quoted + "}]}";
}

TEST(JsonRpcTypes, ATextToolResultIsTheResultItStandsForWhereverItSits) {
  // A long text with a character across each megabyte boundary, where a body sent in slices
  // is cut.
  std::string long_text = R"({"valueJson":")";
  while (long_text.size() < 3 * 1048576 + 100) long_text += R"(\\\" )" "\xc3\xa9 \xf0\x9f\x98\x80 " R"(\\n)";
  // The loop stops between whole rounds, so no escape or character is left open and this ending
  // makes the text valid JSON, which the parse below needs.
  long_text += "\"}";
  // Each text must already be what dump would write, since it is parsed and dumped again for the
  // comparison with the tree. With {"a": 1} the space would be lost and the two would differ.
  std::vector<std::string> const texts = {
      R"({"results":[{"nodeId":"ns=2;s=\"q\"","isError":false,"result":{"valueJson":"{\"UaType\":12,\"Value\":\"a\\nb\"}"}}]})",
      R"({"t":"\u0001\t\u001f"})", "{\"\xc3\xa9\xe2\x82\xac\":[1.5,-0.0,null]}", "{}", long_text};
  for (std::string const& text : texts) {
    for (bool const is_error : {false, true}) {
      // Only the start of the text goes into the trace, since one of the texts is over three
      // megabytes long. The larger comparisons below report sizes for the same reason.
      SCOPED_TRACE(text.substr(0, 60));
      json const result = text_tool_result(raw_bytes(text.begin(), text.end()), is_error);
      EXPECT_TRUE(is_text_tool_result(result));
      // The two kinds must stay distinct: raw JSON is written once as it stands, while this value
      // expands to a whole result that holds its text twice, once plain and once escaped.
      EXPECT_FALSE(is_raw_json(result));
      std::string const expected = written_result(text, is_error);
      EXPECT_EQ(dump(result), expected);
      // The same bytes as the tree that the text is the structured content of.
      json tree = json::object();
      tree["isError"] = is_error;
      tree["structuredContent"] = json::parse(text);
      tree["content"] = json::array({json{{"type", "text"}, {"text", dump(tree["structuredContent"])}}});
      EXPECT_EQ(dump(result), dump(tree));
      // Inside an answer beside raw members, written whole or in pieces.
      json answer = json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", result}, {"raw", raw_json("[1,{}]")}};
      std::string joined;
      append_pieces(joined, dump_pieces(answer));
      std::string const whole = R"({"jsonrpc":"2.0","id":3,"result":)" + expected + R"(,"raw":[1,{}]})";
      EXPECT_EQ(dump(answer), whole);
      EXPECT_TRUE(joined == whole) << joined.size() << " bytes against " << whole.size();
      // A piece whose size is not its escaped text's (made by hand) still joins to its text.
      for (long const off : {-1L, 1L, -static_cast<long>(text.size())}) {
        // The pieces are made afresh for each offset so that the changes do not add up. The size
        // is only an expectation: append_pieces has to write what the escaping really yields,
        // whether the size is one short, one over or too small by the length of the text. For "{}"
        // the last offset is -2.
        std::vector<dump_piece> pieces = dump_pieces(answer);
        for (dump_piece& piece : pieces) {
          // The sum is made in a signed type because the offset may be negative.
          if (piece.escaped) piece.size = static_cast<std::size_t>(static_cast<long>(piece.size) + off);
        }
        std::string rejoined;
        append_pieces(rejoined, pieces);
        EXPECT_TRUE(rejoined == whole) << "size off by " << off;
      }
    }
  }
  // Text that is not UTF-8 keeps the form a string of it has: U+FFFD in the content's string.
  std::string const bad = "{\"t\":\"\xff\xc3\"}";
  // The structured content still holds both bad bytes as given, as the text is pasted in without
  // being parsed. Only the escaped copy is repaired, and such a text could not go through the tree
  // comparison above.
  json const result = text_tool_result(raw_bytes(bad.begin(), bad.end()), false);
  EXPECT_EQ(dump(result), written_result(bad, false));
  std::string joined;
  append_pieces(joined, dump_pieces(result));
  EXPECT_EQ(joined, written_result(bad, false));
}

TEST(JsonRpcTypes, EscapedSizesAreTheBytesTheEscapesWrite) {
  struct Case {
    std::string text;
    bool well_formed;
  };
  for (Case const& c : std::vector<Case>{{"", true},
                                         {"plain", true},
                                         {"\"\\\b\t\n\f\r", true},
                                         {"\x01\x1f\x7f", true},
                                         {"\xc3\xa9\xf0\x9f\x98\x80", true},
                                         {"\xff\xfe a", false},
                                         {"\xc3", false},
                                         {"\xed\xa0\x80", false}}) {
    std::string body;
    append_string_body(body, c.text);
    // The size counts what is written, not what is read: "\x01\x1f\x7f" gives 6 + 6 + 1 = 13
    // bytes, as 0x7f needs no escape, and "\xff\xfe a" gives 3 + 3 + 2 = 8, as each bad byte
    // becomes a three-byte U+FFFD.
    EXPECT_EQ(string_body_size(c.text), body.size()) << c.text;
    EXPECT_EQ(well_formed_utf8(c.text), c.well_formed) << c.text;
  }
  // Long texts are read eight bytes at a time: a byte that matters is seen at every place in a
  // word and across the end of one, and the body is the JSON library's string.
  for (std::string const& odd : {std::string("\xc3\xa9"), std::string("\xff"), std::string("\xe2\x82"),
                                 std::string("\""), std::string("\x01")}) {
    // The quote and the control character need escaping but are valid UTF-8, so the two questions
    // are checked separately.
    bool const well_formed = odd != "\xff" && odd != "\xe2\x82";
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(24, 'a');
      // As many bytes are replaced as are put in, so the text stays at 24 bytes, three words. At
      // position 7 the two bytes of \xc3\xa9 lie on both sides of the first word's end.
      text.replace(at, odd.size(), odd);
      SCOPED_TRACE(at);
      std::string body;
      append_string_body(body, text);
      std::string const quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
      EXPECT_EQ(body, quoted.substr(1, quoted.size() - 2));
      EXPECT_EQ(string_body_size(text), body.size());
      EXPECT_EQ(well_formed_utf8(text), well_formed);
    }
  }
}

TEST(JsonRpcTypes, ServerReadsMessagesIntoRequests) {
  server s(server::configuration{});
  request note = s.parse_jsonrpc_message(json::parse(R"({"method":"x","id":null})"));
  EXPECT_TRUE(note.is_notification());
  EXPECT_EQ(note.jsonrpc, "2.0");
  // The server leaves missing params null, whereas request::from_json turns them into an empty
  // object.
  EXPECT_TRUE(note.params.is_null());
  // The exception type matters as well as its text: handle_mcp_post catches json::exception, the
  // base of type_error, for each batch element and answers that element alone with an error.
  try {
    s.parse_jsonrpc_message(json::parse(R"({"method":5})"));
    FAIL() << "a numeric method must throw";
  } catch (json::type_error const& e) {
    EXPECT_NE(std::string(e.what()).find("type must be string, but is "), std::string::npos);
  }
  try {
    s.parse_jsonrpc_message(json::parse("[1]"));
    FAIL() << "an array must throw";
  } catch (json::type_error const& e) {
    EXPECT_NE(std::string(e.what()).find("cannot use value() with "), std::string::npos);
  }
}

TEST(ToolBuilder, BuildsTheInputSchemaInInsertionOrder) {
  EXPECT_EQ(dump(tool_builder("none").build().input_schema), R"({"type":"object"})");

  // Parameter "a" is declared twice. The later call replaces its schema with the number and "A2"
  // but keeps its first place among the properties, while required gains the name once per call,
  // hence ["a","a"].
  tool_builder builder("t");
  builder.with_description("desc")
      .with_string_param("a", "A", true)
      .with_string_param("b", "B", false)
      .with_array_param("c", "C", "number", false)
      .with_object_param("d", "D", json{{"x", {{"type", "string"}}}}, false)
      .with_boolean_param("e", "E", false)
      .with_number_param("a", "A2", true)
      .with_annotations(json{{"readOnlyHint", true}});
  tool built = builder.build();
  EXPECT_EQ(dump(built.input_schema),
            R"({"properties":{"a":{"type":"number","description":"A2"},"b":{"type":"string","description":"B"},)"
            R"("c":{"type":"array","description":"C","items":{"type":"number"}},)"
            R"("d":{"type":"object","description":"D","properties":{"x":{"type":"string"}}},)"
            R"("e":{"type":"boolean","description":"E"}},"type":"object","required":["a","a"]})");
  EXPECT_EQ(dump(built.to_json()).find("outputSchema"), std::string::npos);
  // The inner parentheses keep the macro from splitting the braced initialiser at its comma.
  EXPECT_EQ(built.annotations, (json{{"readOnlyHint", true}}));
  EXPECT_EQ(dump(builder.build().to_json()), dump(built.to_json())) << "build leaves the builder as it was";
}

TEST(Base64, EncodesWithPaddingAndDecodesLeniently) {
  using namespace base64;
  // Three bytes fill four characters exactly; two bytes leave one "=" of padding and one byte
  // leaves two.
  EXPECT_EQ(encode("abc"), "YWJj");
  EXPECT_EQ(encode("ab"), "YWI=");
  EXPECT_EQ(encode("a"), "YQ==");
  EXPECT_EQ(encode(""), "");
  // The bits of fb ff split into 62, 63 and 60. The first two are the values on which the
  // alphabets differ: "-_" in the URL form, "+/" when encoding with any.
  EXPECT_EQ(encode("\xfb\xff", alphabet::rfc4648_url), "-_8=");
  EXPECT_EQ(encode("\xfb\xff", alphabet::any), "+/8=");

  // Missing padding is accepted even with strict_tail, which only objects to text after the
  // padding. The alphabet any takes either pair of special characters, but not both in one text as
  // in "+A_A". A lone "Y" carries just six bits, too few for a byte, and decodes to nothing.
  struct decode_case {
    char const* text;
    alphabet chars;
    decoding_behavior tail;
    char const* bytes;  // nullptr: throws
  } cases[] = {
      {"YWI", alphabet::rfc4648, decoding_behavior::strict_tail, "ab"},
      {"YWI", alphabet::rfc4648, decoding_behavior::lenient_tail, "ab"},
      {"YWI=", alphabet::rfc4648, decoding_behavior::strict_tail, "ab"},
      {"YWJ=", alphabet::rfc4648, decoding_behavior::strict_tail, "ab"},  // low bits ignored
      {"YQ==x", alphabet::rfc4648, decoding_behavior::strict_tail, nullptr},
      {"YQ==x", alphabet::rfc4648, decoding_behavior::lenient_tail, "a"},
      {"-_8", alphabet::rfc4648, decoding_behavior::strict_tail, nullptr},
      {"-_8", alphabet::rfc4648_url, decoding_behavior::strict_tail, "\xfb\xff"},
      {"+/8", alphabet::rfc4648_url, decoding_behavior::strict_tail, nullptr},
      {"+/8", alphabet::any, decoding_behavior::strict_tail, "\xfb\xff"},
      {"+A_A", alphabet::any, decoding_behavior::strict_tail, nullptr},
      {"YW J", alphabet::rfc4648, decoding_behavior::strict_tail, nullptr},
      {"Y", alphabet::rfc4648, decoding_behavior::strict_tail, ""},
      {"", alphabet::rfc4648, decoding_behavior::strict_tail, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.bytes == nullptr) {
      EXPECT_THROW(decode(c.text, c.chars, c.tail), base64_error);
    } else {
      EXPECT_EQ(decode(c.text, c.chars, c.tail), c.bytes);
    }
  }
  try {
    decode("*");
  } catch (base64_error const& e) {
    EXPECT_STREQ(e.what(), "invalid base64 character.");
  }
}

TEST(UriTemplate, MatchesPlaceholdersAndLiterals) {
  // A placeholder needs at least one character, so "x/" does not match "x/{a}", and the last one
  // may run across slashes, as "a/b" does. A name used twice keeps its later value, and an
  // unclosed brace makes the pattern match nothing here.
  struct match_case {
    char const* pattern;
    char const* uri;
    bool matches;
    std::map<std::string, std::string> variables;
  } cases[] = {
      {"file://{path}", "file://a/b", true, {{"path", "a/b"}}},
      {"x/{a}/y", "x/1/z", false, {}},
      {"x/{a}", "x/", false, {}},
      {"", "", true, {}},
      {"", "a", false, {}},
      {"a", "", false, {}},
      {"n/{a}/{b}", "n/1/2", true, {{"a", "1"}, {"b", "2"}}},
      {"n/{a}-{a}", "n/1-2", true, {{"a", "2"}}},
      {"n/{a", "n/1", false, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.uri);
    // The leftover entry proves that a match replaces the map's contents instead of adding to
    // them. After a failed match the map is not checked, so callers should not rely on what it
    // holds then.
    std::map<std::string, std::string> variables{{"stale", "x"}};
    EXPECT_EQ(match_uri_template(c.pattern, c.uri, variables), c.matches);
    if (c.matches) {
      EXPECT_EQ(variables, c.variables);
    }
  }
}

}  // namespace
}  // namespace mcp
