// The connection session against real in-process servers on the GLib event loop: connecting
// with each security mode, policy and identity, the retry table and back-off, refusals in
// every phase, shut-down, generation retirement and what the hooks report.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include <open62541/common.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <xq/types/status_code_exception.hpp>

#include "connection/certificate_codec.hpp"
#include "connection/connection_info.hpp"
#include "connection/connection_session.hpp"
#include "connection/pki_store.hpp"
#include "connection_session_test_support.hpp"
#include "datatype/schema_metadata.hpp"
#include "glib_client_pump.hpp"
#include "node_opcua_secure_server.hpp"
#include "node_opcua_server.hpp"
#include "node_peer_process.hpp"
#include "requests/operation_runtime.hpp"
#include "silent_listener.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan::testing {
namespace {

using namespace std::chrono_literals;

// The status code Good is 0. The name keeps comparisons with the 32-bit codes in the answers
// readable.
constexpr std::uint32_t kGood = 0;

constexpr char const* kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

std::string policyUri(char const* name) { return std::string(kPolicyPrefix) + name; }

// One RSA identity for every server of this file: key generation is the slow part.
xq::test::Identity const& serverIdentity() {
    // Made once, on the first call, and kept to the end of the run, so a server may hold the
    // pointer it is given. It names localhost and not 127.0.0.1. That is enough under "acceptAll";
    // tests that judge by the PKI folder make identities of their own.
    static xq::test::Identity const identity = [] {
        xq::test::CertificateRequest request;
        request.commonName = "connection test server";
        request.applicationUri = kServerUri;
        request.dnsNames = {"localhost"};
        return xq::test::makeIdentity(request);
    }();
    return identity;
}

// The client's counterpart, also made once. useClientCertificate() writes it to disk, and the
// node-opcua test hands its certificate to the peer as well.
xq::test::Identity const& clientIdentity() {
    static xq::test::Identity const identity = [] {
        xq::test::CertificateRequest request;
        request.commonName = "connection test client";
        request.applicationUri = "urn:xq:test:connection-client";
        return xq::test::makeIdentity(request);
    }();
    return identity;
}

class ConnectionSessionTest : public ::testing::Test {
protected:
    // The base for each test: any server certificate is accepted unless a test switches to
    // "pkiFolder", and that folder lies within the test's own temporary one, so lists of rejected
    // and trusted certificates do not carry over to another test.
    void SetUp() override {
        preferences.security.trustMode = "acceptAll";
        std::filesystem::create_directories(folder.path() + "/pki");
        preferences.security.pkiFolderPath = folder.path() + "/pki";
    }

    // With the delayed post, waits are not waited for: each lands in `delayed` with its length,
    // and the test runs the task when it likes. Without it the function is empty and the session
    // has to notice elapsed times in iterate(). On a second call the new session is built before
    // the assignment destroys the old one, so tests that need a clean break reset `session` first.
    void makeSession(bool withPostDelayed = true) {
        ConnectionSession::PostDelayedFunction postDelayed;
        if (withPostDelayed)
            postDelayed = [this](std::chrono::milliseconds delay, std::function<void()> task) {
                delayed.emplace_back(delay, std::move(task));
            };
        session = std::make_unique<ConnectionSession>(
            queue.post(), std::move(postDelayed),
            [this](xq::ClientConfig& config) {
                config.useGtkEventLoop(65536);
                // Read when a configuration is made, not when the session is, so a test has to set
                // clientTimeoutMs before it connects.
                if (clientTimeoutMs != 0) config.timeout(clientTimeoutMs);
            },
            sink, preferences, discovery, recorder.hooks(), &runtime, &metadata);
    }

    // Drives the posts, the session and the GLib context until `done`.
    bool pumpUntil(std::function<bool()> const& done, int timeoutMs = 10000) {
        // One turn runs the queued posts, lets the session iterate, and runs the posts that this
        // produced, so `done` sees the effects of the same turn. It returns false when the time is
        // up. Passing a condition that is never true therefore just lets time go by, which the
        // tests use to show that nothing more happens. The session may be absent.
        return xq::test::iterateGlibUntil(
            [&] {
                queue.runAll();
                if (session) session->iterate();
                queue.runAll();
                return done();
            },
            timeoutMs, loop.context());
    }

    // Counts instead of stopping at the first match, which is how a command answered twice is
    // caught.
    std::size_t answerCount(std::uint64_t handle) const {
        std::size_t count = 0;
        for (auto const& answer : recorder.answers)
            if (answer.handle == handle) ++count;
        return count;
    }
    // The back-off logs one such warning for each wait it schedules, so this is the number of
    // failed attempts that will be retried.
    std::size_t retryWarnings() const {
        std::size_t count = 0;
        for (auto const& message : sink->messagesAt(xq::LogLevel::Warning))
            if (message.rfind("OPC UA connection unavailable", 0) == 0) ++count;
        return count;
    }

    bool answered(std::uint64_t handle) const {
        for (auto const& answer : recorder.answers)
            if (answer.handle == handle) return true;
        return false;
    }
    // Gives the first answer to the command. Where there is none it records a failure and returns
    // an empty answer, so a caller that merely wants to print a status asks answered() first.
    CommandAnswer answerTo(std::uint64_t handle) const {
        for (auto const& answer : recorder.answers)
            if (answer.handle == handle) return answer;
        ADD_FAILURE() << "command " << handle << " was not answered";
        return {};
    }

    // False covers both no answer within the ten seconds of pumpUntil and an answer other than
    // Good. Handles must not be reused within a test, or an older answer would end the wait at
    // once.
    bool connectAndWait(std::uint64_t handle) {
        session->connect(handle);
        return pumpUntil([&] { return answered(handle); }) && answerTo(handle).status == kGood;
    }

    // Names the files in the settings but leaves the mode alone. A connection without message
    // security can carry the certificate too, as the certificate identity needs it for signing in.
    void useClientCertificate() {
        std::string const certificate = folder.path() + "/client.der";
        std::string const key = folder.path() + "/client-key.pem";
        writeFile(certificate, xq::test::text(clientIdentity().certificateDer()));
        writeFile(key, xq::test::text(clientIdentity().privateKeyPkcs8Pem()));
        preferences.security.applicationCertificateMode = "file";
        preferences.security.applicationCertificatePath = certificate;
        preferences.security.applicationPrivateKeyPath = key;
    }

    // The endpoints the server announces, as the discovery service would keep them. This
    // stack's server mirrors the URL a request names; asked without one (`askedUrl` false) it
    // answers with the URLs it advertises.
    void discover(std::string const& url, bool askedUrl = true) {
        xq::ClientConfig config;
        config.useGtkEventLoop(65536);
        config.logging(xq::Logger());
        xq::Client client(url.c_str(), std::move(config));
        ASSERT_TRUE(loop.wait(client.connectSecureChannelAsync()).hasValue());
        xq::GetEndpointsRequest request;
        if (askedUrl) request.endpointUrl = xq::String(url);
        auto response = loop.wait(client.serviceCalls.getEndpointsAsync(request));
        ASSERT_TRUE(response.hasValue());
        // Replaces what an earlier call found. The descriptions are copied, because the response
        // is gone when this returns.
        discovery.endpoints.clear();
        for (auto const& endpoint : response.value().endpoints.span())
            discovery.endpoints.push_back(std::make_shared<xq::EndpointDescription>(endpoint));
    }

