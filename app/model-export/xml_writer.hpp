// XmlWriter: the small indenting XML emitter of the NodeSet2 writer. Element and attribute
// names are literals of the program; every value passes the XML text check (well-formed
// UTF-8 of characters XML 1.0 allows) or the call throws BadEncodingError
// "byte N of a text is not valid in XML" and writes nothing of it.
//
//     std::string out;
//     XmlWriter xml(out, 0);
//     xml.startElement("References");
//     xml.endElement();            // "<References />\n"
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace xq::torvan::model_export::detail {

// Throws BadEncodingError at the first byte XML 1.0 cannot carry.
void checkXmlText(std::string const& value);

class XmlWriter {
public:
    XmlWriter(std::string& out, std::size_t depth) : out_(&out), depth_(depth) {}

    void startElement(char const* name);
    void attribute(char const* name, std::string const& value);
    void text(std::string const& value);
    void rawText(std::string const& value);
    void endElement();
    bool localizedText(char const* name, std::string const& locale, std::string const& text);

private:
    std::string* out_;
    std::size_t depth_;
    std::vector<char const*> openElements_;
    int state_ = 2;  // 0: start tag open, 1: text written, 2: children written or nothing open
};

}  // namespace xq::torvan::model_export::detail
