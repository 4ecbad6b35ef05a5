/*
 * Checks an SVG drawing sent by the page and makes it a document that stands alone, with its fonts
 * inlined. A message is first split into fields by parseGraphExportRequest; standaloneGraphSvg
 * then checks the sizes, runs SvgScanner over the text and uses the offsets it recorded to put the
 * font styles directly behind the root's start tag. graphRenderDocument wraps that result in a
 * small HTML page for rendering, and graphExportReplyScript builds the script that reports the
 * outcome. The functions share no mutable state.
 */
#include "shell/graph_export_document.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"
#include "shell/embedded_resources.hpp"

namespace xq::torvan {

namespace {

constexpr std::size_t kMaxSvgBytes = 1048576;
constexpr double kMaxSide = 32768;
constexpr std::size_t kMaxIdBytes = 80;
// 512 open elements, the root counted; a start tag with this many already open is refused.
constexpr std::size_t kMaxOpenElements = 511;
// The "&" and the ";" of a reference are at most this far apart.
constexpr std::size_t kMaxReferenceSpan = 12;

// Family, style and weight are pasted unescaped into a CSS rule, so they must not contain quotes
// or semicolons. The catalog name and the package path both go to the font loader, which may use
// either.
struct ExportFont {
    char const* catalogName;
    char const* family;
    char const* style;
    char const* weight;
    char const* packagePath;
};

// The families under which the page registers the same fonts, so exported text keeps its face.
constexpr ExportFont kExportFonts[] = {
    {"inter-regular.woff2", "xq Inter", "normal", "100 900", "inter/InterVariable.woff2"},
    {"inter-italic.woff2", "xq Inter", "italic", "100 900", "inter/InterVariable-Italic.woff2"},
    {"commit-mono.woff2", "xq Commit Mono", "normal", "200 700", "commit-mono/CommitMonoVariable.woff2"},
};

// Exactly what the page's exporter emits; compared with the local name, case-sensitively.
constexpr std::string_view kElements[] = {"svg",  "g",     "path", "rect",  "ellipse", "polygon",
                                          "text", "title", "defs", "style", "marker",  "clipPath"};

// The policy admits just what an export contains: fonts from data: URLs and inline styles. Display
// block removes the gap that an inline svg would leave below its baseline.
constexpr char kRenderPrefix[] =
    "<!doctype html>"
    "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; font-src data:; style-src "
    "'unsafe-inline'\">"
    "<style>html,body{margin:0;padding:0;}body>svg{display:block;}</style>";

// Uses await and return, so it has to run as the body of an async function. The families must
// match those in kExportFonts.
constexpr char kFontCheck[] = "await document.fonts.ready;return document.fonts.check('13px \"xq Inter\"') && "
                              "document.fonts.check('13px \"xq Commit Mono\"');";

enum class ScanFault { none, invalid, unsupported, tooDeep, empty, externalStyle, externalContent };

// `invalid` takes the default branch. `none` would too, so callers test for a fault before asking
// for its message.
char const* faultMessage(ScanFault fault) {
    switch (fault) {
        case ScanFault::unsupported: return "Unsupported graph SVG element.";
        case ScanFault::tooDeep: return "The graph SVG is nested too deeply.";
        case ScanFault::empty: return "The graph is empty.";
        case ScanFault::externalStyle: return "External styles are not allowed in graph exports.";
        case ScanFault::externalContent: return "External or executable SVG content is not allowed.";
        default: return "Invalid graph SVG.";
    }
}

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted without decoding. The
// parameter is unsigned because a plain char may be negative, and the comparison would then fail.
bool isNameStart(unsigned char c) { return isAsciiLetter(c) || c == '_' || c == ':' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || isDigit(c) || c == '-' || c == '.'; }

// Drops a namespace prefix: "svg:rect" gives "rect", and a name without a colon is returned whole.
std::string_view localName(std::string_view name) {
    auto const colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Changes ASCII letters only, whatever the locale, so UTF-8 sequences pass through intact.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Expects a valid code point, which decodeNumericReference has checked. For example 0xE9 takes the
// two-byte branch and becomes 0xC3 0xA9.
void appendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Takes what follows the "#": both "65" and "x41" append "A". Nothing is appended when it returns
// false.
bool decodeNumericReference(std::string_view digits, std::string& out) {
    bool const hex = !digits.empty() && digits[0] == 'x';  // a capital X is not a reference
    if (hex) digits.remove_prefix(1);
    // Eight digits are the most that cannot wrap a 32-bit value in either base; the range check
    // after the loop relies on that.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t code = 0;
    for (char c : digits) {
        unsigned value;
        if (isDigit(static_cast<unsigned char>(c)))
            value = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            value = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            value = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        code = code * (hex ? 16u : 10u) + value;    // 8 hex digits fit in 32 bits
        if (code > 0x10FFFF && !hex) return false;  // 8 decimal digits would not overflow, but stop early
    }
    // Refuses zero, values above the Unicode range and the surrogate halves, none of which may
    // appear as a character in XML.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    appendUtf8(code, out);
    return true;
}

// Appends the decoded text; false for a reference this vocabulary does not know.
bool decodeText(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        auto const semicolon = text.find(';', i + 1);
        // Refusing "&;" here guarantees that the name is not empty, so `name[0]` below is valid.
        // The span still admits a fully padded "&#x0010FFFF;", whose semicolon is 11 behind the
        // ampersand.
        if (semicolon == std::string_view::npos || semicolon == i + 1 || semicolon - i > kMaxReferenceSpan)
            return false;
        std::string_view const name = text.substr(i + 1, semicolon - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name[0] != '#' || !decodeNumericReference(name.substr(1), out))
            return false;
        // Continues behind the semicolon, so decoded output is not decoded again: "&amp;lt;"
        // yields the text "&lt;".
        i = semicolon;
    }
    return true;
}

// Only fragments of the same document: every "url(" must be followed directly by "#".
bool referencesOnlyFragments(std::string const& loweredValue) {
    // Expects text already decoded and lowered. "url(#a)" passes, while "url('#a')" fails because
    // a quote follows the bracket, and so does a value that ends in "url(".
    for (auto at = loweredValue.find("url("); at != std::string::npos; at = loweredValue.find("url(", at + 4))
        if (at + 4 >= loweredValue.size() || loweredValue[at + 4] != '#') return false;
    return true;
}

// One left-to-right pass over the page's SVG; remembers where the root starts, where its
// start tag ends and where it ends, which is all the assembly needs.
class SvgScanner {
public:
    // Keeps a view, and the name lists hold views into the same text, so the caller's string must
    // outlive the scanner.
    explicit SvgScanner(std::string_view text) : text_(text) {}

