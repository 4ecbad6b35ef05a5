// Header values of the per-request revision: plain and Base64-encoded forms, and arguments
// that a tool's schema asks clients to mirror in headers.
#include "mcp/header_values.hpp"
#include "mcp/base64.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Runs tables of cases through two functions: decode_header_value, which gives back a header's
// text or nullopt, and check_mirrored_headers, which holds a tool's arguments against the headers
// named by its schema's x-mcp-header annotations. The requests are built in memory, so no server
// is needed. Each row is traced by its input, so a failure names the value that caused it.
TEST(HeaderValues, PlainOrCanonicalBase64Only) {
  std::string ab = base64::encode("ab");  // "YWI="
  struct value_case {
    std::string header;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"tools/call", "tools/call"},
      {"a\tb", "a\tb"},
      {"tools/call ", std::nullopt},
      {" x", std::nullopt},
      {"gr\xc3\xbc\xc3\x9f", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"=?base64?" + ab + "?=", "ab"},
      {"=?base64?YWI?=", std::nullopt},   // not canonical without its '='
      {"=?base64?YWJ=?=", std::nullopt},  // unused bits set
      {"=?base64?Z3LDvMOf?=", "gr\xc3\xbc\xc3\x9f"},
      {"=?base64?"
       "?=",
       ""},
      {"=?base64?=", std::nullopt},
      {"=?base64?YW*=?=", std::nullopt},
      {"=?base64?YWI=", std::nullopt},
      {"=?base6", "=?base6"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.header);
    // An empty payload decodes to an empty string, which is a different result from nullopt. A
    // bare "=?base6" stops short of the marker and stays plain text.
    EXPECT_EQ(decode_header_value(c.header), c.decoded);
  }
}

httplib::Request with_headers(std::vector<std::pair<std::string, std::string>> const& headers) {
  httplib::Request req;
  // The header map is a multimap, so emplace keeps repeated names. The case that sends Mcp-Param-N
  // twice depends on this.
  for (auto const& [name, value] : headers) req.headers.emplace(name, value);
  return req;
}

TEST(HeaderValues, MirroredArgumentsMustAgreeWithTheirHeaders) {
  json schema = json::parse(R"({
    "type": "object",
    "properties": {
      "n": {"type": "integer", "x-mcp-header": "N"},
      "nested": {"type": "object", "properties": {"flag": {"type": "boolean", "x-mcp-header": "Flag"}}},
      "list": {"type": "array", "items": {"x-mcp-header": "Ignored"}}
    }
  })");
  struct mirror_case {
    json arguments;
    std::vector<std::pair<std::string, std::string>> headers;
    char const* error;  // nullptr: passes
  } cases[] = {
      {{{"n", 42}}, {{"Mcp-Param-N", "42"}}, nullptr},
      {{{"n", -7}}, {{"mcp-param-n", "-7"}}, nullptr},
      {{{"n", 42}}, {{"Mcp-Param-N", "=?base64?NDI=?="}}, nullptr},
      {{{"n", 9007199254740991LL}}, {{"Mcp-Param-N", "9007199254740991"}}, nullptr},
      {{{"n", 9007199254740992LL}},
       {{"Mcp-Param-N", "9007199254740992"}},
       "Mcp-Param-N integer exceeds the safe range"},
      {{{"n", 4.0}}, {{"Mcp-Param-N", "4"}}, "Mcp-Param-N must mirror a string, integer, or boolean"},
      {{{"n", 42}}, {}, "Missing Mcp-Param-N"},
      {{{"n", 42}}, {{"Mcp-Param-N", "42"}, {"Mcp-Param-N", "42"}}, "Missing Mcp-Param-N"},
      {{{"n", 42}}, {{"Mcp-Param-N", "43"}}, "Mcp-Param-N does not match the body"},
      {json::object(), {{"Mcp-Param-N", "1"}}, "Mcp-Param-N must be omitted for a missing value"},
      {{{"n", nullptr}}, {}, nullptr},
      {{{"nested", {{"flag", false}}}}, {{"Mcp-Param-Flag", "false"}}, nullptr},
      {{{"nested", {{"flag", false}}}}, {{"Mcp-Param-Flag", "False"}}, "Mcp-Param-Flag does not match the body"},
      {{{"list", json::array({1})}}, {}, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(dump(c.arguments));
    std::string error;
    // The limit is 2^53 - 1: 9007199254740991 passes, and one more is refused although header and
    // body agree.
    bool ok = check_mirrored_headers(schema, c.arguments, with_headers(c.headers), error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
  std::string error;
  // The annotation sits on the root schema here, so it applies to the value 1 itself. No header is
  // sent, yet the bad annotation is what gets reported.
  EXPECT_FALSE(check_mirrored_headers(json{{"x-mcp-header", 1}}, 1, with_headers({}), error));
  EXPECT_EQ(error, "Invalid x-mcp-header annotation");
  EXPECT_FALSE(check_mirrored_headers(json{{"x-mcp-header", "a b"}}, 1, with_headers({}), error));
  EXPECT_EQ(error, "Invalid x-mcp-header name");
  // A null schema asks for no headers, so there is nothing to disagree with.
  EXPECT_TRUE(check_mirrored_headers(nullptr, 1, with_headers({}), error));
}

}  // namespace
}  // namespace mcp
