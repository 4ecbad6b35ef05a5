#include "requests/operation_request.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "requests/operation_fields.hpp"

namespace xq::torvan {
namespace {

using requests::FlatMember;

// Most requests hold a handful of members; one with more takes the full path.
constexpr std::size_t kMaxFlatMembers = 16;
// 19 digits always fit in 64 bits; a longer number takes the full path.
constexpr std::size_t kMaxFlatDigits = 19;

// Reads a request text that is one object of plain members, in strict JSON as the parser
// would accept it, without building a tree. Anything it does not take for certain (an escape
// in a key, a surrogate's escape, bytes outside printable ASCII in a string, a fraction, an
// exponent, a sign, a nested value, a repeated key, more members than its room) ends the
// reading with none, and the caller parses the text instead, so nothing here decides a
// failure. A string value may hold escapes: a value's JSON sent as a string is full of them,
// and parsing the 22 MB of a pasted value into a tree held the window for a sixth of a second.
class FlatReader {
public:
    explicit FlatReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    std::optional<std::size_t> read(std::array<FlatMember, kMaxFlatMembers>& members) {
        std::size_t count = 0;
        space();
        if (!take('{')) return std::nullopt;
        space();
        if (!take('}')) {
            for (;;) {
                if (count == members.size()) return std::nullopt;
                FlatMember& member = members[count];
                bool escapedKey = false;
                if (!string(member.key, escapedKey) || escapedKey) return std::nullopt;
                for (std::size_t i = 0; i < count; ++i)
                    if (members[i].key == member.key) return std::nullopt;
                space();
                if (!take(':')) return std::nullopt;
                space();
                if (!value(member)) return std::nullopt;
                ++count;
                space();
                if (take('}')) break;
                if (!take(',')) return std::nullopt;
                space();
            }
        }
        space();
        if (at_ != end_) return std::nullopt;
        return count;
    }

