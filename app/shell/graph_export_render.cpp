/*
 * Takes a graph export request from the page to a written file, drawing PNG and PDF in an
 * off-screen WebKit view. A request is checked first, then a path comes from a save dialog or from
 * the caller, and the rendered bytes are written there before the page gets its reply. SVG text is
 * handed back at once; the other formats run as a job that loads the document, checks the fonts,
 * then snapshots or prints it. The steps are chained by main loop callbacks, so a job is freed
 * after it has finished and its counted callbacks have returned. The live job count is plain
 * shared state without a lock.
 */
#include "shell/graph_export_render.hpp"

#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "shell/graph_export_document.hpp"
#include "support/caught.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

namespace {

// Counts jobs until they are released, so one that has already answered still holds its place
// while a callback is outstanding.
constexpr int kMaxLiveJobs = 2;
// One limit for the whole job, from loading the document to reading back the printed file.
constexpr guint kWatchdogMilliseconds = 30000;
// Long enough for the zoomed layout to be painted before the snapshot is taken.
constexpr guint kSettleMilliseconds = 150;
// CSS pixels at 96 per inch to points at 72 per inch.
constexpr double kPointsPerPixel = 0.75;
// The snapshot covers the full document and the PDF is laid out by its paper size, so the
// window only needs to be big enough to lay the drawing out.
constexpr double kMaxWindowWidth = 1024;
// A 3000 by 500 graph is laid out in a 1024 by 500 window.
constexpr double kMaxWindowHeight = 768;
// The GObject type name that onPrinterListed compares with; unlike the printer's display name it
// is not translated.
constexpr char kFilePrinterBackend[] = "GtkPrintBackendFile";

// Raised in renderGraphExport and lowered in GraphRenderJob::release.
int liveJobs = 0;

// Stops exceptions at the edge of a C callback, since unwinding through GLib or WebKit frames is
// undefined. After a throw the code following the call still runs, which the callbacks rely on to
// free what they were given.
template <typename F>
void guarded(char const* where, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        logCaught(where);
    }
}

// The fallback covers a null error as well as a null or empty message. The error is only read; the
// caller still has to free it.
std::string errorText(GError* error, char const* fallback) {
    return error && error->message && *error->message ? std::string(error->message) : std::string(fallback);
}

// Held by shared pointer, because the chooser's answer and the render's completion both need it
// after the function that created it has returned.
struct ExportDialog {
    GraphExportRequest request;
    std::string document;
    GraphExportEvaluate evaluate;

    void reply(std::string const& error) const {
        guarded("graph export: the reply to the page", [&] {
            if (evaluate) evaluate(graphExportReplyScript(request.id, error));
        });
    }
};

// The job owns itself: renderGraphExport allocates it and release deletes it. Each counted
// asynchronous step raises pendingCallbacks before it starts and its callback lowers it again, so
// the raw job pointer handed to C stays valid until the last of them arrives.
class GraphRenderJob {
public:
    std::string document;
    std::string format;
    double width = 0;
    double height = 0;
    // Gets the bytes with an empty error, or empty data with the reason.
    std::function<void(std::string, std::string)> done;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    WebKitPrintOperation* printOperation = nullptr;
    GtkWidget* window = nullptr;
    GCancellable* cancellable = nullptr;
    guint timeoutSource = 0;
    int pendingCallbacks = 0;
    bool finished = false;
    bool releaseScheduled = false;
    // Empty until startPdf has made the file; release removes whatever is named here.
    std::string temporaryPath;
    std::string printFailure;
    // Read by the file printer lookup, which GTK cannot cancel and the job does not wait for.
    WeakAnchor lifetime;

    // The one way a job ends. The first outcome wins: if the watchdog fires and the snapshot then
    // arrives, the second call changes nothing and done is not run twice.
    void complete(std::string data, std::string error) {
        if (finished) return;
        finished = true;
        if (timeoutSource) {
            g_source_remove(timeoutSource);
            timeoutSource = 0;
        }
        // Brings a running font check or snapshot back early. Because finished is already set,
        // their callbacks then just settle the count.
        g_cancellable_cancel(cancellable);
        // Silences the view but not the print operation, whose "finished" signal must still arrive
        // to lower pendingCallbacks.
        g_signal_handlers_disconnect_by_data(view, this);
        guarded("graph export: a render's completion", [&] { done(std::move(data), std::move(error)); });
        releaseIfDue();
    }

    // A callback counted in pendingCallbacks has arrived after the job finished.
    void lateCallback() {
        --pendingCallbacks;
        releaseIfDue();
    }

