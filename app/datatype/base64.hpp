// Standard Base64 (RFC 4648 section 4: '+' and '/', '=' padding, no line breaks) for byte
// strings held in std::string.
//
//     std::string text = xq::torvan::base64Encode(bytes);
//     std::string back;
//     if (!xq::torvan::base64Decode(text, back)) { /* not Base64 */ }
//
// Decoding is strict: it accepts exactly what the encoder writes (whitespace, the URL-safe
// alphabet and misplaced padding are refused), except that the unused low bits before the
// padding are ignored. After a false result the out string is meaningless. Pure and
// thread-safe; nothing throws except on memory exhaustion. The codec itself is the SDK's
// (xq::ByteString::toBase64 / fromBase64); these give it the std::string form.
#pragma once

#include <cstddef>
#include <string>

namespace xq::torvan {

std::string base64Encode(void const* data, std::size_t length);
std::string base64Encode(std::string const& bytes);

// Returns false for text that is not valid Base64. When the length is not a multiple of 4
// the out string is left as it was.
bool base64Decode(std::string const& text, std::string& bytes);

}  // namespace xq::torvan
