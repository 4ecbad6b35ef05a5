// The graph export's pure half: the page's request decoded, the drawing checked against the
// exporter's own vocabulary and made self-contained, and the fixed texts for the renderer.
#include "shell/graph_export_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datatype/base64.hpp"

namespace xq::torvan {
namespace {

// Fonts of a few bytes each, so a document is small enough to compare whole; records calls.
struct FakeFonts {
    // Each call is kept as "name|path" in the order it was made, so a test can check what was
    // asked for, in which order, and how often.
    std::vector<std::string> calls;
    // When set, a call is still recorded and still fills the bytes, but returns false. The
    // loader's answer alone must then decide.
    bool fail = false;
    bool operator()(std::string const& name, std::string const& path, std::string& bytes) {
        calls.push_back(name + "|" + path);
        bytes = "font:" + name;
        return !fail;
    }
};

// Gives "ok" or the error text, so a table can hold either. For each refusal it also checks that
// the output document was not touched and that no font was read, which means the drawing is
// checked before any font is loaded.
std::string scan(std::string const& svg, double width = 100, double height = 80) {
    FakeFonts fonts;
    std::string document = "untouched", error;
    // Captures the fonts by reference, so that the calls are recorded in the object checked below.
    GraphExportFontLoader loader = [&](auto const& n, auto const& p, auto& b) { return fonts(n, p, b); };
    if (standaloneGraphSvg(svg, width, height, loader, document, error)) return "ok";
    EXPECT_EQ(document, "untouched") << svg;
    EXPECT_TRUE(fonts.calls.empty()) << "fonts were read for a refused drawing: " << svg;
    return error;
}

// levels elements one inside the other: the root, groups, and an empty rect innermost.
std::string nested(int levels) {
    // The root and the rect are two levels, and the loops from 2 add the rest: nested(3) is
    // "<svg><g><rect/></g></svg>". It needs at least 2 levels to be right.
    std::string svg = "<svg>";
    for (int i = 2; i < levels; ++i) svg += "<g>";
    svg += "<rect/>";
    for (int i = 2; i < levels; ++i) svg += "</g>";
    return svg + "</svg>";
}

// The three results differ in what the page can be told. Without a usable id there is nobody to
// answer; with one, a bad request is Invalid and can be answered with an error; otherwise it is
// Valid.
TEST(GraphExportRequestTest, ParsesOnlyWhatCanBeAnsweredAndRendered) {
    // 80 characters is the longest id accepted; the case with 81 is unanswerable. An empty id is
    // accepted too, as the last case shows.
    std::string const id80(80, 'i');
    struct Case {
        std::string message;
        GraphExportParseResult result;
        // The id expected in the request afterwards. It is filled for an Invalid request as well,
        // because the reply needs it, and stays empty for an unanswerable one.
        std::string id;
    } const cases[] = {
        {"not json", GraphExportParseResult::Unanswerable, ""},
        {"[1,2]", GraphExportParseResult::Unanswerable, ""},
        {"{\"id\":7,\"format\":\"svg\",\"svg\":\"\",\"width\":1,\"height\":1}", GraphExportParseResult::Unanswerable,
         ""},
        {"{\"id\":\"" + std::string(81, 'i') + "\",\"format\":\"svg\",\"svg\":\"\",\"width\":1,\"height\":1}",
         GraphExportParseResult::Unanswerable, ""},
        {"{\"format\":\"svg\"}", GraphExportParseResult::Unanswerable, ""},
        {"{\"id\":\"" + id80 + "\",\"format\":\"SVG\",\"svg\":\"\",\"width\":1,\"height\":1}",
         GraphExportParseResult::Invalid, id80},
        {"{\"id\":\"a\",\"format\":\"svg \",\"svg\":\"\",\"width\":1,\"height\":1}", GraphExportParseResult::Invalid,
         "a"},
        {"{\"id\":\"a\",\"format\":\"jpg\",\"svg\":\"\",\"width\":1,\"height\":1}", GraphExportParseResult::Invalid,
         "a"},
        {"{\"id\":\"a\",\"format\":\"png\",\"svg\":1,\"width\":1,\"height\":1}", GraphExportParseResult::Invalid, "a"},
        {"{\"id\":\"a\",\"format\":\"png\",\"svg\":\"<svg/>\",\"width\":\"1\",\"height\":1}",
         GraphExportParseResult::Invalid, "a"},
        {"{\"id\":\"a\",\"format\":\"png\",\"svg\":\"<svg/>\",\"width\":1}", GraphExportParseResult::Invalid, "a"},
        // JSON5 as the shared reader takes it; ranges are the builder's business, not the parser's.
        {"{id:'b',format:'pdf',svg:'<svg/>',width:NaN,height:Infinity,extra:[1]}", GraphExportParseResult::Valid, "b"},
        {"{\"id\":\"\",\"format\":\"svg\",\"svg\":\"x\",\"width\":-5,\"height\":1e9}", GraphExportParseResult::Valid,
         ""},
    };
    for (Case const& c : cases) {
        // A new request for each case, so an id left over from the case before cannot hide a
        // missing one.
        GraphExportRequest request;
        EXPECT_EQ(parseGraphExportRequest(c.message, request), c.result) << c.message;
        EXPECT_EQ(request.id, c.id) << c.message;
    }
}

TEST(GraphExportRequestTest, FillsEveryFieldOfAValidRequest) {
    GraphExportRequest request;
    // In the raw string, the backslash and quote are JSON's escape, so the parsed drawing holds a
    // plain quote.
    ASSERT_EQ(parseGraphExportRequest(R"({"id":"x1","format":"png","svg":"<svg>\"</svg>","width":830,"height":758.5})",
                                      request),
              GraphExportParseResult::Valid);
    EXPECT_EQ(request.format, "png");
    EXPECT_EQ(request.svg, "<svg>\"</svg>");
    EXPECT_EQ(request.width, 830);
    EXPECT_EQ(request.height, 758.5);
    EXPECT_TRUE(isGraphExportFormat("pdf"));
    EXPECT_FALSE(isGraphExportFormat("Pdf"));
    // The string is four bytes long with a zero at the end. A comparison that stops at the zero
    // would take it for "pdf", so the whole length has to count.
    EXPECT_FALSE(isGraphExportFormat(std::string("pdf\0", 4)));
}