    void releaseIfDue() {
        // Can be reached twice with a count of zero: a successful snapshot calls it through
        // complete and again at the end of its callback. Without releaseScheduled the job would be
        // deleted twice.
        if (!finished || pendingCallbacks > 0 || releaseScheduled) return;
        releaseScheduled = true;
        // Deletion waits for the main loop because the callers, and the WebKit frames beneath
        // them, may still be using the job or its view.
        g_idle_add(release, this);
    }

    static gboolean release(gpointer data) {
        auto* job = static_cast<GraphRenderJob*>(data);
        --liveJobs;
        // From here a printer lookup that is still running finds its anchor dead and leaves the
        // job pointer alone.
        job->lifetime.retire();
        if (job->printOperation) {
            g_signal_handlers_disconnect_by_data(job->printOperation, job);
            g_object_unref(job->printOperation);
        }
        // Drops the job's own reference; the window's reference goes when the window is destroyed.
        g_object_unref(job->view);
        gtk_widget_destroy(job->window);
        g_object_unref(job->context);
        g_object_unref(job->cancellable);
        if (!job->temporaryPath.empty()) g_remove(job->temporaryPath.c_str());
        delete job;
        return G_SOURCE_REMOVE;
    }

    void startPdf();
    void print(std::string const& printer, std::string const& uri);
};

// ---- WebKit and GLib callbacks: C frames, nothing escapes them. ----

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Requests for a new window are ignored. FALSE leaves the other decisions to WebKit's default
    // handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void onFontsChecked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<GraphRenderJob*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Requires a real boolean true, so a script error, a cancelled call or a merely truthy value
    // counts as fonts not loaded.
    bool const loaded = value && !error && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (job->finished) return job->lateCallback();
    // Must come before the body: complete releases the job only at a count of zero, and nothing
    // would ask again if the count dropped afterwards.
    --job->pendingCallbacks;
    guarded("graph export: the font check", [&] {
        if (!loaded) return job->complete({}, "Export fonts did not load.");
        if (job->format == "pdf") return job->startPdf();
        // Enlarging the layout gives a sharper picture than scaling the bitmap would: at display
        // scale 1, a zoom of 2 turns an 800 by 600 graph into 1600 by 1200 pixels.
        webkit_web_view_set_zoom_level(job->view, graphPngScale(job->width, job->height));
        // The cancellable does not stop a plain timer, so the count keeps the job alive until it
        // fires.
        ++job->pendingCallbacks;
        g_timeout_add(
            kSettleMilliseconds,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<GraphRenderJob*>(data);
                // The timer's count is carried on by the snapshot it requests.
                if (job->finished) {
                    job->lateCallback();
                    return G_SOURCE_REMOVE;
                }
                webkit_web_view_get_snapshot(
                    job->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                    job->cancellable,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        auto* job = static_cast<GraphRenderJob*>(data);
                        GError* error = nullptr;
                        cairo_surface_t* surface =
                            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                        // Lowered once for both outcomes, before the body, so that complete can
                        // schedule the release itself.
                        --job->pendingCallbacks;
                        guarded("graph export: the snapshot", [&] {
                            if (job->finished) return;
                            if (!surface || error || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
                                return job->complete({}, errorText(error, "PNG export failed."));
                            // Tests the surface actually received, whatever zoom was asked for. A
                            // side of 16384 passes and 16385 is refused.
                            if (cairo_image_surface_get_width(surface) > 16384 ||
                                cairo_image_surface_get_height(surface) > 16384)
                                return job->complete({}, "The graph is too large for a PNG export.");
                            std::string png;
                            cairo_status_t const status = cairo_surface_write_to_png_stream(
                                surface,
                                [](void* closure, unsigned char const* bytes, unsigned int length) {
                                    // Cairo delivers the PNG in several pieces, so each one is
                                    // appended.
                                    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(bytes),
                                                                               length);
                                    return CAIRO_STATUS_SUCCESS;
                                },
                                &png);
                            if (status != CAIRO_STATUS_SUCCESS || png.empty())
                                return job->complete({}, "PNG encoding failed.");
                            job->complete(std::move(png), {});
                        });
                        // Freed outside the guarded body, so its early returns and a caught
                        // exception all pass through here.
                        if (surface) cairo_surface_destroy(surface);
                        if (error) g_error_free(error);
                        // Needed when the job had finished earlier: the body then returns without
                        // calling complete, and this may have been the last callback awaited.
                        job->releaseIfDue();
                    },
                    job);
                return G_SOURCE_REMOVE;
            },
            job);
    });
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // WebKit also reports a failed load as finished, after "load-failed"; by then complete has
    // disconnected this handler, so no font check starts.
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* job = static_cast<GraphRenderJob*>(data);
    ++job->pendingCallbacks;
    // The page's own scripts are off; this call is the native side's and runs regardless.
    webkit_web_view_call_async_javascript_function(view, graphFontCheckScript(), -1, nullptr, nullptr, nullptr,
                                                   job->cancellable, onFontsChecked, job);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* job = static_cast<GraphRenderJob*>(data);
    guarded("graph export: a failed load",
            [&] { job->complete({}, errorText(error, "The graph could not be loaded.")); });
    return FALSE;
}

