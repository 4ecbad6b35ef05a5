// xq::QualifiedName: a name with a namespace index; exactly the layout of the stack's
// UA_QualifiedName.
//
//   xq::QualifiedName a{2, "Temperature"};
//   xq::QualifiedName b{"2:Temperature"};      // parsed: namespace 2, name Temperature
//   xq::QualifiedName c{"Temperature"};        // namespace 0
//   xq::String text = b.toString();            // "2:Temperature"; c prints without prefix
//
// Text form: an optional decimal namespace index and a colon, then the name. In the name,
// '&' escapes the character after it; printing escapes '&' and, where the name would
// otherwise read as a namespace prefix, its first ':'. So every QualifiedName prints to a
// text that parses back to it.
//
// Ownership: `name` owns its memory; copies are deep, a moved-from QualifiedName is null.
// Not synchronised.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <open62541/types.h>

#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

class QualifiedName {
public:
    std::uint16_t namespaceIndex = 0;
    String name;

    QualifiedName() noexcept = default;
    // The name is made as the String constructor of the same parameter makes it.
    QualifiedName(std::uint16_t namespaceIndex, char const* name);
    QualifiedName(std::uint16_t namespaceIndex, std::string const& name);
    QualifiedName(std::uint16_t namespaceIndex, String const& name);

    // Parses the text form; throws std::runtime_error "Failed to parse QualifiedName"
    // (a namespace index above 65535, a dangling escape). A null pointer is empty text.
    explicit QualifiedName(StringView text);
    explicit QualifiedName(char const* text) : QualifiedName(StringView{text}) {}
    explicit QualifiedName(std::string const& text) : QualifiedName(StringView{text}) {}
    explicit QualifiedName(String const& text) : QualifiedName(text.view()) {}

    QualifiedName(QualifiedName const& other) = default;
    QualifiedName(QualifiedName&& other) noexcept;
    QualifiedName& operator=(QualifiedName const& other);
    QualifiedName& operator=(QualifiedName&& other) noexcept;
    ~QualifiedName() = default;

    // "ns:name", or the name alone in namespace 0.
    [[nodiscard]] String toString() const;
    // The stack's 32-bit hash, widened.
    [[nodiscard]] std::size_t hash() const noexcept;
};

static_assert(sizeof(QualifiedName) == sizeof(UA_QualifiedName));

bool operator==(QualifiedName const& lhs, QualifiedName const& rhs) noexcept;
std::strong_ordering operator<=>(QualifiedName const& lhs, QualifiedName const& rhs) noexcept;

std::ostream& operator<<(std::ostream& out, QualifiedName const& name);

}  // namespace xq

template <>
struct std::hash<xq::QualifiedName> {
    std::size_t operator()(xq::QualifiedName const& name) const noexcept { return name.hash(); }
};
