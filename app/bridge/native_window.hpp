// xq::torvan::NativeWindow: one top-level window hosting one web view, built by the platform
// host from a WindowSpec; xq::torvan::WindowListener: what such a window reports to its owner.
//
//     std::unique_ptr<NativeWindow> window = host.createWindow(windowSpec, listener);
//     window->load();                                  // later: listener.documentLoaded()
//     window->evaluate(script, [](bool ok, std::string const& result) { ... });
//     window->reveal();                                // created transparent, shown now
//
// Threads: every operation is called on the UI thread, and every report arrives there.
// Ownership: deleting the window destroys the platform window and its web view; the platform
// never destroys a window on its own, and the listener outlives the window.
#pragma once

#include <functional>
#include <string>

namespace xq::torvan {

class WindowListener {
public:
    WindowListener() = default;
    WindowListener(WindowListener const&) = delete;
    WindowListener& operator=(WindowListener const&) = delete;
    virtual ~WindowListener() = default;

    // A string the page posted to "xqHost"; pages outside the allowed document URLs and
    // anything that is not a string never get this far.
    virtual void scriptMessage(std::string text) = 0;
    virtual void documentLoaded() = 0;
    virtual void documentFailed(std::string const& message) = 0;
    // The user or close() closed the window; a hide-on-close window is already hidden.
    virtual void windowClosed() = 0;
};

class NativeWindow {
public:
    // ok and the result when the script's result is a string ("" for any other type), or
    // false and "" when evaluation failed.
    using EvaluateCallback = std::function<void(bool ok, std::string const& result)>;

    NativeWindow() = default;
    NativeWindow(NativeWindow const&) = delete;
    NativeWindow& operator=(NativeWindow const&) = delete;
    virtual ~NativeWindow() = default;

    // Loads the view's document; the outcome comes as documentLoaded or documentFailed.
    virtual void load() = 0;
    // Runs in the page's top frame. The callback runs later, and only while this window
    // exists; an empty callback asks for no answer.
    virtual void evaluate(std::string const& script, EvaluateCallback callback) = 0;
    // The same for a script of at least `bytes` bytes that `write` gives when it is to go: the
    // parts of a long answer are written one at a time as the page takes them, not all in the
    // turn that hands the answer over.
    virtual void evaluateWritten(std::function<std::string()> write, std::size_t bytes, EvaluateCallback callback) {
        static_cast<void>(bytes);
        evaluate(write(), std::move(callback));
    }
    virtual void reveal() = 0;
    // True once the window's own title bar and controls are positioned.
    virtual bool chromeReady() const { return true; }
    // Opaque, shown and raised.
    virtual void present() = 0;
    virtual void minimize() = 0;
    virtual void toggleMaximize() = 0;
    // As if the user closed it: windowClosed follows later.
    virtual void close() = 0;
    // An interactive move with the pointer at these screen coordinates.
    virtual void beginMove(int x, int y) = 0;
    virtual void resizeContent(int width, int height) = 0;
    // A synthetic scroll for the self-test pages; false when the platform cannot.
    virtual bool scrollForSelfTest(double x, double y, double dx, double dy, int phase) {
        (void)x, (void)y, (void)dx, (void)dy, (void)phase;
        return false;
    }
    // Non-blocking, attached to this window.
    virtual void showError(std::string const& title, std::string const& message) = 0;
    virtual void exportGraph(std::string const& request) = 0;
    virtual void exportLogCsv(std::string const& csv) = 0;
    // Modal; the callback gets the chosen path, or "" when the user cancels.
    virtual void chooseDirectory(std::string const& title, std::function<void(std::string)> chosen) = 0;
    virtual void revealDirectory(std::string const& path) = 0;
};

}  // namespace xq::torvan
