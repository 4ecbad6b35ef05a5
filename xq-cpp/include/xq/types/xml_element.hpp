// xq::XmlElement: an owning XML fragment with exactly the layout of the stack's
// UA_XmlElement (a UTF-8 string).
//
//   xq::XmlElement element{"<Value>1</Value>"};
//   bool nothing = xq::XmlElement{}.empty();   // true
//
// Ownership: C allocator, released through UA_clear; copies are deep, a moved-from
// XmlElement is null. Not synchronised.
#pragma once

#include <cstddef>
#include <string>

#include <open62541/types.h>

namespace xq {

class XmlElement {
public:
    std::size_t length = 0;
    UA_Byte* data = nullptr;

    XmlElement() noexcept = default;
    // As the xq::String constructors: null pointer → null, "" → empty, empty std::string → null.
    XmlElement(char const* text);
    XmlElement(std::string const& text);

    XmlElement(XmlElement const& other);
    XmlElement(XmlElement&& other) noexcept;
    XmlElement& operator=(XmlElement const& other);
    XmlElement& operator=(XmlElement&& other) noexcept;
    ~XmlElement();

    [[nodiscard]] bool empty() const noexcept { return length == 0; }
};

static_assert(sizeof(XmlElement) == sizeof(UA_XmlElement));

bool operator==(XmlElement const& lhs, XmlElement const& rhs) noexcept;

}  // namespace xq
