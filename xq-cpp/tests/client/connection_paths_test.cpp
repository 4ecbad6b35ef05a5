// Less travelled connection paths of the client against the stack's in-process server: reverse
// connect (the server dials the listening client) on both event loops, a reset whose new
// native client cannot be created, and an endpoint chosen under another host name or at a
// server whose discovery service hangs.

#include "client_test_support.hpp"

#include <xq/types/status_code_exception.hpp>

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

// The test executable defines the stack's client factory itself, ahead of the stack's library
// (whether the SDK is linked in or loaded beside it), so that a test can make it fail as it
// does when memory runs out; otherwise it passes the call on to the stack's own.
std::atomic<bool> failNextNativeClient{false};
extern "C" UA_Client* UA_Client_newWithConfig(UA_ClientConfig const* config) {
    if (failNextNativeClient.exchange(false)) return nullptr;
    using Factory = UA_Client* (*)(UA_ClientConfig const*);
    static auto const real = reinterpret_cast<Factory>(dlsym(RTLD_NEXT, "UA_Client_newWithConfig"));
    return real(config);
}

namespace xq {
namespace {

// The calling thread's GLib context for the duration of a test.
class ThreadContext {
public:
    ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~ThreadContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(ThreadContext const&) = delete;
    ThreadContext& operator=(ThreadContext const&) = delete;

private:
    GMainContext* context_;
};

TEST(ClientReverseConnect, ServerDialingTheListeningClientGetsASessionOnEitherLoop) {
    for (bool glib : {false, true}) {
        SCOPED_TRACE(glib ? "GLib loop" : "stack loop");
        ThreadContext thread;
        ClientConfig config;
        if (glib) config.useGtkEventLoop(65536);
        Client client(std::move(config));
        auto iterate = [&](std::function<bool()> const& done) {
            return glib ? test::iterateGlibUntil(done) : test::iterateUntil(client, done);
        };

        std::uint16_t const port = test::freePort();
        std::vector<String> const addresses{String("127.0.0.1")};
        client.startListeningForReverseConnect(addresses, port);
        // Listening already: the stack refuses a second start.
        try {
            client.startListeningForReverseConnect(addresses, port);
            ADD_FAILURE() << "second start accepted";
        } catch (StatusCodeException const& error) {
            EXPECT_EQ(static_cast<UA_StatusCode>(error.code()), UA_STATUSCODE_BADINVALIDSTATE);
            EXPECT_EQ(error.message(), "startListeningForReverseConnect failed");
        }

        test::ServerOptions options;
        options.reverseConnectUrl = "opc.tcp://127.0.0.1:" + std::to_string(port);
        test::StackServer server(options);
        ASSERT_TRUE(iterate([&] { return client.isFullyConnected(); }));

        std::optional<Result<ReadResponse, Error>> read;
        client.serviceCalls.readAsync(test::valueRead({NodeId(1, test::kValueNode)}))
            .then([&](Result<ReadResponse, Error> result) { read.emplace(std::move(result)); });
        ASSERT_TRUE(iterate([&] { return read.has_value(); }));
        ASSERT_TRUE(read->hasValue());
        EXPECT_EQ(test::firstInt32(read->value()), 7);

        // Connected over the reversed connection: listening again is refused too.
        EXPECT_THROW(client.startListeningForReverseConnect(addresses, port), StatusCodeException);

        bool disconnected = false;
        client.disconnectAsync().then([&](Result<void, Error>) { disconnected = true; });
        ASSERT_TRUE(iterate([&] { return disconnected; }));
    }
}

TEST(ClientReset, ANativeClientThatCannotBeCreatedLeavesClientAndConfigurationAsTheyWere) {
    test::StackServer server;
    test::StackServer other;
    Client client(server.url().c_str());
    ASSERT_TRUE(test::await(client, client.connectAsync()).hasValue());

    ClientConfig replacement;
    replacement.endpointUrl(String(other.url().c_str()));
    int stateReports = 0;
    replacement.stateCallback([&](SecureChannelState, SessionState, StatusCode) { ++stateReports; });

    failNextNativeClient = true;
    try {
        client.resetWithConfig(std::move(replacement));
        ADD_FAILURE() << "reset succeeded";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(static_cast<UA_StatusCode>(error.code()), UA_STATUSCODE_BADOUTOFMEMORY);
        EXPECT_EQ(error.message(), "resetWithConfig failed");
    }
    // The old connection still works.
    EXPECT_TRUE(client.isFullyConnected());
    auto written = test::await(client, client.serviceCalls.writeAsync(test::int32Write(31)));
    ASSERT_TRUE(written.hasValue());
    EXPECT_EQ(server.value(), 31);
    // The configuration kept its settings: a second reset with it reaches the other server and
    // reports to its callback.
    EXPECT_EQ(replacement.endpointUrl(), other.url().c_str());
    EXPECT_TRUE(replacement.stateCallback());
    client.resetWithConfig(std::move(replacement));
    EXPECT_FALSE(client.isFullyConnected());
    ASSERT_TRUE(test::await(client, client.connectAsync()).hasValue());
    EXPECT_GT(stateReports, 0);
    ASSERT_TRUE(test::await(client, client.serviceCalls.writeAsync(test::int32Write(32))).hasValue());
    EXPECT_EQ(other.value(), 32);
    EXPECT_EQ(server.value(), 31);
}

// Servers often advertise their endpoints under a host name the client cannot reach; the
// connection goes to the URL given, the chosen description only decides the security.
TEST(ClientEndpoint, AChosenEndpointAdvertisedElsewhereIsReachedAtTheConfiguredUrl) {
    test::StackServer server;
    Client probe(server.url().c_str());
    ASSERT_TRUE(probe.tryConnectSecureChannel().hasValue());
    GetEndpointsRequest request;
    request.endpointUrl = String(server.url().c_str());
    GetEndpointsResponse const response = probe.serviceCalls.getEndpoints(request);
    ASSERT_FALSE(response.endpoints.span().empty());
    EndpointDescription chosen = response.endpoints.span().front();
    std::string const port = server.url().substr(server.url().rfind(':'));
    chosen.endpointUrl = String(("opc.tcp://xq-unresolvable.invalid" + port).c_str());

    ClientConfig config;
    config.noReconnect(true);
    config.endpoint(chosen);
    Client client(server.url().c_str(), std::move(config));
    auto const connected = client.tryConnect();
    ASSERT_TRUE(connected.hasValue()) << connected.error().code().name();
    EXPECT_EQ(client.config().endpoint().endpointUrl.toStdString(), server.url());
    EXPECT_EQ(client.secureChannelInfo().endpointUrl.toStdString(), server.url());
}

UA_StatusCode refuseEveryCertificate(UA_CertificateVerification const*, UA_ByteString const*) {
    return UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
}

// A server that never answers FindServers (its discovery service hangs) is still connected to
// at the endpoint the user chose, within the connection time-out, and that endpoint's security
// is checked as ever: a server certificate the client does not trust ends the connect.
TEST(ClientEndpoint, AChosenEndpointIsConnectedToThoughTheServerNeverAnswersFindServers) {
    constexpr char const* kBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    constexpr char const* kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
    struct Case {
        char const* name;
        MessageSecurityMode mode;
        char const* policy;
        bool trusted;
        UA_StatusCode expected;
    };
    Case const cases[] = {
        {"no message security", MessageSecurityMode::None, kNone, true, UA_STATUSCODE_GOOD},
        {"sign and encrypt", MessageSecurityMode::SignAndEncrypt, kBasic256Sha256, true, UA_STATUSCODE_GOOD},
        {"sign and encrypt, server untrusted", MessageSecurityMode::SignAndEncrypt, kBasic256Sha256, false,
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
    };
    test::Identity const serverIdentity =
        test::makeIdentity({.commonName = "xq test server", .applicationUri = test::kServerUri});
    test::Identity const clientIdentity =
        test::makeIdentity({.commonName = "xq test client", .applicationUri = "urn:xq:test:client"});
    for (Case const& given : cases) {
        SCOPED_TRACE(given.name);
        test::StackServer server({.identity = &serverIdentity, .userNameLoginOnly = false});
        EndpointDescription chosen;
        {
            Client probe(server.url().c_str());
            ASSERT_TRUE(probe.tryConnectSecureChannel().hasValue());
            GetEndpointsRequest request;
            request.endpointUrl = String(server.url().c_str());
            GetEndpointsResponse const response = probe.serviceCalls.getEndpoints(request);
            for (EndpointDescription const& endpoint : response.endpoints.span())
                if (endpoint.securityMode == given.mode && endpoint.securityPolicyUri.toStdString() == given.policy)
                    chosen = endpoint;
            ASSERT_FALSE(chosen.endpointUrl.toStdString().empty());
        }
        server.holdFindServers();

        ClientConfig config;
        config.noReconnect(true);
        SecurityPolicy const policies[] = {SecurityPolicy::None, SecurityPolicy::Basic256Sha256};
        config.setSecurityPolicies(policies, clientIdentity.certificateDer(), clientIdentity.privateKeyDer());
        config.setAuthSecurityPolicies(policies, clientIdentity.certificateDer(), clientIdentity.privateKeyDer());
        config.securityMode(given.mode);
        config.securityPolicyUri(String(given.policy));
        ApplicationDescription description = config.clientDescription();
        description.applicationUri = "urn:xq:test:client";
        config.clientDescription(description);
        if (!given.trusted) config.certificateVerification().verifyCertificate = refuseEveryCertificate;
        config.endpoint(chosen);
        Client client(server.url().c_str(), std::move(config));
        auto const connected = client.tryConnect();
        if (given.expected == UA_STATUSCODE_GOOD) {
            ASSERT_TRUE(connected.hasValue()) << connected.error().code().name();
            EXPECT_EQ(client.secureChannelInfo().securityMode, given.mode);
            (void)client.serviceCalls.write(test::int32Write(33));
            EXPECT_EQ(server.value(), 33);
        } else {
            ASSERT_FALSE(connected.hasValue());
            EXPECT_EQ(static_cast<UA_StatusCode>(connected.error().code()), given.expected)
                << connected.error().code().name();
        }
    }
}

}  // namespace
}  // namespace xq