gboolean onWatchdog(gpointer data) {
    auto* job = static_cast<GraphRenderJob*>(data);
    // This source ends by returning G_SOURCE_REMOVE; clearing the id keeps complete from removing
    // it as well.
    job->timeoutSource = 0;
    guarded("graph export: the watchdog", [&] { job->complete({}, "Graph export timed out."); });
    return G_SOURCE_REMOVE;
}

void onPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    // Just records the reason. WebKit emits "finished" after "failed", and completing there lowers
    // the count exactly once.
    static_cast<GraphRenderJob*>(data)->printFailure = errorText(error, "PDF export failed.");
}

void onPrintFinished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<GraphRenderJob*>(data);
    if (job->finished) return job->lateCallback();
    --job->pendingCallbacks;
    guarded("graph export: the printed file", [&] {
        if (!job->printFailure.empty()) return job->complete({}, job->printFailure);
        gchar* contents = nullptr;
        gsize length = 0;
        bool const read = g_file_get_contents(job->temporaryPath.c_str(), &contents, &length, nullptr);
        std::string pdf = read && length > 0 ? std::string(contents, length) : std::string();
        g_free(contents);
        // The temporary file exists from the start with no bytes in it, so a print that wrote
        // nothing shows up as an empty read, not a missing file.
        if (pdf.empty()) return job->complete({}, "PDF export failed.");
        job->complete(std::move(pdf), {});
    });
}

// GTK names the file printer in the user's language ("Print to File" only in English), so
// it is found by its backend instead.
struct FilePrinterLookup {
    // May be dereferenced only while jobAnchor is alive, since the lookup is not counted in
    // pendingCallbacks.
    GraphRenderJob* job;
    AnchorRef jobAnchor;
    std::string uri;
    std::string printer;
};

gboolean onPrinterListed(GtkPrinter* printer, gpointer data) {
    auto* lookup = static_cast<FilePrinterLookup*>(data);
    GtkPrintBackend* backend = gtk_printer_get_backend(printer);
    if (!backend || g_strcmp0(G_OBJECT_TYPE_NAME(backend), kFilePrinterBackend) != 0) return FALSE;
    // Copies the name, which belongs to the printer. Returning TRUE then ends the enumeration at
    // this first match.
    lookup->printer = gtk_printer_get_name(printer);
    return TRUE;
}

void onPrinterLookupDone(gpointer data) {
    // Runs as the enumeration's destroy notification, with or without a match, so it is the place
    // where the lookup is freed.
    std::unique_ptr<FilePrinterLookup> lookup(static_cast<FilePrinterLookup*>(data));
    // The anchor is tested first because the job may already be deleted; finished covers a job
    // that has answered but is not yet released.
    if (!lookup->jobAnchor.alive() || lookup->job->finished) return;
    GraphRenderJob* job = lookup->job;
    guarded("graph export: the file printer", [&] {
        if (lookup->printer.empty()) return job->complete({}, "PDF export failed.");
        job->print(lookup->printer, lookup->uri);
    });
}

// Reserves a temporary file, then looks for the file printer. The lookup does not block, and print
// continues from its callback.
void GraphRenderJob::startPdf() {
    GError* error = nullptr;
    gchar* path = nullptr;
    gint const fd = g_file_open_tmp("xq-graph-XXXXXX.pdf", &path, &error);
    if (fd < 0) {
        std::string const message = errorText(error, "PDF export failed.");
        if (error) g_error_free(error);
        g_free(path);
        return complete({}, message);
    }
    g_close(fd, nullptr);
    // Stored before the next step that can fail, so release also removes the file on those paths.
    temporaryPath = path;
    g_free(path);
    gchar* uri = g_filename_to_uri(temporaryPath.c_str(), nullptr, nullptr);
    if (!uri) return complete({}, "PDF export failed.");
    auto* lookup = new FilePrinterLookup{this, lifetime.ref(), uri, {}};
    g_free(uri);
    gtk_enumerate_printers(onPrinterListed, lookup, onPrinterLookupDone, FALSE);
}

