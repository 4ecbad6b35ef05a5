/*
 * Provides the platform services of a session without a display, along with an in-memory password
 * store and a probe for the desktop's secret service. Posted work goes to the given main context,
 * where a turn of the loop picks it up. Requests that need a window or a clipboard throw or do
 * nothing, and errors go to standard error. The store keeps its secrets in one map under a mutex
 * and overwrites them before their memory is released. The probe looks for an existing session bus
 * before it connects and asks about the service's name.
 */
#include "headless/headless_host.hpp"

#include <gio/gio.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <xq/client/client_config.hpp>

#include "support/glib_task.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {

namespace {

// The GTK host gives every client this receive buffer too.
constexpr unsigned long kTcpReceiveBufferBytes = 65536;
// Applies to each call: if the first times out, the probe still makes the second, so the two may
// block for about 4 seconds.
constexpr int kBusCallTimeoutMilliseconds = 2000;
constexpr char kSecretServiceName[] = "org.freedesktop.secrets";

// explicit_bzero, because a compiler may drop a plain memset on memory that is about to be freed.
// The length stays as it was.
void wipe(std::string& secret) {
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
}

// A session bus that exists without being started for us: the address in the environment,
// or the per-user bus socket systemd provides.
bool sessionBusPresent() {
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    // With an error code, a path that cannot be inspected counts as absent instead of throwing.
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// The boolean answer of NameHasOwner, or whether the name is among the activatable ones.
bool busAnswers(GDBusConnection* bus, char const* method, GVariant* parameters, GVariantType const* replyType,
                bool (*read)(GVariant*)) {
    // A failed call, a timeout and a plain "no" all come back as false. GLib checks the reply
    // against replyType, so `read` can unpack it unchecked.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMilliseconds, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool const answer = read(reply);
    g_variant_unref(reply);
    return answer;
}

}  // namespace

HeadlessHost::HeadlessHost(GMainContext* context, GMainLoop* loop)
    : context_(context), loop_(loop), posted_(context, "HeadlessHost: a posted task") {}

std::unique_ptr<NativeWindow> HeadlessHost::createWindow(WindowSpec const&, WindowListener&) {
    throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED, "Windows are not available in the headless driver");
}

void HeadlessHost::post(Task task) { posted_.post(std::move(task)); }

void HeadlessHost::postDelayed(unsigned milliseconds, Task task) {
    attachTask(g_timeout_source_new(milliseconds), context_, std::move(task), "HeadlessHost: a posted task");
}

void HeadlessHost::configureClient(xq::ClientConfig& config) { config.useGtkEventLoop(kTcpReceiveBufferBytes); }

void HeadlessHost::setClipboardText(std::string const&) {}

void HeadlessHost::showAbout(NativeWindow*) {}

void HeadlessHost::showError(NativeWindow*, std::string const& title, std::string const& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    std::fflush(stderr);
}

// The task captures the loop pointer, not the host; the loop must still exist when it runs.
void HeadlessHost::quit() {
    GMainLoop* const loop = loop_;
    post([loop] { g_main_loop_quit(loop); });
}

MemoryPasswordStore::~MemoryPasswordStore() {
    for (auto& [id, secret] : secrets_) wipe(secret);
}

// On a miss `out` keeps its old value.
bool MemoryPasswordStore::lookup(std::string const& id, std::string& out) {
    std::lock_guard const lock(mutex_);
    auto const found = secrets_.find(id);
    if (found == secrets_.end()) return false;
    out = found->second;
    return true;
}

bool MemoryPasswordStore::store(std::string const& id, std::string const& secret) {
    std::lock_guard const lock(mutex_);
    // The same refusal as the Secret Service's: it keeps NUL-terminated text only.
    if (secret.find('\0') != std::string::npos) return false;
    // A new id starts as an empty entry. An old secret is wiped before the assignment: replacing
    // 12 characters with 4 could otherwise leave the old tail in the buffer.
    std::string& held = secrets_[id];
    wipe(held);
    held = secret;
    return true;
}

bool MemoryPasswordStore::clear(std::string const& id) {
    std::lock_guard const lock(mutex_);
    auto const found = secrets_.find(id);
    // An unknown id counts as cleared, so clearing twice succeeds.
    if (found == secrets_.end()) return true;
    wipe(found->second);
    secrets_.erase(found);
    return true;
}

bool secretServiceAvailable() {
    // GLib may try to launch a bus when it finds no address, so this check comes first.
    if (!sessionBusPresent()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool const owned = busAnswers(bus, "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"),
                                  [](GVariant* reply) {
                                      gboolean has = FALSE;
                                      g_variant_get(reply, "(b)", &has);
                                      return has != FALSE;
                                  });
    // Activatable names matter only when nobody owns the name yet: the service could still be
    // started on demand.
    bool const available =
        owned || busAnswers(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), [](GVariant* reply) {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            bool found = false;
            // "&s" lends a pointer into the reply's data, so there is nothing to free.
            gchar const* name = nullptr;
            while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kSecretServiceName) == 0;
            g_variant_iter_free(names);
            return found;
        });
    // The session connection is shared within the process; this gives back only our reference.
    g_object_unref(bus);
    return available;
}

}  // namespace xq::torvan
