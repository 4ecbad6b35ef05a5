// Base64 text (RFC 4648) in either alphabet.
//
// The decoder is lenient about the padding and the unused low bits of the last character;
// callers that must accept only canonical text decode, encode again and compare:
//
//   std::string bytes = mcp::base64::decode(text, mcp::base64::alphabet::rfc4648,
//                                           mcp::base64::decoding_behavior::strict_tail);
//   bool canonical = mcp::base64::encode(bytes, mcp::base64::alphabet::rfc4648) == text;
//
// Pure functions; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mcp::base64 {

enum class alphabet {
  any = 0,          // decoding: the first of + / - _ met fixes the pair; encoding uses + /
  rfc4648 = 1,      // + and /
  rfc4648_url = 2,  // - and _
};

enum class decoding_behavior {
  strict_tail = 0,   // after the first '=' only '=' may follow
  lenient_tail = 1,  // decoding ends at the first '='
};

class base64_error : public std::runtime_error {
 public:
  base64_error() : std::runtime_error("invalid base64 character.") {}
};

// Always pads with '=' (also in the URL alphabet); the empty input gives the empty text.
std::string encode(std::string_view bytes, alphabet chars = alphabet::rfc4648);

// Throws base64_error for a character outside the alphabet in force, and with strict_tail
// for anything but '=' after the first '='.
std::string decode(std::string_view text, alphabet chars = alphabet::rfc4648,
                   decoding_behavior tail = decoding_behavior::strict_tail);

}  // namespace mcp::base64
