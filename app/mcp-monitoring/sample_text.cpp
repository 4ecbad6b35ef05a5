#include "mcp-monitoring/sample_text.hpp"

#include "mcp/json.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xq::torvan::monitoring {

namespace {

constexpr std::string_view kPrefix = R"({"type":"attribute","dataValue":)";
constexpr std::string_view kIdMember = R"(,"monitorId":")";
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxMembers = 64;  // repeated keys are looked for pairwise
constexpr std::size_t kMaxIntegerDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The high bit of every byte of `word` that is a quote, a backslash, below 0x20 or above 0x7F;
// zero when there is none (the bit tricks find a zero byte after subtracting or comparing all
// eight at once). A byte above the first such byte may be marked falsely by a borrow, but none
// below it is, so the lowest mark is exact.
constexpr std::uint64_t specialBytes(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto const zeros = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t const control = (word - ones * 0x20) & ~word & highs;
    return (word & highs) | control | zeros(word ^ (ones * '"')) | zeros(word ^ (ones * '\\'));
}

bool isSpecial(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The position of the first byte at or after `at` that ends, escapes or spoils a string (see
// specialBytes), or the text's size. Sixteen bytes at a time where the machine has the vector
// compare, then eight, then one.
std::size_t firstSpecial(std::string_view text, std::size_t at) {
#ifdef __SSE2__
    // A signed compare below 0x20 takes the bytes above 0x7F as well.
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    __m128i const space = _mm_set1_epi8(0x20);
    for (; text.size() - at >= 16; at += 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + at));
        __m128i const special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), _mm_cmplt_epi8(bytes, space));
        auto const mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        std::uint64_t const special = specialBytes(word);
        if (special == 0) continue;
        // The memory order lets the lowest mark name the byte; otherwise the bytes say it.
        if constexpr (std::endian::native == std::endian::little) return at + std::countr_zero(special) / 8;
        break;
    }
    for (; at < text.size(); ++at) {
        if (isSpecial(static_cast<unsigned char>(text[at]))) return at;
    }
    return at;
}

// Reads one JSON value in the writer's compact form. Every check is "would the writer have
// written exactly these bytes for what the parser reads here?"; a doubtful text is refused,
// never accepted. Non-ASCII text is refused too: it is left to the parsing way.
class CompactReader {
public:
    // `keys`: scratch space for the keys of the objects being read, kept between readers so
    // that reading allocates nothing once it has grown.
    CompactReader(std::string_view text, std::size_t at, std::vector<std::string_view>& keys)
        : text_(text), at_(at), keys_(keys) {}

    std::size_t position() const { return at_; }

    // One value; when it is an object, `captured` (optional) receives the text of its member
    // `captureKey` (left empty when there is none).
    bool value(int depth, std::string_view captureKey = {}, std::string_view* captured = nullptr) {
        if (depth > kMaxDepth || at_ >= text_.size()) return false;
        switch (text_[at_]) {
            case '{': return object(depth, captureKey, captured);
            case '[': return array(depth);
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number(nullptr);
        }
    }

    // A number token alone, for the caller to interpret; false when it is not one.
    bool number(std::string_view* token) {
        std::size_t const start = at_;
        if (peek('-')) ++at_;
        if (peek('0')) {
            ++at_;
        } else if (at_ < text_.size() && isDigit(text_[at_])) {
            while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
        } else {
            return false;
        }
        bool floating = false;
        if (peek('.')) {
            floating = true;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            floating = true;
            ++at_;
            if (peek('+') || peek('-')) ++at_;
            if (at_ >= text_.size() || !isDigit(text_[at_])) return false;
            while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
        }
        std::string_view const spelled = text_.substr(start, at_ - start);
        if (token != nullptr) *token = spelled;
        if (!floating) {
            // "-0" is written "0"; long integers may leave the 64-bit range and become floats.
            std::size_t const length = spelled.size() - (spelled[0] == '-' ? 1 : 0);
            return spelled != "-0" && length <= kMaxIntegerDigits;
        }
        double number = 0;
        auto const [end, error] = std::from_chars(spelled.data(), spelled.data() + spelled.size(), number);
        if (error != std::errc() || end != spelled.data() + spelled.size()) return false;
        // The shortest round-trip digits, by the routine the JSON library's dump writes a finite
        // double with (from_chars refused what would not be finite), into a buffer on the stack.
        char written[64];
        char const* const last = nlohmann::detail::to_chars(written, written + sizeof written, number);
        return std::string_view(written, static_cast<std::size_t>(last - written)) == spelled;
    }

private:
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    bool digits() {
        ++at_;
        if (at_ >= text_.size() || !isDigit(text_[at_])) return false;
        while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
        return true;
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // upper-case digits are not the writer's
    }

