#include "headless/headless_driver.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <xq/client/client.hpp>

#include "support/caught.hpp"

namespace xq::torvan {

namespace {

constexpr std::size_t kReadChunkBytes = 262144;
// How long the clients of a shut-down session may take to close their connections.
constexpr auto kClosingGrace = std::chrono::seconds(5);

// What the output may hold for a reader that has fallen behind before whole messages are
// dropped: far more than any burst of a session, far less than the machine.
constexpr std::size_t kOutputLimitBytes = std::size_t{64} << 20;

unsigned clampedMilliseconds(std::chrono::milliseconds delay) {
    auto const count = std::max<std::chrono::milliseconds::rep>(delay.count(), 0);
    return static_cast<unsigned>(std::min<std::chrono::milliseconds::rep>(count, std::numeric_limits<unsigned>::max()));
}

void dropSource(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

HeadlessDriver::HeadlessDriver(GMainContext* context, int inputFd, int outputFd, PasswordStore& passwords,
                               std::string simulationExecutable)
    : context_(context),
      inputFd_(inputFd),
      loop_(g_main_loop_new(context, FALSE)),
      host_(context, loop_),
      profiles_(std::make_shared<ConnectionProfileStore>(ConnectionProfileStore::defaultPath(),
                                                         ConnectionProfileStore::legacyPath(), passwords)),
      settings_(std::make_shared<SettingsStore>(SettingsStore::defaultPath())),
      output_(outputFd, kOutputLimitBytes,
              [this, anchor = lifetime_.ref()] {
                  // The writer's thread: the session ends from a turn of the loop.
                  outputFailed_ = true;
                  host_.post([this, anchor] {
                      if (!anchor.alive()) return;
                      std::fputs("xq-torvan-headless: the output cannot be written; ending the session\n", stderr);
                      shutdown();
                  });
              }),
      intake_([this](std::string message) { receive(std::move(message)); }) {
    bridge_ = std::make_unique<NativeBridge>([this](BridgeMessage const& message) { send(message.text); },
                                             [this](std::function<void()> task) { host_.post(std::move(task)); },
                                             [this](xq::ClientConfig& config) { host_.configureClient(config); },
                                             profiles_, settings_,
                                             [this](std::chrono::milliseconds delay, std::function<void()> task) {
                                                 host_.postDelayed(clampedMilliseconds(delay), std::move(task));
                                             },
                                             NativeBridge::LargeResults::Whole);
    simulation_ = std::make_unique<SimulationServer>(
        SimulationSettings{}, [this, anchor = lifetime_.ref()] { simulationChanged(anchor); },
        std::move(simulationExecutable));
    // The simulation goes before the bridge (run and the destructor reset it first), so the
    // bridge's last calls may find it gone.
    bridge_->setSimulationServices(
        {[this] { return simulation_ ? simulation_->state() : std::string(); },
         [this](SimulationSettings const& settings) { return simulation_ && simulation_->start(settings); },
         [this] {
             if (simulation_) simulation_->stop();
         }});
    // The pump's driver: one non-blocking turn of the session; it keeps turning while the
    // session has a client, an open discovery client or a reconnect ahead.
    host_.driveBridge([this] {
        WorkbenchSession& session = bridge_->workbenchSession();
        session.iterate();
        return session.hasActiveClient();
    });
}

HeadlessDriver::~HeadlessDriver() {
    dropSource(input_);
    dropSource(interrupt_);
    dropSource(terminate_);
    host_.driveBridge(nullptr);
    simulation_.reset();
    bridge_.reset();
    g_main_loop_unref(loop_);
}

int HeadlessDriver::run() {
    input_ = g_unix_fd_source_new(inputFd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(input_, G_SOURCE_FUNC(&onInput), this, nullptr);
    g_source_attach(input_, context_);
    interrupt_ = g_unix_signal_source_new(SIGINT);
    g_source_set_callback(interrupt_, &onSignal, this, nullptr);
    g_source_attach(interrupt_, context_);
    terminate_ = g_unix_signal_source_new(SIGTERM);
    g_source_set_callback(terminate_, &onSignal, this, nullptr);
    g_source_attach(terminate_, context_);

    g_main_loop_run(loop_);
    shutdown();  // does nothing when the loop ended through it

    // As after the desktop's main loop: the simulation child is stopped first, then the bridge
    // goes. Its clients close their connections in the background on this context.
    simulation_.reset();
    bridge_.reset();
    auto const deadline = std::chrono::steady_clock::now() + kClosingGrace;
    while (xq::detail::clientsClosingInBackground() != 0 && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What the session sent before it ended goes out, unless the reader holds it up longer.
    output_.flush(std::chrono::steady_clock::now() + kClosingGrace);
    return outputFailed_ ? 1 : 0;
}

gboolean HeadlessDriver::onInput(gint, GIOCondition, gpointer self) {
    auto* driver = static_cast<HeadlessDriver*>(self);
    try {
        driver->readInput();
    } catch (...) {
        logCaught("HeadlessDriver: reading the input");
    }
    return driver->stopping_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean HeadlessDriver::onSignal(gpointer self) {
    try {
        static_cast<HeadlessDriver*>(self)->shutdown();
    } catch (...) {
        logCaught("HeadlessDriver: a signal");
    }
    return G_SOURCE_REMOVE;
}

void HeadlessDriver::readInput() {
    static thread_local std::vector<char> buffer(kReadChunkBytes);
    ssize_t const count = ::read(inputFd_, buffer.data(), buffer.size());
    if (count > 0) {
        intake_.feed(buffer.data(), static_cast<std::size_t>(count));
        return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The end of the input (or a descriptor that cannot be read, which ends it as well).
    intake_.finish();
    shutdown();
}

void HeadlessDriver::receive(std::string message) {
    if (stopping_) return;
    bridge_->receive(message);
    host_.wakeBridge();
}

void HeadlessDriver::send(std::string const& text) {
    // Never waits on the reader: the line is queued for the writer's thread (or dropped, and
    // reported once, while the reader is far behind).
    if (delivering_) output_.write(text);
}

void HeadlessDriver::simulationChanged(AnchorRef const& anchor) {
    // Any thread. One refresh waits at a time; it reads the state when it runs.
    if (simulationStatePending_.exchange(true)) return;
    host_.post([this, anchor] {
        if (!anchor.alive() || !simulation_) return;
        simulationStatePending_ = false;
        bridge_->simulationStateChanged(simulation_->state());
    });
}

void HeadlessDriver::shutdown() {
    if (stopping_) return;
    stopping_ = true;
    delivering_ = false;
    lifetime_.retire();
    dropSource(input_);
    dropSource(interrupt_);
    dropSource(terminate_);
    host_.driveBridge(nullptr);
    try {
        bridge_->workbenchSession().shutdown();
    } catch (...) {
        logCaught("HeadlessDriver: shutting the session down");
    }
    g_main_loop_quit(loop_);
}

}  // namespace xq::torvan
