// The GTK window with its web view, on a real display (the test runs under Xvfb): what reaches
// the controller from the page, what the chrome does on state changes, and what never happens
// after the window is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk_application.hpp"
#include "shell/gtk_native_window.hpp"

namespace xq::torvan {
namespace {

// The tests act on real GTK windows, or on the clipboard host, and turn the GLib main loop on the
// test's own thread until an answer arrives or a time limit ends the wait. What a page or window
// reports lands in the recording listener's vectors and counters. Values from the page come back
// through evaluateNow, and the chrome's state is read directly from the window and its widgets. A
// window keeps a reference to its listener, so each test declares the listener first and it is
// destroyed last.
class RecordingListener final : public WindowListener {
public:
    void scriptMessage(std::string text) override { messages.push_back(std::move(text)); }
    void documentLoaded() override { ++loads; }
    void documentFailed(std::string const& message) override { failures.push_back(message); }
    void windowClosed() override { ++closes; }

    std::vector<std::string> messages;
    std::vector<std::string> failures;
    int loads = 0;
    int closes = 0;
};

// Turns the main loop until the condition holds or ten seconds passed.
bool spinUntil(std::function<bool()> const& condition) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns true without
    // turning the loop at all.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // FALSE keeps the iteration from blocking: with no event pending, a blocking call could
        // sleep past the deadline. The price is a busy wait.
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// For checks that something does not happen: there is no condition to wait for, so the loop runs
// for the whole time and gives a wrong event the chance to arrive.
void spinFor(int milliseconds) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

WindowSpec windowRecord(std::string view, bool main) {
    WindowSpec windowSpec;
    windowSpec.view = std::move(view);
    windowSpec.title = "test";
    windowSpec.width = 640;
    windowSpec.height = 480;
    windowSpec.minimumWidth = 320;
    windowSpec.minimumHeight = 240;
    // The one flag sets two opposite properties: a main record has custom chrome and is not hidden
    // on close, a detached one has system decorations and is hidden.
    windowSpec.hideOnClose = !main;
    windowSpec.customChrome = main;
    return windowSpec;
}

// Makes the asynchronous evaluate() look synchronous by turning the main loop until its callback
// has run. A failed script yields "<failed>" and a timeout yields an empty string, so neither
// equals the text a test expects.
std::string evaluateNow(GtkNativeWindow& window, std::string const& script) {
    bool done = false;
    std::string answer;
    window.evaluate(script, [&](bool ok, std::string const& text) {
        done = true;
        answer = ok ? text : "<failed>";
    });
    EXPECT_TRUE(spinUntil([&] { return done; })) << script;
    return answer;
}

class NativeWindowTest : public ::testing::Test {
protected:
    // gtk_init_check returns FALSE when no display can be opened, where gtk_init would end the
    // process, so the run fails with a readable message.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(NativeWindowTest, PassesOnOnlyStringsFromTheApplicationsOwnDocument) {
    RecordingListener listener;
    GtkNativeWindow window(windowRecord("log", false), listener);
    window.load();
    ASSERT_TRUE(spinUntil([&] { return listener.loads == 1; }));
    // The number and the object are posted between the two strings, so a handler that converted
    // them to text would leave extra entries between "one" and "four". The trailing 'sent' is the
    // script's own value and shows that all four posts ran without throwing.
    EXPECT_EQ(evaluateNow(window, "window.webkit.messageHandlers.xqHost.postMessage('one');"
                                  "window.webkit.messageHandlers.xqHost.postMessage(2);"
                                  "window.webkit.messageHandlers.xqHost.postMessage({three:3});"
                                  "window.webkit.messageHandlers.xqHost.postMessage('four'); 'sent'"),
              "sent");
    // The script's answer and the posted messages reach the native side separately, so the answer
    // does not prove that the messages have arrived. The result is ignored because the comparison
    // below reports a shortage anyway.
    spinUntil([&] { return listener.messages.size() >= 2; });
    EXPECT_EQ(listener.messages, (std::vector<std::string>{"one", "four"}));

