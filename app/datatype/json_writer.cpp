#include "datatype/json_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xq::torvan::json {
namespace {

// The length of the well-formed UTF-8 sequence that starts at p[0] (a byte of 0x80 or more),
// or 0 when it is ill-formed: overlong forms, surrogates and code points above U+10FFFF are.
std::size_t sequenceLength(unsigned char const* p, std::size_t left) {
    unsigned char const lead = p[0];
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3) return 0;
        unsigned char const low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char const high = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4) return 0;
        unsigned char const low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char const high = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// What a byte needs in a string: 0 nothing, 1 an escape, 2 a UTF-8 check.
constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
    return table;
}();

// How many of the eight bytes at p, from the first on, need nothing: no control byte, no '"',
// no '\\', nothing from 0x80 up; 8 when none does. Word-at-a-time tests for a byte below 0x20
// and for a zero byte: they may also flag bytes after the first flagged one, never before it,
// so the lowest flag is exact (the first byte in memory is the lowest on this little-endian
// target).
static_assert(std::endian::native == std::endian::little);
[[gnu::always_inline]] inline std::size_t plainPrefix(unsigned char const* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    std::uint64_t const below = (word - kOnes * 0x20) & ~word & kHigh;
    std::uint64_t const flags = below | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\')) | (word & kHigh);
    return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The escape of a byte of class 1, written at d; returns the end (at most 6 bytes).
char* escapeByte(char* d, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *d++ = '\\';
    switch (c) {
        case '"': *d++ = '"'; break;
        case '\\': *d++ = '\\'; break;
        case '\b': *d++ = 'b'; break;
        case '\t': *d++ = 't'; break;
        case '\n': *d++ = 'n'; break;
        case '\f': *d++ = 'f'; break;
        case '\r': *d++ = 'r'; break;
        default:
            *d++ = 'u';
            *d++ = '0';
            *d++ = '0';
            *d++ = kHex[c >> 4];
            *d++ = kHex[c & 0xF];
    }
    return d;
}

// Copies the UTF-8 sequence that starts at p[i] to d and steps i past it; returns the end, or
// null when the sequence is ill-formed.
char* copySequence(char* d, unsigned char const* p, std::size_t& i, std::size_t n) {
    std::size_t const length = sequenceLength(p + i, n - i);
    if (length == 0) return nullptr;
    std::memcpy(d, p + i, length);
    i += length;
    return d + length;
}

// Escapes the n bytes at p into d, which has room for 6 * n bytes; returns the end, or null
// at an ill-formed UTF-8 sequence.
char* escape(char* d, unsigned char const* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the target has them (every x86-64 does): the value texts
    // that results carry as strings are JSON themselves, with a quote every few bytes, and
    // one test of a whole block finds the next byte that needs something.
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    __m128i const space = _mm_set1_epi8(0x20);
    while (n - i >= 16) {
        __m128i const block = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), block);
        auto const quotes = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
        // Signed, a byte from 0x80 up is below the space too.
        auto const others = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, space)));
        unsigned const mask = quotes | others;
        if (mask == 0) {
            d += 16;
            i += 16;
            continue;
        }
        if (others == 0 && n - i >= 32) {
            // Only quotes and backslashes, and a whole block more after this one: the block is
            // escaped in one go. At each such byte the rest of the block is stored again one
            // place further on, loaded from the text (which holds 16 bytes past any of them),
            // with the backslash before it; what lands past the block's end is room the next
            // block overwrites.
            std::size_t inserted = 0;
            for (unsigned left = quotes; left != 0; left &= left - 1) {
                auto const at = static_cast<std::size_t>(std::countr_zero(left));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at + inserted + 1),
                                 _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i + at)));
                d[at + inserted] = '\\';
                ++inserted;
            }
            d += 16 + inserted;
            i += 16;
            continue;
        }
        std::size_t const plain = static_cast<std::size_t>(std::countr_zero(mask));
        d += plain;
        i += plain;
        unsigned char const c = p[i];
        if (c == '"' || c == '\\') {
            // A quote or a backslash, nearly all that value texts need escaped: written here.
            *d++ = '\\';
            *d++ = static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            d = escapeByte(d, c);
            ++i;
        } else {
            d = copySequence(d, p, i, n);
            if (d == nullptr) return nullptr;
        }
    }
