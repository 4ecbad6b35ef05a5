/*
 * Reads and edits JSON through small handles, each a document plus an index into its flat token
 * list. Accessors check the handle first, so a failed lookup yields an empty handle whose further
 * lookups and reads fail in turn instead of crashing. Navigation steps over whole subtrees with
 * Tokenizer::skip, since children lie inline after their container. Editing leaves the document
 * alone and returns new text, spliced at the byte offsets held in the tokens.
 */
#include "datatype/json_value.hpp"

#include <cstring>
#include <utility>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"

namespace xq::torvan::json {
namespace {

// Since end is inclusive, an empty string with start 5 and end 4 gives 4 + 1 - 5 = 0.
std::uint32_t sourceLength(Token const& token) { return token.end + 1 - token.start; }

// Inclusive source span of a value as it stands in its container: a string with its quotes.
std::pair<std::uint32_t, std::uint32_t> valueSpan(Token const& token) {
    if (token.type == TokenType::String) return {token.start - 1, token.end + 1};
    return {token.start, token.end};
}

}  // namespace

// Dereferences document_ unchecked, so callers must have passed valid() or token() first.
TokenizeResult const& Value::result() const { return document_->result(); }

bool Value::valid() const {
    if (!document_) return false;
    TokenizeResult const& r = result();
    // The code is tested too because an Overflow result has a nonzero tokenCount but no tokens.
    return r.code == ResultCode::Ok && r.tokenCount > 0 && index_ < r.tokenCount;
}

Token const* Value::token() const { return valid() ? result().tokens + index_ : nullptr; }

bool Value::isObject() const {
    Token const* t = token();
    return t && t->type == TokenType::Object;
}

bool Value::isArray() const {
    Token const* t = token();
    return t && t->type == TokenType::Array;
}

// Compares key with the bytes as written in the source, escapes not decoded. With duplicate keys
// the first one wins.
Value Value::field(char const* key) const {
    if (!key || !isObject()) return {};
    TokenizeResult const& r = result();
    std::uint32_t const members = r.tokens[index_].size / 2;
    std::size_t const length = std::strlen(key);
    std::uint32_t i = index_ + 1;
    for (std::uint32_t m = 0; m < members && i + 1 < r.tokenCount; ++m) {
        Token const& k = r.tokens[i];
        if (k.type != TokenType::String) return {};
        // An empty key compares like any other, so members after it stay reachable.
        if (sourceLength(k) == length && std::memcmp(r.text + k.start, key, length) == 0)
            return Value(document_, i + 1);
        // Skipping from the value keeps nested keys out of the search: in {"a":[1,2],"b":3} the
        // value of a is token 2, and skip lands on b at token 5.
        i = Tokenizer::skip(r, i + 1);
    }
    return {};
}

std::vector<Value> Value::elements() const {
    std::vector<Value> out;
    if (!isArray()) return out;
    TokenizeResult const& r = result();
    std::uint32_t const n = r.tokens[index_].size;
    if (n == 0) return out;
    out.reserve(n);
    std::uint32_t i = index_ + 1;
    for (std::uint32_t e = 0; e < n && i < r.tokenCount; ++e) {
        out.emplace_back(document_, i);
        i = Tokenizer::skip(r, i);
    }
    return out;
}

bool Value::string(std::string& out) const {
    Token const* t = token();
    if (!t || t->type != TokenType::String) return false;
    // The extra byte keeps the buffer non-empty for an empty string. From here on the old content
    // of out is lost, even if decoding fails.
    out.resize(std::size_t{sourceLength(*t)} + 1);
    std::size_t length = 0;
    if (Tokenizer::getString(result(), index_, out.data(), out.size(), length) != ResultCode::Ok) return false;
    out.resize(length);
    return true;
}

bool Value::unsignedInteger(unsigned long& out) const {
    static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
    if (!valid()) return false;
    std::uint64_t v = 0;
    if (Tokenizer::getUnsigned(result(), index_, v) != ResultCode::Ok) return false;
    out = v;
    return true;
}

bool Value::number(double& out) const {
    return valid() && Tokenizer::getFloat(result(), index_, out) == ResultCode::Ok;
}

bool Value::boolean(bool& out) const { return valid() && Tokenizer::getBool(result(), index_, out) == ResultCode::Ok; }

std::string Value::raw() const {
    Token const* t = token();
    if (!t) return {};
    return std::string(result().text + t->start, sourceLength(*t));
}

// Strings are decoded and quoted again, so single-quoted source comes out in the form quote()
// writes; other values keep their source text.
std::string Value::encoded() const {
    Token const* t = token();
    if (!t) return "null";
    if (t->type != TokenType::String) return raw();
    std::string text;
    return string(text) ? quote(text) : "null";
}

// Splices valueJson in unchecked, so it must already be valid JSON.
std::string Value::withField(char const* key, std::string const& valueJson) const {
    if (!key || !isObject()) return raw();
    TokenizeResult const& r = result();
    Token const& object = r.tokens[index_];
    std::uint32_t const base = object.start;
    std::string text = raw();

    if (Value const member = field(key); member.valid()) {
        auto const [first, last] = valueSpan(*member.token());
        // Token offsets count from the document's start, text from the object's: with {"a":"x"} at
        // offset 10, the span 15 to 17 becomes replace(5, 3).
        return text.replace(first - base, last + 1 - first, valueJson);
    }

    std::string const entry = quote(key) + ":" + valueJson;
    std::uint32_t const members = object.size / 2;
    if (members == 0) return text.insert(text.size() - 1, entry);

    // Where the last member's value ends decides where the new member can go.
    std::uint32_t i = index_ + 1;
    std::uint32_t lastValue = i + 1;
    for (std::uint32_t m = 0; m < members && i + 1 < r.tokenCount; ++m) {
        lastValue = i + 1;
        i = Tokenizer::skip(r, lastValue);
    }
    std::uint32_t const valueEnd = valueSpan(r.tokens[lastValue]).second;
    bool const braced = r.text[object.start] == '{';
    // The scan's end is exclusive, hence object.end + 1. In {"a":1,} it stops at the comma, not
    // the brace, and the entry goes in before that comma.
    std::uint32_t const next = Tokenizer::skipInsignificant(r.text, valueEnd + 1, object.end + 1);
    if (braced && next == object.end) return text.insert(text.size() - 1, "," + entry);
    // A trailing comma, or an object written without braces: a second comma or a member
    // after the text's last character would not read back, so the member goes straight
    // after the last value.
    return text.insert(valueEnd + 1 - base, "," + entry);
}

}  // namespace xq::torvan::json
