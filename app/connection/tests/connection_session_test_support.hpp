// Peers and recorders for the connection tests: an in-process stack server with the
// endpoints and identities a test asks for, the recorders behind a session's hooks and log
// sink, a task queue standing in for the GTK loop's posts, and preferences over stores that
// live in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <xq/types/status_code.hpp>

#include "connection/client_state_changed.hpp"
#include "connection/connection_preferences.hpp"
#include "connection/connection_session.hpp"
#include "connection/discovered_endpoints.hpp"
#include "connection/log_sink.hpp"
#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "silent_listener.hpp"
#include "stack_server.hpp"
#include "task_queue.hpp"
#include "test_certificates.hpp"

namespace xq::torvan::testing {

inline constexpr char const* kUserName = "operator";
inline constexpr char const* kPassword = "secret-42";
inline constexpr char const* kServerUri = "urn:xq:test:connection-server";

struct SecureServerOptions {
    // Null: a None-only server without certificate.
    xq::test::Identity const* identity = nullptr;
    bool allowAnonymous = true;
    bool userNameLogin = true;
    // Without an identity: the None endpoint offers a user name token policy without security
    // policy, so that a password sent there crosses the network in clear. (The stack's own
    // server never offers one: it leaves the token out, or gives it a secure policy.)
    bool userNameInClear = false;
    // With an identity: user certificates are offered a token policy but refused when a
    // client signs in with one, as by a server that does not trust them.
    bool refuseUserCertificates = false;
    // 0: a free port; otherwise this one (a server that comes back where it was).
    std::uint16_t port = 0;
    // Not empty: the server names itself so in its endpoints (opc.tcp://<host>:<port>), as a
    // server does that knows its machine by another name than the one a client reached it by.
    std::string advertisedHost;
};

// Serves on its own thread until destroyed; 127.0.0.1 on a free port. With an identity it
// offers None and every secure policy of this build in Sign and SignAndEncrypt, and accepts
// every client and user certificate.
class ConnectionTestServer {
public:
    explicit ConnectionTestServer(SecureServerOptions const& options = {}) {
        UA_ServerConfig storage{};
        UA_ServerConfig* config = &storage;
        config->logging = xq::test::quietStackLogger();
        std::uint16_t const port = options.port != 0 ? options.port : xq::test::freePort();
        if (options.identity != nullptr) {
            xq::ByteString const certificate = options.identity->certificateDer();
            xq::ByteString const key = options.identity->privateKeyDer();
            UA_ByteString const cert{certificate.length, certificate.data};
            UA_ByteString const privateKey{key.length, key.data};
            check(UA_ServerConfig_setDefaultWithSecurityPolicies(config, port, &cert, &privateKey, nullptr, 0, nullptr,
                                                                 0, nullptr, 0));
            for (UA_CertificateVerification* pki : {&config->secureChannelPKI, &config->sessionPKI}) {
                if (pki->clear != nullptr) pki->clear(pki);
                UA_CertificateVerification_AcceptAll(pki);
            }
            if (options.refuseUserCertificates)
                config->sessionPKI.verifyCertificate = [](UA_CertificateVerification const*, UA_ByteString const*) {
                    return UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
                };
        } else {
            check(UA_ServerConfig_setMinimal(config, port, nullptr));
        }
        UA_UsernamePasswordLogin login{UA_STRING(const_cast<char*>(kUserName)),
                                       UA_STRING(const_cast<char*>(kPassword))};
        if (config->accessControl.clear != nullptr) config->accessControl.clear(&config->accessControl);
        check(UA_AccessControl_default(config, options.allowAnonymous, nullptr, options.userNameLogin ? 1 : 0, &login));
        if (options.userNameInClear) addUserNameInClear(*config);
        url_ = xq::test::listenOnLoopbackOnly(*config, port);
        UA_String_clear(&config->applicationDescription.applicationUri);
        config->applicationDescription.applicationUri = UA_String_fromChars(kServerUri);
        server_ = UA_Server_newWithConfig(config);
        if (server_ == nullptr) throw std::runtime_error("server creation failed");
        if (UA_Server_run_startup(server_) != UA_STATUSCODE_GOOD) {
            UA_Server_delete(server_);
            throw std::runtime_error("server start-up failed");
        }
        // After start-up, which adds the listening URL to the ones the server advertises.
        if (!options.advertisedHost.empty())
            advertise(*UA_Server_getConfig(server_), "opc.tcp://" + options.advertisedHost + ":" + std::to_string(port));

        thread_ = std::thread([this] {
            while (running_) {
                if (paused_) {
                    idle_ = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                idle_ = false;
                UA_Server_run_iterate(server_, true);
            }
        });
    }
    // Stops answering (the sockets stay open and silent) until resume(), as a stopped process.
    void pause() {
        paused_ = true;
        while (!idle_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void resume() { paused_ = false; }
    ~ConnectionTestServer() {
        running_ = false;
        thread_.join();
        UA_Server_run_shutdown(server_);
        UA_Server_delete(server_);
    }
    ConnectionTestServer(ConnectionTestServer const&) = delete;
    ConnectionTestServer& operator=(ConnectionTestServer const&) = delete;

    std::string const& url() const { return url_; }

private:
    static void advertise(UA_ServerConfig& config, std::string const& url) {
        UA_String const advertised = UA_STRING(const_cast<char*>(url.c_str()));
        UA_Array_delete(config.applicationDescription.discoveryUrls, config.applicationDescription.discoveryUrlsSize,
                        &UA_TYPES[UA_TYPES_STRING]);
        config.applicationDescription.discoveryUrls = nullptr;
        config.applicationDescription.discoveryUrlsSize = 0;
        check(UA_Array_appendCopy(reinterpret_cast<void**>(&config.applicationDescription.discoveryUrls),
                                  &config.applicationDescription.discoveryUrlsSize, &advertised, &UA_TYPES[UA_TYPES_STRING]));
    }

    static void addUserNameInClear(UA_ServerConfig& config) {
        UA_UserTokenPolicy const* login = nullptr;
        for (std::size_t i = 0; i < config.accessControl.userTokenPoliciesSize; ++i)
            if (config.accessControl.userTokenPolicies[i].tokenType == UA_USERTOKENTYPE_USERNAME)
                login = &config.accessControl.userTokenPolicies[i];
        if (login == nullptr) throw std::runtime_error("server: no user name login");
        for (std::size_t i = 0; i < config.endpointsSize; ++i) {
            UA_EndpointDescription& endpoint = config.endpoints[i];
            if (endpoint.securityMode != UA_MESSAGESECURITYMODE_NONE) continue;
            UA_UserTokenPolicy policy;
            UA_UserTokenPolicy_copy(login, &policy);
            UA_String_clear(&policy.securityPolicyUri);
            policy.securityPolicyUri = UA_STRING_ALLOC("http://opcfoundation.org/UA/SecurityPolicy#None");
            UA_StatusCode const status =
                UA_Array_appendCopy(reinterpret_cast<void**>(&endpoint.userIdentityTokens),
                                    &endpoint.userIdentityTokensSize, &policy, &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
            UA_UserTokenPolicy_clear(&policy);
            check(status);
        }
    }

    static void check(UA_StatusCode status) {
        if (status != UA_STATUSCODE_GOOD)
            throw std::runtime_error(std::string("server: ") + UA_StatusCode_name(status));
    }

    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::atomic<bool> paused_{false};
    std::atomic<bool> idle_{false};
    std::thread thread_;
};

// A peer that takes every TCP connection and closes it at once, counting what it accepted:
// for tests of what a client does against a server that never lets a channel open.
class ClosingListener {
public:
    ClosingListener() : fd_(xq::test::listenOnLoopbackSocket(xq::test::freePort(), url_)) {
        thread_ = std::thread([this] {
            while (running_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) continue;
                int const connection = ::accept(fd_, nullptr, nullptr);
                if (connection < 0) continue;
                ++accepted_;
                ::close(connection);
            }
        });
    }
    ~ClosingListener() {
        running_ = false;
        thread_.join();
        ::close(fd_);
    }
    ClosingListener(ClosingListener const&) = delete;
    ClosingListener& operator=(ClosingListener const&) = delete;

    std::string const& url() const { return url_; }
    int accepted() const { return accepted_.load(); }

private:
    std::string url_;  // before fd_: the constructor fills it while it makes fd_
    int fd_ = -1;
    std::atomic<bool> running_{true};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

struct LogEntry {
    xq::LogLevel level;
    xq::LogCategory category;
    std::string message;
};

class RecordingLogSink final : public LogSink {
public:
    void append(xq::LogLevel level, xq::LogCategory category, std::string message) override {
        entries.push_back({level, category, std::move(message)});
    }
    void clear() override { entries.clear(); }

    std::vector<std::string> messagesAt(xq::LogLevel level) const {
        std::vector<std::string> found;
        for (auto const& entry : entries)
            if (entry.level == level) found.push_back(entry.message);
        return found;
    }
    std::vector<LogEntry> entries;
};

class FixedEndpoints final : public DiscoveredEndpoints {
public:
    EndpointList const& discoveredEndpoints() const override { return endpoints; }
    EndpointList endpoints;
};

class MemoryPasswordStore final : public PasswordStore {
public:
    bool lookup(std::string const& id, std::string& out) override {
        std::lock_guard const lock(mutex);
        auto const found = items.find(id);
        if (found == items.end()) return false;
        out = found->second;
        return true;
    }
    bool store(std::string const& id, std::string const& secret) override {
        std::lock_guard const lock(mutex);
        items[id] = secret;
        return true;
    }
    bool clear(std::string const& id) override {
        std::lock_guard const lock(mutex);
        items.erase(id);
        return true;
    }
    std::mutex mutex;
    std::map<std::string, std::string> items;
};

struct CommandAnswer {
    std::uint64_t handle;
    std::uint32_t status;
    bool retrying;
};

// Everything the eight hooks report, in order.
struct HookRecorder {
    std::vector<CommandAnswer> answers;
    std::vector<ClientStateChanged> states;
    std::vector<std::uint32_t> closed;
    std::vector<bool> lost;
    std::vector<ConnectionSnapshot> snapshots;
    int stopActivities = 0;
    int profilesChanged = 0;
    int serviceEnds = 0;

    ConnectionSession::Hooks hooks() {
        ConnectionSession::Hooks h;
        h.commandCompleted = [this](std::uint64_t handle, std::uint32_t status, bool retrying) {
            answers.push_back({handle, status, retrying});
        };
        h.clientStateChanged = [this](ClientStateChanged state) { states.push_back(std::move(state)); };
        h.connectionClosed = [this](std::uint32_t status) { closed.push_back(status); };
        h.stopActivities = [this] { ++stopActivities; };
        h.connectionLost = [this](bool retrying) { lost.push_back(retrying); };
        h.profilesChanged = [this] { ++profilesChanged; };
        h.serviceEnd = [this] { ++serviceEnds; };
        h.connectionInfo = [this](ConnectionSnapshot snapshot) { snapshots.push_back(std::move(snapshot)); };
        return h;
    }
};

// The GTK loop's post queue, drained by the test.
using TaskQueue = xq::test::TaskQueue;

inline std::string statusName(std::uint32_t status) { return xq::StatusCode(status).name(); }

}  // namespace xq::torvan::testing