    // The pieces of a request form known in advance, each false where the text holds
    // anything else there (the caller then reads the text as above).
    bool literal(std::string_view text) { return word(text); }
    bool atEnd() const { return at_ == end_; }
    // A string without escapes; one with escapes is read by read() instead.
    bool plainString(std::string_view& out) {
        bool escaped = false;
        return string(out, escaped) && !escaped;
    }
    // A whole number as value() reads one; the literal after it tells that it ended there.
    bool wholeNumber(std::uint64_t& out) {
        char const* const start = at_;
        std::uint64_t number = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') number = number * 10 + static_cast<std::uint64_t>(*at_++ - '0');
        std::size_t const digits = static_cast<std::size_t>(at_ - start);
        if (digits == 0 || digits > kMaxFlatDigits || (digits > 1 && *start == '0')) return false;
        out = number;
        return true;
    }
    bool boolean(bool& out) {
        if (word("true")) {
            out = true;
            return true;
        }
        out = false;
        return word("false");
    }

private:
    // Inline: the page writes no white space, so nearly every call tests one byte.
    [[gnu::always_inline]] void space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }
    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }
    // How many of the eight bytes at p, from the first on, are plain: none of them a quote, a
    // backslash, a control byte, DEL or from 0x80 up; 8 when all are. A byte from 0x80 up
    // flags itself; the lowest byte below 0x20 sets its high bit as the space is taken away,
    // DEL as one is added, and '"' and '\\' leave a zero byte when compared. A borrow or a
    // carry may flag a byte after a flagged one, never one before it, so the lowest flag is
    // exact (the first byte in memory is the lowest on this little-endian target).
    static std::size_t plainPrefix(char const* p) {
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHigh = 0x8080808080808080u;
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        auto const zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
        std::uint64_t const flags = (word & kHigh) | ((word - kOnes * 0x20) & kHigh) | ((word + kOnes) & kHigh) |
                                    zero(word ^ (kOnes * '"')) | zero(word ^ (kOnes * '\\'));
        return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    }
    bool word(std::string_view text) {
        if (static_cast<std::size_t>(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text)
            return false;
        at_ += text.size();
        return true;
    }
    bool string(std::string_view& out, bool& escaped) {
        if (!take('"')) return false;
        char const* const start = at_;
        escaped = false;
        for (;;) {
            // Eight bytes at a time while they are plain (printable ASCII, no quote, no
            // backslash): ids, names and Base64 are that. The word that holds the closing
            // quote or an escape takes the reading straight to it.
            while (end_ - at_ >= 8) {
                std::size_t const plain = plainPrefix(at_);
                at_ += plain;
                if (plain < 8) break;
            }
            if (at_ == end_) return false;
            auto const c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (!escape()) return false;
                escaped = true;
            } else if (c < 0x20 || c >= 0x7F) {
                return false;
            } else {
                ++at_;
            }
        }
    }
    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Passes over the escape at the reading's backslash, as strict JSON writes it. A surrogate
    // takes the full path, which pairs it or refuses it.
    bool escape() {
        if (end_ - at_ < 2) return false;
        char const kind = at_[1];
        if (kind == 'u') {
            if (end_ - at_ < 6) return false;
            unsigned code = 0;
            for (int i = 2; i < 6; ++i) {
                int const digit = hexDigit(at_[i]);
                if (digit < 0) return false;
                code = code * 16 + static_cast<unsigned>(digit);
            }
            if (code >= 0xD800 && code <= 0xDFFF) return false;
            at_ += 6;
            return true;
        }
        if (std::string_view(R"("\/bfnrt)").find(kind) == std::string_view::npos) return false;
        at_ += 2;
        return true;
    }
    bool value(FlatMember& member) {
        if (at_ == end_) return false;
        char const c = *at_;
        if (c == '"') {
            member.type = FlatMember::Type::String;
            return string(member.text, member.escaped);
        }
        if (c >= '0' && c <= '9') {
            char const* const start = at_;
            std::uint64_t number = 0;
            while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
                number = number * 10 + static_cast<std::uint64_t>(*at_++ - '0');
            std::size_t const digits = static_cast<std::size_t>(at_ - start);
            if (digits > kMaxFlatDigits || (digits > 1 && *start == '0')) return false;
            if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
            member.type = FlatMember::Type::Number;
            member.number = number;
            return true;
        }
        if (word("true") || word("false")) {
            member.type = FlatMember::Type::Boolean;
            member.boolean = c == 't';
            return true;
        }
        member.type = FlatMember::Type::Null;
        return word("null");
    }

    char const* at_;
    char const* end_;
};

std::optional<OperationRequest> decodeFlat(std::string_view text) {
    std::array<FlatMember, kMaxFlatMembers> members;
    std::optional<std::size_t> const count = FlatReader(text).read(members);
    if (!count) return std::nullopt;
    std::span<FlatMember const> const read(members.data(), *count);
    FlatMember const* operation = nullptr;
    for (FlatMember const& member : read)
        if (member.key == "operation") operation = &member;
    if (operation == nullptr || operation->type != FlatMember::Type::String || operation->escaped) return std::nullopt;
    // An unknown name takes the full path, which says which operation it is.
    std::optional<OperationKind> const kind = findOperationKind(operation->text);
    if (!kind) return std::nullopt;
    std::shared_ptr<requests::Request const> request = requests::decodeFlat(*kind, read);
    if (!request) return std::nullopt;
    return OperationRequest{std::move(request)};
}

// The page reads values by the thousand (a pane of variables, a namespace's values), each as
// {"handle":N,"operation":"ReadTypedValue","nodeId":"…","attributeId":N} with its flags after
// it, in that order, when set. That form is matched as it stands, which is a fraction of
// reading the members one by one, finding their field lines and checking the table; the
// record is the one the general reading makes of the same text. Any other text (another order,
// white space, an escape, another member) is read as above.
std::shared_ptr<requests::Request const> decodePageTypedRead(std::string_view text) {
    constexpr auto kIndex = static_cast<std::size_t>(OperationKind::ReadTypedValue);
    FlatReader in(text);
    std::uint64_t handle = 0;
    std::uint64_t attribute = 0;
    std::string_view nodeId;
    if (!in.literal(R"({"handle":)") || !in.wholeNumber(handle) ||
        !in.literal(R"(,"operation":"ReadTypedValue","nodeId":)") || !in.plainString(nodeId) ||
        !in.literal(R"(,"attributeId":)") || !in.wholeNumber(attribute))
        return nullptr;
    bool preview = false, valueText = false, withPreview = false;
    bool const hasPreview = in.literal(R"(,"preview":)");
    if (hasPreview && !in.boolean(preview)) return nullptr;
    bool const hasValueText = in.literal(R"(,"valueText":)");
    if (hasValueText && !in.boolean(valueText)) return nullptr;
    bool const hasWithPreview = in.literal(R"(,"withPreview":)");
    if (hasWithPreview && !in.boolean(withPreview)) return nullptr;
    if (!in.literal("}") || !in.atEnd()) return nullptr;
    auto request = std::make_shared<requests::Request>(std::in_place_index<kIndex>);
    requests::ReadTypedValue& read = *std::get_if<kIndex>(request.get());
    read.nodeId.value.emplace(nodeId);
    read.attributeId.value = attribute;
    if (hasPreview) read.preview.value = preview;
    if (hasValueText) read.valueText.value = valueText;
    if (hasWithPreview) read.withPreview.value = withPreview;
    return request;
}

}  // namespace

OperationRequest OperationRequest::decode(nlohmann::ordered_json const& request) {
    nlohmann::ordered_json const& operation = request.at("operation");
    // The name is looked up where it stands; anything but a string throws as get() does.
    if (!operation.is_string()) (void)operation.get<std::string>();
    auto const kind = operationKind(operation.get_ref<std::string const&>());

    // "operation" and "handle" carry the request, they are no arguments: never validated,
    // never read. They are passed over where they stand rather than erased, which would move
    // the members after them.
    validateOperationRequestFields(kind, request);
    return OperationRequest{std::make_shared<requests::Request const>(requests::decode(kind, request))};
}

OperationRequest OperationRequest::decode(std::string_view text) {
    if (std::shared_ptr<requests::Request const> read = decodePageTypedRead(text)) return OperationRequest{std::move(read)};
    if (std::optional<OperationRequest> flat = decodeFlat(text)) return std::move(*flat);
    return decode(nlohmann::ordered_json::parse(text));
}

}  // namespace xq::torvan