    TempFolder folder;
    xq::test::GlibClientPump loop;
    // Members are built in the order they are declared, and later ones use earlier ones: the
    // profile store takes the passwords, the preferences take both stores, and the runtime takes
    // the queue's post. Moving one up would hand out something that does not exist yet.
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    ConnectionPreferences preferences{profiles, settings};
    FixedEndpoints discovery;
    std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
    HookRecorder recorder;
    TaskQueue queue;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    OperationRuntime runtime{queue.post()};
    datatype::SchemaMetadata metadata;
    // Declared after the objects it was given, so it is destroyed before them and can still use
    // the recorder, the queue and the runtime while it winds down.
    std::unique_ptr<ConnectionSession> session;
    // The request time-out the test gives the client configurations (0: the default).
    std::uint32_t clientTimeoutMs = 0;
};

TEST_F(ConnectionSessionTest, ConnectsReportsAndDisconnectsAnonymouslyWithoutSecurity) {
    ConnectionTestServer server;
    preferences.endpointUrl = server.url();
    // Planted so that the check after connecting can see it disappear. A definition kept from an
    // earlier server could otherwise be applied to a type of this one that merely has the same id.
    metadata.loadedDefinitions.insert("ns=2;i=1");
    makeSession();

    ASSERT_TRUE(connectAndWait(7));
    EXPECT_EQ(session->phase(), ConnectionSession::Connected);
    EXPECT_FALSE(answerTo(7).retrying);
    EXPECT_TRUE(metadata.loadedDefinitions.empty()) << "a new client starts with empty schema metadata";
    // Connected and ready are separate steps: the command is answered first, and readiness may
    // follow some turns later.
    ASSERT_TRUE(pumpUntil([&] { return session->ready(); }));
    // A successful connect notes the time in the profile and reports that change once.
    EXPECT_EQ(recorder.profilesChanged, 1);
    ASSERT_EQ(profiles->profiles().size(), 1u);
    EXPECT_FALSE(profiles->profiles().front().lastConnectedAt.empty());
    ASSERT_GE(recorder.states.size(), 2u);
    EXPECT_EQ(recorder.states.front().state, "connecting");
    EXPECT_EQ(recorder.states.back().state, "connected");
    EXPECT_FALSE(recorder.states.back().resourcesInvalidated);
    EXPECT_GT(recorder.serviceEnds, 0);

    ConnectionSnapshot const snapshot = session->snapshot();
    EXPECT_EQ(snapshot.state, "connected");
    ASSERT_TRUE(snapshot.secureChannel && snapshot.session);
    auto const info = publicConnectionInfo(snapshot);
    EXPECT_EQ(info["secureChannel"]["state"], "Open");
    EXPECT_EQ(info["secureChannel"]["securityMode"], "None");
    EXPECT_EQ(info["session"]["state"], "Activated");
    EXPECT_EQ(info["session"]["sessionName"], "xq\\Torvan");
    EXPECT_EQ(info["endpointUrl"], server.url());
    std::string const notification = connectionInfoNotification(snapshot);
    EXPECT_NE(notification.find(R"("authenticationToken":"")"), std::string::npos);
    EXPECT_NE(notification.find(R"("serverNonceBase64":"")"), std::string::npos);

    // An operation issued under this connection is answered when the connection ends.
    std::optional<OperationResult> pendingAnswer;
    auto const id = runtime.add([&](OperationResult result) { pendingAnswer = std::move(result); });
    // Ties the operation to the current generation through a weak pointer, without keeping that
    // generation alive. When the session lets go of it, the runtime can tell that no answer will
    // come and ends the operation itself.
    runtime.bind(id, CallbackToken{{std::make_shared<int>(0), std::weak_ptr<void>(*session->services.generation)}, 2});
    auto const generationBefore = session->generation();

    // What follows up to the next wait is checked without running the loop: the phase, the stop of
    // the activities, the closed hook and the new generation number must be in place when
    // disconnect() returns. Just the answer to the command comes later.
    session->disconnect(8);
    EXPECT_EQ(session->phase(), ConnectionSession::Disconnecting);
    EXPECT_EQ(recorder.stopActivities, 1);
    ASSERT_EQ(recorder.closed, std::vector<std::uint32_t>{UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT});
    EXPECT_GT(session->generation(), generationBefore);
    ASSERT_TRUE(pumpUntil([&] { return answered(8) && pendingAnswer.has_value(); }));
    EXPECT_EQ(answerTo(8).status, kGood);
    // The operation hears BadConnectionClosed, while the closed hook was told that the client
    // cancelled. The two codes have different readers and are not meant to match.
    EXPECT_EQ(pendingAnswer->statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED);
    EXPECT_EQ(session->phase(), ConnectionSession::Disconnected);
    EXPECT_FALSE(session->hasClient());
    EXPECT_TRUE(recorder.states.back().resourcesInvalidated);
    EXPECT_EQ(recorder.states.back().state, "disconnected");
}

// One way to connect: the mode and identity as the settings spell them, and the policy by its bare
// name, to which policyUri() adds the prefix.
struct SecureCase {
    char const* mode;
    char const* policy;
    char const* identity;
};

TEST_F(ConnectionSessionTest, ConnectsWithEachSecureModePolicyAndIdentity) {
    ConnectionTestServer server({&serverIdentity(), true, true});
    preferences.endpointUrl = server.url();
    useClientCertificate();
    // The last case sends a password without message security. With the endpoints unknown it would
    // be refused, as the test about clear passwords shows; known endpoints let the token policy be
    // judged.
    discover(server.url());
    makeSession();
    SecureCase const cases[] = {
        {"Sign", "Basic256Sha256", "anonymous"},
        {"SignAndEncrypt", "Basic256Sha256", "username"},
        {"Sign", "Aes128_Sha256_RsaOaep", "certificate"},
        {"SignAndEncrypt", "Aes128_Sha256_RsaOaep", "anonymous"},
        {"SignAndEncrypt", "Aes256_Sha256_RsaPss", "username"},
        {"SignAndEncrypt", "Aes256_Sha256_RsaPss", "certificate"},
        {"None", "None", "username"},
    };
    std::uint64_t handle = 100;
    // One session serves the whole table, so each row also shows that the one before was cleared
    // away. The changed preferences take effect with the next connect. Handles run in pairs: 101
    // connects and 102 disconnects, then 103 and 104.
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.policy + " " + c.identity);
        preferences.security.messageSecurityMode = c.mode;
        preferences.security.securityPolicyUri = policyUri(c.policy);
        preferences.security.userIdentityType = c.identity;
        preferences.security.username = kUserName;
        preferences.password = kPassword;
        ++handle;
        ASSERT_TRUE(connectAndWait(handle)) << statusName(answered(handle) ? answerTo(handle).status : 0);
        auto const info = publicConnectionInfo(session->snapshot());
        EXPECT_EQ(info["secureChannel"]["securityMode"], c.mode);
        EXPECT_EQ(info["secureChannel"]["securityPolicyUri"], policyUri(c.policy));
        EXPECT_EQ(info["secureChannel"]["serverCertificate"]["thumbprintAlgorithm"], "SHA-1");
        std::string const identity = info["session"]["identityType"];
        // The public form names the identity in words of its own, so the setting cannot be
        // compared with it directly.
        EXPECT_EQ(identity, std::string(c.identity) == "anonymous"  ? "Anonymous"
                            : std::string(c.identity) == "username" ? "Username/password"
                                                                    : "Certificate");
        ++handle;
        session->disconnect(handle);
        ASSERT_TRUE(pumpUntil([&] { return answered(handle); }));
        EXPECT_EQ(answerTo(handle).status, kGood);
    }
}

