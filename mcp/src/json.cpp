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
// The subtypes of a text_tool_result, without and with the error flag ("TR", "TE").
constexpr std::uint64_t kToolResultSubtype = 0x5452;
constexpr std::uint64_t kToolErrorSubtype = 0x5445;

constexpr std::string_view kResultHead = R"({"isError":false,"structuredContent":)";
constexpr std::string_view kErrorHead = R"({"isError":true,"structuredContent":)";
constexpr std::string_view kResultMiddle = R"(,"content":[{"type":"text","text":")";
constexpr std::string_view kResultTail = R"("}]})";

// Whether bytes from `at` on are well-formed UTF-8 (the sequences the JSON library accepts).
bool well_formed(std::string_view text, std::size_t at) {
  auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
  std::size_t const size = text.size();
  while (at < size) {
    unsigned char const lead = bytes[at];
    if (lead < 0x80) {
      // Answers are mostly ASCII: eight bytes at a time while no byte has its high bit set.
      for (++at; size - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        if ((word & 0x8080808080808080u) != 0) break;
      }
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

// The bytes an escape adds to its byte: 1 for the short escapes, 5 for \u00xx, 0 for a byte
// written as it is.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 5;
  for (unsigned char const c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) table[c] = 1;
  return table;
}();

// Writes the escape of `c` (a byte kEscaped marks) at `to`; returns the end of what it wrote.
char* put_escape(char* to, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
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
  return to;
}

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
      to = put_escape(to, c);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
  }
}

// The body of a well-formed `text` whose escaped size is known, written into room made for
// exactly that: an answer joined from its pieces is reserved whole, and room made beyond it
// would move everything written before. A size that is not the text's falls back to write_body.
void write_sized_body(std::string& out, std::string_view text, std::size_t size) {
  std::size_t const start = out.size();
  if (size < text.size() || !well_formed(text, 0)) return write_body(out, text);
  out.resize(start + size);
  char* to = out.data() + start;
  char const* const room = out.data() + out.size();
  auto const* at = reinterpret_cast<unsigned char const*>(text.data());
  auto const* const end = at + text.size();
  for (; at != end; ++at) {
    unsigned char const c = *at;
    if (!kEscaped[c]) {
      *to++ = static_cast<char>(c);
      continue;
    }
    // Room for this escape and every byte after it, should each of them be plain: exactly
    // what is left when the size is right.
    if (static_cast<std::size_t>(room - to) < static_cast<std::size_t>(end - at) + kEscapeExtra[c]) {
      out.resize(start);
      return write_body(out, text);
    }
    to = put_escape(to, c);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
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

// Where write puts what it writes: one text, or pieces split at the raw members.
struct pieces_out {
  std::vector<dump_piece>* pieces = nullptr;
};

void write(std::string& out, json const& value, pieces_out const& split);

void write(std::string& out, json const& value) { write(out, value, pieces_out{}); }

void write(std::string& out, json const& value, pieces_out const& split) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write(out, it.value(), split);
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
        write(out, element, split);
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
        std::string_view const text(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        if (split.pieces != nullptr && !text.empty()) {
          split.pieces->push_back(dump_piece{std::move(out), {}, false, 0});
          out.clear();
          split.pieces->push_back(dump_piece{{}, text, false, text.size()});
          return;
        }
        out.append(text);
        return;
      }
      if (is_text_tool_result(value)) {
        auto const& bytes = value.get_binary();
        std::string_view const text(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        out += value.get_binary().subtype() == kToolErrorSubtype ? kErrorHead : kResultHead;
        if (split.pieces != nullptr && !text.empty()) {
          split.pieces->push_back(dump_piece{std::move(out), {}, false, 0});
          split.pieces->push_back(dump_piece{{}, text, false, text.size()});
          split.pieces->push_back(dump_piece{std::string(kResultMiddle), {}, false, kResultMiddle.size()});
          split.pieces->push_back(dump_piece{{}, text, true, string_body_size(text)});
          out.clear();
        } else {
          out.append(text);
          out += kResultMiddle;
          write_body(out, text);
        }
        out += kResultTail;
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

bool well_formed_utf8(std::string_view text) { return well_formed(text, 0); }

std::size_t string_body_size(std::string_view text) {
  if (!well_formed(text, 0)) {
    std::string written;
    write_body(written, text);
    return written.size();
  }
  // A result's JSON carried as a string has a quote every few bytes: one add per byte, no branch
  // to mispredict at each of them.
  std::size_t size = text.size();
  for (char const c : text) size += kEscapeExtra[static_cast<unsigned char>(c)];
  return size;
}

json text_tool_result(raw_bytes&& structured, bool is_error) {
  return json::binary(std::move(structured), is_error ? kToolErrorSubtype : kToolResultSubtype);
}

bool is_text_tool_result(json const& value) {
  if (!value.is_binary() || !value.get_binary().has_subtype()) return false;
  auto const subtype = value.get_binary().subtype();
  return subtype == kToolResultSubtype || subtype == kToolErrorSubtype;
}

std::vector<dump_piece> dump_pieces(json const& value) {
  std::vector<dump_piece> pieces;
  std::string out;
  write(out, value, pieces_out{&pieces});
  pieces.push_back(dump_piece{std::move(out), {}, false, 0});
  // Pieces written here were moved in before their size was known; the text before a raw
  // member may be empty (a raw value at the top), and has nothing to send.
  for (dump_piece& piece : pieces) {
    if (piece.raw.empty()) piece.size = piece.text.size();
  }
  std::erase_if(pieces, [](dump_piece const& piece) { return piece.size == 0; });
  return pieces;
}

void append_pieces(std::string& out, std::vector<dump_piece> const& pieces) {
  std::size_t size = 0;
  for (dump_piece const& piece : pieces) size += piece.size;
  out.reserve(out.size() + size);
  for (dump_piece const& piece : pieces) {
    if (piece.raw.empty()) {
      out += piece.text;
    } else if (piece.escaped) {
      write_sized_body(out, piece.raw, piece.size);
    } else {
      out.append(piece.raw);
    }
  }
}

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