// Each case goes through scan, so a refusal here also proves that no font was loaded and no
// document written.
TEST(GraphExportSvgTest, RefusesWhatThePagesExporterNeverWrites) {
    // The text for markup that is not well formed, and for anything but a byte order mark, an XML
    // declaration, comments or blanks around the one root. It also covers bad references: 1114112
    // is 0x110000, one above the last code point 0x10FFFF, while &#x00000041; is a plain "A" and
    // passes. An uppercase X in a reference is refused.
    constexpr char kInvalid[] = "Invalid graph SVG.";
    constexpr char kSize[] = "Invalid or oversized graph export.";
    // Elements are taken from a fixed set and matched with their case, so "clippath" fails where
    // "clipPath" passes. Below the root a prefix is ignored, as "x:rect" shows, but the root
    // itself must be a bare "svg".
    constexpr char kElement[] = "Unsupported graph SVG element.";
    // Attributes are judged without regard to case and after their references are decoded:
    // u&#114;l(x) reads as url(x) and is refused, url(&#35;a) reads as url(#a) and passes. The #
    // has to follow the parenthesis directly, and every url( in the value must pass, not just the
    // first.
    constexpr char kExternal[] = "External or executable SVG content is not allowed.";
    // Stricter than attributes: in a style even url(#x) is refused, and so is a backslash, which
    // could spell a word in another way. CDATA is read as style text there, while the same url(x)
    // in CDATA outside a style passes.
    constexpr char kStyle[] = "External styles are not allowed in graph exports.";
    // The two root tags are 5 and 6 bytes, together 11, so this is exactly 1048576 bytes, the
    // largest size accepted. One blank more, even behind the root, is too much. Blanks inside are
    // enough for the root not to count as empty, unlike "<svg/>".
    std::string const big = "<svg>" + std::string(1048576 - 11, ' ') + "</svg>";
    struct Case {
        std::string svg;
        std::string expected;
    } const cases[] = {
        // sizes
        {big, "ok"},
        {big + " ", kSize},
        // markup outside the root
        {"\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><svg><rect/></svg>", "ok"},
        {"<?xml version='1.0'><svg><rect/></svg>", kInvalid},
        {"<?xml-stylesheet href='x'?><svg><rect/></svg>", kInvalid},
        {"<!DOCTYPE svg><svg><rect/></svg>", kInvalid},
        {"<svg:svg><rect/></svg:svg>", kInvalid},
        {"<g/>", kInvalid},
        {"<svg><rect/></svg><svg><rect/></svg>", kInvalid},
        {"<svg><rect/></svg>text", kInvalid},
        {"<svg><rect/></svg> \n<!-- after -->", "ok"},
        {"<![CDATA[x]]><svg><rect/></svg>", kInvalid},
        {"<svg><rect/>", kInvalid},
        {"<svg><g></svg>", kInvalid},
        {"<svg><rect/></g></svg>", kInvalid},
        {"<svg><!-- open</svg>", kInvalid},
        {"<svg><?pi?></svg>", kInvalid},
        {"<svg/>", "The graph is empty."},
        {"<svg />", "The graph is empty."},
        {"", kInvalid},
        // elements
        {"<svg><svg><rect/></svg><x:rect/></svg>", "ok"},
        {"<svg><use/></svg>", kElement},
        {"<svg><image/></svg>", kElement},
        {"<svg><foreignObject/></svg>", kElement},
        {"<svg><script>1</script></svg>", kElement},
        {"<svg><clippath/></svg>", kElement},
        {"<svg><clipPath><rect/></clipPath></svg>", "ok"},
        {nested(512), "ok"},
        {nested(513), "The graph SVG is nested too deeply."},
        // attributes
        {"<svg><rect onclick='x'/></svg>", kExternal},
        {"<svg><rect ONLOAD='x'/></svg>", kExternal},
        {"<svg><rect xlink:href='#a'/></svg>", kExternal},
        {"<svg><g xml:base='http://x/'><rect/></g></svg>", kExternal},
        {"<svg><rect SRC='a'/></svg>", kExternal},
        {"<svg><rect fill='url(http://x/a)'/></svg>", kExternal},
        {"<svg><rect fill='url( #a)'/></svg>", kExternal},
        {"<svg><rect fill='url('/></svg>", kExternal},
        {"<svg><rect fill='url(#a) url(b)'/></svg>", kExternal},
        {"<svg><rect fill='u&#114;l(x)'/></svg>", kExternal},
        {"<svg><rect fill='url(#a)'/><rect fill='URL(#A)'/><rect fill='url(&#35;a)'/></svg>", "ok"},
        {"<svg><rect x='1' x='2'/></svg>", kInvalid},
        {"<svg><rect x='1'/><rect x='2'/></svg>", "ok"},
        {"<svg><rect x='1'y='2'/></svg>", kInvalid},
        {"<svg><rect x=1/></svg>", kInvalid},
        {"<svg><rect x='1/></svg>", kInvalid},
        {"<svg><rect x='a<b'/></svg>", kInvalid},
        {"<svg><rect x = \"1\" y='\"'/></svg>", "ok"},
        {"<svg><rect 1x='1'/></svg>", kInvalid},
        // style
        {"<svg><style>@IMPORT 'x';</style><rect/></svg>", kStyle},
        {"<svg><style>a{fill:Url(#x)}</style><rect/></svg>", kStyle},
        {"<svg><style>a{content:'\\41'}</style><rect/></svg>", kStyle},
        {"<svg><style>u&#114;l(x)</style><rect/></svg>", kStyle},
        {"<svg><style><![CDATA[@import 'x';]]></style><rect/></svg>", kStyle},
        {"<svg><style>:root{--c:#fff}a{fill:var(--c)}</style><rect/></svg>", "ok"},
        {"<svg><rect/><![CDATA[url(x)]]></svg>", "ok"},
        // references
        {"<svg><text>&#0;</text></svg>", kInvalid},
        {"<svg><text>&#xD800;</text></svg>", kInvalid},
        {"<svg><text>&#X41;</text></svg>", kInvalid},
        {"<svg><text>&nbsp;</text></svg>", kInvalid},
        {"<svg><text>a & b</text></svg>", kInvalid},
        {"<svg><text>&;</text></svg>", kInvalid},
        {"<svg><text>&abcdefghijkl;</text></svg>", kInvalid},
        {"<svg><text>&#x110000;</text></svg>", kInvalid},
        {"<svg><text>&#x10FFFF;&#65;&amp;&lt;&gt;&quot;&apos;&#x00000041;</text></svg>", "ok"},
        {"<svg><text x='&#1114112;'/></svg>", kInvalid},
    };
    // The message shows only the first 200 characters, as one of the drawings is a megabyte long.
    for (Case const& c : cases) EXPECT_EQ(scan(c.svg), c.expected) << c.svg.substr(0, 200);
}

