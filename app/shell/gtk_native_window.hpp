// GtkNativeWindow: one GTK 3 top-level window holding one WebKitGTK web view that shows a view
// of the embedded web application, the platform half of the window controller's NativeWindow.
//
//     auto window = std::make_unique<GtkNativeWindow>(windowSpec, listener);
//     window->load();     // the view's document from the "xq-torvan" scheme; mapped, invisible
//     window->reveal();   // once the page is ready
//
// The page reaches the native side only through the script-message handler "xqHost", and only
// while it shows one of the application's own documents; the native side reaches the page only
// by evaluating scripts. Navigation stays on those documents: an http(s) link the user follows
// opens in the desktop's browser, everything else is refused.
//
// A window whose record asks for custom chrome (the main window) has no system decorations: the
// page draws its title bar, and the window adds eight resize grips, rounded transparent
// corners where the screen composites, and tells the page to draw square corners while it is
// maximised, full screen or tiled.
//
// Scripts reach the page through a ScriptQueue, so each large answer is a task of its own
// there, while small ones go at once.
//
// Threads: the GTK main thread only. Completions that may outlive the window (script results,
// the log export's error report) hold the window's liveness flag and do nothing once it is
// gone. The listener outlives the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/native_window.hpp"
#include "bridge/script_queue.hpp"
#include "bridge/window_spec.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(WindowSpec const& windowSpec, WindowListener& listener);
    ~GtkNativeWindow() override;

    void load() override;
    void evaluate(std::string const& script, EvaluateCallback callback) override;
    void evaluateWritten(std::function<std::string()> write, std::size_t bytes, EvaluateCallback callback) override;
    void reveal() override;
    void present() override;
    void minimize() override;
    void toggleMaximize() override;
    void close() override;
    void beginMove(int x, int y) override;
    void resizeContent(int width, int height) override;
    // At most one error dialog is open per window: a stream of failures (a page error in a
    // render loop) would otherwise stack dialogs without bound. The controller writes every
    // failure to standard error regardless.
    void showError(std::string const& title, std::string const& message) override;
    void exportGraph(std::string const& request) override;
    void exportLogCsv(std::string const& csv) override;
    void chooseDirectory(std::string const& title, std::function<void(std::string)> chosen) override;
    void revealDirectory(std::string const& path) override;

    GtkWindow* gtkWindow() const { return window_; }
    WebKitWebView* webView() const { return webView_; }
    // The chrome's state, for tests: the grips, rounded corners, and whether the page was told
    // to draw square corners.
    std::vector<GtkWidget*> const& grips() const { return grips_; }
    bool roundedCorners() const { return roundedCorners_; }
    bool squareCorners() const { return square_; }
    bool errorDialogOpen() const { return errorDialog_ != nullptr; }

private:
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onErrorDialogDestroyed(GtkWidget*, gpointer self);

    void addResizeGrips(GtkOverlay* overlay);
    void enableRoundedCorners();
    void sendSquareCorners();

    WindowSpec const spec_;
    WindowListener& listener_;
    GtkWindow* window_ = nullptr;
    bool roundedCorners_ = false;
    bool square_ = false;
    bool mapped_ = false;  // once: a window hidden on close is shown again by present()
    std::vector<GtkWidget*> grips_;
    WebKitWebView* webView_ = nullptr;
    WebKitUserContentManager* contentManager_ = nullptr;
    GtkWidget* errorDialog_ = nullptr;
    WeakAnchor lifetime_;
    ScriptQueue scripts_;
};

// The policy of a navigation the page asks for, apart from WebKit: an application document is
// allowed; anything else is refused, and an http(s) address the user asked for (a click, not a
// script or a redirect) goes to the desktop's browser.
enum class NavigationVerdict { allow, refuse, refuseAndOpenExternally };
NavigationVerdict navigationVerdict(std::string const& uri, bool newWindow, bool userGesture);

}  // namespace xq::torvan