void GraphRenderJob::print(std::string const& printer, std::string const& uri) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printer.c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    // The page is exactly as large as the drawing: 800 by 400 CSS pixels become 600 by 300 points.
    GtkPaperSize* paper = gtk_paper_size_new_custom("xq-graph", "xq graph", width * kPointsPerPixel,
                                                    height * kPointsPerPixel, GTK_UNIT_POINTS);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    // Portrait even for a wide graph, because the paper already has its width and height in place
    // and landscape would swap them.
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);
    printOperation = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(printOperation, settings);
    webkit_print_operation_set_page_setup(printOperation, setup);
    // The print operation holds its own references to both objects.
    g_object_unref(settings);
    g_object_unref(setup);
    // Lowered by "finished" alone; "failed" leaves the count as it is.
    ++pendingCallbacks;
    g_signal_connect(printOperation, "failed", G_CALLBACK(onPrintFailed), this);
    g_signal_connect(printOperation, "finished", G_CALLBACK(onPrintFinished), this);
    webkit_print_operation_print(printOperation);
}

// ---- Saving ----

std::shared_ptr<ExportDialog> prepareExport(std::string const& requestJson, GraphExportEvaluate evaluate) {
    // A null result tells the caller to stop: the page has been sent the reason, or there was no
    // id to answer to.
    auto dialog = std::make_shared<ExportDialog>();
    dialog->evaluate = std::move(evaluate);
    switch (parseGraphExportRequest(requestJson, dialog->request)) {
        case GraphExportParseResult::Unanswerable: return nullptr;
        case GraphExportParseResult::Invalid: dialog->reply("Invalid graph export request."); return nullptr;
        case GraphExportParseResult::Valid: break;
    }
    std::string error;
    GraphExportRequest const& request = dialog->request;
    if (!standaloneGraphSvg(request.svg, request.width, request.height, loadBundledExportFont, dialog->document,
                            error)) {
        dialog->reply(error);
        return nullptr;
    }
    // Swapping with a temporary frees the buffer, where clear() would keep its capacity for as
    // long as the dialog lives.
    std::string().swap(dialog->request.svg);  // the standalone document replaces it
    return dialog;
}

// The dialog confirmed replacing the name the user typed, not the one with the format
// appended: that other file is never replaced unasked.
std::string unconfirmedReplacement(std::string const& chosen, std::string const& path) {
    // With "plan" chosen for a PNG, an existing "plan.png" is refused. With "plan.png" chosen, the
    // two paths are equal and the replacement counts as confirmed.
    if (path == chosen || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return {};
    gchar* name = g_path_get_basename(path.c_str());
    std::string message = std::string("A file named \"") + name +
                          "\" already exists and was not replaced. Export again and choose that name to replace it.";
    g_free(name);
    return message;
}

void saveChosen(std::shared_ptr<ExportDialog> const& dialog, std::string const& chosen) {
    std::string const path = graphExportFilePath(chosen, dialog->request.format);
    // Checked before rendering, so a refusal costs no job.
    if (std::string const refusal = unconfirmedReplacement(chosen, path); !refusal.empty())
        return dialog->reply(refusal);
    GraphExportRequest const& request = dialog->request;
    renderGraphExport(
        dialog->document, request.format, request.width, request.height,
        [dialog, chosen, path](std::string data, std::string error) {
            // Checked again: the file may have appeared while the graph was rendered.
            if (error.empty()) error = unconfirmedReplacement(chosen, path);
            if (error.empty()) {
                GError* failure = nullptr;
                // Passing the size keeps zero bytes in PNG and PDF data intact. GLib writes a
                // temporary file and renames it, so a failed write does not leave a half-written
                // target.
                if (!g_file_set_contents(path.c_str(), data.data(), static_cast<gssize>(data.size()), &failure))
                    error = errorText(failure, "The graph could not be saved.");
                if (failure) g_error_free(failure);
            }
            dialog->reply(error);
        });
}

void onChooserResponse(GtkNativeDialog* chooser, gint response, gpointer data) {
    // Takes back the heap-allocated shared pointer from presentGraphExport and deletes it on
    // return.
    std::unique_ptr<std::shared_ptr<ExportDialog>> dialog(static_cast<std::shared_ptr<ExportDialog>*>(data));
    gchar* fileName =
        response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)) : nullptr;
    // Comes after the file name was read, because the chooser is gone from here on.
    gtk_native_dialog_destroy(chooser);
    g_object_unref(chooser);
    std::string const chosen = fileName ? fileName : "";
    g_free(fileName);
    guarded("graph export: the save dialog's answer", [&] {
        // The page gets the same empty error as for a successful export.
        if (chosen.empty()) return (*dialog)->reply({});  // cancelled: nothing to report
        saveChosen(*dialog, chosen);
    });
}

}  // namespace

