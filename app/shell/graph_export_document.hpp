// The platform-free half of the graph export: the page's "export-graph:" request decoded,
// its SVG checked against a closed vocabulary and made self-contained with the packaged
// fonts, and the fixed texts the rendering half needs (render document, font check, PNG
// zoom, reply script).
//
//     GraphExportRequest request;
//     if (parseGraphExportRequest(message, request) != GraphExportParseResult::Valid) ...;
//     std::string svg, error;
//     if (!standaloneGraphSvg(request.svg, request.width, request.height, loadBundledExportFont, svg, error))
//         evaluate(graphExportReplyScript(request.id, error));
//
// The SVG check is a whitelist, not a sanitiser: anything the page's own exporter does not
// emit (scripts, foreign content, links, event handlers, external styles or url() references
// outside the document) refuses the whole drawing, so nothing of it reaches a renderer.
//
// Threads: every function is pure and may be called from any thread; the bundled font loader
// reads the embedded resources, which have their own lock. Nothing throws for bad input.
#pragma once

#include <functional>
#include <string>

namespace xq::torvan {

struct GraphExportRequest {
    std::string id;      // the page's correlation id, at most 80 bytes
    std::string format;  // "svg", "png" or "pdf"
    std::string svg;
    double width = 0;  // CSS pixels
    double height = 0;
};

enum class GraphExportParseResult {
    Unanswerable = 0,  // no usable id: nobody can be answered
    Invalid = 1,       // the id was read, something else is wrong
    Valid = 2,
};

// (catalog name, package path, out bytes) -> found.
using GraphExportFontLoader = std::function<bool(std::string const&, std::string const&, std::string&)>;

bool isGraphExportFormat(std::string const& format);
// Fills the request as far as it gets: the id from Invalid on, everything from Valid.
GraphExportParseResult parseGraphExportRequest(std::string const& message, GraphExportRequest& request);
// On success replaces document and leaves error alone; on failure leaves document alone and
// writes the user-facing reason into error. The fonts are loaded only for an SVG that passed.
bool standaloneGraphSvg(std::string const& svg, double width, double height, GraphExportFontLoader const& loadFont,
                        std::string& document, std::string& error);
// The production loader: the font of that catalog name from the program's embedded resources.
bool loadBundledExportFont(std::string const& catalogName, std::string const& packagePath, std::string& bytes);

// The HTML document an off-screen view renders: a policy that lets it fetch nothing and run
// no script of its own, then the standalone SVG.
std::string graphRenderDocument(std::string const& standaloneSvg);
// The body of an asynchronous function: true once both export families are usable.
char const* graphFontCheckScript();
// The zoom for PNG output: at most 2, at most 16384 pixels a side, about 32 million pixels.
double graphPngScale(double width, double height);
// The script that hands the outcome to the page; an empty error means success.
std::string graphExportReplyScript(std::string const& id, std::string const& error);

// The file an export is written to: the chosen name, with "." and the format appended when it
// does not already end in them (byte for byte, so "graph.PNG" becomes "graph.PNG.png").
std::string graphExportFilePath(std::string const& chosen, std::string const& format);

}  // namespace xq::torvan