TEST(GraphExportSvgTest, RefusesSizesOutsideTheSheetLimits) {
    // Every comparison with NaN is false, so a check that only looks for sides too small or too
    // large would let it through. It needs a case of its own.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // Both limits belong to the range: 1 and 32768 are accepted, 0.5 and 32769 are not. One bad
    // side is enough to refuse the sheet.
    struct Case {
        double width, height;
        bool accepted;
    } const cases[] = {{1, 1, true},       {32768, 32768, true}, {nan, 10, false}, {0.5, 10, false},
                       {10, 32769, false}, {inf, 10, false},     {10, -1, false}};
    for (Case const& c : cases)
        EXPECT_EQ(scan("<svg><rect/></svg>", c.width, c.height),
                  c.accepted ? "ok" : "Invalid or oversized graph export.")
            << c.width << " x " << c.height;
}

TEST(GraphExportSvgTest, PutsTheFontsIntoTheRootAndDropsWhatStoodAroundIt) {
    FakeFonts fonts;
    GraphExportFontLoader loader = [&](auto const& n, auto const& p, auto& b) { return fonts(n, p, b); };
    // The text given beforehand must still be there afterwards, since a successful call leaves the
    // error alone.
    std::string document, error = "kept";
    // The byte order mark, the declaration and the comments around the root are dropped, while the
    // comment and the CDATA inside it must come through unchanged.
    ASSERT_TRUE(standaloneGraphSvg("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- before --><svg w='1'><!-- in -->"
                                   "<![CDATA[ c ]]><title>xq\\Torvan graph</title></svg>\n<!-- after -->",
                                   10, 10, loader, document, error));
    EXPECT_EQ(error, "kept");
    // Builds the rule expected for one font, with the fake loader's bytes in base64, so the test
    // needs no real font data.
    auto const face = [](char const* name, char const* family, char const* style, char const* weight) {
        return std::string("@font-face{font-family:'") + family + "';font-style:" + style + ";font-weight:" + weight +
               ";src:url(data:font/woff2;base64," + base64Encode(std::string("font:") + name) + ") format('woff2');}";
    };
    // The style stands directly behind the root's start tag, before the root's own content, and
    // its rules follow the order in which the fonts are loaded.
    EXPECT_EQ(document, "<svg w='1'><style>" + face("inter-regular.woff2", "xq Inter", "normal", "100 900") +
                            face("inter-italic.woff2", "xq Inter", "italic", "100 900") +
                            face("commit-mono.woff2", "xq Commit Mono", "normal", "200 700") +
                            "</style><!-- in --><![CDATA[ c ]]><title>xq\\Torvan graph</title></svg>");
    // The loader gets two things for each font: the embedded name, and a file path below a folder
    // of its own.
    EXPECT_EQ(fonts.calls, (std::vector<std::string>{"inter-regular.woff2|inter/InterVariable.woff2",
                                                     "inter-italic.woff2|inter/InterVariable-Italic.woff2",
                                                     "commit-mono.woff2|commit-mono/CommitMonoVariable.woff2"}));
}

