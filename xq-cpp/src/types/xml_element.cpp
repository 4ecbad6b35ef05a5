/*
 * Gives XML text the ownership rules of a value type: copies are deep, moves take the bytes and
 * leave the source null, and the destructor frees what is held. The work goes through shared
 * helpers that treat the object as the stack's own structure.
 */
#include <xq/types/xml_element.hpp>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include <xq/types/string.hpp>

#include "value_bits.hpp"

namespace xq {

// The helpers pass this object's address to the stack as a UA_XmlElement, so a shifted field would
// corrupt memory.
static_assert(std::is_standard_layout_v<XmlElement>);
static_assert(offsetof(XmlElement, length) == offsetof(UA_XmlElement, length));
static_assert(offsetof(XmlElement, data) == offsetof(UA_XmlElement, data));

namespace {

UA_DataType const& xmlElementType() noexcept { return UA_TYPES[UA_TYPES_XMLELEMENT]; }

}  // namespace

// The text is made exactly as a String of the same argument, then taken over.
XmlElement::XmlElement(char const* text) {
    String made{text};
    length = made.length;
    data = made.data;
    // Without this, the String's destructor would free the bytes now held here.
    made.length = 0;
    made.data = nullptr;
}

XmlElement::XmlElement(std::string const& text) {
    String made{text};
    length = made.length;
    data = made.data;
    made.length = 0;
    made.data = nullptr;
}

XmlElement::XmlElement(XmlElement const& other) { detail::deepCopy(other, *this, xmlElementType()); }

XmlElement::XmlElement(XmlElement&& other) noexcept { detail::takeBits(*this, other); }

XmlElement& XmlElement::operator=(XmlElement const& other) { return detail::copyAssign(*this, other); }

XmlElement& XmlElement::operator=(XmlElement&& other) noexcept {
    // Clearing first on self-assignment would destroy the source.
    if (this != &other) {
        detail::clearValue(*this, xmlElementType());
        detail::takeBits(*this, other);
    }
    return *this;
}

XmlElement::~XmlElement() { detail::clearValue(*this, xmlElementType()); }

bool operator==(XmlElement const& lhs, XmlElement const& rhs) noexcept {
    // Empty values may hold null, which memcmp must not receive.
    return lhs.length == rhs.length && (lhs.length == 0 || std::memcmp(lhs.data, rhs.data, lhs.length) == 0);
}

}  // namespace xq
