#include "datatype/value_preview.hpp"

#include <algorithm>

#include <open62541/types.h>

namespace xq::torvan::datatype {
namespace {

bool isTextLike(UA_DataType const* type) {
    return type == &UA_TYPES[UA_TYPES_BYTESTRING] || type == &UA_TYPES[UA_TYPES_STRING] ||
           type == &UA_TYPES[UA_TYPES_XMLELEMENT];
}

// The cut falls before a continuation byte's character, so the part is whole UTF-8 when the
// value was; a ByteString is cut anywhere.
std::size_t textCut(UA_String const& text, bool utf8) {
    std::size_t cut = std::min(text.length, kFirstPartTextBytes);
    if (!utf8 || cut == text.length) return cut;
    while (cut > 0 && (text.data[cut] & 0xC0u) == 0x80u) --cut;
    return cut;
}

}  // namespace

std::string byteSizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr char const* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    double scaled = static_cast<double>(bytes) / 1024.0;
    while (scaled >= 1024.0 && unit + 1 < std::size(kUnits)) {
        scaled /= 1024.0;
        ++unit;
    }
    // One decimal, rounded; a whole number is written without it. What rounds up to 1024 of a
    // unit is one of the next.
    auto tenths = static_cast<std::uint64_t>(scaled * 10.0 + 0.5);
    if (tenths >= 10240 && unit + 1 < std::size(kUnits)) {
        tenths = 10;
        ++unit;
    }
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + " " + kUnits[unit];
}

std::optional<ValuePreview> valuePreview(xq::Variant const& value) {
    UA_DataType const* type = value.type();
    if (type == nullptr) return std::nullopt;
    if (value.isScalar()) {
        if (!isTextLike(type)) return std::nullopt;
        auto const& text = *static_cast<UA_String const*>(value.data());
        if (text.length <= kLargeTextBytes) return std::nullopt;
        ValuePreview preview;
        preview.summary = std::string(type->typeName) + ", " + byteSizeText(text.length);
        preview.length = text.length;
        UA_String part{textCut(text, type != &UA_TYPES[UA_TYPES_BYTESTRING]), text.data};
        preview.shown = part.length;
        preview.firstPart.copyScalarData(&part, type);
        return preview;
    }
    std::size_t const count = value.arrayLength();
    if (count <= kLargeArrayElements) return std::nullopt;
    ValuePreview preview;
    // An array of structures is named by its structure, as the page names it.
    char const* name = type->typeName;
    if (type == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
        auto const& first = *static_cast<UA_ExtensionObject const*>(value.data());
        if (first.encoding >= UA_EXTENSIONOBJECT_DECODED && first.content.decoded.type != nullptr)
            name = first.content.decoded.type->typeName;
    }
    preview.summary = std::string(name) + "[";
    std::size_t const dimensions = value.dimensions();
    for (std::size_t i = 0; i < dimensions; ++i) {
        if (i > 0) preview.summary += "×";
        preview.summary += std::to_string(dimensions == 1 ? count : value.dimension(i));
    }
    preview.summary += "]";
    preview.length = count;
    preview.shown = std::min(count, kFirstPartElements);
    preview.firstPart.setArrayData(value.data(), preview.shown, type);
    return preview;
}

}  // namespace xq::torvan::datatype
