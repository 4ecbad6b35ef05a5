// The libsecret password store against a real Secret Service: each test process starts its
// own session bus and an unlocked gnome-keyring on it, in a throwaway home folder, and stops
// both when the process ends. When either cannot start, the tests fail; nothing is skipped.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "datatype/json_document.hpp"
#include "store/connection_profile_store.hpp"
#include "store/mcp_settings.hpp"
#include "store/password_store.hpp"
#include "store/profiles_file.hpp"
#include "store_test_support.hpp"

// POSIX leaves it to the program to declare this. The children below get their environment from
// it, in full or filtered.
extern char** environ;

namespace xq::torvan {
namespace {

using testing::readPassword;
using testing::removeProfile;
using testing::saveConnection;
using testing::TempFolder;

// Builds the null-terminated array that posix_spawn expects for arguments and environment. The
// pointers borrow from texts, which must stay alive and unchanged while the array is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Waits for a child for up to timeout; -1 when it did not end in time.
int waitFor(pid_t pid, std::chrono::seconds timeout) {
    // The steady clock keeps the timeout right even if the system time is changed meanwhile.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs. The status handed back is the raw
    // one, to be read with WIFEXITED and WEXITSTATUS.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// A private session bus, stopped when the object goes. Its address is exported as
// DBUS_SESSION_BUS_ADDRESS for this process.
class TestBus {
public:
    ~TestBus() {
        // A pid of 0 means that no bus was started, and kill with 0 would signal this process's
        // own group. The wait after the signal reaps the child.
        if (busPid_ > 0) {
            ::kill(busPid_, SIGTERM);
            waitFor(busPid_, std::chrono::seconds(5));
        }
    }

    // Empty when the bus runs; else what went wrong.
    std::string start(std::string const& base) {
        // The bus prints its address on a pipe once it accepts connections.
        int address[2];
        // The read end stays here. The write end is inherited by the daemon, which learns its
        // descriptor number from --print-address.
        if (::pipe(address) != 0) return "pipe failed";
        std::vector<std::string> busArgs = {"dbus-daemon",
                                            "--session",
                                            "--nofork",
                                            "--nopidfile",
                                            "--address=unix:path=" + base + "/bus",
                                            "--print-address=" + std::to_string(address[1])};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, address[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The temporary array lives until the call returns, which is long enough. posix_spawnp
        // returns an error number directly, so 0 means success.
        int const spawned = posix_spawnp(&busPid_, "dbus-daemon", &actions, nullptr, pointers(busArgs).data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(address[1]);
        // The write end is closed here by now, so if the daemon dies the read below sees the end
        // of the pipe instead of waiting for a writer in this process.
        if (spawned != 0) {
            ::close(address[0]);
            // After a failed spawn the pid holds nothing usable; 0 keeps the destructor from
            // signalling it.
            busPid_ = 0;
            return "cannot start dbus-daemon (is the dbus package installed?)";
        }
        std::string line;
        pollfd wait{address[0], POLLIN, 0};
        // A read may bring just part of the line, so reading goes on until the newline. The ten
        // seconds limit each wait for more data, not the loop as a whole.
        while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 10000) > 0) {
            char chunk[256];
            ssize_t const n = ::read(address[0], chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(address[0]);
        if (line.find('\n') == std::string::npos) return "dbus-daemon did not report its address";
        line.erase(line.find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        address_ = line;
        return {};
    }

    std::string const& address() const { return address_; }

private:
    pid_t busPid_ = 0;
    std::string address_;
};

// Holds the bus, the keyring daemon and this process's bus connection for the whole test process.
// The constructor cannot return an error, so it keeps the text from start() and each test checks
// it.
class SecretServiceSession {
public:
    static SecretServiceSession& instance() {
        // Started at the first call and destroyed at process exit, so the tests share one keyring
        // and a failed start is not tried again.
        static SecretServiceSession session;
        return session;
    }

    std::string const& failure() const { return failure_; }

    // The keyring is stopped while its bus still runs; the bus and the home folder go afterwards,
    // as members.
    ~SecretServiceSession() {
        if (keyringPid_ > 0) {
            ::kill(keyringPid_, SIGTERM);
            waitFor(keyringPid_, std::chrono::seconds(5));
        }
        if (bus_) g_object_unref(bus_);
    }

private:
    SecretServiceSession() { failure_ = start(); }

    std::string start() {
        std::string const base = home_.path();
        std::filesystem::create_directory(base + "/run");
        // A runtime directory has to belong to its user alone, with access for no one else.
        std::filesystem::permissions(base + "/run", std::filesystem::perms::owner_all);
        if (std::string const problem = testBus_.start(base); !problem.empty()) return problem;

        // The bus goes away before this process does; GDBus must not take that as a reason to
        // terminate the process.
        GError* error = nullptr;
        // Must follow the start of the test bus, because GDBus takes the address from the variable
        // exported there. The connection is shared within the process, and the reference obtained
        // here is released in the destructor.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            std::string const message = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return "cannot connect to the test bus: " + message;
        }
        g_dbus_connection_set_exit_on_close(bus_, FALSE);

        // gnome-keyring creates and unlocks its login keyring with the password on stdin. It
        // runs in the foreground, as this process's child, so it can be stopped and reaped.
        std::vector<std::string> env;
        // HOME and the XDG variables are left out so the daemon cannot reach the keyrings of the
        // user who runs the tests. The bus address exported before stays in the copy and leads the
        // daemon to the test bus.
        for (char** e = environ; *e; ++e) {
            std::string const entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + base);
        env.push_back("XDG_RUNTIME_DIR=" + base + "/run");
        int input[2];
        if (::pipe(input) != 0) return "pipe failed";
        std::vector<std::string> keyringArgs = {"gnome-keyring-daemon", "--foreground", "--unlock",
                                                "--components=secrets"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon reads its standard input from the pipe.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        // Without this the child would hold a write end of its own input, and closing the end here
        // would not give it the end of input.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int const started = posix_spawnp(&keyringPid_, "gnome-keyring-daemon", &actions, nullptr,
                                         pointers(keyringArgs).data(), pointers(env).data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        if (started != 0) {
            ::close(input[1]);
            keyringPid_ = 0;
            return "cannot start gnome-keyring-daemon (is the gnome-keyring package installed?)";
        }
        // The text is 12 bytes long and is sent without a newline. Closing the pipe afterwards
        // marks where it ends.
        ssize_t const written = ::write(input[1], "test-keyring", 12);
        ::close(input[1]);
        if (written != 12) return "cannot hand gnome-keyring-daemon its password";

        // Ready once it owns the Secret Service name on the bus.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!serviceOnBus()) {
            int status = 0;
            // waitpid has just reaped the child, so the pid may be given to another process;
            // clearing it keeps the destructor from signalling that one. The check also reports an
            // early exit at once instead of after 30 seconds.
            if (::waitpid(keyringPid_, &status, WNOHANG) == keyringPid_) {
                keyringPid_ = 0;
                return "gnome-keyring-daemon ended before it served the Secret Service";
            }
            if (std::chrono::steady_clock::now() > deadline)
                return "gnome-keyring-daemon did not serve the Secret Service";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // Asks the bus itself, not the service, so the question does not start anything and gets an
    // answer while the name has no owner yet.
    bool serviceOnBus() {
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // A failed call counts as not ready; the deadline in start() ends the wait if it keeps
        // failing.
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    // Members are destroyed in reverse order, so the bus stops before the folder that holds its
    // socket is removed. Keep home_ ahead of testBus_.
    TempFolder home_;
    TestBus testBus_;
    pid_t keyringPid_ = 0;
    GDBusConnection* bus_ = nullptr;
    std::string failure_;
};

class SecretService : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, and comparing with the empty text
    // prints the reason for the failed start.
    void SetUp() override { ASSERT_EQ(SecretServiceSession::instance().failure(), ""); }
};

TEST_F(SecretService, StoresReplacesAndClearsSecrets) {
    PasswordStore& passwords = systemPasswordStore();
    EXPECT_EQ(&passwords, &systemPasswordStore());
    // The keyring is shared by the tests in this process, so a fresh id keeps this one clear of
    // entries left by others.
    std::string const id = randomUuid();

    std::string out = "untouched";
    EXPECT_FALSE(passwords.lookup(id, out));
    EXPECT_EQ(out, "untouched");

    // The quotes and the two-byte UTF-8 character must come back byte for byte.
    ASSERT_TRUE(passwords.store(id, "first \"secret\" \xC3\xA4"));
    ASSERT_TRUE(passwords.lookup(id, out));
    EXPECT_EQ(out, "first \"secret\" \xC3\xA4");
    ASSERT_TRUE(passwords.store(id, "second"));
    ASSERT_TRUE(passwords.lookup(id, out));
    EXPECT_EQ(out, "second");

    EXPECT_TRUE(passwords.clear(id));
    EXPECT_FALSE(passwords.lookup(id, out));
    EXPECT_TRUE(passwords.clear(id));  // clearing nothing succeeds
}

TEST_F(SecretService, ASecretWithANulByteIsRefusedNotTruncated) {
    PasswordStore& passwords = systemPasswordStore();
    std::string const id = randomUuid();
    // The explicit length is needed, as a string built from the literal alone would end at the NUL
    // byte and hold just "abc".
    EXPECT_FALSE(passwords.store(id, std::string("abc\0def", 7)));
    std::string out;
    // Shows that the part before the NUL byte was not stored either.
    EXPECT_FALSE(passwords.lookup(id, out));

    TempFolder const temp;
    ConnectionProfileStore store(temp / "connections.json", "", passwords);
    ConnectionSecuritySettings security;
    security.userIdentityType = "username";
    std::string const password("pass\0word", 9);
    // The refused password must fail the whole save: no profile appears in memory and no file is
    // written.
    EXPECT_FALSE(saveConnection(store, "opc.tcp://h:4840", "", security, McpSettings{}.json(), false, &password));
    EXPECT_TRUE(store.profiles().empty());
    EXPECT_FALSE(std::filesystem::exists(temp / "connections.json"));
}

TEST_F(SecretService, ProfilePasswordsSurviveARestartAndFollowTheirSecurity) {
    TempFolder const temp;
    std::string const path = temp / "connections.json";
    std::string const url = "opc.tcp://plant:4840";
    ConnectionSecuritySettings security;
    security.userIdentityType = "username";
    security.username = "operator";
    std::string const password = "p\xC3\xA4ss \"word\"\n";
    {
        // This store is destroyed at the end of the block, so the one opened after it must get the
        // profile from the file and the password from the keyring, as after a restart.
        ConnectionProfileStore store(path, "", systemPasswordStore());
        ASSERT_TRUE(saveConnection(store, url, "", security, McpSettings{}.json(), true, &password));
    }
    ConnectionProfileStore store(path, "", systemPasswordStore());
    ASSERT_EQ(store.profiles().size(), 1u);
    // A copy, because the save below changes the store while the old credentialId is still needed.
    ConnectionProfile const profile = store.profiles()[0];
    std::string out;
    ASSERT_TRUE(readPassword(store, profile.id, url, security, out));
    EXPECT_EQ(out, password);

    ConnectionSecuritySettings other = security;
    other.messageSecurityMode = "SignAndEncrypt";
    // The security changes and no new password is given. The stored password belonged to the old
    // settings, so it must be deleted and not carried over to the new ones.
    ASSERT_TRUE(saveConnection(store, url, profile.id, other, McpSettings{}.json(), false, nullptr));
    // Looks in the keyring directly under the old id, to show that the secret is gone and not
    // merely unreachable through the profile.
    EXPECT_FALSE(systemPasswordStore().lookup(profile.credentialId, out));
    EXPECT_FALSE(readPassword(store, profile.id, url, other, out));
}

// Runs the tests matching `filter` again in a child process, with `marker` set and a session
// bus address that leads nowhere (the child may start its own): libsecret keeps its bus
// connection for the life of the process.
void runInChild(char const* filter, char const* marker) {
    TempFolder const temp;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The lengths 25 and 8 include the equals sign, so longer names with the same beginning
        // are kept. DISPLAY goes too, because a session bus can be found or launched through it.
        if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + temp.path() + "/no-bus");
    // The marker tells the child to run the test body; without it the child would start a child of
    // its own.
    env.push_back(std::string(marker) + "=1");
    // /proc/self/exe names the running test program itself, whatever its path or the current
    // folder.
    std::vector<std::string> args = {"/proc/self/exe", std::string("--gtest_filter=") + filter};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's regular report is dropped, while its standard error still reaches the console.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int const spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, pointers(args).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int const status = waitFor(child, std::chrono::seconds(60));
    // waitFor gives -1 on timeout, whereas the status of an ended child is not negative.
    ASSERT_GE(status, 0) << "the child did not finish";
    // A gtest program exits with 0 when its tests pass, so a failed check or a crash in the child
    // fails the parent test here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// With no Secret Service at all every call reports failure.
TEST(PasswordStoreWithoutSecretService, EveryCallReportsFailure) {
    if (!std::getenv("XQ_TORVAN_NO_SECRET_SERVICE_CHILD"))
        return runInChild("PasswordStoreWithoutSecretService.*", "XQ_TORVAN_NO_SECRET_SERVICE_CHILD");
    PasswordStore& passwords = systemPasswordStore();
    std::string out = "untouched";
    // With no bus to reach, a store must report the failure at once, and the failed lookup must
    // not touch its output.
    EXPECT_FALSE(passwords.store("id", "secret"));
    EXPECT_FALSE(passwords.lookup("id", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(passwords.clear("id"));
}

// A Secret Service that takes every call and answers none, as one does while its unlock
// prompt is open: it tells the main context of each call it hears.
class SilentSecretService {
public:
    explicit SilentSecretService(std::string const& address) {
        GError* error = nullptr;
        // Opens a connection of its own instead of the shared one, since libsecret in this same
        // process must appear to the bus as a different client.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        // Installed before the name is requested, so no call for the service can arrive without
        // passing through it.
        g_dbus_connection_add_filter(connection_, &SilentSecretService::swallow, this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // owned_ stays false on this path, as it does without a connection; the test asserts
        // owned() before it goes on.
        if (!reply) return;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        owned_ = result == 1;  // the primary owner
    }
    ~SilentSecretService() {
        if (!connection_) return;
        // Closing makes the bus give up the name right away, whoever else still holds a reference
        // to the connection.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    // The filter and the queued callback hold the address of this object, so a copy would not be
    // the one they report to.
    SilentSecretService(SilentSecretService const&) = delete;
    SilentSecretService& operator=(SilentSecretService const&) = delete;

    bool owned() const { return owned_; }
    // Set on the main context once a call for the service has arrived.
    bool const& heardACall() const { return heard_; }

private:
    // On GDBus's own thread: calls for the service go no further, so nothing answers them.
    static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        // Outgoing messages and replies must pass, or the constructor's own RequestName call would
        // not get its answer.
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        // Moves the flag change to the default main context. The flag is then written on the
        // thread that reads it, and a blocking iteration there wakes up.
        g_main_context_invoke(
            nullptr,
            [](gpointer self) -> gboolean {
                static_cast<SilentSecretService*>(self)->heard_ = true;
                return G_SOURCE_REMOVE;
            },
            data);
        // A filter owns the message it is given; to drop it, it must release it and return null.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
    bool heard_ = false;
};

// While the Secret Service keeps a call waiting, the main loop goes on and the save waits with
// nothing written; a store that goes away meanwhile ends the call and answers nothing.
TEST(PasswordStoreWithSilentSecretService, TheMainLoopTurnsWhileACallWaits) {
    if (!std::getenv("XQ_TORVAN_SILENT_SECRET_SERVICE_CHILD"))
        return runInChild("PasswordStoreWithSilentSecretService.*", "XQ_TORVAN_SILENT_SECRET_SERVICE_CHILD");
    TempFolder const temp;
    // Declared after the folder and before the service, so on the way out the service disconnects
    // first, then the bus stops, then the folder goes.
    TestBus bus;
    ASSERT_EQ(bus.start(temp.path()), "");
    SilentSecretService const service(bus.address());
    ASSERT_TRUE(service.owned());

    std::string const path = temp / "connections.json";
    ConnectionSecuritySettings security;
    security.userIdentityType = "username";
    // An optional tells no answer yet apart from the answer false.
    std::optional<bool> saved;
    {
        // The block ends this store while its call is still waiting, which is the second half of
        // the test.
        ConnectionProfileStore store(path, "", systemPasswordStore());
        store.saveConnection("opc.tcp://plant:4840", "", security, McpSettings{}.json(), true, "secret",
                             [&](bool result) { saved = result; });
        while (!service.heardACall()) g_main_context_iteration(nullptr, TRUE);
        // The loop above has stopped once the call was heard. An idle callback that runs now
        // proves that the main loop still turns with the call pending.
        bool turned = false;
        g_idle_add(
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &turned);
        while (!turned) g_main_context_iteration(nullptr, TRUE);
        EXPECT_FALSE(saved.has_value()) << "the save answered before the Secret Service did";
        // Neither memory nor disk may show the profile before its password is known to be stored.
        EXPECT_TRUE(store.profiles().empty());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Runs whatever is still ready without blocking, so an answer queued by the ended call would
    // arrive here and be caught by the check below.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(saved.has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace xq::torvan