TEST_F(ConnectionSessionTest, BacksOffAgainstAClosedPortAndResetsAfterSuccess) {
    // A port that was just found free: nothing listens there, so each attempt is refused at once
    // and the test does not depend on time-outs.
    std::uint16_t const port = xq::test::freePort();
    preferences.endpointUrl = "opc.tcp://127.0.0.1:" + std::to_string(port);
    makeSession();

    session->connect(11);
    ASSERT_TRUE(pumpUntil([&] { return answered(11); }));
    EXPECT_EQ(answerTo(11).status, UA_STATUSCODE_BADCONNECTIONREJECTED);
    EXPECT_TRUE(answerTo(11).retrying);
    EXPECT_EQ(session->phase(), ConnectionSession::WaitingToReconnect);
    ASSERT_FALSE(recorder.states.empty());
    EXPECT_EQ(recorder.states.back().state, "reconnecting");
    EXPECT_EQ(recorder.states.back().commandHandle, 11u) << "the client state names the command the failure answered";
    EXPECT_EQ(recorder.states.back().status, UA_STATUSCODE_BADCONNECTIONREJECTED);

    // Each delayed attempt fails the same way and schedules the next, longer wait.
    for (int attempt = 0; attempt < 6; ++attempt) {
        ASSERT_EQ(delayed.size(), static_cast<std::size_t>(attempt + 1));
        // Copied out before it runs. The attempt will add the next wait to `delayed`, and if the
        // vector grows, the function stored in it moves while it might still be in use.
        auto task = delayed.back().second;
        task();
        ASSERT_TRUE(pumpUntil([&] { return delayed.size() == static_cast<std::size_t>(attempt + 2); }));
    }
    // The wait doubles from one second and stops at 30, where doubling once more would give 32.
    // Seven messages stand for the connect command and the six attempts run by hand.
    std::vector<std::string> const expected{
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 1 seconds.",
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 2 seconds.",
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 4 seconds.",
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 8 seconds.",
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 16 seconds.",
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 30 seconds.",
        "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 30 seconds.",
    };
    std::vector<std::string> retries;
    for (auto const& message : sink->messagesAt(xq::LogLevel::Warning))
        if (message.rfind("OPC UA connection unavailable", 0) == 0) retries.push_back(message);
    EXPECT_EQ(retries, expected);
    std::vector<std::chrono::milliseconds> waits;
    for (auto const& entry : delayed) waits.push_back(entry.first);
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}));
    EXPECT_EQ(recorder.answers.size(), 1u) << "automatic attempts answer no command";

    // A server appears: the next attempt connects, and the back-off starts over once the
    // server goes away again.
    auto server = std::make_unique<ConnectionTestServer>();
    // The attempt that is already scheduled takes the address from the preferences when it runs,
    // so it goes to the new server and not to the port it failed on before.
    preferences.endpointUrl = server->url();
    auto task = delayed.back().second;
    task();
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == ConnectionSession::Connected; }));
    EXPECT_EQ(recorder.states.back().state, "connected");
    std::size_t const closedBefore = recorder.closed.size();
    std::optional<OperationResult> pendingAnswer;
    auto const id = runtime.add([&](OperationResult result) { pendingAnswer = std::move(result); });
    // An operation under way when the server vanishes, bound to the live generation as in the test
    // above, but this time ended by a loss and not by a command.
    runtime.bind(id, CallbackToken{{std::make_shared<int>(0), std::weak_ptr<void>(*session->services.generation)}, 2});
    server.reset();
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == ConnectionSession::WaitingToReconnect; }));
    queue.runAll();
    ASSERT_TRUE(pendingAnswer.has_value()) << "operations of the lost connection are answered";
    // As sent: the server may have carried the request out before it went.
    EXPECT_EQ(pendingAnswer->statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED);
    // Back to the first step. Without the reset the next wait would still be 30 seconds.
    EXPECT_EQ(delayed.back().first, 1000ms);
    EXPECT_EQ(recorder.closed.size(), closedBefore + 1);
    EXPECT_EQ(recorder.states.back().commandHandle, 0u) << "no command was pending";
    EXPECT_NE(recorder.states.back().status, kGood);
    EXPECT_TRUE(recorder.states.back().resourcesInvalidated) << "the page learns its subscriptions are gone";
    EXPECT_EQ(recorder.states.back().state, "reconnecting");
}

// A server that stops answering stays connected but is told as silent, for as long as it is
// silent, and the note clears once it answers again. (This stack closes the channel when a
// late answer arrives for a request it has given up on: the back-off then reconnects at once.)
TEST_F(ConnectionSessionTest, TellsASilentServerAndClearsWhenItAnswersAgain) {
    ConnectionTestServer server;
    preferences.endpointUrl = server.url();
    clientTimeoutMs = 2000;
    makeSession(false);
    ASSERT_TRUE(connectAndWait(1));
    // Before the first snapshot is reported this gives 0, the same as a server that answers, so
    // the lambda can be called at any time.
    auto const silentFor = [&] { return recorder.snapshots.empty() ? 0u : recorder.snapshots.back().silentForMs; };
    EXPECT_EQ(silentFor(), 0u);

    server.pause();
    ASSERT_TRUE(pumpUntil([&] { return silentFor() != 0; }, 20000));
    xq::DateTime const lastAnswer = recorder.snapshots.back().lastAnswerAt;
    EXPECT_NE(lastAnswer.ticks, 0);
    std::uint32_t const first = silentFor();
    // Tells a running count from a flag set once: it has to grow by another second while the time
    // of the last answer stays where it was.
    ASSERT_TRUE(pumpUntil([&] { return silentFor() >= first + 1000; }, 20000)) << "the silence is counted on";
    EXPECT_EQ(recorder.snapshots.back().lastAnswerAt.ticks, lastAnswer.ticks);
    EXPECT_EQ(session->phase(), ConnectionSession::Connected);
    EXPECT_EQ(recorder.snapshots.back().state, "connected");
    EXPECT_TRUE(recorder.closed.empty()) << "a silence alone does not end the connection";

    server.resume();
    // Phase and readiness are part of the condition because the connection may be dropped and made
    // anew after the resume. A silence of 0 alone could be seen in between.
    ASSERT_TRUE(pumpUntil(
        [&] { return session->phase() == ConnectionSession::Connected && session->ready() && silentFor() == 0; },
        20000));
}

// A server that shuts down (closing its sessions and channels) and comes back at the same
// address is reconnected at the first back-off step, as one that was killed.
TEST_F(ConnectionSessionTest, ReconnectsToAServerThatShutsDownAndComesBack) {
    SecureServerOptions options;
    // Fixes the port in the options, so the second server comes up under the URL that the session
    // goes on trying.
    options.port = xq::test::freePort();
    auto server = std::make_unique<ConnectionTestServer>(options);
    preferences.endpointUrl = server->url();
    makeSession(false);
    ASSERT_TRUE(connectAndWait(1));

    server.reset();
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == ConnectionSession::WaitingToReconnect; }));
    // The list already holds a "connected" from the first connection. Remembering its length makes
    // the wait below accept just a later one.
    std::size_t const lost = recorder.states.size();
    server = std::make_unique<ConnectionTestServer>(options);
    // Stops in the turn that reports "connected", before the client iterates again.
    ASSERT_TRUE(pumpUntil([&] { return recorder.states.size() > lost && recorder.states.back().state == "connected"; }, 20000));
    EXPECT_EQ(session->phase(), ConnectionSession::Connected);
    // One warning means one wait: the loss was reported once and the first attempt after it
    // succeeded.
    EXPECT_EQ(retryWarnings(), 1u) << "the first attempt after the return connects";

    // What the page sends the moment it is told "connected" is answered by the server: a Read,
    // a Browse and a method call (a refusal of its argument is an answer too).
    ASSERT_TRUE(session->ready());
    xq::Client& client = **session->services.client;
    // Each stays empty until its callback has run, so the wait below can ask for the three answers
    // in whatever order they arrive. The requests are sent without a pause after "connected",
    // which is the moment a page would send them.
    std::optional<xq::Result<xq::Variant, xq::Error>> read;
    std::optional<xq::Result<xq::BrowseResponse, xq::Error>> browsed;
    std::optional<xq::Result<xq::CallResponse, xq::Error>> called;
    client.readValueAsync(xq::NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE)).then([&](auto result) { read = std::move(result); });
    xq::BrowseRequest browse;
    browse.nodesToBrowse = xq::array<xq::BrowseDescription>(1);
    browse.nodesToBrowse[0].nodeId = xq::NodeId(0, UA_NS0ID_OBJECTSFOLDER);
    browse.nodesToBrowse[0].resultMask = 0x3F;
    client.serviceCalls.browseAsync(browse).then([&](auto result) { browsed = std::move(result); });
    xq::CallRequest call;
    call.methodsToCall = xq::array<xq::CallMethodRequest>(1);
    call.methodsToCall[0].objectId = xq::NodeId(0, UA_NS0ID_SERVER);
    call.methodsToCall[0].methodId = xq::NodeId(0, UA_NS0ID_SERVER_GETMONITOREDITEMS);
    call.methodsToCall[0].inputArguments = xq::array<xq::Variant>(1);
    call.methodsToCall[0].inputArguments[0] = xq::Variant(std::uint32_t{0});
    client.serviceCalls.callAsync(call).then([&](auto result) { called = std::move(result); });
    ASSERT_TRUE(pumpUntil([&] { return read && browsed && called; }));
    ASSERT_TRUE(read->hasValue()) << read->error().code();
    ASSERT_TRUE(browsed->hasValue()) << browsed->error().code();
    EXPECT_EQ(static_cast<std::uint32_t>(browsed->value().responseHeader.serviceResult), kGood);
    ASSERT_EQ(browsed->value().results.size, 1u);
    EXPECT_GT(browsed->value().results[0].references.size, 0u);
    ASSERT_TRUE(called->hasValue()) << called->error().code();
    EXPECT_EQ(static_cast<std::uint32_t>(called->value().responseHeader.serviceResult), kGood);
    // The call carries one method, so one result must come back. Its own status is not checked,
    // since a refusal of the argument is good enough here.
    ASSERT_EQ(called->value().results.size, 1u);
    EXPECT_EQ(session->phase(), ConnectionSession::Connected);
}

