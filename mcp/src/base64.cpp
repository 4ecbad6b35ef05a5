/*
 * Converts bytes to base64 text and back, in the standard or the URL alphabet. Encoding turns
 * three bytes into four characters and pads the last group with '='. Decoding gathers six bits per
 * character, emits three bytes per full group and stops at the first '='. Both keep their state in
 * local variables, so concurrent calls do not affect each other.
 */
#include "mcp/base64.hpp"

#include <cstdint>

namespace mcp::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 62 values both alphabets share; -1 leaves the special characters to the caller, which must
// check which pair is in force.
int letter_or_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes, alphabet chars) {
  char const* table = chars == alphabet::rfc4648_url ? kUrl : kStandard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first: where char is signed, a byte from 0x80 up would
    // sign-extend and overwrite its neighbours' bits.
    std::uint32_t group = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                          (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint32_t(std::uint8_t(bytes[i + 2]));
    out += table[(group >> 18) & 63];
    out += table[(group >> 12) & 63];
    out += table[(group >> 6) & 63];
    out += table[group & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits: "A" (0x41) gives the indices 16 and 16, hence "QQ==".
    std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += table[(group >> 18) & 63];
    out += table[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t group =
        (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += table[(group >> 18) & 63];
    out += table[(group >> 12) & 63];
    out += table[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decode(std::string_view text, alphabet chars, decoding_behavior tail) {
  // For `any`, the pair is unknown until the first of the four special characters appears.
  enum class pair {
    unknown,
    standard,
    url
  } in_force = chars == alphabet::rfc4648       ? pair::standard
               : chars == alphabet::rfc4648_url ? pair::url
                                                : pair::unknown;
  std::string out;
  // Whole groups plus at most two tail bytes: 7 characters reserve 5.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;  // characters in the current group of four
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // With a strict tail only more '=' may follow the first; otherwise the remaining text is
      // ignored unread.
      if (tail == decoding_behavior::strict_tail) {
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '=') throw base64_error();
        }
      }
      break;
    }
    int value = letter_or_digit(c);
    if (value < 0) {
      bool standard = c == '+' || c == '/';
      bool url = c == '-' || c == '_';
      if (!standard && !url) throw base64_error();
      // The first special character fixes the pair for the rest of the text, so "+_" throws even
      // under `any`.
      if (in_force == pair::unknown) in_force = standard ? pair::standard : pair::url;
      if ((standard && in_force != pair::standard) || (url && in_force != pair::url)) {
        throw base64_error();
      }
      value = (c == '+' || c == '-') ? 62 : 63;
    }
    bits = (bits << 6) | std::uint32_t(value);
    if (++count == 4) {
      out += char((bits >> 16) & 0xFF);
      out += char((bits >> 8) & 0xFF);
      out += char(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Leftover low bits that do not fill a byte are dropped without being checked.
  if (count == 2) {
    // Two characters hold 12 bits, the top 8 being the byte: "QQ" gives 1040, and 1040 >> 4 is 65,
    // 'A'.
    out += char((bits >> 4) & 0xFF);
  } else if (count == 3) {
    out += char((bits >> 10) & 0xFF);
    out += char((bits >> 2) & 0xFF);
  }
  return out;
}

}  // namespace mcp::base64
