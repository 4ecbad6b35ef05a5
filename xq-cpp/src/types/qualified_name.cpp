/*
 * Builds, prints, hashes and compares qualified names, whose text form is an optional "<index>:"
 * prefix followed by the name. The StringView constructor parses that form and toString writes it,
 * so the two must agree on the prefix rule and the escape mark. The constructors that take an
 * index store their text as it is, without parsing. The hash hands this object to the C stack by a
 * cast, which rests on the layout assertions.
 */
#include <xq/types/qualified_name.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "value_bits.hpp"

namespace xq {

static_assert(std::is_standard_layout_v<QualifiedName>);
static_assert(offsetof(QualifiedName, namespaceIndex) == offsetof(UA_QualifiedName, namespaceIndex));
static_assert(offsetof(QualifiedName, name) == offsetof(UA_QualifiedName, name));

namespace {

constexpr char escapeMark = '&';

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Length of the "<digits>:" namespace prefix at the front of `text`, or 0 when there is
// none.
std::size_t prefixLength(std::string_view text) noexcept {
    // The result counts the colon: "12:x" gives 3. Without a digit in front (":x"), without a
    // colon ("12") or with an escaped one ("12&:x") it is 0, and the whole text is the name.
    std::size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits])) {
        ++digits;
    }
    return (digits > 0 && digits < text.size() && text[digits] == ':') ? digits + 1 : 0;
}

[[noreturn]] void parseFailure() { throw std::runtime_error("Failed to parse QualifiedName"); }

}  // namespace

QualifiedName::QualifiedName(std::uint16_t ns, char const* text) : namespaceIndex(ns), name(text) {}

QualifiedName::QualifiedName(std::uint16_t ns, std::string const& text) : namespaceIndex(ns), name(text) {}

QualifiedName::QualifiedName(std::uint16_t ns, String const& text) : namespaceIndex(ns), name(text) {}

QualifiedName::QualifiedName(StringView view) {
    std::string_view text = view.view();
    std::size_t const prefix = prefixLength(text);
    if (prefix > 0) {
        std::uint32_t index = 0;
        for (char c : text.substr(0, prefix - 1)) {
            index = index * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so index is at most 65535 before the next step and index *
            // 10 + 9 cannot overflow 32 bits. "65535:x" is accepted, "65536:x" throws.
            if (index > UINT16_MAX) {
                parseFailure();
            }
        }
        namespaceIndex = static_cast<std::uint16_t>(index);
        text.remove_prefix(prefix);
    }
    std::string resolved;
    resolved.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The mark is dropped and the character after it is kept, whatever it is: "a&&b" becomes
        // "a&b", while "a&" throws.
        if (text[i] == escapeMark) {
            if (++i == text.size()) {
                parseFailure();  // an escape mark must be followed by the character it escapes
            }
        }
        resolved.push_back(text[i]);
    }
    name = String{resolved};
}

QualifiedName::QualifiedName(QualifiedName&& other) noexcept { detail::takeBits(*this, other); }

QualifiedName& QualifiedName::operator=(QualifiedName const& other) { return detail::copyAssign(*this, other); }

QualifiedName& QualifiedName::operator=(QualifiedName&& other) noexcept {
    // Without this test a self-move would empty the name before taking it.
    if (this != &other) {
        name = String{};
        detail::takeBits(*this, other);
    }
    return *this;
}

String QualifiedName::toString() const {
    std::string_view const text{reinterpret_cast<char const*>(name.data), name.data ? name.length : 0};
    std::string printed;
    printed.reserve(text.size() + 8);
    if (namespaceIndex != 0) {
        printed += std::to_string(namespaceIndex);
        printed += ':';
    }
    // In namespace 0 a name that starts like a namespace prefix ("12:x") would read back as
    // one; escaping its colon keeps it a name.
    std::size_t const colon = namespaceIndex == 0 ? prefixLength(text) : 0;
    // In namespace 0 the name "12:x" has colon = 3, so the mark goes in front of index 2 and gives
    // "12&:x". In namespace 3 the same name prints as "3:12:x", which needs no escape because the
    // parser takes only the first prefix.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == escapeMark || (colon > 0 && i == colon - 1)) {
            printed += escapeMark;
        }
        printed += text[i];
    }
    return String{printed};
}

std::size_t QualifiedName::hash() const noexcept {
    return static_cast<std::size_t>(UA_QualifiedName_hash(reinterpret_cast<UA_QualifiedName const*>(this)));
}

bool operator==(QualifiedName const& lhs, QualifiedName const& rhs) noexcept {
    return lhs.namespaceIndex == rhs.namespaceIndex && lhs.name == rhs.name;
}

std::strong_ordering operator<=>(QualifiedName const& lhs, QualifiedName const& rhs) noexcept {
    // The name is compared only when the namespace indexes are equal.
    if (auto const byIndex = lhs.namespaceIndex <=> rhs.namespaceIndex; byIndex != 0) {
        return byIndex;
    }
    return lhs.name <=> rhs.name;
}

std::ostream& operator<<(std::ostream& out, QualifiedName const& name) { return out << name.toString(); }

}  // namespace xq