TEST(GraphExportSvgTest, AMissingFontRefusesTheExport) {
    FakeFonts fonts;
    fonts.fail = true;
    GraphExportFontLoader loader = [&](auto const& n, auto const& p, auto& b) { return fonts(n, p, b); };
    std::string document = "untouched", error;
    EXPECT_FALSE(standaloneGraphSvg("<svg><rect/></svg>", 10, 10, loader, document, error));
    EXPECT_EQ(error, "A bundled export font is unavailable.");
    EXPECT_EQ(document, "untouched");
    // The first font that fails ends the export; the other two are not asked for.
    EXPECT_EQ(fonts.calls.size(), 1u);
}

TEST(GraphExportSvgTest, TheProgramCarriesTheThreeExportFonts) {
    for (char const* name : {"inter-regular.woff2", "inter-italic.woff2", "commit-mono.woff2"}) {
        std::string bytes;
        // The path may be anything here, because the embedded font is found by its name alone.
        EXPECT_TRUE(loadBundledExportFont(name, "ignored", bytes)) << name;
        EXPECT_TRUE(bytes.starts_with("wOF2")) << name;
    }
    std::string bytes;
    // A path given as the name finds nothing, so the two arguments cannot be swapped.
    EXPECT_FALSE(loadBundledExportFont("inter/InterVariable.woff2", "inter/InterVariable.woff2", bytes));
}

