/*
 * Wraps one GTK window around one WebKit view and turns their signals into calls on a
 * WindowListener. The constructor builds everything but loads nothing; load() requests the
 * document and maps the window while it is still fully transparent, and reveal() or present()
 * makes it visible. Scripts for the page pass through one queue that waits for each answer, while
 * messages from the page come in through a script message handler. Dialogs and evaluations can
 * finish after the window is gone, so their callbacks test a lifetime anchor before touching it. A
 * close request is reported to the listener and does not destroy the window.
 */
#include "shell/gtk_native_window.hpp"

#include <cstdio>
#include <utility>

#include "bridge/torvan_controller.hpp"
#include "bridge/url_policy.hpp"
#include "shell/application_icon.hpp"
#include "shell/graph_export_render.hpp"
#include "shell/shared_web_context.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// Also the detail of the "script-message-received::xqHost" signal in the constructor; the two must
// stay the same, or messages arrive without a handler.
constexpr char kScriptMessageHandler[] = "xqHost";
constexpr GdkWindowState kConstrainedStates =
    static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
constexpr char kEdgeKey[] = "xq-edge";

// Places one invisible resize handle over the page. A width or height of -1 sets no size of its
// own, and the fill alignment then stretches the strip between its margins: in a window 800 wide,
// the north strip covers x from 10 to 790.
struct GripSpec {
    GdkWindowEdge edge;
    GtkAlign horizontal;
    GtkAlign vertical;
    int width;
    int height;
    int marginStart, marginEnd, marginTop, marginBottom;
    char const* cursor;
};

// Edge strips are 4 px thick and stop 10 px short of each corner, where 10 x 10 corner grips
// take over.
constexpr GripSpec kGrips[] = {
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, 10, 10, 0, 0, 0, 0, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, 4, 10, 10, 0, 0, "n-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, 10, 10, 0, 0, 0, 0, "ne-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, 4, -1, 0, 0, 10, 10, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, 4, -1, 0, 0, 10, 10, "e-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, 10, 10, 0, 0, 0, 0, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, 4, 10, 10, 0, 0, "s-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, 10, 10, 0, 0, 0, 0, "se-resize"},
};

gboolean onGripPress(GtkWidget* grip, GdkEventButton* event, gpointer window) {
    // Other buttons are passed on, so they start no resize.
    if (event->button != 1) return FALSE;
    // GDK_WINDOW_EDGE_NORTH_WEST is 0 and is therefore stored as a null pointer. It reads back
    // correctly, but a grip without the key would read as north-west too.
    auto const edge = static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(grip), kEdgeKey)));
    // Takes root coordinates, not the grip's own; from here the window manager carries the drag.
    gtk_window_begin_resize_drag(GTK_WINDOW(window), edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

// The cursor belongs to the grip's GdkWindow, which does not exist before the widget is realised,
// so it cannot be set while the grips are built.
void onGripRealize(GtkWidget* grip, gpointer cursorName) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(grip), static_cast<char const*>(cursorName));
    if (!cursor) return;
    gdk_window_set_cursor(gtk_widget_get_window(grip), cursor);
    g_object_unref(cursor);
}

// Travels through WebKit's asynchronous call as a bare pointer; evaluateFinished takes it back and
// frees it on every path.
struct EvaluateRequest {
    ScriptQueue::Done callback;
    AnchorRef window;
};

// A script that throws gives ok false. One that returns something other than a string, such as 5,
// gives ok true with an empty text.
void evaluateFinished(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluateRequest> request(static_cast<EvaluateRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    bool const ok = value && !error;
    std::string text;
    if (ok && jsc_value_is_string(value)) {
        gchar* string = jsc_value_to_string(value);
        text = string ? string : "";
        g_free(string);
    }
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    // Checked after WebKit's result has been collected and released, so a window that is gone
    // costs the callback but leaks nothing. The callback leads back into the window's script
    // queue.
    if (!request->window.alive()) return;
    try {
        request->callback(ok, text);
    } catch (...) {
        logCaught("GtkNativeWindow: a script evaluation's completion");
    }
}

// Holds its own copy of the log, because the dialog is answered after exportLogCsv has returned.
// The window pointer may be followed only while the anchor is alive.
struct LogExport {
    std::string csv;
    GtkNativeWindow* window;
    AnchorRef windowAnchor;
};

void logExportAnswered(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<LogExport> job(static_cast<LogExport*>(data));
    // Read before the dialog is destroyed. It stays null after a cancel, and also when the chosen
    // place has no local path; then nothing is written.
    gchar* fileName = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    if (!fileName) return;
    GError* error = nullptr;
    // The file is written even if the window has gone meanwhile; just the error message needs it.
    // GLib writes a temporary file and renames it over the target, so a failed write does not
    // leave half a log under the chosen name.
    if (!g_file_set_contents(fileName, job->csv.data(), static_cast<gssize>(job->csv.size()), &error)) {
        std::string const message = error && error->message ? error->message : "The log could not be saved.";
        if (job->windowAnchor.alive()) job->window->showError("Export Log", message);
    }
    if (error) g_error_free(error);
    g_free(fileName);
}

void directoryChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<std::function<void(std::string)>> chosen(static_cast<std::function<void(std::string)>*>(data));
    // Stays empty after a cancel or when the choice has no local path, so an empty path tells the
    // caller that no folder was chosen.
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = folder;
            g_free(folder);
        }
    }
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    // Called whether or not the window still exists: the caller waits for exactly one answer.
    try {
        (*chosen)(std::move(path));
    } catch (...) {
        logCaught("GtkNativeWindow: a folder choice's completion");
    }
}