// A server that announces its shutdown (its state reads Shutdown while it winds down) is
// treated as lost at once, and reconnected once it is back, as one that was killed.
TEST_F(ConnectionSessionTest, ReconnectsToAServerThatAnnouncesItsShutdownAndComesBack) {
    xq::test::NodePeerProcess peer("app/connection/tests/peers/announcing_peer.mjs", {});
    // Without the peer there is nothing to connect to, so the test is skipped and says why instead
    // of failing.
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    preferences.endpointUrl = peer.url();
    makeSession(false);
    ASSERT_TRUE(connectAndWait(1));

    auto const announced = [&] {
        // Compares the whole message and not a prefix, so a changed wording makes this wait run
        // out.
        for (auto const& message : sink->messagesAt(xq::LogLevel::Warning))
            if (message == "The server announced that it shuts down") return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(announced, 20000));
    ASSERT_FALSE(recorder.closed.empty());
    // The first reason reported must be the announcement. If the session waited for the socket to
    // close, some other code would stand here.
    EXPECT_EQ(recorder.closed.front(), UA_STATUSCODE_BADSHUTDOWN);
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == ConnectionSession::Connected && session->ready(); }, 30000));
    EXPECT_EQ(answerCount(1), 1u) << "the automatic attempts answer no command";
}

// A peer that takes the TCP connection and never answers: the connect ends within the
// connection time-out (the client configuration's) with BadTimeout, retrying, and the back-off
// follows; with the delayed post and with iterate() watching the deadline.
TEST_F(ConnectionSessionTest, EndsAConnectToASilentPeerWithBadTimeoutAndBacksOff) {
    xq::test::SilentListener peer;
    preferences.endpointUrl = peer.url();
    clientTimeoutMs = 1500;

    // Here a delayed post is given, yet the deadline does not go through it. `delayed` stays empty
    // until the back-off, so its first entry can be taken for the wait after the failure.
    makeSession();
    auto started = std::chrono::steady_clock::now();
    session->connect(12);
    EXPECT_TRUE(delayed.empty()) << "the deadline is iterate()'s";
    // One second of the 1.5 second time-out: long enough to catch an attempt that ends early,
    // short enough to stay before the deadline.
    pumpUntil([] { return false; }, 1000);
    EXPECT_FALSE(answered(12)) << "the peer says nothing: nothing ends the attempt before its deadline";
    EXPECT_EQ(session->phase(), ConnectionSession::Connecting);
    ASSERT_TRUE(pumpUntil([&] { return answered(12); }, 3000)) << "the connect is answered";
    auto waited = std::chrono::steady_clock::now() - started;
    // Allows 100 ms below the 1500, since timers and turns of the loop are not exact. The upper
    // bound proves that it was this deadline that ended the attempt and not some longer default.
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 3000ms);
    // A little more time, so that a second answer from a late completion would be counted below.
    pumpUntil([] { return false; }, 100);
    ASSERT_EQ(answerCount(12), 1u);
    EXPECT_EQ(answerTo(12).status, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_TRUE(answerTo(12).retrying);
    EXPECT_EQ(session->phase(), ConnectionSession::WaitingToReconnect);
    EXPECT_FALSE(session->hasClient());
    EXPECT_EQ(recorder.states.back().status, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_EQ(recorder.states.back().commandHandle, 12u);
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(delayed.back().first, 1000ms) << "then the back-off";
    // The automatic attempt times out the same way and waits 2 s.
    delayed.back().second();
    EXPECT_EQ(session->phase(), ConnectionSession::Reconnecting);
    ASSERT_TRUE(pumpUntil([&] { return delayed.size() == 2; }, 3000));
    EXPECT_EQ(delayed.back().first, 2000ms);
    EXPECT_EQ(sink->messagesAt(xq::LogLevel::Warning).back(),
              "OPC UA connection unavailable: BadTimeout (0x800A0000). Retrying in 2 seconds.");
    EXPECT_EQ(recorder.answers.size(), 1u) << "automatic attempts answer no command";
    // The session goes before the recorder is replaced, since its hooks write there and a late
    // report would otherwise turn up in the second half of the test.
    session.reset();

    // Without the delayed post as well.
    recorder = HookRecorder{};
    makeSession(false);
    started = std::chrono::steady_clock::now();
    session->connect(13);
    ASSERT_TRUE(pumpUntil([&] { return answered(13); }, 3000)) << "the connect is answered";
    waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 3000ms);
    EXPECT_EQ(answerTo(13).status, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_TRUE(answerTo(13).retrying);
    EXPECT_EQ(session->phase(), ConnectionSession::WaitingToReconnect);
}

// A peer that takes every TCP connection and closes it at once: each attempt fails at once,
// the connect command is answered, and every failure goes through the back-off (the stack's
// own reconnection, on for the endpoint step when no endpoint is known, reconnected without
// pause). Over 10 s the attempts start at 0, 1, 3 and 7 s, each with at most two connections
// (the endpoint step's one reconnection).
TEST_F(ConnectionSessionTest, BacksOffFromAServerThatClosesEveryConnection) {
    ClosingListener peer;
    preferences.endpointUrl = peer.url();
    makeSession(false);
    auto const started = std::chrono::steady_clock::now();
    session->connect(14);
    ASSERT_TRUE(pumpUntil([&] { return answered(14); }, 3000)) << "accepted " << peer.accepted();
    EXPECT_TRUE(ConnectionSession::retriesAfter(answerTo(14).status)) << statusName(answerTo(14).status);
    EXPECT_TRUE(answerTo(14).retrying);
    EXPECT_EQ(session->phase(), ConnectionSession::WaitingToReconnect);
    // One attempt may open a second connection for the endpoint step. More than two would mean
    // that something reconnects without waiting.
    EXPECT_LE(peer.accepted(), 2);

    // The ten seconds count from the start of the first attempt, so the time already spent waiting
    // for the answer is taken off.
    auto const remaining =
        10000ms - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    pumpUntil([] { return false; }, static_cast<int>(remaining.count()));
    // With waits of 1, 2 and 4 seconds the attempts start at 0, 1, 3 and 7 s, and the next would
    // come at 15 s. Four attempts with two connections each make 8, and four failures make the
    // four warnings below.
    EXPECT_LE(peer.accepted(), 8) << "what the back-off allows in 10 s";
    EXPECT_GE(peer.accepted(), 3) << "the automatic attempts did run";
    EXPECT_EQ(retryWarnings(), 4u);
    EXPECT_EQ(answerCount(14), 1u);
    EXPECT_EQ(recorder.answers.size(), 1u);
}

TEST_F(ConnectionSessionTest, RefusesToSendAPasswordInClearUnlessTheConnectionAllowsIt) {
    // The None endpoint offers a user name token policy without security policy.
    ConnectionTestServer server({nullptr, true, true, true});
    preferences.endpointUrl = server.url();
    preferences.security.userIdentityType = "username";
    preferences.security.username = kUserName;
    preferences.password = kPassword;
    makeSession();

    // Connects, checks that the attempt was refused for good, and returns the last error logged,
    // so the callers compare just the wording. The phase Error it ends in accepts a new connect,
    // so no disconnect is needed between the handles.
    auto const refusal = [&](std::uint64_t handle) {
        session->connect(handle);
        EXPECT_TRUE(pumpUntil([&] { return answered(handle); }));
        EXPECT_EQ(answerTo(handle).status, UA_STATUSCODE_BADCONFIGURATIONERROR);
        EXPECT_FALSE(answerTo(handle).retrying);
        EXPECT_EQ(session->phase(), ConnectionSession::Error);
        auto const errors = sink->messagesAt(xq::LogLevel::Error);
        return errors.empty() ? std::string() : errors.back();
    };
    // Endpoints unknown: the stack would pick a token policy itself, possibly this one.
    EXPECT_EQ(refusal(21).rfind("The password could be sent unencrypted", 0), 0u);
    // Endpoints known: the token policy is seen to leave the password unprotected.
    discover(server.url());
    EXPECT_EQ(refusal(22).rfind("The password would be sent unencrypted", 0), 0u);
    EXPECT_TRUE(delayed.empty()) << "a refusal is not retried";

    // Allowed for this connection: the password goes to the server, which judges it itself
    // (the stack's server refuses passwords sent in clear).
    preferences.allowUnencryptedPassword = true;
    // The refusals above are still in the log, so just the errors added from here on are searched.
    std::size_t const errorsBefore = sink->messagesAt(xq::LogLevel::Error).size();
    session->connect(23);
    ASSERT_TRUE(pumpUntil([&] { return answered(23); }));
    // The outcome is left open apart from this code: the attempt must get past the session's own
    // check, and what the server then says is its own affair.
    EXPECT_NE(answerTo(23).status, UA_STATUSCODE_BADCONFIGURATIONERROR) << statusName(answerTo(23).status);
    auto const errors = sink->messagesAt(xq::LogLevel::Error);
    for (std::size_t i = errorsBefore; i < errors.size(); ++i)
        EXPECT_EQ(errors[i].find("The password"), std::string::npos);
}

TEST_F(ConnectionSessionTest, AnswersCommandsThatDoNotFitThePhaseAndCancelsAConnectOnDisconnect) {
    ConnectionTestServer server;
    preferences.endpointUrl = server.url();
    makeSession();

    // There is no client, so the command is refused, and the answer is there without running the
    // loop. The activities are stopped even so.
    session->disconnect(30);  // nothing to end
    EXPECT_EQ(answerTo(30).status, UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(recorder.stopActivities, 1) << "activities stop all the same";

    session->connect(31);
    EXPECT_EQ(session->phase(), ConnectionSession::Connecting);
    // Refused without touching the attempt under way: command 31 stays pending and the phase does
    // not move.
    session->connect(32);  // a second connect while connecting
    EXPECT_EQ(answerTo(32).status, UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(session->phase(), ConnectionSession::Connecting);

    // Ends two commands at once: the pending connect is answered as cancelled and the disconnect
    // as Good, both before the call returns. Leaving out the first would keep whoever sent command
    // 31 waiting for good.
    session->disconnect(33);  // while the connect is under way
    EXPECT_EQ(answerTo(31).status, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    EXPECT_EQ(answerTo(33).status, kGood);
    EXPECT_EQ(session->phase(), ConnectionSession::Disconnected);
    EXPECT_FALSE(session->hasClient());
    // The old attempt's reports and completion find the generation moved on.
    std::size_t const answers = recorder.answers.size();
    // Lets the abandoned attempt finish in its own time. An answer or a change of phase now would
    // mean that a report of an old generation was taken for a current one.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(recorder.answers.size(), answers);
    EXPECT_EQ(session->phase(), ConnectionSession::Disconnected);

    ASSERT_TRUE(connectAndWait(34));
    session->connect(35);  // a client exists
    EXPECT_EQ(answerTo(35).status, UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(session->phase(), ConnectionSession::Connected);
}

TEST_F(ConnectionSessionTest, StopsRetryingOnDisconnectWhileWaiting) {
    // A secure mode without known endpoints: the stack's own endpoint step is on the way.
    preferences.endpointUrl = "opc.tcp://127.0.0.1:" + std::to_string(xq::test::freePort());
    preferences.security.messageSecurityMode = "SignAndEncrypt";
    preferences.security.securityPolicyUri = policyUri("Basic256Sha256");
    useClientCertificate();
    makeSession();
    session->connect(40);
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == ConnectionSession::WaitingToReconnect; }));
    EXPECT_EQ(answerTo(40).status, UA_STATUSCODE_BADCONNECTIONREJECTED);
    EXPECT_TRUE(answerTo(40).retrying);
    // A connect is refused during a wait too. The cycle has to be ended with a disconnect before a
    // new one can begin.
    session->connect(41);
    EXPECT_EQ(answerTo(41).status, UA_STATUSCODE_BADINVALIDSTATE);

    session->disconnect(42);
    EXPECT_EQ(answerTo(42).status, kGood);
    EXPECT_EQ(session->phase(), ConnectionSession::Disconnected);
    ASSERT_EQ(delayed.size(), 1u);
    // Posted tasks cannot be taken back, so the one scheduled before the disconnect still runs. It
    // has to see that its cycle is over and leave the session disconnected.
    delayed.front().second();  // the wait elapses after all
    queue.runAll();
    EXPECT_EQ(session->phase(), ConnectionSession::Disconnected);
    EXPECT_FALSE(session->hasClient());
}

TEST_F(ConnectionSessionTest, ReconnectsFromIterateWhenNoDelayedPostIsGiven) {
    preferences.endpointUrl = "opc.tcp://127.0.0.1:" + std::to_string(xq::test::freePort());
    makeSession(false);
    session->connect(45);
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == ConnectionSession::WaitingToReconnect; }));
    // Taken after the first failure was seen, so a small part of the one second wait may have
    // passed already. The check below therefore asks for 900 ms and not 1000.
    auto const started = std::chrono::steady_clock::now();
    auto const retries = [&] {
        std::size_t count = 0;
        for (auto const& message : sink->messagesAt(xq::LogLevel::Warning))
            if (message.rfind("OPC UA connection unavailable", 0) == 0) ++count;
        return count;
    };
    ASSERT_EQ(retries(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return retries() == 2; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms) << "the first wait is one second";
    EXPECT_EQ(sink->messagesAt(xq::LogLevel::Warning).back(),
              "OPC UA connection unavailable: BadConnectionRejected (0x80AC0000). Retrying in 2 seconds.");
    EXPECT_EQ(session->phase(), ConnectionSession::WaitingToReconnect);
}