    // A scripted navigation away is refused without counting as a failed load, and the page
    // stays where it was; so does a scripted jump to an https address.
    evaluateNow(window, "location.href = 'file:///etc/hostname'; 'x'");
    evaluateNow(window, "location.href = 'https://example.invalid/'; 'x'");
    // A refusal reports nothing that could be waited for, so a navigation wrongly let through gets
    // 300 ms to show in the address, the failures or the load count.
    spinFor(300);
    EXPECT_STREQ(webkit_web_view_get_uri(window.webView()), "xq-torvan://log/");
    // front() is evaluated only if the expectation fails, which is when the vector has an element.
    EXPECT_TRUE(listener.failures.empty()) << listener.failures.front();
    EXPECT_EQ(listener.loads, 1);
}

// The signal's user data is the test's map from address to request count. A new address starts at
// 0, so its first request makes it 1.
void countRequest(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer requests) {
    ++(*static_cast<std::map<std::string, int>*>(requests))[webkit_web_resource_get_uri(resource)];
}

// The main view's document preloads its bootstrap and the modules that one imports; the imports
// must take what the preloads fetched, or every module is fetched again one import level after
// another.
TEST_F(NativeWindowTest, EachModuleOfTheMainViewsFirstLoadIsFetchedOnce) {
    RecordingListener listener;
    GtkNativeWindow window(windowRecord("main", true), listener);
    std::map<std::string, int> requests;
    // Connected before load(), so that the document's earliest requests are counted too.
    g_signal_connect(window.webView(), "resource-load-started", G_CALLBACK(countRequest), &requests);
    window.load();
    ASSERT_TRUE(spinUntil([&] { return listener.loads == 1; }));
    // Marked once the bootstrap and all it imports statically are evaluated.
    ASSERT_TRUE(spinUntil([&] {
        // Each poll is a full evaluation that turns the main loop itself. The outer deadline is
        // checked only between polls, so one begun just before it can add up to ten seconds more.
        return evaluateNow(window, "String(performance.getEntriesByName('xq-application-loaded').length)") == "1";
    }));
    int modules = 0;
    for (auto const& [uri, count] : requests) {
        if (!uri.ends_with(".js")) continue;
        ++modules;
        EXPECT_EQ(count, 1) << uri;
    }
    // Without this lower bound the test would pass when no script was requested at all, since the
    // loop above would then check nothing.
    EXPECT_GT(modules, 3);
}

TEST_F(NativeWindowTest, AnEvaluationWhoseWindowWentAwayNeverAnswers) {
    RecordingListener listener;
    auto window = std::make_unique<GtkNativeWindow>(windowRecord("log", false), listener);
    window->load();
    ASSERT_TRUE(spinUntil([&] { return listener.loads == 1; }));
    bool answered = false;
    // The promise settles only after 200 ms, so the evaluation is still pending when the window is
    // destroyed right after.
    window->evaluate("new Promise(r => setTimeout(() => r('late'), 200))", [&](bool, std::string const&) {
        answered = true;
    });
    window.reset();
    // 500 ms is well beyond the 200 ms timer, so an answer that outlived the window would show up
    // here.
    spinFor(500);
    EXPECT_FALSE(answered);
}

TEST_F(NativeWindowTest, ClosingHidesADetachedWindowAndLeavesTheMainWindowToItsOwner) {
    RecordingListener detachedListener, mainListener;
    GtkNativeWindow detached(windowRecord("log", false), detachedListener);
    GtkNativeWindow main(windowRecord("main", true), mainListener);
    // load() is what maps the windows. Without it, finding the detached window hidden at the end
    // would prove nothing.
    detached.load();
    main.load();
    detached.close();
    main.close();
    // Both listeners hear of the close. Only the record's hideOnClose decides whether the window
    // also hides itself.
    ASSERT_TRUE(spinUntil([&] { return detachedListener.closes == 1 && mainListener.closes == 1; }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(detached.gtkWindow())));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main.gtkWindow())));
}