// Opens a link or a folder in the user's own program for it, as gtk_show_uri_on_window does,
// with the user's environment rather than the one the workbench set up for its pages.
bool openForUser(GtkWindow* window, char const* uri, guint32 timestamp, GError** error) {
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
    gdk_app_launch_context_set_screen(context, gtk_window_get_screen(window));
    gdk_app_launch_context_set_timestamp(context, timestamp);
    // Has to come before the launch, since the started program receives its environment from this
    // context.
    keepPageEnvironmentOut(G_APP_LAUNCH_CONTEXT(context));
    gboolean const opened = g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(context), error);
    g_object_unref(context);
    return opened;
}

}  // namespace

// An own document asked for in a new window is not allowed in: it drops through to the external
// test. An external link opens outside after a click, whether or not it wants a new window, while
// the same address requested by a script without a user gesture is refused.
NavigationVerdict navigationVerdict(std::string const& uri, bool newWindow, bool userGesture) {
    if (!newWindow && isAllowedDocumentUrl(uri)) return NavigationVerdict::allow;
    // Only a link the user followed leaves the program; a script or a redirect that tries to
    // navigate away opens nothing.
    if (userGesture && isExternalWebUrl(uri)) return NavigationVerdict::refuseAndOpenExternally;
    return NavigationVerdict::refuse;
}

GtkNativeWindow::GtkNativeWindow(WindowSpec const& windowSpec, WindowListener& listener)
    : spec_(windowSpec),
      listener_(listener),
      scripts_([this](std::string const& script, ScriptQueue::Done done) {
          // Every script asks for its answer: it is what lets the next one go.
          auto* request = new EvaluateRequest{std::move(done), lifetime_.ref()};
          // The null cancellable leaves no way to abandon the call from here, so the request stays
          // allocated until evaluateFinished runs, even if the window is destroyed first.
          webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, evaluateFinished, request);
      }) {
    contentManager_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive in between.
    g_signal_connect(contentManager_, "script-message-received::xqHost", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(contentManager_, kScriptMessageHandler);
    // Added before load(), so they are in place for the first document. They run before the page's
    // own scripts, in the top frame and not in subframes.
    for (std::string const& source : spec_.userScripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager_, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A reload must give back what the page held, not keep it for a back navigation that never comes.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // The pages are forms, tables and small drawings of which a few cells change each second,
    // for hours. Painted on the CPU, such a change redraws only what it damaged; the GL
    // compositor rasterises and composites the whole window for it, which under a software GL
    // (llvmpipe, where no GPU driver is at hand) cost the watched pages several times the CPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The web context and the content manager are properties that can be set at construction and
    // not afterwards, hence g_object_new.
    webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedWebContext(),
                                            "user-content-manager", contentManager_, "settings", settings, nullptr));
    // Turns the floating reference into one of our own. The view then survives the destruction of
    // its container, and the destructor releases it last.
    g_object_ref_sink(webView_);
    g_object_unref(settings);
    writeStartupTrace("web-view-created");
    g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView_, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec_.title.c_str());
    gtk_window_set_default_size(window_, spec_.width, spec_.height);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    GdkGeometry geometry{};
    geometry.min_width = spec_.minimumWidth;
    geometry.min_height = spec_.minimumHeight;
    // Just the minimum size is constrained; the window can grow without a limit.
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = applicationIcon()) gtk_window_set_icon(window_, icon);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);

    // Without the window manager's frame there is nothing to resize by, so grips lie above the
    // page in an overlay. A decorated window needs neither these nor the state handler that hides
    // them.
    if (spec_.customChrome) {
        gtk_window_set_decorated(window_, FALSE);
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webView_));
        gtk_container_add(GTK_CONTAINER(window_), overlay);
        addResizeGrips(GTK_OVERLAY(overlay));
        enableRoundedCorners();
        g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    } else {
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));
    }
    // Invisible until the page is ready: a window never flashes empty. It is mapped when its
    // document is first asked for.
    gtk_widget_set_opacity(GTK_WIDGET(window_), 0.0);
    // Shows the child and what it contains, not the window itself, which stays unmapped until
    // load() or present().
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window_)));
}