TEST_F(ConnectionSessionTest, EndsTheCycleOnFailuresOutsideTheRetryTable) {
    ConnectionTestServer server({&serverIdentity(), false, true});
    preferences.endpointUrl = server.url();
    preferences.security.messageSecurityMode = "SignAndEncrypt";
    preferences.security.securityPolicyUri = policyUri("Basic256Sha256");
    preferences.security.userIdentityType = "username";
    preferences.security.username = kUserName;
    // The message security matters here: the password is encrypted, so the attempt gets as far as
    // the server and it is the server that turns it down.
    preferences.password = "wrong";
    useClientCertificate();
    makeSession();

    session->connect(50);
    ASSERT_TRUE(pumpUntil([&] { return answered(50); }));
    // Asks the session's own table instead of naming a code. What counts is that the status is one
    // that waiting will not change, so the cycle ends in Error with no wait scheduled.
    EXPECT_FALSE(ConnectionSession::retriesAfter(answerTo(50).status)) << statusName(answerTo(50).status);
    EXPECT_FALSE(answerTo(50).retrying);
    EXPECT_EQ(session->phase(), ConnectionSession::Error);
    EXPECT_EQ(recorder.states.back().state, "error");
    EXPECT_EQ(recorder.states.back().commandHandle, 50u);
    EXPECT_EQ(recorder.lost, std::vector<bool>{false});
    EXPECT_TRUE(delayed.empty());

    // From Error a new user connect is accepted.
    preferences.password = kPassword;
    // A failed cycle must not block the user: correcting the password and connecting again works
    // without a disconnect in between.
    EXPECT_TRUE(connectAndWait(51));
}

