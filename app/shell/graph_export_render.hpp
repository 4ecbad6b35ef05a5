// The platform half of the graph export: from the page's request to the saved file and the
// reply to the page.
//
//     presentGraphExport(window, requestJson, [view](std::string const& script) { run(view, script); });
//
// presentGraphExport checks the request and the drawing (graph_export_document.hpp), asks for
// the target file in the save dialog, renders PNG and PDF in an off-screen web view of their
// own (renderGraphExport) and writes the result to the file in one atomic replace. Every
// outcome reaches the page as one reply script under the request's id, except for a request
// whose id cannot be read, which nobody can be answered for.
//
// Threads: the GTK main thread only; nothing blocks, every continuation is a GLib or WebKit
// callback. The evaluate callback may be called after the requesting window is gone: it must
// guard itself (the window's does, with its liveness flag).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace xq::torvan {

using GraphExportEvaluate = std::function<void(std::string const&)>;

// Shows the save dialog transient for parent; returns while it is open.
void presentGraphExport(GtkWindow* parent, std::string const& requestJson, GraphExportEvaluate evaluate);

// What the dialog's accepted response does with the chosen file name, for tests that cannot
// drive the platform's dialog: the same checks, rendering, writing and reply. The program
// itself always goes through presentGraphExport.
void saveGraphExportAs(std::string const& requestJson, std::string const& chosenPath, GraphExportEvaluate evaluate);

// Renders the standalone SVG as format and calls done(data, error) exactly once: at once for
// SVG or a refusal, else later from a GLib or WebKit callback. Error is empty on success.
void renderGraphExport(std::string const& standaloneSvg, std::string const& format, double width, double height,
                       std::function<void(std::string, std::string)> done);

// The settings of a render view: page scripts off (the font check is the native side's own
// script call), nothing that would reach outside the document. A new reference.
WebKitSettings* newGraphRenderSettings();

// Render jobs alive, counted until each one's idle clean-up has run; at most two.
int liveGraphRenderJobs();

}  // namespace xq::torvan
