/*
 * Parses XML text in one forward pass into the node tree, by recursive descent over a single
 * position that the parsing methods share and advance. The document step skips what may stand
 * before the root, reads the root element with its descendants, then requires that only skippable
 * content remains. A method that returns false ends the whole parse, so the position is not
 * restored on failure. Node names are views into the text held by the tree, while character data
 * is copied because references and line ends change it.
 */
#include "datatype/xml_tree.hpp"

#include <cstdint>
#include <utility>

namespace xq::torvan::datatype {
namespace {

// Bounds the recursion of element(): the root has depth 0, so depths 0 to 255 are read and an
// element at depth 256 fails the parse.
constexpr unsigned kMaxNesting = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Looser than the XML name grammar: a name simply runs up to one of these delimiters, so a leading
// digit or a colon is accepted.
bool isNameChar(char c) {
    return c != '>' && c != '/' && c != '=' && !isSpace(c) && c != '<' && c != '"' && c != '\'' && c != '\0';
}

// Expects a code point already checked by reference(). Example: 0x20AC takes the three-byte branch
// and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    explicit Parser(std::string const& text) : s_(text) {}

    bool document(XmlTree::Node& root) {
        if (!misc()) return false;
        if (!element(root, 0)) return false;
        return misc() && pos_ == s_.size();
    }

private:
    // Needs pos_ <= s_.size(), as std::string::compare throws beyond that. At the end of the text
    // it is false for a non-empty prefix.
    bool startsWith(std::string_view prefix) const { return s_.compare(pos_, prefix.size(), prefix) == 0; }

    bool skipPast(std::string_view end) {
        std::size_t const at = s_.find(end, pos_);
        if (at == std::string::npos) return false;
        pos_ = at + end.size();
        return true;
    }

    // White space, comments and processing instructions outside the root element.
    bool misc() {
        for (;;) {
            while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
            if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else {
                return !startsWith("<!");  // DOCTYPE and the like are refused
            }
        }
    }

    std::string_view name() {
        std::size_t const begin = pos_;
        while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
        return std::string_view(s_).substr(begin, pos_ - begin);
    }

    static std::string_view localName(std::string_view qualified) {
        std::size_t const colon = qualified.rfind(':');
        return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    }

    // Called with pos_ on the '&'; appends the resolved character and leaves pos_ after the ';'.
    bool reference(std::string& out) {
        std::size_t const end = s_.find(';', pos_);
        // The distance limit keeps a stray '&' from pairing with a distant ';'. The longest plain
        // form, "&#x10FFFF;", has a distance of 9.
        if (end == std::string::npos || end - pos_ > 12) return false;
        std::string_view const ref = std::string_view(s_).substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            std::uint32_t cp = 0;
            bool const hex = ref[1] == 'x';
            std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            for (char c : digits) {
                unsigned d;
                if (c >= '0' && c <= '9')
                    d = static_cast<unsigned>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    d = static_cast<unsigned>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    d = static_cast<unsigned>(c - 'A' + 10);
                else
                    return false;
                cp = cp * (hex ? 16 : 10) + d;
                // Checked after each digit, so cp cannot overflow 32 bits however many digits
                // follow.
                if (cp > 0x10FFFF) return false;
            }
            // NUL and the surrogate range are not characters, and surrogates have no valid UTF-8
            // form.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            appendUtf8(out, cp);
        } else {
            return false;
        }
        return true;
    }

    bool element(XmlTree::Node& node, unsigned depth) {
        if (depth >= kMaxNesting || !startsWith("<")) return false;
        ++pos_;
        std::string_view const qualified = name();
        if (qualified.empty()) return false;
        node.name = localName(qualified);
        // Attributes: only xsi:nil matters.
        for (;;) {
            while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '/' || s_[pos_] == '>') break;
            std::string_view const attribute = name();
            if (attribute.empty() || pos_ >= s_.size() || s_[pos_] != '=') return false;
            ++pos_;
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
            char const quote = s_[pos_++];
            std::string value;
            while (pos_ < s_.size() && s_[pos_] != quote) {
                if (s_[pos_] == '<') return false;
                if (s_[pos_] == '&') {
                    if (!reference(value)) return false;
                } else {
                    value += s_[pos_++];
                }
            }
            if (pos_ >= s_.size()) return false;
            ++pos_;
            // Any prefix counts, as namespace declarations are not resolved; an unprefixed "nil"
            // is ignored.
            if (localName(attribute) == "nil" && attribute != "nil") node.nil = value == "true" || value == "1";
        }
        if (s_[pos_] == '/') {
            if (!startsWith("/>")) return false;
            pos_ += 2;
            // An empty range, so inner() gives an empty view for a self-closed element.
            node.innerBegin = node.innerEnd = pos_;
            return true;
        }
        ++pos_;
        node.innerBegin = pos_;
        for (;;) {
            if (pos_ >= s_.size()) return false;
            char const c = s_[pos_];
            if (c == '<') {
                if (startsWith("</")) {
                    node.innerEnd = pos_;
                    pos_ += 2;
                    // Compares the name with its prefix: <a:X> is not closed by </b:X>, although
                    // both have the local name X.
                    if (name() != qualified) return false;
                    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
                    if (pos_ >= s_.size() || s_[pos_] != '>') return false;
                    ++pos_;
                    return true;
                }
                if (startsWith("<!--")) {
                    if (!skipPast("-->")) return false;
                } else if (startsWith("<![CDATA[")) {
                    // 9 is the length of "<![CDATA["; skipPast() leaves pos_ after "]]>", hence
                    // the 3 taken off. The content is appended as it stands, without resolving
                    // references.
                    std::size_t const begin = pos_ + 9;
                    if (!skipPast("]]>")) return false;
                    node.text.append(s_, begin, pos_ - 3 - begin);
                } else if (startsWith("<?")) {
                    if (!skipPast("?>")) return false;
                } else if (startsWith("<!")) {
                    return false;
                } else {
                    node.children.emplace_back();
                    // The reference from back() stays valid during the recursion, because the
                    // nested call grows only the child's own vector.
                    if (!element(node.children.back(), depth + 1)) return false;
                }
            } else if (c == '&') {
                // A carriage return written as &#13; comes through here and is kept, unlike a
                // literal one.
                if (!reference(node.text)) return false;
            } else if (c == '\r') {
                // Line ends read as one line feed, as XML requires.
                node.text += '\n';
                ++pos_;
                if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
            } else {
                node.text += c;
                ++pos_;
            }
        }
    }

    std::string const& s_;
    std::size_t pos_ = 0;
};

}  // namespace

XmlTree::XmlTree(std::string text) : text_(std::move(text)) {
    // Reads the member, not the parameter, which has been moved from; the node names point into
    // text_. After a failed parse root_ may be partly filled, so valid() has to be asked first.
    Parser parser(text_);
    valid_ = parser.document(root_);
}

}  // namespace xq::torvan::datatype
