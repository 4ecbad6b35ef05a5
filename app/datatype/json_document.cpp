/*
 * Tokenizes the text on construction into a buffer sized first by a fixed guess, then by the count
 * an overflowing run reports.
 */
#include "datatype/json_document.hpp"

#include <limits>
#include <utility>

namespace xq::torvan::json {
namespace {
constexpr std::uint32_t kFirstRunTokens = 128;
}

Document::Document(std::string text) : text_(std::move(text)) {
    // Positions are 32-bit; a longer text stays an invalid document.
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) return;
    auto const length = static_cast<std::uint32_t>(text_.size());
    tokens_.resize(kFirstRunTokens);
    result_ = Tokenizer::parse(text_.data(), length, tokens_.data(), kFirstRunTokens);
    if (result_.code == ResultCode::Overflow) {
        // The overflowing run still counted each token to the end, so this size fits.
        tokens_.resize(result_.tokenCount);
        result_ = Tokenizer::parse(text_.data(), length, tokens_.data(), result_.tokenCount);
    }
}

}  // namespace xq::torvan::json
