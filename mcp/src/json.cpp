// The library's compact serialisation. nlohmann-json decodes every byte of a string through
// its UTF-8 automaton on the way out, which makes answers of megabytes (a resource's text)
// cost tens of milliseconds; here a well-formed string is checked once and copied with its
// escapes through a pointer. The output is byte for byte the JSON library's dump with
// error_handler_t::replace: strings that are not well-formed UTF-8, numbers with a fraction and
// binary values are left to the library itself, except the preserialised JSON of raw_json.
#include "mcp/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace mcp {
namespace {

// The subtype that marks a binary value as preserialised JSON text ("JR").
constexpr std::uint64_t kRawJsonSubtype = 0x4A52;

// Whether bytes from `at` on are well-formed UTF-8 (the sequences the JSON library accepts).
bool well_formed(std::string_view text, std::size_t at) {
  auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
  std::size_t const size = text.size();
  while (at < size) {
    unsigned char const lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // bounds of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (size - at < length) return false;
    if (bytes[at + 1] < low || bytes[at + 1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF) return false;
    }
    at += length;
  }
  return true;
}

constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The escaped text between the quotes, written byte by byte through a pointer and cut to what
// was written. An answer carries a result's JSON as a string, a quote every few bytes:
// appending every run and escape on its own, or scanning words for the next escape, cost more
// than the copy itself. Room is made a piece at a time, half as much again as the piece, and
// more only when its escapes need it, so a long text (megabytes of a resource) is not first
// filled with six times its size.
void write_body(std::string& out, std::string_view text) {
  std::size_t first_wide = 0;
  for (std::uint64_t word; text.size() - first_wide >= 8; first_wide += 8) {
    std::memcpy(&word, text.data() + first_wide, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (first_wide < text.size() && static_cast<unsigned char>(text[first_wide]) < 0x80) ++first_wide;
  if (!well_formed(text, first_wide)) {
    std::string const quoted = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    out.append(quoted, 1, quoted.size() - 2);
    return;
  }
  constexpr std::size_t kPiece = 65536;
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + text.size() / 2 + 8);
  for (std::size_t offset = 0; offset < text.size(); offset += kPiece) {
    std::size_t const length = std::min(kPiece, text.size() - offset);
    auto const* at = reinterpret_cast<unsigned char const*>(text.data() + offset);
    auto const* const end = at + length;
    std::size_t written = out.size();
    out.resize(written + length + length / 2 + 8);
    char* to = out.data() + written;
    char* room = out.data() + out.size();
    for (; at != end; ++at) {
      unsigned char const c = *at;
      if (!kEscaped[c]) {
        *to++ = static_cast<char>(c);
        continue;
      }
      // Room for this escape and every byte after it, should each of them be plain.
      std::size_t const needed = static_cast<std::size_t>(end - at) + 6;
      if (static_cast<std::size_t>(room - to) < needed) {
        written = static_cast<std::size_t>(to - out.data());
        out.resize(written + 2 * needed);
        to = out.data() + written;
        room = out.data() + out.size();
      }
      *to++ = '\\';
      switch (c) {
        case '"': *to++ = '"'; break;
        case '\\': *to++ = '\\'; break;
        case '\b': *to++ = 'b'; break;
        case '\t': *to++ = 't'; break;
        case '\n': *to++ = 'n'; break;
        case '\f': *to++ = 'f'; break;
        case '\r': *to++ = 'r'; break;
        default:
          to[0] = 'u';
          to[1] = '0';
          to[2] = '0';
          to[3] = hex[c >> 4];
          to[4] = hex[c & 0xF];
          to += 5;
      }
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
  }
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  write_body(out, text);
  out += '"';
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char digits[24];
  auto const written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

void write(std::string& out, json const& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (auto const& element : value) {
        if (!first) out += ',';
        first = false;
        write(out, element);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      write_string(out, value.get_ref<std::string const&>());
      return;
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      write_integer(out, value.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      write_integer(out, value.get<std::uint64_t>());
      return;
    case json::value_t::binary:
      if (is_raw_json(value)) {
        auto const& bytes = value.get_binary();
        out.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        return;
      }
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    default:
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
      return;
  }
}

}  // namespace

json raw_json(std::string const& text) {
  raw_bytes bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return json::binary(std::move(bytes), kRawJsonSubtype);
}

json raw_json(raw_bytes&& text) { return json::binary(std::move(text), kRawJsonSubtype); }

void append_string_body(std::string& out, std::string_view text) { write_body(out, text); }

bool is_raw_json(json const& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

void dump_to(std::string& out, json const& value) { write(out, value); }

std::string dump(json const& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace mcp