TEST_F(ConnectionSessionTest, RefusesWhatThisBuildCannotDoWithBadNotSupported) {
    struct Case {
        std::string url;
        char const* mode;
        std::string policy;
        char const* sentence;
    };
    // The policy case uses the address of a real server, so that nothing but the policy can be the
    // reason for its refusal.
    ConnectionTestServer server({&serverIdentity(), true, false});
    useClientCertificate();
    Case const cases[] = {
        {"opc.wss://127.0.0.1:4843", "None", policyUri("None"), "The opc.wss transport is not supported by this build"},
        {"opc.ws://127.0.0.1:4843", "None", policyUri("None"), "The opc.ws transport is not supported by this build"},
        {"opc.https://127.0.0.1:4843", "None", policyUri("None"),
         "The opc.https transport is not supported by this build"},
        {"opc.http://127.0.0.1:4843", "None", policyUri("None"),
         "The opc.http transport is not supported by this build"},
        {server.url(), "SignAndEncrypt", policyUri("ECC_nistP256"),
         "The security policy ECC_nistP256 is not supported"},
    };
    makeSession();
    std::uint64_t handle = 60;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url + " " + c.policy);
        preferences.endpointUrl = c.url;
        preferences.security.messageSecurityMode = c.mode;
        preferences.security.securityPolicyUri = c.policy;
        session->connect(++handle);
        // Checked without running the loop. The refusal comes before any network traffic, which is
        // also why the web addresses need nothing listening on their port.
        ASSERT_TRUE(answered(handle)) << "refused before anything is sent";
        EXPECT_EQ(answerTo(handle).status, UA_STATUSCODE_BADNOTSUPPORTED);
        EXPECT_FALSE(answerTo(handle).retrying);
        EXPECT_EQ(session->phase(), ConnectionSession::Error);
        // The last error has to begin with the sentence; what follows it is left open.
        EXPECT_EQ(sink->messagesAt(xq::LogLevel::Error).back().rfind(c.sentence, 0), 0u)
            << sink->messagesAt(xq::LogLevel::Error).back();
    }
}

TEST_F(ConnectionSessionTest, ShutDownDropsPendingCommandsAndRefusesLaterConnects) {
    ConnectionTestServer server;
    preferences.endpointUrl = server.url();
    makeSession();
    session->connect(70);
    ASSERT_EQ(session->phase(), ConnectionSession::Connecting);

    session->shutdown();
    EXPECT_EQ(session->phase(), ConnectionSession::ShutDown);
    EXPECT_FALSE(session->hasClient());
    EXPECT_EQ(recorder.closed, std::vector<std::uint32_t>{UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT});
    // Letting go of the generation is what makes the weak pointers held by operations expire. It
    // must be gone when shutdown() returns and not at some later turn.
    EXPECT_EQ(*session->services.generation, nullptr);
    session->shutdown();
    EXPECT_EQ(recorder.closed.size(), 1u) << "a second shut-down does nothing";

    pumpUntil([] { return false; }, 300);
    // This differs from disconnect(), which answers a pending connect as cancelled. After the
    // shut-down a command sent before it stays silent, while one sent afterwards is still refused
    // with an answer.
    EXPECT_FALSE(answered(70)) << "a pending connect is never answered after shut-down";
    session->connect(71);
    EXPECT_EQ(answerTo(71).status, UA_STATUSCODE_BADINVALIDSTATE);
}

TEST_F(ConnectionSessionTest, RefusesAnUntrustedServerUntilTheUserTrustsIt) {
    xq::test::Identity const identity = xq::test::makeIdentity(
        {.commonName = "trusted later", .applicationUri = kServerUri, .ipAddresses = {"127.0.0.1"}});
    ConnectionTestServer server({&identity, true, false});
    preferences.endpointUrl = server.url();
    preferences.security.trustMode = "pkiFolder";
    preferences.security.messageSecurityMode = "SignAndEncrypt";
    preferences.security.securityPolicyUri = policyUri("Basic256Sha256");
    useClientCertificate();
    makeSession();

    session->connect(80);
    ASSERT_TRUE(pumpUntil([&] { return answered(80); }));
    EXPECT_EQ(statusName(answerTo(80).status), "BadCertificateUntrusted");
    EXPECT_FALSE(answerTo(80).retrying) << "a trust decision is not retried";
    EXPECT_EQ(session->phase(), ConnectionSession::Error);

    // Opens the folder the session used. The refused certificate was put there during the attempt,
    // and having exactly one makes front() the right one.
    PkiStore const store(preferences.security.pkiFolderPath, true);
    auto const rejected = store.inspect().rejected;
    ASSERT_EQ(rejected.size(), 1u);
    store.trustRejected(rejected.front().sha256);
    // The same session connects now, so the decision is read from the folder for the new attempt
    // and not remembered from the one before.
    ASSERT_TRUE(connectAndWait(81));
    EXPECT_EQ(publicConnectionInfo(session->snapshot())["secureChannel"]["securityMode"], "SignAndEncrypt");
}

// A trusted server whose certificate names another host: the attempt ends with what the host
// check found, whichever identity signs in, with the endpoint discovered or not, and is not
// retried.
TEST_F(ConnectionSessionTest, ACertificateThatNamesAnotherHostEndsTheAttemptWithTheHostCheckForEveryIdentity) {
    struct Row {
        char const* identity;
        char const* mode;
        bool discovered;
    };
    Row const rows[] = {
        {"anonymous", "SignAndEncrypt", false},
        {"username", "SignAndEncrypt", false},
        {"certificate", "SignAndEncrypt", false},
        {"certificate", "SignAndEncrypt", true},
        {"certificate", "Sign", true},
    };
    // The common name is the address the client uses, but the alternative names are others. With
    // such names present the common name does not count, so the host check has to fail.
    xq::test::Identity const identity = xq::test::makeIdentity({.commonName = "127.0.0.1",
                                                                .applicationUri = kServerUri,
                                                                .dnsNames = {"elsewhere.invalid"},
                                                                .ipAddresses = {"192.0.2.1"}});
    ConnectionTestServer server({&identity, true, true});
    preferences.endpointUrl = server.url();
    preferences.security.trustMode = "pkiFolder";
    preferences.security.securityPolicyUri = policyUri("Basic256Sha256");
    preferences.security.username = kUserName;
    preferences.password = kPassword;
    useClientCertificate();
    PkiStore const store(preferences.security.pkiFolderPath, true);
    // Trusted from the start, by putting the file into the folder. Otherwise the attempt would end
    // at the missing trust and the host check would not be what decides.
    writeFile((store.root() / "ApplCerts/trusted/certs/server.der").string(), xq::test::text(identity.certificateDer()));
    std::uint64_t handle = 300;
    for (Row const& row : rows) {
        SCOPED_TRACE(std::string(row.identity) + " " + row.mode + (row.discovered ? " discovered" : ""));
        preferences.security.messageSecurityMode = row.mode;
        preferences.security.userIdentityType = row.identity;
        // Emptied for each row, so an endpoint found for one row is not used by a row that is
        // meant to do without.
        discovery.endpoints.clear();
        if (row.discovered) discover(server.url());
        delayed.clear();
        makeSession();

        session->connect(++handle);
        ASSERT_TRUE(pumpUntil([&] { return answered(handle); }));
        EXPECT_EQ(statusName(answerTo(handle).status), "BadCertificateHostNameInvalid");
        EXPECT_FALSE(answerTo(handle).retrying);
        EXPECT_TRUE(delayed.empty()) << "no retry is planned";
        EXPECT_EQ(session->phase(), ConnectionSession::Error);
        // Ends the session with its row. The next row gets one that has neither a phase nor a
        // client left over.
        session.reset();
    }
}

