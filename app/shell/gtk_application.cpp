/*
 * Joins the workbench to GTK: GtkHost carries out the platform calls the controller makes, and
 * runGtkApplication sets GTK up, owns both objects and runs the main loop. Windows are created
 * through the host, and posted work waits in one task queue that the loop drains. Clipboard
 * requests are answered through plain C callbacks, so each request puts its state on the heap and
 * the matching callback frees it. Exceptions are caught at those callbacks, because they must not
 * unwind through GLib's C frames.
 */
#include "shell/gtk_application.hpp"

#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <utility>

#include <xq/client/client_config.hpp>
#include <xq/eventloop/gtk_event_loop_options.hpp>
#include <xq/types/version.hpp>

#include "bridge/torvan_controller.hpp"
#include "shell/application_icon.hpp"
#include "shell/gtk_native_window.hpp"
#include "shell/shared_web_context.hpp"
#include "support/caught.hpp"
#include "support/glib_task.hpp"
#include "support/glib_task_queue.hpp"

namespace xq::torvan {

namespace {

constexpr char kApplicationId[] = "com.xq-automation.torvan";
constexpr char kApplicationName[] = "xq\\Torvan";
constexpr char kBinaryTarget[] = "application/octet-stream";
constexpr unsigned long kReceiveBufferBytes = 65536;

// Runs when some program asks for the clipboard's contents, possibly long after setClipboardBinary
// returned. GTK copies the bytes into the selection, in units of 8 bits, so the stored string
// stays ours until releaseBinary.
void provideBinary(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    auto const* bytes = static_cast<std::string const*>(data);
    gtk_selection_data_set(selection, gdk_atom_intern_static_string(kBinaryTarget), 8,
                           reinterpret_cast<guchar const*>(bytes->data()), static_cast<gint>(bytes->size()));
}

// GTK calls this once the clipboard gets other contents or is cleared; it ends the life of the
// copy made in setClipboardBinary.
void releaseBinary(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

using BinaryCompletion = std::function<void(bool, std::string)>;

void binaryReceived(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    std::unique_ptr<BinaryCompletion> done(static_cast<BinaryCompletion*>(data));
    // GTK reports a missing format as a negative length, which as an unsigned size is above
    // the limit too.
    auto const length = static_cast<std::size_t>(static_cast<long long>(gtk_selection_data_get_length(selection)));
    // A reported length of -1 becomes 18446744073709551615 where size_t has 64 bits, so ok is
    // false. A length of 0 is a success with an empty string.
    bool const ok = length <= PlatformHost::kMaximumClipboardBinaryBytes;
    std::string bytes;
    if (ok && length > 0) bytes.assign(reinterpret_cast<char const*>(gtk_selection_data_get_data(selection)), length);
    try {
        (*done)(ok, std::move(bytes));
    } catch (...) {
        logCaught("GtkHost: a clipboard read's completion");
    }
}

using TextCompletion = std::function<void(bool, std::string)>;

// Null means that the clipboard holds no text. That and text over the limit both end as ok false
// with an empty string, so a completion is not handed a part of a longer text.
void textReceived(GtkClipboard*, gchar const* text, gpointer data) {
    std::unique_ptr<TextCompletion> done(static_cast<TextCompletion*>(data));
    std::string received = text ? std::string(text) : std::string();
    bool const ok = text && received.size() <= PlatformHost::kMaximumHeldClipboardTextBytes;
    if (!ok) received.clear();
    try {
        (*done)(ok, std::move(received));
    } catch (...) {
        logCaught("GtkHost: a clipboard text read's completion");
    }
}

class GtkHost final : public PlatformHost {
public:
    // The window keeps a reference to the listener, which must therefore outlive it.
    std::unique_ptr<NativeWindow> createWindow(WindowSpec const& windowSpec, WindowListener& listener) override {
        return std::make_unique<GtkNativeWindow>(windowSpec, listener);
    }

    void post(Task task) override { posted_.post(std::move(task)); }

    // The delay is a lower bound: GLib runs the task in the first turn after it has passed, so a
    // busy loop makes it later.
    void postDelayed(unsigned milliseconds, Task task) override {
        attach(g_timeout_source_new(milliseconds), std::move(task));
    }

    void configureClient(xq::ClientConfig& config) override {
        xq::GtkEventLoopOptions options;
        options.tcp = true;
        options.udp = true;
        options.interrupt = true;
        options.tcpReceiveBufferSize = kReceiveBufferBytes;
        options.udpReceiveBufferSize = kReceiveBufferBytes;
        config.useGtkEventLoop(options);
    }

    void setClipboardText(std::string const& text) override {
        // The length is passed along, so the text need not end at its first zero byte. GTK takes
        // its own copy.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    }

    bool setClipboardBinary(std::string const& bytes) override {
        GtkTargetEntry target{const_cast<gchar*>(kBinaryTarget), 0, 0};
        // The clipboard asks for the data later, when the caller's string may be gone, so it gets
        // a copy of its own. Just one format is offered: a program that wants text finds none.
        auto* copy = new std::string(bytes);
        if (gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &target, 1, provideBinary,
                                        releaseBinary, copy))
            return true;
        // When GTK refuses the contents it ignores both callbacks, so releaseBinary will not run
        // and the copy has to be freed here.
        delete copy;
        return false;
    }

    void getClipboardBinary(std::function<void(bool ok, std::string data)> done) override {
        // The completion moves to the heap because the answer may come after this call returns;
        // binaryReceived takes it back and frees it.
        gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                       gdk_atom_intern_static_string(kBinaryTarget), binaryReceived,
                                       new BinaryCompletion(std::move(done)));
    }

    void getClipboardText(std::function<void(bool ok, std::string text)> done) override {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), textReceived,
                                   new TextCompletion(std::move(done)));
    }