    // Skips an optional byte order mark and XML declaration, then hands each "<" to markup() and
    // everything else to characterData(), stopping at the first fault. Meant to be called once per
    // scanner, as nothing resets its state.
    ScanFault run() {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        // The whitespace test tells the declaration from other instructions such as
        // "<?xml-stylesheet", which stay in place and are refused by markup().
        if (text_.substr(pos_).starts_with("<?xml") && pos_ + 5 < text_.size() && isSpace(text_[pos_ + 5])) {
            auto const end = text_.find("?>", pos_ + 5);
            if (end == std::string_view::npos) return ScanFault::invalid;
            pos_ = end + 2;
        }
        while (pos_ < text_.size()) {
            ScanFault const fault = text_[pos_] == '<' ? markup() : characterData();
            if (fault != ScanFault::none) return fault;
        }
        // Text that ends with elements still open, or without any root, is invalid even though no
        // single step failed.
        return rootSeen_ && open_.empty() ? ScanFault::none : ScanFault::invalid;
    }

    // Byte offsets into the scanned text, meaningful only after run() has returned `none`. Both
    // end offsets point just behind the closing ">".
    std::size_t rootStart = 0;
    std::size_t startTagEnd = 0;
    std::size_t rootEnd = 0;

private:
    bool startsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