// A server whose certificate names the host it advertises, reached by another address: the
// connection goes to the address given and, with the endpoint the server advertised, the
// certificate passes the host check by that advertised name, which the log tells. Without the
// endpoint, or with a certificate that names neither host, the host check refuses it.
TEST_F(ConnectionSessionTest, ConnectsByTheAddressGivenToAServerCertifiedForTheHostItAdvertises) {
    struct Row {
        char const* what;
        char const* certifiedHost;
        bool discovered;
        std::uint32_t expected;
    };
    // The first two rows differ just in whether the endpoint is known, the first and third just in
    // the name on the certificate. Both are needed to pass: the advertised endpoint, and a
    // certificate that names its host.
    Row const rows[] = {
        {"certificate names the advertised host", "xq-advertised.invalid", true, kGood},
        {"no endpoint known", "xq-advertised.invalid", false, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"certificate names neither host", "elsewhere.invalid", true, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
    };
    std::uint64_t handle = 200;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared before the server, which is given a pointer to it, and so destroyed after it at
        // the end of each turn.
        xq::test::Identity const identity = xq::test::makeIdentity(
            {.commonName = "advertised", .applicationUri = kServerUri, .dnsNames = {row.certifiedHost}});
        SecureServerOptions options{&identity, true, false};
        options.advertisedHost = "xq-advertised.invalid";
        ConnectionTestServer server(options);
        preferences.endpointUrl = server.url();
        preferences.security.trustMode = "pkiFolder";
        preferences.security.messageSecurityMode = "SignAndEncrypt";
        preferences.security.securityPolicyUri = policyUri("Basic256Sha256");
        useClientCertificate();
        PkiStore const store(preferences.security.pkiFolderPath, true);
        writeFile((store.root() / "ApplCerts/trusted/certs/server.der").string(), xq::test::text(identity.certificateDer()));
        discovery.endpoints.clear();
        if (row.discovered) {
            // Asks without naming a URL. With one, the server would send that URL back, and the
            // advertised host name that this test depends on would not appear.
            discover(server.url(), false);
            ASSERT_FALSE(discovery.endpoints.empty());
            ASSERT_EQ(discovery.endpoints.front()->endpointUrl.toStdString().rfind("opc.tcp://xq-advertised.invalid:", 0), 0u)
                << "the server no longer advertises another host name: this test shows nothing";
        }
        // The warning searched for below must come from this row and not from an earlier one.
        sink->entries.clear();
        makeSession();

        session->connect(++handle);
        ASSERT_TRUE(pumpUntil([&] { return answered(handle); }));
        EXPECT_EQ(statusName(answerTo(handle).status), statusName(row.expected));
        if (row.expected == kGood) {
            EXPECT_EQ(publicConnectionInfo(session->snapshot())["endpointUrl"], server.url()) << "the address given";
            auto const warnings = sink->messagesAt(xq::LogLevel::Warning);
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](std::string const& text) {
                return text.find("names xq-advertised.invalid, the host the server advertises, not 127.0.0.1") !=
                       std::string::npos;
            })) << "the host check's exception is not in the log";
            session->disconnect(++handle);
            ASSERT_TRUE(pumpUntil([&] { return answered(handle); }));
        }
        session.reset();
        // The certificate is taken out of the trusted folder again, so each row rests on the one
        // it wrote itself.
        std::filesystem::remove(store.root() / "ApplCerts/trusted/certs/server.der");
    }
}

// node-opcua advertises its endpoints under the machine's host name, not the address the user
// gave. The session connects through the stack's own endpoint handshake, and with the endpoint
// found by discovery it connects at the address given (the description, advertised elsewhere,
// decides the security).
TEST_F(ConnectionSessionTest, ConnectsToNodeOpcuaAdvertisingAnotherHostName) {
    xq::test::NodeOpcuaServer peer;
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    preferences.endpointUrl = peer.url();
    makeSession();

    // An assertion that fails in here leaves the lambda and not the test. The failure is recorded
    // all the same and the steps after it still run.
    auto const connectOnce = [&](std::uint64_t handle) {
        ASSERT_TRUE(connectAndWait(handle)) << statusName(answered(handle) ? answerTo(handle).status : 0);
        ASSERT_TRUE(pumpUntil([&] { return session->ready(); }));
        EXPECT_EQ(publicConnectionInfo(session->snapshot())["secureChannel"]["securityMode"], "None");
    };
    connectOnce(90);
    session->disconnect(91);
    ASSERT_TRUE(pumpUntil([&] { return answered(91); }));
    EXPECT_EQ(answerTo(91).status, kGood);

    // The second round differs from the first in one thing: the endpoint is known now, under a URL
    // other than the one the user gave. The connection must still go to the given address.
    discover(peer.url());
    ASSERT_FALSE(discovery.endpoints.empty());
    ASSERT_NE(discovery.endpoints.front()->endpointUrl.toStdString(), peer.url())
        << "the peer no longer advertises another host name: this test shows nothing";
    connectOnce(92);
    EXPECT_EQ(publicConnectionInfo(session->snapshot())["endpointUrl"], peer.url()) << "the live connection's URL";
}

// node-opcua with message security, judged by the PKI folder, advertising a host name that does
// not resolve here: refused and kept in the rejected list first, trusted in one step, then
// connected with its discovered endpoint at the address given, and through the stack's own
// endpoint handshake (which falls back to the address given).
TEST_F(ConnectionSessionTest, ConnectsToASecureNodeOpcuaOnceTheUserTrustsIt) {
    // The certificate covers the address but not the host name the peer advertises, so connecting
    // by the address passes the host check.
    CertificateMaterial const identity =
        quickIdentity({"CN=node-opcua peer"}, {"URI:urn:xq:test:node-opcua", "IP:127.0.0.1"});
    NodeOpcuaSecureServer const peer(fs::path(folder.path()) / "peer", identity, clientIdentity().certificateDer(),
                                     "xq-unresolvable.invalid");
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    preferences.endpointUrl = peer.url();
    preferences.security.trustMode = "pkiFolder";
    preferences.security.messageSecurityMode = "SignAndEncrypt";
    preferences.security.securityPolicyUri = policyUri("Basic256Sha256");
    useClientCertificate();
    makeSession();

    session->connect(95);
    ASSERT_TRUE(pumpUntil([&] { return answered(95); }));
    EXPECT_EQ(statusName(answerTo(95).status), "BadCertificateUntrusted");
    PkiStore const store(preferences.security.pkiFolderPath, true);
    auto const rejected = store.inspect().rejected;
    ASSERT_EQ(rejected.size(), 1u);
    // Moves the one rejected certificate to the trusted ones, as a user would. Both connects below
    // depend on it.
    store.trustRejected(rejected.front().sha256);

    discover(peer.url());
    // Handles 96 and 98 connect, 97 and 99 disconnect. The first goes through the discovered
    // endpoint; before the second the endpoints are forgotten, so the stack has to ask the server
    // itself.
    for (std::uint64_t const handle : {96, 98}) {
        SCOPED_TRACE(handle == 96 ? "discovered endpoint" : "endpoint handshake");
        if (handle == 98) discovery.endpoints.clear();
        ASSERT_TRUE(connectAndWait(handle)) << statusName(answered(handle) ? answerTo(handle).status : 0);
        auto const info = publicConnectionInfo(session->snapshot());
        // The URL is checked just where the endpoint was known. The stack's own handshake may
        // report another one.
        if (handle == 96) {
            EXPECT_EQ(info["endpointUrl"], peer.url()) << "the live connection's URL";
        }
        EXPECT_EQ(info["secureChannel"]["securityMode"], "SignAndEncrypt");
        EXPECT_EQ(info["secureChannel"]["securityPolicyUri"], policyUri("Basic256Sha256"));
        session->disconnect(handle + 1);
        ASSERT_TRUE(pumpUntil([&] { return answered(handle + 1); }));
    }
}

// An elliptic-curve key and a self-signed certificate for it, as a user may hold one.
CertificateMaterial ellipticCurveIdentity() {
    pki::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, void (*)(X509*)> certificate(X509_new(), X509_free);
    if (!key || !certificate) throw std::runtime_error("EC identity");
    // Versions count from zero, so 2 means X.509 version 3, the one that may carry extensions such
    // as the alternative name below.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    // Valid from an hour ago until an hour from now, so a small difference between clocks does no
    // harm.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<unsigned char const*>("ec user"), -1, -1, 0);
    // Issuer and subject are the same, as a self-signed certificate requires. The subject has to
    // be complete before it is copied here.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509_set_pubkey(certificate.get(), key.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Names the certificate as both issuer and subject of the extension that is made next.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    X509_EXTENSION* uri = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "URI:urn:xq:test:ec-user");
    if (uri == nullptr || X509_add_ext(certificate.get(), uri, -1) == 0) throw std::runtime_error("EC identity");
    // Adding the extension stored a copy in the certificate, so this one is still ours to free.
    X509_EXTENSION_free(uri);
    // Comes last, because the signature covers everything set above. A change after it would make
    // the certificate invalid.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("EC identity");
    CertificateMaterial material;
    material.certificate = pki::encodeCertificate(certificate.get());
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into memory that the BIO owns and that does not end in NUL. The text is
    // therefore copied with its length while the BIO is still alive.
    long const length = BIO_get_mem_data(bio.get(), &data);
    material.privateKey = xq::test::bytes(std::string(data, static_cast<std::size_t>(length)));
    return material;
}

