// The floor of the program's start-up on this machine: a bare WebKitGTK window of this build
// that loads an empty document through an "xq-torvan" scheme answered from memory, and reports
// when it loaded and when a frame was painted, counted from the process start as the program's
// start-up lines are. The start-up benchmark compares the program with it; the marks between
// (GTK initialised, the web view created, its load requested, the document asked for) give the
// timeline that the program's traced start-up is set beside.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

auto const processStart = std::chrono::steady_clock::now();

long long elapsed() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart)
        .count();
}

void mark(char const* phase) {
    std::printf("XQ_FLOOR phase=%s elapsed_ms=%lld\n", phase, elapsed());
    std::fflush(stdout);
}

constexpr char kDocument[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title></title></head><body></body></html>";

void answer(WebKitURISchemeRequest* request, gpointer) {
    mark("document-requested");
    GInputStream* stream = g_memory_input_stream_new_from_data(kDocument, std::strlen(kDocument), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kDocument)),
                                     "text/html; charset=utf-8");
    g_object_unref(stream);
}

void painted(GObject* view, GAsyncResult* result, gpointer) {
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    mark("first-paint");
    gtk_main_quit();
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    mark("loaded");
    // Two animation frames and a zero-delay timer, as the application's entry waits for its
    // first paint.
    char const* const script =
        "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => r('p'), 0))))";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    mark("gtk-initialised");
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "xq-torvan", answer, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "xq-torvan");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    mark("web-view-created");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "xq-torvan://app/");
    mark("load-requested");
    gtk_main();
    return 0;
}