#endif
    while (i < n) {
        if (n - i >= 8) {
            // The whole word is copied (the room allows it) and the plain part kept, so a
            // text with an escape every few bytes is not tested word by word at every byte.
            std::size_t const plain = plainPrefix(p + i);
            std::memcpy(d, p + i, 8);
            d += plain;
            i += plain;
            if (plain == 8) continue;
        }
        unsigned char const c = p[i];
        unsigned char const kind = kByteClass[c];
        if (kind == 0) {
            *d++ = static_cast<char>(c);
            ++i;
        } else if (kind == 1) {
            d = escapeByte(d, c);
            ++i;
        } else {
            d = copySequence(d, p, i, n);
            if (d == nullptr) return nullptr;
        }
    }
    return d;
}

template <typename Tree>
void writeTree(Writer& out, Tree const& tree) {
    using Type = typename Tree::value_t;
    switch (tree.type()) {
        case Type::object:
            out.beginObject();
            for (auto it = tree.begin(); it != tree.end(); ++it) {
                out.key(it.key());
                writeTree(out, it.value());
            }
            out.endObject();
            return;
        case Type::array:
            out.beginArray();
            for (auto const& element : tree) writeTree(out, element);
            out.endArray();
            return;
        case Type::string: out.string(tree.template get_ref<std::string const&>()); return;
        case Type::boolean: out.boolean(tree.template get<bool>()); return;
        case Type::number_integer: out.number(tree.template get<std::int64_t>()); return;
        case Type::number_unsigned: out.number(tree.template get<std::uint64_t>()); return;
        case Type::number_float: out.number(tree.template get<double>()); return;
        case Type::null: out.null(); return;
        default:
            // Binary values and the discarded marker: the library's own form.
            out.raw(tree.dump(-1, ' ', false, Tree::error_handler_t::replace));
            return;
    }
}

template <typename Tree>
std::string dumpTree(Tree const& tree) {
    Writer out;
    writeTree(out, tree);
    return out.take();
}

// Texts up to this long are escaped with room for the worst case made at once; longer ones
// (value texts of megabytes) piece by piece.
constexpr std::size_t kShortText = 256;
constexpr std::size_t kPiece = 4096;

// Texts up to this long are first tested whole for needing nothing at all.
constexpr std::size_t kInlineText = 16;
static_assert(kInlineText <= 16, "a short text is at most two words");

// Whether none of the n bytes (at most kInlineText) at p needs anything, cheaper for such a
// text than setting up the escaping loop: from eight bytes on, the first and the last eight
// (which overlap) are tested a word each; fewer by table reads.
bool plainShortText(unsigned char const* p, std::size_t n) {
    if (n >= 8) return plainPrefix(p) == 8 && plainPrefix(p + n - 8) == 8;
    unsigned char needs = 0;
    for (std::size_t i = 0; i < n; ++i) needs |= kByteClass[p[i]];
    return needs == 0;
}

// Copies n bytes (at most kInlineText) from p to d: from eight bytes on as two words, which
// overlap, instead of a call for a copy of any length.
void copyShortText(char* d, unsigned char const* p, std::size_t n) {
    if (n < 8) {
        std::memcpy(d, p, n);
        return;
    }
    std::uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    std::memcpy(d, &first, 8);
    std::memcpy(d + n - 8, &last, 8);
}

}  // namespace

void Writer::ensureCapacity(std::size_t bytes) {
    if (size_ + bytes > buffer_.capacity()) buffer_.reserve(std::max(size_ + bytes, 2 * buffer_.capacity() + 256));
}