// A certificate identity against a server that takes it (node-opcua, the application
// certificate signing in as the user on the discovered endpoint and its token policy, and
// without message security), one that refuses it, and keys the stack cannot sign with: each
// attempt ends once, Good or with its reason, and none is taken for a lost connection.
TEST_F(ConnectionSessionTest, SignsInWithACertificateIdentityOrEndsTheAttemptWithItsReason) {
    xq::test::NodePeerProcess peer("frontend/ui-tests/peers/ui_peer.mjs", {});
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();
    SecureServerOptions refusing;
    refusing.identity = &serverIdentity();
    refusing.refuseUserCertificates = true;
    ConnectionTestServer refusingServer(refusing);
    preferences.security.userIdentityType = "certificate";
    useClientCertificate();
    CertificateMaterial const ec = ellipticCurveIdentity();
    writeFile(folder.path() + "/ec.der", text(ec.certificate));
    writeFile(folder.path() + "/ec-key.pem", text(ec.privateKey));
    // Kept aside, as the loop overwrites the settings with the paths of each case.
    std::string const rsaCertificate = preferences.security.applicationCertificatePath;
    std::string const rsaKey = preferences.security.applicationPrivateKeyPath;
    std::string const ecCertificate = folder.path() + "/ec.der";
    std::string const ecKey = folder.path() + "/ec-key.pem";
    makeSession();

    struct Case {
        char const* name;
        char const* mode;
        char const* policy;  // empty: the stack chooses
        std::string url;
        std::string userCertificate, userKey, applicationCertificate, applicationKey;
        char const* status;
        char const* sentence;  // the start of the error logged, where the attempt fails
    };
    // The two elliptic-curve rows swap the roles: once the user's certificate has the wrong key
    // and once the application's. Each must be named in its own sentence, or the user would
    // replace the wrong file.
    Case const cases[] = {
        {"accepted by node-opcua", "SignAndEncrypt", "Aes128_Sha256_RsaOaep", peer.url(), rsaCertificate, rsaKey, rsaCertificate, rsaKey, "Good", ""},
        // Here the stack's own identity setter read freed memory: the authentication policies
        // held every secure one already.
        {"accepted without message security", "None", "None", peer.url(), rsaCertificate, rsaKey, rsaCertificate,
         rsaKey, "Good", ""},
        {"accepted with the policy left to the stack", "SignAndEncrypt", "", peer.url(), rsaCertificate, rsaKey,
         rsaCertificate, rsaKey, "Good", ""},
        {"refused by the server", "SignAndEncrypt", "Aes128_Sha256_RsaOaep", refusingServer.url(), rsaCertificate, rsaKey, rsaCertificate, rsaKey,
         "BadIdentityTokenRejected", ""},
        {"elliptic-curve user key", "SignAndEncrypt", "Aes128_Sha256_RsaOaep", peer.url(), ecCertificate, ecKey, rsaCertificate, rsaKey, "BadConfigurationError",
         "The user certificate cannot sign in: its key is not an RSA key"},
        {"elliptic-curve application key", "SignAndEncrypt", "Aes128_Sha256_RsaOaep", peer.url(), rsaCertificate, rsaKey, ecCertificate, ecKey,
         "BadConfigurationError", "The application certificate cannot secure the connection: its key is not an RSA key"},
    };
    std::uint64_t handle = 110;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.endpointUrl = c.url;
        preferences.security.messageSecurityMode = c.mode;
        preferences.security.securityPolicyUri = *c.policy != 0 ? policyUri(c.policy) : "";
        preferences.security.userCertificatePath = c.userCertificate;
        preferences.security.userPrivateKeyPath = c.userKey;
        preferences.security.applicationCertificatePath = c.applicationCertificate;
        preferences.security.applicationPrivateKeyPath = c.applicationKey;
        // Cleared for each case. The id picked for the first one belongs to a discovered endpoint
        // and would be wrong for the cases that connect without one.
        preferences.security.userTokenPolicyId.clear();
        discovery.endpoints.clear();
        if (std::string(c.name) == "accepted by node-opcua") {
            discover(c.url);
            // Looks for the certificate token on the endpoint with exactly the mode and policy of
            // this case, since a token id has meaning just within its endpoint. If several
            // matched, the last would be taken.
            for (auto const& endpoint : discovery.endpoints)
                for (auto const& policy : endpoint->userIdentityTokens.span())
                    if (endpoint->securityPolicyUri.toStdString() == preferences.security.securityPolicyUri &&
                        endpoint->securityMode == xq::MessageSecurityMode::SignAndEncrypt &&
                        policy.tokenType == xq::UserTokenType::Certificate)
                        preferences.security.userTokenPolicyId = policy.policyId.toStdString();
            ASSERT_FALSE(preferences.security.userTokenPolicyId.empty()) << "the peer offers no certificate token";
        }
        sink->entries.clear();
        delayed.clear();
        session->connect(++handle);
        ASSERT_TRUE(pumpUntil([&] { return answered(handle); }));
        EXPECT_EQ(statusName(answerTo(handle).status), c.status);
        EXPECT_FALSE(answerTo(handle).retrying);
        EXPECT_TRUE(delayed.empty()) << "no retry is planned";
        if (std::string(c.status) == "Good") {
            EXPECT_EQ(publicConnectionInfo(session->snapshot())["session"]["identityType"], "Certificate");
            session->disconnect(++handle);
            ASSERT_TRUE(pumpUntil([&] { return answered(handle); }));
            // A successful case has disconnected again and has no error to check, so the rest is
            // for failed attempts.
            continue;
        }
        EXPECT_EQ(session->phase(), ConnectionSession::Error);
        // An empty sentence means that the refusal came from the server, where the status says
        // enough and no wording is expected.
        if (*c.sentence != 0) {
            auto const errors = sink->messagesAt(xq::LogLevel::Error);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().rfind(c.sentence, 0), 0u) << errors.back();
        }
    }
}

// Whether a closed connection was a refusal hangs on this: a channel whose furthest state is
// below HelSent never reached a listening server. Closing is the stack's last value but no
// progress.
TEST(ConnectionSessionChannelProgress, ClosingAndClosedNeverRankAboveAStateThatGotSomewhere) {
    // The furthest state reached so far, the state reported next, and the state to remember after
    // that.
    struct Row {
        UA_SecureChannelState furthest;
        UA_SecureChannelState reported;
        UA_SecureChannelState expected;
    };
    // Taking the larger number would not do: Closing has the highest value, so Connecting followed
    // by Closing would look like a channel that had got past HelSent, and a refused connection
    // would no longer be recognised. The last row shows the other direction: once Open was
    // reached, a later Connecting does not lower it.
    Row const rows[] = {
        {UA_SECURECHANNELSTATE_CONNECTING, UA_SECURECHANNELSTATE_CLOSING, UA_SECURECHANNELSTATE_CONNECTING},
        {UA_SECURECHANNELSTATE_HEL_SENT, UA_SECURECHANNELSTATE_CLOSING, UA_SECURECHANNELSTATE_HEL_SENT},
        {UA_SECURECHANNELSTATE_OPEN, UA_SECURECHANNELSTATE_CLOSING, UA_SECURECHANNELSTATE_OPEN},
        {UA_SECURECHANNELSTATE_CLOSED, UA_SECURECHANNELSTATE_CLOSING, UA_SECURECHANNELSTATE_CLOSED},
        {UA_SECURECHANNELSTATE_HEL_SENT, UA_SECURECHANNELSTATE_CLOSED, UA_SECURECHANNELSTATE_HEL_SENT},
        {UA_SECURECHANNELSTATE_CLOSED, UA_SECURECHANNELSTATE_CONNECTING, UA_SECURECHANNELSTATE_CONNECTING},
        {UA_SECURECHANNELSTATE_CONNECTING, UA_SECURECHANNELSTATE_HEL_SENT, UA_SECURECHANNELSTATE_HEL_SENT},
        {UA_SECURECHANNELSTATE_OPN_SENT, UA_SECURECHANNELSTATE_OPEN, UA_SECURECHANNELSTATE_OPEN},
        {UA_SECURECHANNELSTATE_OPEN, UA_SECURECHANNELSTATE_CONNECTING, UA_SECURECHANNELSTATE_OPEN},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "furthest " << row.furthest << ", reported " << row.reported);
        EXPECT_EQ(ConnectionSession::furthestChannelState(row.furthest, row.reported),
                  static_cast<std::uint32_t>(row.expected));
    }
}

}  // namespace
}  // namespace xq::torvan::testing
