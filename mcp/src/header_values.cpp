/*
 * Checks that annotated arguments of a JSON body are repeated in HTTP headers with the same value.
 * check_mirrored_headers walks schema and body together; at an x-mcp-header annotation it renders
 * the body's value as text, decodes the header and compares the two. The first failure ends the
 * walk with false and a message in error.
 */
#include "mcp/header_values.hpp"

#include "mcp/base64.hpp"

#include <httplib.h>

#include <cstdint>
#include <cstring>

namespace mcp {
namespace {

constexpr char kPrefix[] = "=?base64?";
constexpr char kSuffix[] = "?=";
// 2^53 - 1: up to here a double holds every integer exactly.
constexpr std::int64_t kSafeInteger = 9007199254740991;

bool is_token(std::string const& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    // strchr also finds the NUL that ends its list, so a NUL byte would count as a token character
    // without the second test.
    if (!ok || c == '\0') return false;
  }
  return true;
}

// The header text a mirrored argument must have, or an error.
bool expected_text(json const& value, std::string const& header, std::string& text, std::string& error) {
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "true" : "false";
  } else if (value.is_number_unsigned()) {
    // Handled before the signed branch because is_number_integer is true for unsigned values too:
    // read as int64_t, 18446744073709551615 would become -1 and pass the range test.
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(kSafeInteger)) {
      error = header + " integer exceeds the safe range";
      return false;
    }
    text = std::to_string(number);
  } else if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number > kSafeInteger || number < -kSafeInteger) {
      error = header + " integer exceeds the safe range";
      return false;
    }
    text = std::to_string(number);
  } else {
    error = header + " must mirror a string, integer, or boolean";
    return false;
  }
  return true;
}

}  // namespace

bool is_plain_header_value(std::string const& text) {
  if (text.empty()) return true;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // HTTP parsing trims outer blanks, so a value that has them must come encoded.
  if (blank(text.front()) || blank(text.back())) return false;
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> decode_header_value(std::string const& value) {
  std::size_t prefix = std::strlen(kPrefix);
  if (value.compare(0, prefix, kPrefix) != 0 || value.size() < prefix) {
    if (is_plain_header_value(value)) return value;
    return std::nullopt;
  }
  // "=?base64?=" has 10 characters, its last "?" shared by both markers; 10 <= 9 + 1 rejects it
  // before the length below can wrap around.
  if (value.size() <= prefix + 1 || value.compare(value.size() - 2, 2, kSuffix) != 0) {
    return std::nullopt;
  }
  std::string encoded = value.substr(prefix, value.size() - prefix - 2);
  try {
    std::string decoded = base64::decode(encoded, base64::alphabet::rfc4648, base64::decoding_behavior::strict_tail);
    // Accepts one spelling per value: text that does not encode back to itself is refused.
    if (base64::encode(decoded, base64::alphabet::rfc4648) != encoded) return std::nullopt;
    return decoded;
  } catch (base64::base64_error const&) {
    return std::nullopt;
  }
}

bool check_mirrored_headers(json const& schema, json const& value, httplib::Request const& req, std::string& error) {
  if (!schema.is_object()) return true;
  if (schema.contains("x-mcp-header")) {
    json const& annotation = schema.at("x-mcp-header");
    if (!annotation.is_string()) {
      error = "Invalid x-mcp-header annotation";
      return false;
    }
    std::string param = annotation.get<std::string>();
    if (!is_token(param)) {
      error = "Invalid x-mcp-header name";
      return false;
    }
    std::string header = "Mcp-Param-" + param;
    if (value.is_null()) {
      if (req.has_header(header)) {
        error = header + " must be omitted for a missing value";
        return false;
      }
    } else {
      std::string text;
      if (!expected_text(value, header, text, error)) return false;
      // A repeated header fails like an absent one, since only one of its values would be
      // compared.
      if (req.get_header_value_count(header) != 1) {
        error = "Missing " + header;
        return false;
      }
      auto decoded = decode_header_value(req.get_header_value(header));
      if (!decoded || *decoded != text) {
        error = header + " does not match the body";
        return false;
      }
    }
  }
  if (schema.contains("properties") && schema.at("properties").is_object()) {
    // Follows the schema's properties, not the body's, so an argument left out is still visited,
    // as null, and its header must then be absent.
    for (auto const& [key, subschema] : schema.at("properties").items()) {
      json sub = value.is_object() && value.contains(key) ? value.at(key) : json(nullptr);
      if (!check_mirrored_headers(subschema, sub, req, error)) return false;
    }
  }
  return true;
}

}  // namespace mcp