TEST(GraphExportTextsTest, RenderDocumentAllowsOnlyDataFontsAndInlineStyles) {
    std::string const document = graphRenderDocument("<svg/>");
    // The fixed text is 199 bytes and "<svg/>" is 6. The drawing is put at the end as it is, with
    // nothing added around it.
    EXPECT_EQ(document.size(), 199u + 6u);
    EXPECT_EQ(
        document,
        "<!doctype html><meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; font-src data:; "
        "style-src 'unsafe-inline'\"><style>html,body{margin:0;padding:0;}body>svg{display:block;}</style><svg/>");
    // The script waits until the fonts are ready and then asks for both families, so its result is
    // true only if both can be used. The names must match those in the drawing's font rules.
    EXPECT_STREQ(graphFontCheckScript(),
                 "await document.fonts.ready;return document.fonts.check('13px \"xq Inter\"') && "
                 "document.fonts.check('13px \"xq Commit Mono\"');");
}

// The scale is 2 unless a limit lowers it. A side may have 16384 pixels: 20000 * 0.8192 is 16384,
// and so is 65536 * 0.25. The area may have 32 million: 10000 * 10000 * 0.32 is 32,000,000, and
// the root is taken because the scale applies to both sides.
TEST(GraphExportTextsTest, PngScaleKeepsSidesAndPixelsBounded) {
    struct Case {
        double width, height, scale;
    } const cases[] = {
        {1000, 500, 2}, {830, 758, 2}, {20000, 100, 0.8192}, {10000, 10000, std::sqrt(0.32)}, {100, 16384 * 4, 0.25}};
    // The scales come from divisions and a square root, so they are compared with a small
    // tolerance.
    for (Case const& c : cases) EXPECT_NEAR(graphPngScale(c.width, c.height), c.scale, 1e-12) << c.width;
}

TEST(GraphExportTextsTest, ReplyCarriesTheIdAndOnlyANonEmptyError) {
    // An empty error text means success, and the reply then has no error member at all, not an
    // empty one.
    EXPECT_EQ(graphExportReplyScript("7", ""),
              "window.dispatchEvent(new CustomEvent('xq-export-result',{detail:{\"id\":\"7\"}}))");
    // The values are written as JSON strings: double quotes and the line break are escaped, while
    // the single quote in the id can stay, since it does not end a double-quoted string.
    EXPECT_EQ(graphExportReplyScript("a'b", "say \"no\"\n</script>"),
              "window.dispatchEvent(new CustomEvent('xq-export-result',{detail:{\"id\":\"a'b\","
              "\"error\":\"say \\\"no\\\"\\n</script>\"}}))");
}

// The ending is compared with its dot and its case: "graph.PNG" becomes "graph.PNG.png", and
// "graphpdf" has no dot and gets ".pdf". Another format's ending is kept and the right one added
// behind it.
TEST(GraphExportTextsTest, TheFormatIsAppendedUnlessTheNameEndsInItExactly) {
    struct Case {
        char const* chosen;
        char const* format;
        char const* path;
    } const cases[] = {{"/t/graph", "png", "/t/graph.png"},
                       {"/t/graph.png", "png", "/t/graph.png"},
                       {"/t/graph.PNG", "png", "/t/graph.PNG.png"},
                       {"/t/graph.svg", "pdf", "/t/graph.svg.pdf"},
                       {"/t/graphpdf", "pdf", "/t/graphpdf.pdf"}};
    for (Case const& c : cases) EXPECT_EQ(graphExportFilePath(c.chosen, c.format), c.path) << c.chosen;
}

}  // namespace
}  // namespace xq::torvan
