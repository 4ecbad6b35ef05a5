/*
 * Turns JSON and JSON5-like text into a flat token array in text order, and reads typed values
 * back out of single tokens. parse first tries StrictScanner; when that gives up, Scanner starts
 * over, once for a single value and, if that reading is invalid, once more for object members
 * without braces. Each run fills the caller's buffer from index 0, over what an earlier one left.
 * Tokens hold positions into the text, with inclusive ends, so the text must outlive them. Scanner
 * does not check numbers or escapes; the getters do.
 */
#include "datatype/json_tokenizer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace xq::torvan::json {
namespace {

// Bits, so that one table byte can hold several classes: 'a' is a word, key start, key part and
// hex character at once.
enum : std::uint8_t {
    kSpace = 1,       // whitespace between tokens
    kWord = 2,        // may appear in a bare value word
    kIdentStart = 4,  // may begin a bare key
    kIdent = 8,       // may continue a bare key
    kDigit = 16,
    kHex = 32,
};

// Letters carry kWord, so that 0x1F, 1e5, Infinity and NaN are each one word. Digits carry kIdent
// but not kIdentStart: a1 can be a bare key, 1a cannot. Bytes from 0x80 keep class 0 and are
// refused outside strings and comments.
constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> table{};
    table[' '] = table['\t'] = table['\n'] = table['\r'] = kSpace;
    for (int c = 'a'; c <= 'z'; ++c) {
        table[c] |= kWord | kIdentStart | kIdent;
        table[c - 'a' + 'A'] |= kWord | kIdentStart | kIdent;
    }
    for (int c = '0'; c <= '9'; ++c) table[c] |= kWord | kIdent | kDigit | kHex;
    for (int c = 'a'; c <= 'f'; ++c) {
        table[c] |= kHex;
        table[c - 'a' + 'A'] |= kHex;
    }
    table['+'] |= kWord;
    table['-'] |= kWord;
    table['.'] |= kWord;
    table['_'] |= kIdentStart | kIdent;
    table['$'] |= kIdentStart | kIdent;
    return table;
}

constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