void Writer::grow(std::size_t bytes) {
    // The capacity doubles, but only the room asked for (at least a few hundred bytes, so that
    // single characters do not grow it each) is zero-filled, as a string cannot grow without:
    // a reserve for the whole text then costs no pass over it.
    ensureCapacity(bytes);
    buffer_.resize(std::min(buffer_.capacity(), size_ + std::max<std::size_t>(bytes, 256)));
}

std::string Writer::take() {
    buffer_.resize(size_);
    std::string text = std::move(buffer_);
    buffer_ = std::string();
    size_ = 0;
    needComma_ = false;
    return text;
}

void Writer::quoted(std::string_view text, char trail) {
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const size = text.size();
    if (size <= kInlineText && plainShortText(bytes, size)) {
        // Ids, names and type texts, most strings of a result: nothing to escape, written in
        // one piece.
        char* d = room(size + 4);
        if (needComma_) *d++ = ',';
        *d++ = '"';
        copyShortText(d, bytes, size);
        d += size;
        *d++ = '"';
        if (trail != 0) *d++ = trail;
        commit(d);
        return;
    }
    std::size_t const start = size_;
    bool const comma = needComma_;
    if (comma) put(',');
    put('"');
    bool wellFormed = true;
    for (std::size_t done = 0; done < size;) {
        // A piece never ends inside a UTF-8 sequence: it is cut before a lead byte.
        std::size_t length = std::min(size - done, size <= kShortText ? size : kPiece);
        while (done + length < size && (bytes[done + length] & 0xC0) == 0x80 && length > kPiece - 4) --length;
        char* end = escape(room(6 * length), bytes + done, length);
        if (end == nullptr) {
            wellFormed = false;
            break;
        }
        commit(end);
        done += length;
    }
    if (!wellFormed) {
        // Rare: leave the replacement of the ill-formed sequences to nlohmann itself, so that
        // exactly its bytes come out.
        size_ = start;
        if (comma) put(',');
        std::string const replaced =
            nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        commit(std::copy(replaced.begin(), replaced.end(), room(replaced.size())));
    } else {
        put('"');
    }
    if (trail != 0) put(trail);
}

void Writer::key(std::string_view name) {
    quoted(name, ':');
    needComma_ = false;
}

void Writer::string(std::string_view text) {
    quoted(text, 0);
    needComma_ = true;
}

void Writer::null() { raw("null"); }

void Writer::signedNumber(std::int64_t value) {
    separate();
    char* d = room(24);
    commit(std::to_chars(d, d + 24, value).ptr);
    needComma_ = true;
}

void Writer::unsignedNumber(std::uint64_t value) {
    separate();
    char* d = room(24);
    commit(std::to_chars(d, d + 24, value).ptr);
    needComma_ = true;
}

void Writer::number(double value) {
    if (!std::isfinite(value)) return null();
    separate();
    // nlohmann's own conversion, as its serializer calls it: the same digits and exponent form.
    char* d = room(64);
    commit(nlohmann::detail::to_chars(d, d + 64, value));
    needComma_ = true;
}

void Writer::raw(std::string_view json) {
    separate();
    // Appended rather than copied into room, which would be zero-filled first: spliced texts
    // (schema arrays, batches) are often the bulk of a result.
    ensureCapacity(json.size());
    buffer_.resize(size_);
    buffer_.append(json);
    size_ = buffer_.size();
    needComma_ = true;
}

void Writer::value(nlohmann::ordered_json const& tree) { writeTree(*this, tree); }

void Writer::value(nlohmann::json const& tree) { writeTree(*this, tree); }

std::string dump(nlohmann::ordered_json const& tree) { return dumpTree(tree); }

std::string dump(nlohmann::json const& tree) { return dumpTree(tree); }

}  // namespace xq::torvan::json
