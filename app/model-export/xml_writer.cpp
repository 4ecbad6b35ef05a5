/*
 * Appends indented XML to a string and refuses text that XML cannot carry. state_ records what the
 * innermost element holds so far: 0 while its start tag is still open, 1 after text, 2 after a
 * child was closed. Attributes must therefore follow startElement() directly, before text or
 * children, and endElement() chooses the closing form from the state.
 */
#include "model-export/xml_writer.hpp"
#include "support/operation_error.hpp"

#include <open62541/types.h>

#include <xq/types/status_code_exception.hpp>

namespace xq::torvan::model_export::detail {

namespace {

[[noreturn]] void invalidAt(std::size_t offset) {
    throw OperationError(UA_STATUSCODE_BADENCODINGERROR,
                         "byte " + std::to_string(offset) + " of a text is not valid in XML");
}

}  // namespace

// Decodes UTF-8 by hand and reports the offset of a sequence's first byte. E2 82 AC gives 2, then
// 0x82, then 0x20AC, which is above the three-byte minimum of 0x800. C0 80 decodes to 0, below
// 0x80, and is refused as an overlong form.
void checkXmlText(std::string const& value) {
    auto const* s = reinterpret_cast<unsigned char const*>(value.data());
    std::size_t const n = value.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char const c = s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 9 && c != 10 && c != 13) invalidAt(i);
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07, minimum = 0x10000;
        } else {
            invalidAt(i);
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // never read past it.
        if (i + length > n) invalidAt(i);
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) invalidAt(i);
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Also refuses surrogates and the two noncharacters that XML excludes.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            invalidAt(i);
        i += length;
    }
}

void XmlWriter::startElement(char const* name) {
    // A parent's start tag stays open until its first child arrives; later siblings find state 2
    // and add nothing.
    if (!openElements_.empty() && state_ == 0) *out_ += ">\n";
    out_->append(depth_ * 2, ' ');
    *out_ += '<';
    *out_ += name;
    // Only the pointer is kept, so the name must stay valid until the matching endElement().
    openElements_.push_back(name);
    ++depth_;
    state_ = 0;
}

void XmlWriter::attribute(char const* name, std::string const& value) {
    checkXmlText(value);  // before anything is written, so a refused value leaves no trace
    std::string& out = *out_;
    out += ' ';
    out += name;
    out += "=\"";
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // XML readers turn raw tabs and line breaks in attribute values into spaces; character
            // references survive.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    out += '"';
}

// Closes the start tag, so it may be called once per element.
void XmlWriter::text(std::string const& value) {
    checkXmlText(value);
    *out_ += '>';
    for (char c : value) {
        switch (c) {
            case '&': *out_ += "&amp;"; break;
            case '<': *out_ += "&lt;"; break;
            case '>': *out_ += "&gt;"; break;
            // A raw carriage return would be folded into a line feed by every XML reader.
            case '\r': *out_ += "&#13;"; break;
            default: *out_ += c;
        }
    }
    state_ = 1;
}

// Neither checks nor escapes, so the caller must pass well-formed content.
void XmlWriter::rawText(std::string const& value) {
    *out_ += '>';
    *out_ += value;
    state_ = 1;
}

void XmlWriter::endElement() {
    char const* name = openElements_.back();
    openElements_.pop_back();
    --depth_;
    // After text the end tag follows at once, since an indent would become part of the content.
    if (state_ == 0) {
        *out_ += " />\n";
    } else if (state_ == 2) {
        out_->append(depth_ * 2, ' ');
        *out_ += "</";
        *out_ += name;
        *out_ += ">\n";
    } else {
        *out_ += "</";
        *out_ += name;
        *out_ += ">\n";
    }
    state_ = 2;
}

bool XmlWriter::localizedText(char const* name, std::string const& locale, std::string const& text) {
    if (text.empty()) return false;
    startElement(name);
    if (!locale.empty()) attribute("Locale", locale);
    this->text(text);
    endElement();
    return true;
}

}  // namespace xq::torvan::model_export::detail
