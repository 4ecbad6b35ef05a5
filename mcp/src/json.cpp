// The library's compact serialisation. nlohmann-json decodes every byte of a string through
// its UTF-8 automaton on the way out, which makes answers of megabytes (a resource's text)
// cost tens of milliseconds; here well-formed strings are copied in runs between the bytes that
// need an escape. The output is byte for byte the JSON library's dump with
// error_handler_t::replace: strings that are not well-formed UTF-8, numbers with a fraction and
// binary values are left to the library itself, except the preserialised JSON of raw_json.
#include "mcp/json.hpp"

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

// Whether any byte of `word` is below 0x20, a quote or a backslash (the bit tricks find a zero
// byte after subtracting or comparing every byte at once; a false alarm only costs a byte loop).
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  auto const has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  bool const control = ((word - ones * 0x20) & ~word & highs) != 0;
  return control || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

// How many bytes the escape of `c` adds to it: one for the short forms, five for \u00XX.
constexpr std::array<std::uint8_t, 256> kEscapeGrowth = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 5;
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) table[c] = 1;
  return table;
}();

// The first byte from `at` on that needs an escape, or `end`: eight bytes at a time while none
// of them does.
char const* next_escaped(char const* at, char const* end) {
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if (needs_escape(word)) break;
    at += 8;
  }
  while (at != end && !kEscaped[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

// The escaped text between the quotes. The answer's size is counted first and the runs between
// escapes are copied into it through a pointer: an answer carries a result's JSON as a string,
// thousands of quotes, and appending every run and escape on its own cost more than the scan.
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
  char const* const begin = text.data();
  char const* const end = begin + text.size();
  std::size_t growth = 0;
  for (char const* at = next_escaped(begin, end); at != end; at = next_escaped(at + 1, end)) {
    growth += kEscapeGrowth[static_cast<unsigned char>(*at)];
  }
  std::size_t const start = out.size();
  out.resize(start + text.size() + growth);
  char* to = out.data() + start;
  char const* run = begin;
  for (char const* at = next_escaped(begin, end); at != end; at = next_escaped(run, end)) {
    std::memcpy(to, run, static_cast<std::size_t>(at - run));
    to += at - run;
    run = at + 1;
    unsigned char const c = static_cast<unsigned char>(*at);
    *to++ = '\\';
    switch (c) {
      case '"': *to++ = '"'; break;
      case '\\': *to++ = '\\'; break;
      case '\b': *to++ = 'b'; break;
      case '\t': *to++ = 't'; break;
      case '\n': *to++ = 'n'; break;
      case '\f': *to++ = 'f'; break;
      case '\r': *to++ = 'r'; break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        char const escape[] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        std::memcpy(to, escape, sizeof escape);
        to += sizeof escape;
      }
    }
  }
  std::memcpy(to, run, static_cast<std::size_t>(end - run));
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