GtkNativeWindow::~GtkNativeWindow() {
    // Retired first, so that an evaluation or dialog answered from now on finds its anchor dead.
    lifetime_.retire();
    // Disconnected before anything is destroyed: destroying the widgets emits signals, and their
    // handlers would reach a listener and fields on their way out. The error dialog needs the
    // same, because it is destroyed along with its parent.
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    g_signal_handlers_disconnect_by_data(webView_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (errorDialog_) g_signal_handlers_disconnect_by_data(errorDialog_, this);
    webkit_user_content_manager_unregister_script_message_handler(contentManager_, kScriptMessageHandler);
    gtk_widget_destroy(GTK_WIDGET(window_));  // with the overlay, the grips and any dialog
    g_object_unref(webView_);
    g_object_unref(contentManager_);
}

// May be called again for a reload. The window is shown by the first call alone, so reloading one
// that hideOnClose has hidden does not bring it back.
void GtkNativeWindow::load() {
    webkit_web_view_load_uri(webView_, initialDocumentUrl(spec_.view).c_str());
    writeStartupTrace("load-requested");
    // The load starts the page's web process, the longest step of a window's start; the window
    // is realised and mapped while that process starts, not before it.
    if (!mapped_) {
        mapped_ = true;
        gtk_widget_show(GTK_WIDGET(window_));
    }
}

void GtkNativeWindow::evaluate(std::string const& script, EvaluateCallback callback) {
    scripts_.push(script, std::move(callback));
}

// Takes a function that produces the script instead of the script itself, so the size has to be
// given separately.
void GtkNativeWindow::evaluateWritten(std::function<std::string()> write, std::size_t bytes,
                                      EvaluateCallback callback) {
    scripts_.push(std::move(write), bytes, std::move(callback));
}

// Changes the opacity and nothing else: it neither maps the window nor raises it.
void GtkNativeWindow::reveal() { gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0); }

// Also brings back a window that was hidden on close. Setting mapped_ keeps a later load() from
// showing the window a second time.
void GtkNativeWindow::present() {
    mapped_ = true;
    gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0);
    gtk_window_present(window_);
}

void GtkNativeWindow::minimize() { gtk_window_iconify(window_); }

void GtkNativeWindow::toggleMaximize() {
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

// Asks for a close just as the window manager's button does: it leads to onDeleteEvent and
// destroys nothing by itself.
void GtkNativeWindow::close() { gtk_window_close(window_); }

void GtkNativeWindow::beginMove(int, int) {
    // The move starts where the pointer is now, whatever the page measured.
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer || !gdkWindow) return;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdkWindow, pointer, nullptr, nullptr, &mask);
    // The page's request arrives a little after the press. If the button has been released by
    // then, as after a quick click, a drag would begin with no release left to end it.
    if (!(mask & GDK_BUTTON1_MASK)) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void GtkNativeWindow::resizeContent(int width, int height) { gtk_window_resize(window_, width, height); }

void GtkNativeWindow::showError(std::string const& title, std::string const& message) {
    // One message at a time: while a dialog is open, a further error is not shown.
    // onErrorDialogDestroyed clears the field, which lets the next one through.
    if (errorDialog_) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    // The response handler destroys the dialog, which in turn emits "destroy" for the handler
    // below. Destroying the parent window takes the same second step without a response.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onErrorDialogDestroyed), this);
    errorDialog_ = dialog;
    gtk_widget_show_all(dialog);
}

void GtkNativeWindow::onErrorDialogDestroyed(GtkWidget*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->errorDialog_ = nullptr;
}

void GtkNativeWindow::exportGraph(std::string const& request) {
    // The export may outlive the window: its file is still written, the reply is dropped.
    presentGraphExport(window_, request,
                       lifetime_.bind([this](std::string const& script) { evaluate(script, nullptr); }));
}