// The document is asked for first and the window mapped after, while the page's web process
// starts; mapped, the window stays transparent until it is revealed. A window hidden on close
// and loaded again comes back only when it is presented.
TEST_F(NativeWindowTest, AWindowIsMappedTransparentOnceItsDocumentIsAskedFor) {
    RecordingListener listener;
    GtkNativeWindow detached(windowRecord("log", false), listener);
    GtkWidget* const widget = GTK_WIDGET(detached.gtkWindow());
    EXPECT_FALSE(gtk_widget_get_mapped(widget));
    detached.load();
    EXPECT_TRUE(gtk_widget_get_mapped(widget));
    // An exact comparison works here: GTK 3 keeps opacity in steps of 1/255, and both 0 and 1 are
    // such steps.
    EXPECT_EQ(gtk_widget_get_opacity(widget), 0.0);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(detached.webView())));
    ASSERT_TRUE(spinUntil([&] { return listener.loads == 1; }));
    detached.close();
    ASSERT_TRUE(spinUntil([&] { return listener.closes == 1; }));
    detached.load();
    EXPECT_FALSE(gtk_widget_get_visible(widget));
    // reveal() is never called in this test, so present() alone has to show the window and make it
    // opaque.
    detached.present();
    EXPECT_TRUE(gtk_widget_get_mapped(widget));
    EXPECT_EQ(gtk_widget_get_opacity(widget), 1.0);
}

TEST_F(NativeWindowTest, TheFramelessChromeHidesItsGripsWhileTheWindowIsConstrained) {
    RecordingListener listener;
    GtkNativeWindow main(windowRecord("main", true), listener);
    GtkNativeWindow detached(windowRecord("log", false), listener);
    ASSERT_EQ(main.grips().size(), 8u);
    EXPECT_TRUE(detached.grips().empty());
    // Feeds the window a hand-made state event, so no window manager has to maximise or tile it.
    // Only new_window_state is set and changed_mask stays zero, so a handler relying on the mask
    // would miss these events.
    auto sendState = [&](GdkWindowState state) {
        GdkEventWindowState event{};
        event.type = GDK_WINDOW_STATE;
        event.window = gtk_widget_get_window(GTK_WIDGET(main.gtkWindow()));
        event.new_window_state = state;
        gboolean handled = FALSE;
        // The emission runs the handlers before it returns, so the grips can be checked without
        // turning the loop. The signal has a boolean result, so a place for it must be passed.
        g_signal_emit_by_name(main.gtkWindow(), "window-state-event", &event, &handled);
    };
    for (GdkWindowState const state : {GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_FULLSCREEN, GDK_WINDOW_STATE_TILED}) {
        sendState(state);
        for (GtkWidget* grip : main.grips()) EXPECT_FALSE(gtk_widget_get_visible(grip)) << state;
        // Clearing the state shows that the grips return, and lets the next state start from an
        // unconstrained window.
        sendState(static_cast<GdkWindowState>(0));
        for (GtkWidget* grip : main.grips()) EXPECT_TRUE(gtk_widget_get_visible(grip)) << state;
    }
    // Xvfb composites nothing: the corners stay square and the page is never told otherwise.
    EXPECT_FALSE(main.roundedCorners());
    EXPECT_FALSE(main.squareCorners());
}

TEST_F(NativeWindowTest, KeepsAtMostOneErrorDialogOpenPerWindow) {
    RecordingListener listener;
    GtkNativeWindow window(windowRecord("main", true), listener);
    // Counts visible message dialogs among all top-level windows of the process, not just those of
    // this window, so a dialog left open by another test would count as well.
    auto countDialogs = [] {
        int dialogs = 0;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next)
            if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) ++dialogs;
        // The caller owns the list but not the widgets in it, so only the list is freed.
        g_list_free(toplevels);
        return dialogs;
    };
    for (int i = 0; i < 5; ++i) window.showError("xq\\Torvan JavaScript error", "error " + std::to_string(i));
    spinFor(100);
    EXPECT_EQ(countDialogs(), 1);
    // Once it is answered, the next failure shows again.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CLOSE);
    g_list_free(toplevels);
    spinFor(100);
    EXPECT_EQ(countDialogs(), 0);
    EXPECT_FALSE(window.errorDialogOpen());
    window.showError("xq\\Torvan JavaScript error", "again");
    // Counted without turning the loop: the dialog is already visible when showError() returns.
    EXPECT_EQ(countDialogs(), 1);
}

