// HeadlessDriver: the native side of one main window without a display. Bridge messages come
// in as lines on an input descriptor, exactly as the page would post them on its native
// channel; everything the bridge sends to the page (operation results, command results,
// notification batches, log entries) goes out as one JSON line each on an output descriptor.
//
//     GMainContext* context = g_main_context_default();
//     HeadlessDriver driver(context, STDIN_FILENO, protocolFd, systemPasswordStore());
//     return driver.run();   // until end of input, SIGINT or SIGTERM
//
// The driver owns the platform host (HeadlessHost), the profile and settings stores of the
// configuration folder, one native bridge with its workbench session, and a simulation
// server whose child is this program started with "--simulation-server" (or `simulationExecutable`).
// The bridge pump runs as in the desktop: each message wakes it, and it turns every 10 ms
// while the session has a client.
//
// The end of input, SIGINT and SIGTERM shut the session down as closing the main window does:
// pending operations and queued deliveries are dropped unanswered, and nothing is written
// after that. A failed write to the output ends the session the same way. The output is
// written by a thread of its own (LineWriter), so a reader that takes its lines slowly never
// holds up the loop and the OPC UA sessions on it; one that falls 64 MiB behind loses whole
// messages, reported once on standard error.
//
// Threads: construction, run and destruction on the thread that owns `context` (its default
// context); the simulation server's supervisor only posts to it.
#pragma once

#include <glib.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/native_bridge.hpp"
#include "headless/headless_host.hpp"
#include "headless/line_intake.hpp"
#include "headless/line_writer.hpp"
#include "simulation/simulation_server.hpp"
#include "store/connection_profile_store.hpp"
#include "store/password_store.hpp"
#include "store/settings_store.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class HeadlessDriver {
public:
    HeadlessDriver(GMainContext* context, int inputFd, int outputFd, PasswordStore& passwords,
                   std::string simulationExecutable = {});
    ~HeadlessDriver();
    HeadlessDriver(HeadlessDriver const&) = delete;
    HeadlessDriver& operator=(HeadlessDriver const&) = delete;

    // Runs the main loop until the session ends, then lets the clients finish closing.
    // Returns the exit status: 0, or 1 when the output could not be written.
    int run();

private:
    static gboolean onInput(gint fd, GIOCondition condition, gpointer self);
    static gboolean onSignal(gpointer self);

    void readInput();
    void receive(std::string message);
    void send(std::string const& text);
    // From the simulation server's change callback, on any thread.
    void simulationChanged(AnchorRef const& anchor);
    // Shuts the session down and ends the loop; only from a top-level dispatch of the loop.
    void shutdown();

    GMainContext* context_;
    int inputFd_;
    GMainLoop* loop_;
    HeadlessHost host_;
    std::shared_ptr<ConnectionProfileStore> profiles_;
    std::shared_ptr<SettingsStore> settings_;
    // Posted tasks of the driver hold a reference; it dies when the session is shut down.
    WeakAnchor lifetime_;
    std::atomic<bool> outputFailed_{false};
    // Before the bridge, which sends through it; after the host, which its failure posts to.
    LineWriter output_;
    std::unique_ptr<NativeBridge> bridge_;
    std::unique_ptr<SimulationServer> simulation_;
    LineIntake intake_;
    std::atomic<bool> simulationStatePending_{false};
    GSource* input_ = nullptr;
    GSource* interrupt_ = nullptr;
    GSource* terminate_ = nullptr;
    bool delivering_ = true;
    bool stopping_ = false;
};

}  // namespace xq::torvan
