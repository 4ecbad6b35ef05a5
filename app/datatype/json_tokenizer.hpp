// JSON5 tokenizer behind the application's read-only JSON reader.
//
// Tokenizer::parse turns a text into a flat list of tokens in document order: a container
// comes before its contents, each object key is directly followed by its value. It never
// allocates: the caller passes the token buffer, and when the buffer is too small the result
// says Overflow and carries the number of tokens the text needs, so a second run with exactly
// that room succeeds.
//
//     std::vector<Token> tokens(128);
//     TokenizeResult r = Tokenizer::parse(text.data(), n, tokens.data(), 128);
//     if (r.code == ResultCode::Overflow) { tokens.resize(r.tokenCount); r = Tokenizer::parse(...); }
//     double d;
//     if (r.code == ResultCode::Ok && Tokenizer::getFloat(r, 0, d) == ResultCode::Ok) { ... }
//
// Reading rules (JSON5 flavoured): any value may be the root; a text that is not a single
// value but reads as "key: value, ..." members is taken as an object without braces;
// comments are //, # (to end of line) and /* */; strings use double or single quotes; keys
// may be bare identifiers; trailing commas are allowed; null, true and false match in any
// letter case; any other bare word of letters, digits, '+', '-' and '.' is a number token
// whose meaning the numeric getters decide. At most 255 containers nest. Strict JSON (what
// the encoders and the web application write) takes a fast path that lays out exactly the
// tokens the full reading would.
//
// All functions are pure and thread-safe; a result points into the caller's text and token
// buffer, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xq::torvan::json {

enum class TokenType : std::uint32_t { Object = 0, Array = 1, Number = 2, String = 3, Boolean = 4, Null = 5 };

// One token. Positions are byte offsets into the text; end is inclusive. A string token
// covers only the characters between its quotes (an empty string has end == start - 1) and
// a bare key covers the identifier. size is twice the member count for an object, the
// element count for an array and the source length for anything else.
struct Token {
    TokenType type;
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t size;
    std::uint32_t parent;  // kNoParent for the root
};

inline constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
inline constexpr unsigned kMaxNesting = 255;

enum class ResultCode : std::uint32_t {
    Ok = 0,
    Invalid = 1,     // a character or construct that is not allowed here
    Incomplete = 2,  // the text ends too early, or holds no value at all
    Overflow = 3,    // the token buffer is too small; tokenCount is the room needed
    NotFound = 4,    // a lookup found nothing
};

struct TokenizeResult {
    ResultCode code = ResultCode::Ok;
    std::uint32_t errorPosition = 0;
    std::uint32_t tokenCount = 0;
    Token const* tokens = nullptr;  // set only when code is Ok
    char const* text = nullptr;     // set only when code is Ok
};

class Tokenizer {
public:
    // Tokenizes the whole text; anything but whitespace and comments after the root value
    // (or after the members of a brace-less object) makes it invalid.
    static TokenizeResult parse(char const* text, std::uint32_t length, Token* tokens, std::uint32_t capacity);

    // Index of the token after the value at index and everything nested in it (its next
    // sibling, or tokenCount at the end).
    static std::uint32_t skip(TokenizeResult const& result, std::uint32_t index);

    // Unescapes a string token into buffer (room for the source length suffices) and sets
    // length. Fails on raw control characters below 0x20 (a raw DEL is taken as it is),
    // malformed \u escapes and lone surrogates.
    static ResultCode getString(TokenizeResult const& result, std::uint32_t index, char* buffer, std::size_t capacity,
                                std::size_t& length);

    // Reads the leading run of decimal digits, or of hex digits after "0x"/"0X", of a number
    // token; the rest of the token is ignored. Signs and values of 2^64 or more fail.
    static ResultCode getUnsigned(TokenizeResult const& result, std::uint32_t index, std::uint64_t& value);

    // Reads a number token as a double: [-]digits[.digits][(e|E)[+|-]digits] with at most 17
    // significant digits and at most 4 significant exponent digits, or Infinity / NaN and any
    // leading part of them (with a sign for Infinity). Locale-independent.
    static ResultCode getFloat(TokenizeResult const& result, std::uint32_t index, double& value);

    // A boolean token is true only when its first letter is a lower-case 't'.
    static ResultCode getBool(TokenizeResult const& result, std::uint32_t index, bool& value);

    // Position of the first byte at or after pos (below end) that is neither whitespace nor
    // part of a comment; end when there is none or a comment runs past end.
    static std::uint32_t skipInsignificant(char const* text, std::uint32_t pos, std::uint32_t end);
};

}  // namespace xq::torvan::json