    // Returns how much was skipped, because startTag() must know whether any space stood before an
    // attribute.
    std::size_t skipSpace() {
        std::size_t const from = pos_;
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
        return pos_ - from;
    }

    bool readName(std::string_view& name) {
        std::size_t const from = pos_;
        if (pos_ >= text_.size() || !isNameStart(static_cast<unsigned char>(text_[pos_]))) return false;
        ++pos_;
        while (pos_ < text_.size() && isNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        name = text_.substr(from, pos_ - from);
        return true;
    }

    // Outside the root only whitespace is allowed. Inside it the text is decoded chiefly to reject
    // unknown references, and the result is kept only within a style element.
    ScanFault characterData() {
        auto end = text_.find('<', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view const chars = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (open_.empty())
            return std::all_of(chars.begin(), chars.end(), isSpace) ? ScanFault::none : ScanFault::invalid;
        decoded_.clear();
        if (!decodeText(chars, decoded_)) return ScanFault::invalid;
        if (styleDepth_ > 0) style_ += decoded_;
        return ScanFault::none;
    }

    // Moves the position only on success, to just behind the terminator.
    ScanFault skipPast(std::size_t from, std::string_view terminator) {
        auto const end = text_.find(terminator, from);
        if (end == std::string_view::npos) return ScanFault::invalid;
        pos_ = end + terminator.size();
        return ScanFault::none;
    }

    ScanFault markup() {
        // The search starts behind the opening four characters, so the dashes of "<!-->" do not
        // also count as its end.
        if (startsWith("<!--")) return skipPast(pos_ + 4, "-->");
        if (startsWith("<![CDATA[")) {
            if (open_.empty()) return ScanFault::invalid;
            std::size_t const from = pos_ + 9;
            if (skipPast(from, "]]>") != ScanFault::none) return ScanFault::invalid;
            // CDATA holds no references, so it is taken undecoded. For "<![CDATA[ab]]>" `from` is
            // 9 and the position 14, which leaves 14 - 3 - 9 = 2 characters, "ab".
            if (styleDepth_ > 0) style_.append(text_.substr(from, pos_ - 3 - from));
            return ScanFault::none;
        }
        // Must come after the comment and CDATA tests, which share the "<!" start. What remains,
        // document type declarations and processing instructions, is refused, so no further
        // entities can be declared.
        if (startsWith("<!") || startsWith("<?")) return ScanFault::invalid;
        if (startsWith("</")) return endTag();
        return startTag();
    }

    ScanFault endTag() {
        pos_ += 2;
        std::string_view name;
        if (!readName(name)) return ScanFault::invalid;
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '>') return ScanFault::invalid;
        ++pos_;
        // Compares full names, prefix included, with the innermost open element: "</svg:g>" does
        // not close "<g>".
        if (open_.empty() || open_.back() != name) return ScanFault::invalid;
        open_.pop_back();
        if (localName(name) == "style") {
            // Checked at the end tag, not per piece of text, so that a word split between plain
            // text and CDATA is seen joined. Lowered because CSS keywords ignore case. Backslashes
            // are refused because an escape can spell the same word differently, as in "u\72l(".
            std::string const css = lowered(style_);
            if (css.find("@import") != std::string::npos || css.find("url(") != std::string::npos ||
                css.find('\\') != std::string::npos)
                return ScanFault::externalStyle;
            --styleDepth_;
        }
        // Set once: after the root has closed, startTag() refuses a second one.
        if (open_.empty()) rootEnd = pos_;
        return ScanFault::none;
    }

    ScanFault startTag() {
        std::size_t const tagStart = pos_;
        ++pos_;
        std::string_view name;
        if (!readName(name)) return ScanFault::invalid;
        if (open_.empty()) {
            // The root must be named exactly "svg", without a prefix, whereas nested elements are
            // judged by their local name.
            if (rootSeen_ || name != "svg") return ScanFault::invalid;
        } else if (std::find(std::begin(kElements), std::end(kElements), localName(name)) == std::end(kElements)) {
            return ScanFault::unsupported;
        }
        if (open_.size() > kMaxOpenElements) return ScanFault::tooDeep;

        attributeNames_.clear();
        while (true) {
            std::size_t const spaces = skipSpace();
            if (pos_ >= text_.size()) return ScanFault::invalid;
            if (text_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (startsWith("/>")) {
                pos_ += 2;
                // A self-closed element is not pushed, as no end tag follows. If nothing is open,
                // it is the root itself, and the drawing has no content.
                return open_.empty() ? ScanFault::empty : ScanFault::none;
            }
            // Attributes need whitespace before them, so a="1"b="2" is invalid.
            if (spaces == 0) return ScanFault::invalid;
            if (ScanFault const fault = attribute(); fault != ScanFault::none) return fault;
        }
        // Recorded only once the whole tag has been read, since the position is then just behind
        // its ">".
        if (!rootSeen_) {
            rootSeen_ = true;
            rootStart = tagStart;
            startTagEnd = pos_;
        }
        if (localName(name) == "style") {
            ++styleDepth_;
            style_.clear();
        }
        open_.push_back(name);
        return ScanFault::none;
    }

    ScanFault attribute() {
        std::string_view name;
        if (!readName(name)) return ScanFault::invalid;
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '=') return ScanFault::invalid;
        ++pos_;
        skipSpace();
        if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return ScanFault::invalid;
        char const quote = text_[pos_];
        auto const close = text_.find(quote, pos_ + 1);
        if (close == std::string_view::npos) return ScanFault::invalid;
        std::string_view const raw = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        if (raw.find('<') != std::string_view::npos) return ScanFault::invalid;
        decoded_.clear();
        // Decoded before the checks below, so that a reference cannot hide a word: "&#117;rl(" is
        // examined as "url(".
        if (!decodeText(raw, decoded_)) return ScanFault::invalid;
        if (std::find(attributeNames_.begin(), attributeNames_.end(), name) != attributeNames_.end())
            return ScanFault::invalid;
        attributeNames_.push_back(name);
        // Judged without prefix and case, so "xlink:href" is refused like "href", and "onClick"
        // like any other name beginning with "on".
        std::string const local = lowered(localName(name));
        if (local.starts_with("on") || local == "href" || local == "base" || local == "src")
            return ScanFault::externalContent;
        if (!referencesOnlyFragments(lowered(decoded_))) return ScanFault::externalContent;
        return ScanFault::none;
    }

    std::string_view const text_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    std::vector<std::string_view> attributeNames_;
    bool rootSeen_ = false;
    int styleDepth_ = 0;
    std::string style_;
    std::string decoded_;
};

// Written so that NaN and infinities fail as well as sides outside the range.
bool sideInRange(double side) { return std::isfinite(side) && side >= 1 && side <= kMaxSide; }

}  // namespace

bool isGraphExportFormat(std::string const& format) { return format == "svg" || format == "png" || format == "pdf"; }

// The id is read first because a reply needs it: failures up to that point are Unanswerable, later
// ones Invalid with `request.id` already set. Fields behind the first bad one keep their previous
// values.
GraphExportParseResult parseGraphExportRequest(std::string const& message, GraphExportRequest& request) {
    json::Document const document(message);
    json::Value const root = document.root();
    if (!document.valid() || !root.isObject()) return GraphExportParseResult::Unanswerable;
    std::string id;
    if (!root.field("id").string(id) || id.size() > kMaxIdBytes) return GraphExportParseResult::Unanswerable;
    request.id = std::move(id);

    std::string format;
    if (!root.field("format").string(format) || !isGraphExportFormat(format)) return GraphExportParseResult::Invalid;
    request.format = std::move(format);
    std::string svg;
    if (!root.field("svg").string(svg)) return GraphExportParseResult::Invalid;
    request.svg = std::move(svg);
    if (!root.field("width").number(request.width)) return GraphExportParseResult::Invalid;
    if (!root.field("height").number(request.height)) return GraphExportParseResult::Invalid;
    return GraphExportParseResult::Valid;
}

// Writes `document` only on success and `error` only on failure. Width and height are merely
// checked here; they do not enter the document.
bool standaloneGraphSvg(std::string const& svg, double width, double height, GraphExportFontLoader const& loadFont,
                        std::string& document, std::string& error) {
    // Limits the size before scanning, so the scanner and its copies work on bounded input.
    if (svg.size() > kMaxSvgBytes || !sideInRange(width) || !sideInRange(height)) {
        error = "Invalid or oversized graph export.";
        return false;
    }
    SvgScanner scanner(svg);
    if (ScanFault const fault = scanner.run(); fault != ScanFault::none) {
        error = faultMessage(fault);
        return false;
    }

    // Built after the scan and not passed through it: the data: URLs below are of a kind that the
    // scanner refuses in the page's own styles.
    std::string styles = "<style>";
    for (ExportFont const& font : kExportFonts) {
        std::string bytes;
        // An empty loader function counts as a missing font, and one missing font fails the whole
        // export.
        if (!loadFont || !loadFont(font.catalogName, font.packagePath, bytes)) {
            error = "A bundled export font is unavailable.";
            return false;
        }
        styles += "@font-face{font-family:'";
        styles += font.family;
        styles += "';font-style:";
        styles += font.style;
        styles += ";font-weight:";
        styles += font.weight;
        styles += ";src:url(data:font/woff2;base64,";
        styles += base64Encode(bytes);
        styles += ") format('woff2');}";
    }
    styles += "</style>";

    std::string_view const text(svg);
    std::string out;
    out.reserve(scanner.rootEnd - scanner.rootStart + styles.size());
    // Copies from the root's "<" onward, so a declaration or comments before the root are dropped,
    // as is anything behind its end. The font styles become the root's first child.
    out.append(text.substr(scanner.rootStart, scanner.startTagEnd - scanner.rootStart));
    out.append(styles);
    out.append(text.substr(scanner.startTagEnd, scanner.rootEnd - scanner.startTagEnd));
    document = std::move(out);
    return true;
}

// Finds the font by catalog name alone and ignores the package path.
bool loadBundledExportFont(std::string const& catalogName, std::string const&, std::string& bytes) {
    EmbeddedResource resource;
    if (!findEmbeddedResource(catalogName, resource) || !resource.body) return false;
    bytes = *resource.body;
    return true;
}

std::string graphRenderDocument(std::string const& standaloneSvg) {
    std::string out;
    // The - 1 leaves out the terminating zero that sizeof counts.
    out.reserve(sizeof(kRenderPrefix) - 1 + standaloneSvg.size());
    out.append(kRenderPrefix, sizeof(kRenderPrefix) - 1);
    out.append(standaloneSvg);
    return out;
}

char const* graphFontCheckScript() { return kFontCheck; }

double graphPngScale(double width, double height) {
    // Takes the strictest of four limits: factor 2, 16384 pixels on either side, and 32 million
    // pixels in all, with a square root because the factor applies to both sides. 1000 x 500 gives
    // 2; 8000 x 4000 gives 1, from the area. Both sides must be positive, as sideInRange ensures.
    return std::min({2.0, 16384 / width, 16384 / height, std::sqrt(32000000 / (width * height))});
}

std::string graphExportReplyScript(std::string const& id, std::string const& error) {
    using namespace json::literals;
    json::Writer detail;
    detail.beginObject();
    detail.key("id"_key);
    detail.string(id);
    // Success is reported by the absence of the `error` key, so a failure needs a non-empty
    // message.
    if (!error.empty()) {
        detail.key("error"_key);
        detail.string(error);
    }
    detail.endObject();
    // The JSON text is placed directly into the script as an object literal; the writer's quoting
    // keeps id and message inside their strings.
    return "window.dispatchEvent(new CustomEvent('xq-export-result',{detail:" + detail.take() + "}))";
}

std::string graphExportFilePath(std::string const& chosen, std::string const& format) {
    // The comparison is case-sensitive: "plot.png" stays as chosen, while "plot.PNG" becomes
    // "plot.PNG.png".
    std::string const suffix = "." + format;
    return chosen.ends_with(suffix) ? chosen : chosen + suffix;
}

}  // namespace xq::torvan
