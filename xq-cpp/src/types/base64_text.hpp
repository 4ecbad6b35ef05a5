// Strict check of base64 text before it reaches the stack's decoder, which lets some
// malformed text through (padding in the middle, letters after the padding) and decodes it
// to bytes the text never meant.
#pragma once

#include <xq/types/string_view.hpp>

namespace xq::detail {

// Standard base64 as the stack writes it: groups of four letters of the RFC 4648 alphabet,
// '=' only as the last one or two characters, no line breaks. Empty text is valid.
bool isStrictBase64(StringView text) noexcept;

}  // namespace xq::detail