// The cast keeps the index within 0 to 255 where char is signed.
inline bool is(char c, std::uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// Advances pos over whitespace and comments. On failure pos is the position of the fault.
ResultCode skipSpace(char const* text, std::uint32_t& pos, std::uint32_t end) {
    while (pos < end) {
        char const c = text[pos];
        if (is(c, kSpace)) {
            ++pos;
        } else if (c == '#' || (c == '/' && pos + 1 < end && text[pos + 1] == '/')) {
            // The line feed itself is left for the next round, which takes it as whitespace;
            // without one the comment runs to end.
            void const* nl = std::memchr(text + pos, '\n', end - pos);
            pos = nl ? static_cast<std::uint32_t>(static_cast<char const*>(nl) - text) : end;
        } else if (c == '/' && pos + 1 < end && text[pos + 1] == '*') {
            std::uint32_t p = pos + 2;
            for (;;) {
                if (p + 1 >= end) return ResultCode::Incomplete;
                if (text[p] == '*' && text[p + 1] == '/') break;
                ++p;
            }
            pos = p + 2;
        } else if (c == '/') {
            // A slash as the last character could still become a comment, hence Incomplete; before
            // any other character it is a fault.
            return pos + 1 < end ? ResultCode::Invalid : ResultCode::Incomplete;
        } else {
            break;
        }
    }
    return ResultCode::Ok;
}

// An open container on Scanner's stack. Its token is written at the opening bracket; the size, and
// with braces the end, are filled in when the frame is popped.
struct Frame {
    std::uint32_t index;  // the container's token
    std::uint32_t count;  // keys plus values, or elements, so far
    bool object;
    bool braced;  // false only for the root object written without braces
};

// One tokenizer run. Tokens beyond the capacity are counted but not stored, so an overflow
// still tells the caller exactly how many tokens the text needs.
class Scanner {
public:
    Scanner(char const* text, std::uint32_t length, Token* tokens, std::uint32_t capacity)
        : text_(text), length_(length), tokens_(tokens), capacity_(capacity) {}

    TokenizeResult run(bool braceless);

private:
    // What the next significant character may be. KeyOrClose and ValueOrClose also follow a comma,
    // which is what allows a trailing one; End accepts only whitespace and comments.
    enum class State { Value, KeyOrClose, ValueOrClose, AfterValue, End };

    // The innermost open frame is the parent, so a container has to be emitted before its own
    // frame is pushed. The returned index may lie at or beyond capacity_; code that writes to the
    // token later has to check that.
    std::uint32_t emit(TokenType type, std::uint32_t start, std::uint32_t end, std::uint32_t size) {
        std::uint32_t const index = count_++;
        if (index < capacity_) {
            tokens_[index] = Token{type, start, end, size, depth_ ? frames_[depth_ - 1].index : kNoParent};
        }
        return index;
    }

    TokenizeResult fail(ResultCode code, std::uint32_t pos) const {
        TokenizeResult r;
        r.code = code;
        r.errorPosition = pos;
        r.tokenCount = count_;
        return r;
    }

    // Scans a quoted string at pos_ (the opening quote) and emits its token.
    ResultCode string() {
        char const quote = text_[pos_];
        std::uint32_t const start = pos_ + 1;
        std::uint32_t p = start;
        for (;;) {
            if (p >= length_) {
                pos_ = length_;
                return ResultCode::Incomplete;
            }
            char const c = text_[p];
            if (c == quote) break;
            if (c == '\\') {
                // Skips the escaped character unseen, so an escaped quote does not end the string.
                // p may step past length_, which the check at the loop's head catches.
                p += 2;
                continue;
            }
            if (c == '\n') {
                pos_ = p;
                return ResultCode::Invalid;
            }
            ++p;
        }
        // For an empty string end is start - 1 and size is 0; start is at least 1, so this cannot
        // wrap.
        emit(TokenType::String, start, p - 1, p - start);
        pos_ = p + 1;
        return ResultCode::Ok;
    }

    char const* text_;
    std::uint32_t length_;
    Token* tokens_;
    std::uint32_t capacity_;
    std::uint32_t count_ = 0;
    std::uint32_t pos_ = 0;
    unsigned depth_ = 0;
    std::array<Frame, kMaxNesting + 1> frames_{};
};

// Ignores case in word: or-ing 0x20 turns 'N' into 'n' and leaves digits, '+', '-' and '.'
// unchanged. A longer word differs at lower's terminating zero, so nothing behind it is read; a
// shorter one such as nul fails the final test.
bool equalsFolded(char const* word, std::uint32_t length, char const* lower) {
    for (std::uint32_t i = 0; i < length; ++i) {
        if ((word[i] | 0x20) != lower[i]) return false;
    }
    return lower[length] == '\0';
}

// The state machine behind both readings. Each round skips whitespace, lets the state take one
// step, and then settles closed containers and finished values in one place below the switch.
// Nesting lives in frames_, not in recursion.
TokenizeResult Scanner::run(bool braceless) {
    State state = State::Value;
    if (braceless) {
        if (length_ == 0) return fail(ResultCode::Incomplete, 0);
        // The root becomes token 0, the index its frame refers to, and covers the whole text, so
        // its end is already final.
        emit(TokenType::Object, 0, length_ - 1, 0);
        frames_[depth_++] = Frame{0, 0, true, false};
        state = State::KeyOrClose;
    }
    for (;;) {
        if (ResultCode rc = skipSpace(text_, pos_, length_); rc != ResultCode::Ok) return fail(rc, pos_);
        bool const atEnd = pos_ >= length_;
        bool valueDone = false;
        bool close = false;
        switch (state) {
            case State::End:
                if (!atEnd) return fail(ResultCode::Invalid, pos_);
                // Checked only after the whole text has been read, so tokenCount is what a second
                // run needs.
                if (count_ > capacity_) {
                    TokenizeResult r;
                    r.code = ResultCode::Overflow;
                    r.tokenCount = count_;
                    return r;
                }
                return TokenizeResult{ResultCode::Ok, 0, count_, tokens_, text_};

            case State::Value: {
                if (atEnd) return fail(ResultCode::Incomplete, pos_);
                char const c = text_[pos_];
                if (c == '{' || c == '[') {
                    // Bounds the writes to frames_. The root without braces takes up a level too.
                    if (depth_ >= kMaxNesting) return fail(ResultCode::Invalid, pos_);
                    bool const object = c == '{';
                    std::uint32_t const index = emit(object ? TokenType::Object : TokenType::Array, pos_, pos_, 0);
                    frames_[depth_++] = Frame{index, 0, object, true};
                    ++pos_;
                    state = object ? State::KeyOrClose : State::ValueOrClose;
                } else if (c == '"' || c == '\'') {
                    if (ResultCode rc = string(); rc != ResultCode::Ok) return fail(rc, pos_);
                    valueDone = true;
                } else if (is(c, kWord)) {
                    // Takes the whole word without checking it: abc also becomes a Number token,
                    // and getUnsigned and getFloat refuse it later.
                    std::uint32_t const start = pos_;
                    while (pos_ < length_ && is(text_[pos_], kWord)) ++pos_;
                    std::uint32_t const n = pos_ - start;
                    char const* w = text_ + start;
                    TokenType type = TokenType::Number;
                    if (equalsFolded(w, n, "null")) {
                        type = TokenType::Null;
                    } else if (equalsFolded(w, n, "true") || equalsFolded(w, n, "false")) {
                        type = TokenType::Boolean;
                    }
                    emit(type, start, pos_ - 1, n);
                    valueDone = true;
                } else {
                    return fail(ResultCode::Invalid, pos_);
                }
                break;
            }

            case State::KeyOrClose: {
                Frame& frame = frames_[depth_ - 1];
                if (atEnd) {
                    // Only an object without braces may end with the text, and only once it has a
                    // key. A trailing comma before the end is accepted.
                    if (frame.braced || frame.count == 0) return fail(ResultCode::Incomplete, pos_);
                    close = true;
                    break;
                }
                char const c = text_[pos_];
                if (c == '}' && frame.braced) {
                    close = true;
                    break;
                }
                if (c == '"' || c == '\'') {
                    if (ResultCode rc = string(); rc != ResultCode::Ok) return fail(rc, pos_);
                } else if (is(c, kIdentStart)) {
                    // A bare key becomes a String token like a quoted one, so readers need not
                    // tell them apart.
                    std::uint32_t const start = pos_;
                    while (pos_ < length_ && is(text_[pos_], kIdent)) ++pos_;
                    emit(TokenType::String, start, pos_ - 1, pos_ - start);
                } else {
                    return fail(ResultCode::Invalid, pos_);
                }
                // Counts the key; its value is counted below the switch, so {a:1,b:2} ends with
                // size 4.
                ++frame.count;
                if (ResultCode rc = skipSpace(text_, pos_, length_); rc != ResultCode::Ok) return fail(rc, pos_);
                if (pos_ >= length_) return fail(ResultCode::Incomplete, pos_);
                if (text_[pos_] != ':') return fail(ResultCode::Invalid, pos_);
                ++pos_;
                state = State::Value;
                break;
            }

            case State::ValueOrClose:
                if (atEnd) return fail(ResultCode::Incomplete, pos_);
                if (text_[pos_] == ']') {
                    close = true;
                } else {
                    state = State::Value;
                }
                break;

            case State::AfterValue: {
                Frame const& frame = frames_[depth_ - 1];
                if (atEnd) {
                    if (frame.braced) return fail(ResultCode::Incomplete, pos_);
                    close = true;
                    break;
                }
                char const c = text_[pos_];
                if (c == ',') {
                    ++pos_;
                    state = frame.object ? State::KeyOrClose : State::ValueOrClose;
                } else if (frame.braced && c == (frame.object ? '}' : ']')) {
                    close = true;
                } else {
                    return fail(ResultCode::Invalid, pos_);
                }
                break;
            }
        }

        if (close) {
            Frame const frame = frames_[--depth_];
            // In a full buffer the container's token was never stored, so there is nothing to
            // complete. A root without braces keeps the end it was emitted with.
            if (frame.index < capacity_) {
                Token& token = tokens_[frame.index];
                token.size = frame.count;
                if (frame.braced) token.end = pos_;
            }
            if (frame.braced) ++pos_;
            valueDone = true;
        }
        // A closed container is itself a value of the frame around it, so both cases meet here.
        if (valueDone) {
            if (depth_ == 0) {
                state = State::End;
            } else {
                ++frames_[depth_ - 1].count;
                state = State::AfterValue;
            }
        }
    }
}

// The fast path for strict JSON (RFC 8259), the form the encoders and the web application
// write. It lays out exactly the tokens Scanner would for the same text, so a caller cannot
// tell which one ran; it gives up (returns false) at anything beyond strict JSON or at a full
// token buffer, and Scanner then reads the text from the start with every JSON5 rule.
class StrictScanner {
public:
    StrictScanner(char const* text, std::uint32_t length, Token* tokens, std::uint32_t capacity)
        : s_(text), n_(length), out_(tokens), capacity_(capacity), lineFeeds_(std::memchr(text, '\n', length)) {}

    // True only when one strict value fills the whole text; on false, the tokens already written
    // are leftovers to be ignored.
    bool run() {
        space();
        if (!value(kNoParent, 0)) return false;
        space();
        return pos_ == n_;
    }
    std::uint32_t count() const { return count_; }

private:
    void space() {
        std::uint32_t p = pos_;
        while (p < n_ && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n' || s_[p] == '\r')) ++p;
        pos_ = p;
    }
    // Index of the new token, or capacity_ when the buffer is full.
    std::uint32_t add(TokenType type, std::uint32_t start, std::uint32_t end, std::uint32_t size,
                      std::uint32_t parent) {
        // capacity_ is never a valid index, so it can serve as the failure value.
        if (count_ == capacity_) return capacity_;
        out_[count_] = Token{type, start, end, size, parent};
        return count_++;
    }
    bool string(std::uint32_t parent) {
        std::uint32_t const start = pos_ + 1;
        std::uint32_t p = start;
        // The closing quote is the first one not escaped by an odd run of backslashes.
        for (;;) {
            auto const* q = static_cast<char const*>(std::memchr(s_ + p, '"', n_ - p));
            if (!q) return false;
            auto const at = static_cast<std::uint32_t>(q - s_);
            // Finds the run of backslashes right before the quote, not going back past start. Two
            // of them escape each other and the quote closes the string; a single one escapes the
            // quote, and the search goes on behind it.
            std::uint32_t b = at;
            while (b > start && s_[b - 1] == '\\') --b;
            p = at;
            if ((at - b) % 2 == 0) break;
            ++p;
        }
        // Scanner refuses a raw line feed in a string; compact texts have none at all.
        if (lineFeeds_ && std::memchr(s_ + start, '\n', p - start)) return false;
        if (add(TokenType::String, start, p - 1, p - start, parent) == capacity_) return false;
        pos_ = p + 1;
        return true;
    }
    bool digits() {
        std::uint32_t const first = pos_;
        while (pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > first;
    }
    // Follows the strict JSON number grammar, entered with pos_ on a '-' or a digit. It gives up
    // on forms such as 1. or 0x1F, which Scanner takes as words.
    bool number(std::uint32_t parent) {
        std::uint32_t const start = pos_;
        if (s_[pos_] == '-') ++pos_;
        if (pos_ < n_ && s_[pos_] == '0')
            ++pos_;
        else if (!digits())
            return false;
        if (pos_ < n_ && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (pos_ < n_ && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < n_ && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        // Scanner reads a word to its end: a word going on (1x, 01) is left to it.
        if (pos_ < n_ && is(s_[pos_], kWord)) return false;
        return add(TokenType::Number, start, pos_ - 1, pos_ - start, parent) != capacity_;
    }
    bool literal(char const* word, std::uint32_t length, TokenType type, std::uint32_t parent) {
        if (n_ - pos_ < length || std::memcmp(s_ + pos_, word, length) != 0) return false;
        if (pos_ + length < n_ && is(s_[pos_ + length], kWord)) return false;
        if (add(type, pos_, pos_ + length - 1, length, parent) == capacity_) return false;
        pos_ += length;
        return true;
    }
    // Reads one value by recursion, which the depth limit bounds. Scanner applies the same limit,
    // so text nested too deeply fails there as well and gets its error code.
    bool value(std::uint32_t parent, unsigned depth) {
        if (pos_ >= n_) return false;
        char const c = s_[pos_];
        if (c == '{' || c == '[') {
            if (depth >= kMaxNesting) return false;
            bool const object = c == '{';
            char const close = object ? '}' : ']';
            std::uint32_t const index = add(object ? TokenType::Object : TokenType::Array, pos_, pos_, 0, parent);
            if (index == capacity_) return false;
            ++pos_;
            space();
            if (pos_ < n_ && s_[pos_] == close) {
                out_[index].end = pos_++;
                return true;
            }
            std::uint32_t count = 0;
            for (;;) {
                space();
                if (object) {
                    if (pos_ >= n_ || s_[pos_] != '"' || !string(index)) return false;
                    space();
                    if (pos_ >= n_ || s_[pos_] != ':') return false;
                    ++pos_;
                    space();
                }
                if (!value(index, depth + 1)) return false;
                ++count;
                space();
                if (pos_ >= n_) return false;
                if (s_[pos_] == ',') {
                    // Another member has to follow: in [1,] the next value call meets ']' and
                    // gives up, and Scanner then accepts the trailing comma.
                    ++pos_;
                    continue;
                }
                if (s_[pos_] != close) return false;
                out_[index].end = pos_++;
                // Keys count as well as values, as in Scanner's frames.
                out_[index].size = object ? count * 2 : count;
                return true;
            }
        }
        if (c == '"') return string(parent);
        if (c == 't') return literal("true", 4, TokenType::Boolean, parent);
        if (c == 'f') return literal("false", 5, TokenType::Boolean, parent);
        if (c == 'n') return literal("null", 4, TokenType::Null, parent);
        if (c == '-' || (c >= '0' && c <= '9')) return number(parent);
        return false;
    }

    char const* s_;
    std::uint32_t n_;
    Token* out_;
    std::uint32_t capacity_;
    bool lineFeeds_;  // whether the text holds a line feed anywhere
    std::uint32_t count_ = 0;
    std::uint32_t pos_ = 0;
};

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the four hex digits of a \u escape starting at p; -1 when they are not there.
long readHex4(char const* s, std::size_t p, std::size_t n) {
    // n is the end of the string's text, so an escape cut short by the closing quote is refused.
    if (p + 4 > n) return -1;
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int const h = hexValue(s[p + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Writes a code point as one to four UTF-8 bytes and returns how many; 0x20AC gives E2 82 AC. The
// caller has already ruled out lone surrogates, and a pair yields at most 0x10FFFF, so four bytes
// suffice.
std::size_t putUtf8(char* out, unsigned long cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The common gate of the typed getters: null after a failed parse, for an index out of range and
// for another token type, which they report as Invalid.
Token const* tokenOf(TokenizeResult const& result, std::uint32_t index, TokenType type) {
    if (result.code != ResultCode::Ok || index >= result.tokenCount) return nullptr;
    Token const* token = result.tokens + index;
    return token->type == type ? token : nullptr;
}

}  // namespace

TokenizeResult Tokenizer::parse(char const* text, std::uint32_t length, Token* tokens, std::uint32_t capacity) {
    if (StrictScanner strict(text, length, tokens, capacity); strict.run()) {
        return TokenizeResult{ResultCode::Ok, 0, strict.count(), tokens, text};
    }
    TokenizeResult const single = Scanner(text, length, tokens, capacity).run(false);
    // Incomplete and Overflow are final here. In a:1 the a passes as a whole value and the colon
    // is Invalid, which leads to the second reading.
    if (single.code != ResultCode::Invalid) return single;
    // Not one value: perhaps the members of an object written without its braces.
    TokenizeResult const members = Scanner(text, length, tokens, capacity).run(true);
    if (members.code == ResultCode::Ok || members.code == ResultCode::Overflow) return members;
    // Report the fault of whichever reading got further.
    return members.errorPosition > single.errorPosition ? members : single;
}

// Index of the token after the given one and everything nested in it, or tokenCount when none
// follows. In [1,[2,3],4] the inner array is token 2 with end 7; tokens 3 and 4 start at 4 and 6,
// token 5 at 9, so skipping 2 gives 5.
std::uint32_t Tokenizer::skip(TokenizeResult const& result, std::uint32_t index) {
    if (index >= result.tokenCount) return result.tokenCount;
    Token const& token = result.tokens[index];
    std::uint32_t next = index + 1;
    if (token.type != TokenType::Object && token.type != TokenType::Array) return next;
    // Everything nested starts at or before the closing bracket; the next sibling starts after it.
    while (next < result.tokenCount && result.tokens[next].start <= token.end) ++next;
    return next;
}

// Copies the string with its escapes resolved, as UTF-8 and without a terminating zero. length is
// set only on success; after a failure buffer may hold part of the text.
ResultCode Tokenizer::getString(TokenizeResult const& result, std::uint32_t index, char* buffer, std::size_t capacity,
                                std::size_t& length) {
    Token const* token = tokenOf(result, index, TokenType::String);
    if (!token) return ResultCode::Invalid;
    char const* s = result.text + token->start;
    std::size_t const n = std::size_t{token->end} + 1 - token->start;
    if (capacity < n) return ResultCode::Overflow;  // unescaping never lengthens the text
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        unsigned char const c = static_cast<unsigned char>(s[i]);
        // JSON forbids only the C0 controls raw; DEL is an ordinary character, and the writers
        // (json::quote, UaJsonEncoder, the web application's JSON.stringify) leave it raw.
        if (c < 0x20) return ResultCode::Invalid;
        if (c != '\\') {
            buffer[out++] = static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 >= n) return ResultCode::Invalid;
        char const e = s[i + 1];
        i += 2;
        switch (e) {
            case 'b': buffer[out++] = '\b'; break;
            case 'f': buffer[out++] = '\f'; break;
            case 'n': buffer[out++] = '\n'; break;
            case 'r': buffer[out++] = '\r'; break;
            case 't': buffer[out++] = '\t'; break;
            case 'u': {
                long cp = readHex4(s, i, n);
                if (cp < 0) return ResultCode::Invalid;
                i += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return ResultCode::Invalid;  // low half without a high half
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i + 1 >= n || s[i] != '\\' || s[i + 1] != 'u') return ResultCode::Invalid;
                    long const low = readHex4(s, i + 2, n);
                    // Also catches the -1 of missing hex digits.
                    if (low < 0xDC00 || low > 0xDFFF) return ResultCode::Invalid;
                    i += 6;
                    // Each half adds ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                out += putUtf8(buffer + out, static_cast<unsigned long>(cp));
                break;
            }
            // A quote, backslash or slash stands for itself, and so does any other character
            // without a case above.
            default: buffer[out++] = e; break;
        }
    }
    length = out;
    return ResultCode::Ok;
}

// Reads decimal or 0x-prefixed digits up to the first other character, so 12.5 gives 12. A sign is
// refused, and value is written only on success.
ResultCode Tokenizer::getUnsigned(TokenizeResult const& result, std::uint32_t index, std::uint64_t& value) {
    Token const* token = tokenOf(result, index, TokenType::Number);
    if (!token) return ResultCode::Invalid;
    char const* s = result.text + token->start;
    std::size_t const n = token->size;
    std::uint64_t v = 0;
    if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::size_t i = 2;
        if (i >= n || hexValue(s[i]) < 0) return ResultCode::Invalid;
        for (; i < n && hexValue(s[i]) >= 0; ++i) {
            // A larger v has one of its top four bits set, which the shift would lose. Sixteen
            // digits F still fit, a seventeenth is refused; leading zeros cost nothing.
            if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return ResultCode::Invalid;
            v = (v << 4) | static_cast<std::uint64_t>(hexValue(s[i]));
        }
    } else {
        if (!is(s[0], kDigit)) return ResultCode::Invalid;
        for (std::size_t i = 0; i < n && is(s[i], kDigit); ++i) {
            // The builtins return true on overflow, so 18446744073709551616 is refused rather than
            // wrapping to 0.
            if (__builtin_mul_overflow(v, 10u, &v) ||
                __builtin_add_overflow(v, static_cast<unsigned>(s[i] - '0'), &v)) {
                return ResultCode::Invalid;
            }
        }
    }
    value = v;
    return ResultCode::Ok;
}

// Checks the grammar itself before from_chars converts, since it limits the digits and needs their
// counts when the result is out of range. value is written only on success.
ResultCode Tokenizer::getFloat(TokenizeResult const& result, std::uint32_t index, double& value) {
    Token const* token = tokenOf(result, index, TokenType::Number);
    if (!token) return ResultCode::Invalid;
    char const* s = result.text + token->start;
    std::size_t const n = token->size;

    std::size_t const signLength = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    std::size_t const wordLength = n - signLength;
    // Only wordLength characters are compared, so Inf matches as well. The test for more than zero
    // keeps a lone sign from matching as an empty prefix.
    if (wordLength > 0 && wordLength <= 8 && std::memcmp(s + signLength, "Infinity", wordLength) == 0) {
        value = s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return ResultCode::Ok;
    }
    if (signLength == 0 && n <= 3 && std::memcmp(s, "NaN", n) == 0) {
        value = std::numeric_limits<double>::quiet_NaN();
        return ResultCode::Ok;
    }

    // [-] digits [. digits] [(e|E) [+|-] digits]
    std::size_t i = s[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    std::size_t significant = 0;
    long long integerDigits = 0;  // digits before the point from the first significant one
    long long fractionZeros = 0;  // zeros after the point before the first significant digit
    bool point = false;
    for (; i < n; ++i) {
        char const c = s[i];
        if (is(c, kDigit)) {
            ++digits;
            // Has to run before the next two counts, which depend on whether a significant digit
            // has been seen. For 0.0012 the loop ends with significant 2, integerDigits 0 and
            // fractionZeros 2.
            if (significant > 0 || c != '0') ++significant;
            if (!point && significant > 0) ++integerDigits;
            if (point && significant == 0) ++fractionZeros;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            // A '+' before a number stops here with no digits and is refused below.
            break;
        }
    }
    // Leading zeros do not count toward the 17, trailing ones do. Seventeen significant digits are
    // enough to tell any two doubles apart.
    if (digits == 0 || significant > 17) return ResultCode::Invalid;
    long long exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        std::size_t expDigits = 0;
        std::size_t expSignificant = 0;
        for (; i < n && is(s[i], kDigit); ++i) {
            ++expDigits;
            if (expSignificant > 0 || s[i] != '0') {
                // Four significant digits cap the exponent at 9999, so it cannot overflow; 1e00005
                // passes, as leading zeros are free.
                if (++expSignificant > 4) return ResultCode::Invalid;
                exponent = exponent * 10 + (s[i] - '0');
            }
        }
        if (expDigits == 0) return ResultCode::Invalid;
        if (negative) exponent = -exponent;
    }
    // Unlike getUnsigned, this refuses a word with anything left over, such as 1.5x.
    if (i != n) return ResultCode::Invalid;

    double parsed = 0;
    auto const [end, ec] = std::from_chars(s, s + n, parsed, std::chars_format::general);
    // from_chars leaves parsed alone here and does not say which side was passed, so the digit
    // counts decide: 1e400 has magnitude 0 + 400 and becomes infinity, 0.001e-400 has -3 - 400 and
    // becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // Decimal magnitude of the value: beyond a double's range on either side.
        long long const magnitude = (integerDigits > 0 ? integerDigits - 1 : -fractionZeros - 1) + exponent;
        parsed = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (s[0] == '-') parsed = -parsed;
    } else if (ec != std::errc{} || end != s + n) {
        return ResultCode::Invalid;
    }
    value = parsed;
    return ResultCode::Ok;
}

ResultCode Tokenizer::getBool(TokenizeResult const& result, std::uint32_t index, bool& value) {
    Token const* token = tokenOf(result, index, TokenType::Boolean);
    if (!token) return ResultCode::Invalid;
    value = result.text[token->start] == 't';
    return ResultCode::Ok;
}

// pos is a copy that skipSpace advances. An unclosed comment or a stray slash yields end, so the
// caller sees nothing left rather than an error.
std::uint32_t Tokenizer::skipInsignificant(char const* text, std::uint32_t pos, std::uint32_t end) {
    return skipSpace(text, pos, end) == ResultCode::Ok ? pos : end;
}

}  // namespace xq::torvan::json
