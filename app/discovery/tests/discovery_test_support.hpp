// Peers and recorders for the discovery tests: in-process stack servers (a local discovery
// server and plain servers that register themselves at it), a TCP listener that accepts
// connections and never answers, the clients' log, and the task queue standing in for the
// GTK loop's posts.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <open62541/client_config_default.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include "connection/log_sink.hpp"
#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "silent_listener.hpp"
#include "stack_server.hpp"
#include "task_queue.hpp"
#include "test_certificates.hpp"

namespace xq::torvan::testing {

// A stack server on 127.0.0.1 and a free port, served on its own thread until destroyed.
// As a discovery server it accepts registrations and lists the registered servers in
// FindServers.
class DiscoveryTestServer {
public:
    // With an identity the server offers every security policy of this build with that
    // certificate and accepts every client certificate.
    DiscoveryTestServer(char const* applicationUri, bool discoveryServer,
                        xq::test::Identity const* identity = nullptr) {
        UA_ServerConfig storage{};
        UA_ServerConfig* config = &storage;
        config->logging = xq::test::quietStackLogger();
        std::uint16_t const port = xq::test::freePort();
        if (identity != nullptr) {
            xq::ByteString const certificate = identity->certificateDer();
            xq::ByteString const key = identity->privateKeyDer();
            UA_ByteString const cert{certificate.length, certificate.data};
            UA_ByteString const privateKey{key.length, key.data};
            check(UA_ServerConfig_setDefaultWithSecurityPolicies(config, port, &cert, &privateKey, nullptr, 0, nullptr,
                                                                 0, nullptr, 0));
            for (UA_CertificateVerification* pki : {&config->secureChannelPKI, &config->sessionPKI}) {
                if (pki->clear != nullptr) pki->clear(pki);
                UA_CertificateVerification_AcceptAll(pki);
            }
        } else {
            check(UA_ServerConfig_setMinimal(config, port, nullptr));
        }
        url_ = xq::test::listenOnLoopbackOnly(*config, port);
        UA_String_clear(&config->applicationDescription.applicationUri);
        config->applicationDescription.applicationUri = UA_String_fromChars(applicationUri);
        if (discoveryServer) {
            config->applicationDescription.applicationType = UA_APPLICATIONTYPE_DISCOVERYSERVER;
            // Registrations stay listed for the whole test.
            config->discoveryCleanupTimeout = 3600;
        }
        // The announced endpoint carries the application description; keep them in step.
        for (std::size_t i = 0; i < config->endpointsSize; ++i) {
            UA_ApplicationDescription_clear(&config->endpoints[i].server);
            UA_ApplicationDescription_copy(&config->applicationDescription, &config->endpoints[i].server);
        }
        server_ = UA_Server_newWithConfig(config);
        if (server_ == nullptr) throw std::runtime_error("server creation failed");
        if (UA_Server_run_startup(server_) != UA_STATUSCODE_GOOD) {
            UA_Server_delete(server_);
            throw std::runtime_error("server start-up failed");
        }
        thread_ = std::thread([this] {
            while (running_) UA_Server_run_iterate(server_, true);
        });
    }
    ~DiscoveryTestServer() {
        running_ = false;
        thread_.join();
        UA_Server_run_shutdown(server_);
        UA_Server_delete(server_);
    }
    DiscoveryTestServer(DiscoveryTestServer const&) = delete;
    DiscoveryTestServer& operator=(DiscoveryTestServer const&) = delete;

    std::string const& url() const { return url_; }

    // Registers this server at the discovery server `discoveryUrl` (the stack's own
    // registration, which runs on the server's loop). The stack registers over an encrypted
    // channel only: `identity` is the registering client's certificate.
    void registerAt(std::string const& discoveryUrl, xq::test::Identity const& identity) {
        UA_ClientConfig client{};
        client.logging = xq::test::quietStackLogger();
        xq::ByteString const certificate = identity.certificateDer();
        xq::ByteString const key = identity.privateKeyDer();
        check(UA_ClientConfig_setDefaultEncryption(&client, UA_ByteString{certificate.length, certificate.data},
                                                   UA_ByteString{key.length, key.data}, nullptr, 0, nullptr, 0));
        if (client.certificateVerification.clear != nullptr)
            client.certificateVerification.clear(&client.certificateVerification);
        UA_CertificateVerification_AcceptAll(&client.certificateVerification);
        client.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        check(UA_Server_registerDiscovery(server_, &client, UA_STRING(const_cast<char*>(discoveryUrl.c_str())),
                                          UA_STRING_NULL));
    }

private:
    static void check(UA_StatusCode status) {
        if (status != UA_STATUSCODE_GOOD)
            throw std::runtime_error(std::string("server: ") + UA_StatusCode_name(status));
    }

    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The log of the discovery clients, and what it tells of their channels: which requests
// went out on which channel, and the security policy each channel opened with.
class ClientLog final : public LogSink {
public:
    struct SentRequest {
        std::string channel;  // the channel's id, as the log names it
        std::string type;     // "FindServersRequest", ...
    };

    void append(xq::LogLevel, xq::LogCategory, std::string message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(message));
    }
    void clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    std::vector<SentRequest> sentRequests() const {
        static std::regex const sending(R"(SC (\d+)\s*\| Sending request with RequestId \d+ of type (\w+))");
        std::vector<SentRequest> sent;
        for (std::string const& line : lines()) {
            std::smatch match;
            if (std::regex_search(line, match, sending)) sent.push_back({match[1], match[2]});
        }
        return sent;
    }
    // The channels opened, in order, by id, with their security policy URIs.
    std::vector<std::pair<std::string, std::string>> openedChannels() const {
        static std::regex const opened(R"(SC (\d+)\s*\| SecureChannel opened with SecurityPolicy (\S+))");
        std::vector<std::pair<std::string, std::string>> channels;
        for (std::string const& line : lines()) {
            std::smatch match;
            if (std::regex_search(line, match, opened)) channels.emplace_back(match[1], match[2]);
        }
        return channels;
    }

private:
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

using xq::test::HangingUpListener;
using xq::test::SilentListener;

// The GTK loop's post queue, drained by the test.
using TaskQueue = xq::test::TaskQueue;

}  // namespace xq::torvan::testing