    // A string in the writer's escapes; `raw` receives the text between the quotes.
    bool string(std::string_view* raw) {
        std::size_t const start = ++at_;
        while (true) {
            // Straight to the first byte that ends the string, escapes or is refused.
            at_ = firstSpecial(text_, at_);
            if (at_ >= text_.size()) break;
            auto const c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                if (raw != nullptr) *raw = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            if (c != '\\') return false;
            if (at_ + 1 >= text_.size()) return false;
            char const escape = text_[at_ + 1];
            if (escape == '"' || escape == '\\' || escape == 'b' || escape == 'f' || escape == 'n' || escape == 'r' ||
                escape == 't') {
                at_ += 2;
                continue;
            }
            // \u00xx only for the control characters without a short escape.
            if (escape != 'u' || at_ + 6 > text_.size() || text_[at_ + 2] != '0' || text_[at_ + 3] != '0') {
                return false;
            }
            int const high = hexDigit(text_[at_ + 4]);
            int const low = hexDigit(text_[at_ + 5]);
            if (high < 0 || high > 1 || low < 0) return false;
            int const code = high * 16 + low;
            if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
            at_ += 6;
        }
        return false;
    }

    bool object(int depth, std::string_view captureKey, std::string_view* captured) {
        ++at_;
        if (peek('}')) {
            ++at_;
            return true;
        }
        std::size_t const first = keys_.size();
        while (true) {
            std::string_view key;
            if (!peek('"') || !string(&key)) return false;
            // The writer's escapes are one spelling per text, so equal keys are equal bytes.
            for (std::size_t i = first; i < keys_.size(); ++i) {
                if (keys_[i] == key) return false;
            }
            if (keys_.size() - first == kMaxMembers) return false;
            keys_.push_back(key);
            if (!peek(':')) return false;
            ++at_;
            std::size_t const start = at_;
            if (!value(depth + 1)) return false;
            if (captured != nullptr && key == captureKey) *captured = text_.substr(start, at_ - start);
            if (peek('}')) {
                ++at_;
                keys_.resize(first);
                return true;
            }
            if (!peek(',')) return false;
            ++at_;
        }
    }

    bool array(int depth) {
        ++at_;
        if (peek(']')) {
            ++at_;
            return true;
        }
        while (true) {
            if (!value(depth + 1)) return false;
            if (peek(']')) {
                ++at_;
                return true;
            }
            if (!peek(',')) return false;
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_;
    std::vector<std::string_view>& keys_;
};

// Whether the data value's Status Code carries the overflow bit; nullopt when the code is not
// a plain unsigned integer (the parsing way decides those).
std::optional<bool> overflowBit(std::string_view status, std::vector<std::string_view>& keys) {
    if (status.empty() || status.front() != '{') return false;
    std::string_view code;
    CompactReader reader(status, 0, keys);
    if (!reader.value(0, "Code", &code)) return std::nullopt;
    if (code.empty()) return false;
    std::uint64_t number = 0;
    auto const [end, error] = std::from_chars(code.data(), code.data() + code.size(), number);
    if (error != std::errc() || end != code.data() + code.size()) return std::nullopt;
    return (number & 0x80u) != 0;
}

// Whether the id goes into the update as it stands: no byte the writer would escape, and
// plain ASCII without DEL. Checked for every sample, so with the strings' own scan.
bool plainId(std::string_view id) {
    return firstSpecial(id, 0) == id.size() && id.find('\x7f') == std::string_view::npos;
}

}  // namespace

std::optional<bool> attributeSampleOverflow(std::string_view sample, std::string_view monitorId) {
    if (sample.substr(0, kPrefix.size()) != kPrefix || !plainId(monitorId)) return std::nullopt;
    thread_local std::vector<std::string_view> keys;
    keys.clear();
    std::string_view status;
    CompactReader reader(sample, kPrefix.size(), keys);
    if (!reader.value(1, "Status", &status)) return std::nullopt;
    if (reader.position() + 1 != sample.size() || sample.back() != '}') return std::nullopt;
    return overflowBit(status, keys);
}

std::size_t attributeUpdateSize(std::string_view sample, std::string_view monitorId) {
    return sample.size() - 1 + kIdMember.size() + monitorId.size() + 2;
}

void appendAttributeUpdate(std::string& out, std::string_view sample, std::string_view monitorId) {
    out.append(sample.data(), sample.size() - 1);
    out += kIdMember;
    out.append(monitorId);
    out += "\"}";
}

std::optional<bool> attributeUpdate(std::string_view sample, std::string_view monitorId, std::string& update) {
    std::optional<bool> const overflow = attributeSampleOverflow(sample, monitorId);
    if (!overflow) return std::nullopt;
    update.clear();
    appendAttributeUpdate(update, sample, monitorId);
    return overflow;
}

}  // namespace xq::torvan::monitoring