    void showAbout(NativeWindow* window) override {
        GtkWidget* dialog = gtk_about_dialog_new();
        GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
        gtk_about_dialog_set_program_name(about, kApplicationName);
        gtk_about_dialog_set_version(about, "1.0.0 Beta");
        gtk_about_dialog_set_copyright(about, "Copyright \u00a9 2026 xq Automation GmbH");
        std::string const comments = std::string("Released by xq Automation GmbH\n\nBuild Information\nopen62541: ") +
                                     xq::stackVersion() + "\nxq OPC UA SDK: " + xq::sdkVersion();
        gtk_about_dialog_set_comments(about, comments.c_str());
        if (GdkPixbuf* icon = applicationIcon()) gtk_about_dialog_set_logo(about, icon);
        // A null window, or one of another kind, gives null here; the dialog then opens without an
        // owner and is not modal.
        if (auto* owner = dynamic_cast<GtkNativeWindow*>(window)) {
            gtk_window_set_transient_for(GTK_WINDOW(dialog), owner->gtkWindow());
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        }
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    }

    // With a window this returns while the message is still open. Without one, gtk_dialog_run
    // iterates the main loop until the user answers, so other events and posted tasks can run
    // inside this call.
    void showError(NativeWindow* window, std::string const& title, std::string const& message) override {
        if (window) {
            window->showError(title, message);
            return;
        }
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    // Tasks posted before it still run first: they sit in the same queue.
    void quit() override {
        posted_.post([] { gtk_main_quit(); });
    }

private:
    // Default priority, not the lower idle priority: posted work keeps its place among events.
    static void attach(GSource* source, Task task) {
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        attachTask(source, nullptr, std::move(task), "GtkHost: a delayed task");
    }

    // On the default context, which gtk_main iterates.
    GlibTaskQueue posted_{nullptr, "GtkHost: a posted task"};
};

}  // namespace

std::unique_ptr<PlatformHost> makeGtkHost() { return std::make_unique<GtkHost>(); }

int runGtkApplication(int argc, char** argv) {
    preparePageEnvironment();
    // Set before GTK starts, because GDK derives from the program name the identity by which a
    // desktop groups windows and finds their entry.
    g_set_prgname(kApplicationId);
    g_set_application_name(kApplicationName);
    // Unlike gtk_init, which ends the process itself, this reports a missing display and leaves
    // the message and the exit code to us.
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("xq\\Torvan could not open a display.\n", stderr);
        return 1;
    }
    // GTK took the user's locale; our number texts never follow it, and this keeps any
    // library that formats with the C functions from writing a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    writeStartupTrace("gtk-initialised");
    if (GdkPixbuf* icon = applicationIcon()) gtk_window_set_default_icon(icon);
    {
        // The controller uses the host, so it is declared after it and destroyed before it. Both
        // are gone before the function returns.
        GtkHost host;
        {
            TorvanController controller(host, nullptr);
            // Queued now, run in the first turn of gtk_main. The bare pointer to the stack object
            // holds because gtk_main runs within the controller's own scope.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    try {
                        static_cast<TorvanController*>(data)->start();
                    } catch (...) {
                        logCaught("the window controller's start");
                    }
                    return G_SOURCE_REMOVE;
                },
                &controller, nullptr);
            gtk_main();
        }
    }
    return 0;
}

}  // namespace xq::torvan