void GtkNativeWindow::exportLogCsv(std::string const& csv) {
    // A native chooser is a plain object, not a widget owned by its parent. The reference from its
    // creation lasts until logExportAnswered drops it.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Export Log", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, "xq-log.csv");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "CSV log (*.csv)");
    gtk_file_filter_add_pattern(filter, "*.csv");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* job = new LogExport{csv, this, lifetime_.ref()};
    g_signal_connect(dialog, "response", G_CALLBACK(logExportAnswered), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Returns while the dialog is open. The answer goes to directoryChosen, which owns the heap copy
// of the callback and calls it without regard to this window's life.
void GtkNativeWindow::chooseDirectory(std::string const& title, std::function<void(std::string)> chosen) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), window_,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Export", "_Cancel");
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(directoryChosen),
                     new std::function<void(std::string)>(std::move(chosen)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkNativeWindow::revealDirectory(std::string const& path) {
    GError* error = nullptr;
    // Fails for a path that is not absolute. The launch is tried only after a successful
    // conversion, so the shared error is set at most once and one message covers both steps.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri) openForUser(window_, uri, GDK_CURRENT_TIME, &error);
    if (error) {
        showError("Unable to open folder", error->message ? error->message : "The folder could not be opened.");
        g_error_free(error);
    }
    g_free(uri);
}

void GtkNativeWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    // Messages are strings; a page that posts an object or a number is ignored.
    if (!value || !jsc_value_is_string(value)) return;
    // The address the view shows at this moment decides: a message is dropped unless that address
    // is one of the allowed documents.
    char const* uri = webkit_web_view_get_uri(window->webView_);
    if (!uri || !isAllowedDocumentUrl(uri)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    try {
        window->listener_.scriptMessage(std::move(message));
    } catch (...) {
        logCaught("GtkNativeWindow: a script message");
    }
}

gboolean GtkNativeWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
    // Other decisions, such as those on a response, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* window = static_cast<GtkNativeWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    char const* requested = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string const uri = requested ? requested : "";
    bool const gesture = action && webkit_navigation_action_is_user_gesture(action);
    // Each verdict either uses or ignores the decision, which is why the handler can return TRUE
    // and claim it. For a link that opens externally, the view itself stays where it is.
    switch (navigationVerdict(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, gesture)) {
    case NavigationVerdict::allow:
        webkit_policy_decision_use(decision);
        break;
    case NavigationVerdict::refuseAndOpenExternally: {
        webkit_policy_decision_ignore(decision);
        GError* error = nullptr;
        if (!openForUser(window->window_, uri.c_str(), GDK_CURRENT_TIME, &error)) {
            std::fprintf(stderr, "xq\\Torvan could not open %s: %s\n", uri.c_str(),
                         error && error->message ? error->message : "unknown error");
        }
        if (error) g_error_free(error);
        break;
    }
    case NavigationVerdict::refuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
}

void GtkNativeWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // WebKit also ends a failed load with this event, so the listener can hear documentLoaded
    // after documentFailed.
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* window = static_cast<GtkNativeWindow*>(self);
    // A new document knows nothing of the window's state: a window maximised before or during
    // the load would keep transparent rounded corners.
    if (window->roundedCorners_) window->sendSquareCorners();
    try {
        window->listener_.documentLoaded();
    } catch (...) {
        logCaught("GtkNativeWindow: a finished load");
    }
}

gboolean GtkNativeWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
    // A cancelled load is not a failure of the document; one that is replaced by a newer load ends
    // this way.
    if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return FALSE;
    // A navigation that onDecidePolicy ignored comes back as a policy error. The current document
    // is still there, so the listener is not told.
    if (error && error->domain == WEBKIT_POLICY_ERROR) return FALSE;
    try {
        static_cast<GtkNativeWindow*>(self)->listener_.documentFailed(error && error->message ? error->message : "");
    } catch (...) {
        logCaught("GtkNativeWindow: a failed load");
    }
    return FALSE;
}

void GtkNativeWindow::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    // Remains the text for any reason other than the two tested below.
    char const* message = "The web content process terminated unexpectedly.";
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) message = "The web content process crashed.";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) message = "The web content process exceeded its memory limit.";
    try {
        static_cast<GtkNativeWindow*>(self)->listener_.documentFailed(message);
    } catch (...) {
        logCaught("GtkNativeWindow: a terminated web process");
    }
}