TEST_F(NativeWindowTest, RevealingADirectoryThatIsNoAbsolutePathReportsIt) {
    RecordingListener listener;
    GtkNativeWindow window(windowRecord("main", true), listener);
    // The refusal is reported before the call returns, and it needs no loaded page.
    window.revealDirectory("relative/folder");
    EXPECT_TRUE(window.errorDialogOpen());
}


TEST_F(NativeWindowTest, TheClipboardCarriesBinaryDataUpToFourMebibytes) {
    std::unique_ptr<PlatformHost> host = makeGtkHost();
    auto readBack = [&] {
        bool done = false, ok = false;
        std::string bytes;
        host->getClipboardBinary([&](bool success, std::string data) {
            done = true;
            ok = success;
            bytes = std::move(data);
        });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return std::make_pair(ok, bytes);
    };
    struct Case {
        char const* name;
        std::size_t size;
        bool delivered;
    };
    for (Case const& c : {Case{"empty", 0, true}, Case{"small", 3, true},
                          Case{"exactly the limit", PlatformHost::kMaximumClipboardBinaryBytes, true},
                          Case{"one byte over", PlatformHost::kMaximumClipboardBinaryBytes + 1, false}}) {
        std::string bytes(c.size, '\0');
        // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 0, 31, 62,
        // and at index 9 it is 279, stored as 23. Even the three-byte case starts with a zero
        // byte, which code treating the data as a C string would read as empty.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
        // Putting the data there succeeds even for one byte over the limit; it is the read that
        // refuses it.
        ASSERT_TRUE(host->setClipboardBinary(bytes)) << c.name;
        auto const [ok, read] = readBack();
        // Empty data and a refused read both give an empty string, so only this flag tells them
        // apart.
        EXPECT_EQ(ok, c.delivered) << c.name;
        EXPECT_EQ(read, c.delivered ? bytes : std::string()) << c.name;
    }
    // Text on the clipboard is no binary data.
    host->setClipboardText("plain text");
    auto const [ok, read] = readBack();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(read.empty());
}

TEST_F(NativeWindowTest, TheClipboardTextIsReadBackAsItWasPutThereAndBinaryDataIsNoText) {
    std::unique_ptr<PlatformHost> host = makeGtkHost();
    auto readBack = [&] {
        bool done = false, ok = false;
        std::string text;
        host->getClipboardText([&](bool success, std::string data) {
            done = true;
            ok = success;
            text = std::move(data);
        });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return std::make_pair(ok, text);
    };
    // Quotes, a line feed and two letters outside ASCII have to come back unchanged.
    std::string const written = "{\"Locale\":\"de\",\"Text\":\"Gr\u00fc\u00dfe\"}\nsecond line";
    host->setClipboardText(written);
    auto const [ok, text] = readBack();
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, written);
    // A text as large as a paste keeps (a 16 MiB value's Base64 and more) is read whole, one
    // byte more is not.
    for (std::size_t const size :
         {PlatformHost::kMaximumHeldClipboardTextBytes, PlatformHost::kMaximumHeldClipboardTextBytes + 1}) {
        std::string const large(size, 'A');
        host->setClipboardText(large);
        auto const [largeOk, largeText] = readBack();
        bool const within = size <= PlatformHost::kMaximumHeldClipboardTextBytes;
        EXPECT_EQ(largeOk, within) << size;
        // A text over the limit comes back empty rather than cut to the limit. Comparing lengths
        // also keeps a failure from printing megabytes of text.
        EXPECT_EQ(largeText.size(), within ? size : 0u) << size;
    }
    // The binary data replaces the text put there before, so a text read must now fail instead of
    // returning the old text or the raw bytes.
    ASSERT_TRUE(host->setClipboardBinary(std::string("\x01\x02", 2)));
    auto const [binaryOk, binaryText] = readBack();
    EXPECT_FALSE(binaryOk);
    EXPECT_TRUE(binaryText.empty());
}

}  // namespace
}  // namespace xq::torvan
