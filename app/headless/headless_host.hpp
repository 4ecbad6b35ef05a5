// HeadlessHost: the platform host of the headless driver: a GLib main context without GTK.
// Work runs on that context (sources at the default priority), OPC UA clients are bound to it as the
// desktop binds them to the GTK loop, and the bridge pump is the base class's own.
//
//     GMainContext* context = g_main_context_default();
//     GMainLoop* loop = g_main_loop_new(context, FALSE);
//     HeadlessHost host(context, loop);
//     host.post([] { ... });            // from any thread: runs on the loop's next turn
//     host.postDelayed(10, [] { ... });
//
// There is no display: createWindow throws, dialogs write their text to standard error, the
// clipboard takes nothing, and showAbout and pinToTaskbar do nothing.
//
// Threads: post from any thread; everything else on the thread that runs the context. The
// context and the loop must outlive the host; tasks still queued when the host goes away run
// regardless, since they do not refer to it (the pump's turns check the base class's token).
#pragma once

#include <glib.h>

#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "bridge/platform_host.hpp"
#include "store/password_store.hpp"
#include "support/glib_task_queue.hpp"

namespace xq::torvan {

class HeadlessHost final : public PlatformHost {
public:
    HeadlessHost(GMainContext* context, GMainLoop* loop);

    std::unique_ptr<NativeWindow> createWindow(WindowSpec const& windowSpec, WindowListener& listener) override;
    void post(Task task) override;
    void postDelayed(unsigned milliseconds, Task task) override;
    void configureClient(xq::ClientConfig& config) override;
    void setClipboardText(std::string const& text) override;
    void showAbout(NativeWindow* window) override;
    void showError(NativeWindow* window, std::string const& title, std::string const& message) override;
    void quit() override;

private:
    GMainContext* context_;
    GMainLoop* loop_;
    // Default priority, as the desktop's posts: at the idle priority a posted task (an MCP
    // hand-over, a completion) would wait until no socket of the loop is ready.
    GlibTaskQueue posted_;
};

// Passwords kept in this process's memory only, for a machine without a Secret Service: they
// are never written anywhere and are gone when the program ends.
class MemoryPasswordStore final : public PasswordStore {
public:
    MemoryPasswordStore() = default;
    MemoryPasswordStore(MemoryPasswordStore const&) = delete;
    MemoryPasswordStore& operator=(MemoryPasswordStore const&) = delete;
    ~MemoryPasswordStore() override;

    bool lookup(std::string const& id, std::string& out) override;
    bool store(std::string const& id, std::string const& secret) override;
    bool clear(std::string const& id) override;

private:
    // Several stores' password threads may call at once.
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
};

// True when a Secret Service answers on the session bus or can be started there. Never starts
// a session bus itself: without DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR/bus the answer
// is false at once. Blocks the calling thread for at most about two seconds per bus call.
bool secretServiceAvailable();

}  // namespace xq::torvan