gboolean GtkNativeWindow::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) {
    // The application's documents are not a browser's: no history or reload entries.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        WebKitContextMenuAction const action = webkit_context_menu_item_get_stock_action(entry);
        if (action == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK || action == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD ||
            action == WEBKIT_CONTEXT_MENU_ACTION_STOP || action == WEBKIT_CONTEXT_MENU_ACTION_RELOAD)
            webkit_context_menu_remove(menu, entry);
    }
    g_list_free(items);
    // FALSE lets WebKit show the menu with the entries that remain.
    return FALSE;
}

gboolean GtkNativeWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    // Hiding keeps the page and its state alive, so present() can show the same window again
    // without a load.
    if (window->spec_.hideOnClose) gtk_widget_hide(GTK_WIDGET(window->window_));
    try {
        window->listener_.windowClosed();
    } catch (...) {
        logCaught("GtkNativeWindow: a closed window");
    }
    // The owner decides when the window goes.
    return TRUE;
}

void GtkNativeWindow::addResizeGrips(GtkOverlay* overlay) {
    for (GripSpec const& placement : kGrips) {
        GtkWidget* grip = gtk_event_box_new();
        // With a window of its own, the event box receives presses above the web view and can
        // carry a cursor. Zero opacity keeps it from being seen without taking its input away.
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), TRUE);
        gtk_widget_set_opacity(grip, 0.0);
        gtk_widget_set_halign(grip, placement.horizontal);
        gtk_widget_set_valign(grip, placement.vertical);
        gtk_widget_set_size_request(grip, placement.width, placement.height);
        gtk_widget_set_margin_start(grip, placement.marginStart);
        gtk_widget_set_margin_end(grip, placement.marginEnd);
        gtk_widget_set_margin_top(grip, placement.marginTop);
        gtk_widget_set_margin_bottom(grip, placement.marginBottom);
        g_object_set_data(G_OBJECT(grip), kEdgeKey, GINT_TO_POINTER(placement.edge));
        gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK);
        // The grip passes the GTK window, not this object, so the destructor's disconnecting does
        // not cover it; the connection ends with the grip.
        g_signal_connect(grip, "button-press-event", G_CALLBACK(onGripPress), window_);
        // The name is a string literal from kGrips and outlives the widget. The cast is there for
        // the pointer type, and the handler does not write through it.
        g_signal_connect(grip, "realize", G_CALLBACK(onGripRealize), const_cast<char*>(placement.cursor));
        gtk_overlay_add_overlay(overlay, grip);
        grips_.push_back(grip);
    }
}

// Has to run before the window is realised, since the visual is fixed from then on, and before
// load(), so that the first document already gets the attribute. An early return leaves
// roundedCorners_ false, and the page is then not sent any corner state.
void GtkNativeWindow::enableRoundedCorners() {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    // Without a compositor an RGBA window is not blended: keep it opaque and square.
    if (!visual || !gdk_screen_is_composited(screen)) return;
    gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, "window.xq-rounded { background: transparent; }", -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    gtk_style_context_add_class(style, "xq-rounded");
    GdkRGBA const transparent{0, 0, 0, 0};
    // Window and view must both be transparent: an opaque view would fill the corners that the
    // page leaves free.
    webkit_web_view_set_background_color(webView_, &transparent);
    WebKitUserScript* script = webkit_user_script_new(
        "document.documentElement.setAttribute('data-xq-rounded', '');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
    roundedCorners_ = true;
}

// Sends the state itself, not a change: toggleAttribute with a second argument sets or removes the
// attribute, so repeating the call does no harm.
void GtkNativeWindow::sendSquareCorners() {
    evaluate(std::string("document.documentElement.toggleAttribute('data-xq-square', ") + (square_ ? "true" : "false") +
                 ");",
             {});
}

gboolean GtkNativeWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    // Maximised, full-screen and tiled windows count alike: their edges are not the user's to
    // drag, so the grips are hidden.
    bool const constrained = (event->new_window_state & kConstrainedStates) != 0;
    for (GtkWidget* grip : window->grips_) gtk_widget_set_visible(grip, !constrained);
    // The signal also comes for changes such as gaining focus, which send no script. Maximising
    // turns square_ from false to true and sends "true"; restoring sends "false". The field keeps
    // the state so that onLoadChanged can repeat it to a new document.
    if (window->roundedCorners_ && window->square_ != constrained) {
        window->square_ = constrained;
        window->sendSquareCorners();
    }
    return FALSE;
}

}  // namespace xq::torvan