WebKitSettings* newGraphRenderSettings() {
    WebKitSettings* settings = webkit_settings_new();
    // Turns off scripts in the document's markup, while calls made by the program, such as the
    // font check, still run. The caller owns the returned settings.
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    return settings;
}

// Includes jobs that have answered but are still waiting to be released.
int liveGraphRenderJobs() { return liveJobs; }

void renderGraphExport(std::string const& standaloneSvg, std::string const& format, double width, double height,
                       std::function<void(std::string, std::string)> done) {
    // Needs no view and takes no job slot. Like the refusals below, it calls done before this
    // function returns, so callers must be ready for that.
    if (format == "svg") return done(standaloneSvg, {});
    // Both sides must lie between 1 and 32768 inclusive; NaN and infinity are refused.
    bool const sized =
        std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1 && width <= 32768 && height <= 32768;
    if ((format != "png" && format != "pdf") || !sized) return done({}, "Invalid graph export request.");
    if (liveJobs >= kMaxLiveJobs) return done({}, "Another graph export is still running.");

    // From here on the job must go through complete and release, or its slot stays taken.
    ++liveJobs;
    auto* job = new GraphRenderJob;
    job->document = graphRenderDocument(standaloneSvg);
    job->format = format;
    job->width = width;
    job->height = height;
    job->done = std::move(done);
    job->cancellable = g_cancellable_new();
    job->context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = newGraphRenderSettings();
    // The web context can be set only at construction, so it is passed as a property here.
    job->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", job->context, "settings", settings, nullptr));
    // Turns the floating reference into one the job owns, separate from the one the window takes.
    g_object_ref_sink(job->view);
    g_object_unref(settings);
    job->window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(job->window), static_cast<gint>(std::min(std::ceil(width), kMaxWindowWidth)),
                                static_cast<gint>(std::min(std::ceil(height), kMaxWindowHeight)));
    gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));
    gtk_widget_show_all(job->window);
    g_signal_connect(job->view, "load-changed", G_CALLBACK(onLoadChanged), job);
    g_signal_connect(job->view, "load-failed", G_CALLBACK(onLoadFailed), job);
    g_signal_connect(job->view, "decide-policy", G_CALLBACK(onDecidePolicy), job);
    // Started before the load, so a document that never finishes loading is also cut off.
    job->timeoutSource = g_timeout_add(kWatchdogMilliseconds, onWatchdog, job);
    webkit_web_view_load_html(job->view, job->document.c_str(), nullptr);
}

void presentGraphExport(GtkWindow* parent, std::string const& requestJson, GraphExportEvaluate evaluate) {
    std::shared_ptr<ExportDialog> dialog = prepareExport(requestJson, std::move(evaluate));
    if (!dialog) return;
    std::string const& format = dialog->request.format;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Export Graph", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser);
    // This question covers the name as typed; a name that gains its extension later is handled by
    // unconfirmedReplacement.
    gtk_file_chooser_set_do_overwrite_confirmation(fileChooser, TRUE);
    gtk_file_chooser_set_current_name(fileChooser, ("xq-graph." + format).c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, format == "svg" ? "SVG image" : format == "png" ? "PNG image" : "PDF document");
    gtk_file_filter_add_pattern(filter, ("*." + format).c_str());
    gtk_file_chooser_add_filter(fileChooser, filter);  // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Signal data is a bare pointer, so a heap copy of the shared pointer keeps the request alive
    // until onChooserResponse deletes it.
    g_signal_connect(chooser, "response", G_CALLBACK(onChooserResponse), new std::shared_ptr<ExportDialog>(dialog));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The same route without a chooser. The given path counts as confirmed, so a file at exactly that
// path is replaced, while one reached by appending the format is not.
void saveGraphExportAs(std::string const& requestJson, std::string const& chosenPath, GraphExportEvaluate evaluate) {
    std::shared_ptr<ExportDialog> dialog = prepareExport(requestJson, std::move(evaluate));
    if (!dialog) return;
    // An empty path is treated like a cancelled dialog.
    if (chosenPath.empty()) return dialog->reply({});
    saveChosen(dialog, chosenPath);
}

}  // namespace xq::torvan
