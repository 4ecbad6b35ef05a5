// The discovery service against real peers on the GLib event loop: a local discovery server
// of the stack with a server registered at it, node-opcua's endpoints, a listener that never
// answers, the open-client limit, request checks, shut-down, and the result JSON.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include <xq/types/status_code.hpp>

#include "connection/client_connection_config.hpp"
#include "discovery/discovery_results.hpp"
#include "discovery/discovery_service.hpp"
#include "discovery_test_support.hpp"
#include "glib_client_pump.hpp"
#include "node_opcua_server.hpp"
#include "node_peer_process.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Answers carry the raw 32-bit status, so success is compared as a plain number. An OPC UA Good
// code is zero.
constexpr std::uint32_t kGood = 0;

// These URIs do double duty: they go into the generated certificates, and they are the
// applicationUri values the tests look for in the server lists.
constexpr char const* kLdsUri = "urn:xq:test:discovery-server";
constexpr char const* kPlantUri = "urn:xq:test:plant-server";

// Makes a fresh identity on each call. The object is never deleted, so the reference stays good
// until the process ends, whatever the order of static destruction. Call it through the cached
// functions below, since each direct call generates another key.
xq::test::Identity const& identityFor(char const* applicationUri) {
    xq::test::CertificateRequest request;
    request.commonName = applicationUri;
    request.applicationUri = applicationUri;
    return *new xq::test::Identity(xq::test::makeIdentity(request));
}

// One identity per application: key generation is the slow part.
xq::test::Identity const& ldsIdentity() {
    // A local static is set up on the first call, so a run that leaves out the tests using this
    // identity does not pay for its key.
    static xq::test::Identity const& identity = identityFor(kLdsUri);
    return identity;
}
xq::test::Identity const& plantIdentity() {
    static xq::test::Identity const& identity = identityFor(kPlantUri);
    return identity;
}

// The certificate and its private key must come from the same generated pair. Both are read
// through this function, and the cache makes sure two calls see one identity.
xq::test::Identity const& workbenchIdentity() {
    static xq::test::Identity const& identity = identityFor("urn:xq:test:workbench");
    return identity;
}

// Used in failure messages, so that a mismatch prints a status name beside the bare number.
std::string statusName(std::uint32_t status) { return xq::StatusCode(status).name(); }

// Builds the "server" member shared by RegisterServer and RegisterServer2. The type is passed
// through unchecked, and the request checks further down start from this object and spoil one
// member at a time. The serverUri is fixed, so every registration made here is for the same
// server.
Json registration(std::string const& url, char const* type) {
    return Json{{"serverUri", "urn:xq:test:workbench-registered"},
                {"productUri", "urn:xq:test:product"},
                {"serverNames", Json::array({Json{{"locale", ""}, {"text", "Registered from the workbench"}}})},
                {"serverType", type},
                {"gatewayServerUri", ""},
                {"discoveryUrls", Json::array({url})},
                {"semaphoreFilePath", ""},
                {"isOnline", true}};
}

// Runs the service without the bridge. A test sends a JSON request, the service opens clients on
// the GLib loop, and posted work waits in `queue` until pumpUntil() runs it. Everything happens on
// the test's thread, so nothing is answered while a test is not turning the queue.
class DiscoveryServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service and the runtime post into the same queue, so one runAll() covers both. The
        // callback puts each client the service configures on the GLib event loop, which is the
        // loop pumpUntil() turns.
        service = std::make_unique<DiscoveryService>(
            queue.post(), [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, log, preferences, runtime);
    }
    // Destroys the service while the log, the preferences, the queue and the runtime it was given
    // still exist. Some tests end with operations running, so this is also where those are let go.
    void TearDown() override { service.reset(); }

    // Decodes and executes one operation; its answer lands in `answers`.
    std::uint64_t send(Json request) {
        auto decoded = OperationRequest::decode(std::move(request));
        // The id is known only once add() has returned, yet the callback needs it. Both share this
        // slot: it holds 0 while the callback is registered and the real id before execute() can
        // lead to an answer.
        auto slot = std::make_shared<std::uint64_t>(0);
        std::uint64_t const id = runtime.add([this, slot](OperationResult result) {
            // An operation must be answered at most once. emplace() would silently keep the first
            // answer, so a second one has to be caught here.
            EXPECT_EQ(answers.count(*slot), 0u) << "operation " << *slot << " answered twice";
            answers.emplace(*slot, std::move(result));
        });
        *slot = id;
        // Must come after the slot is filled. The service may settle a request during this call,
        // and an answer filed under 0 would never be found by its id.
        service->execute(id, decoded);
        return id;
    }

    // Turns the posts, the service and the GLib context as the bridge pump would.
    bool pumpUntil(std::function<bool()> const& done, int timeoutMs = 15000) {
        // Returns whether `done` came true within the time limit. `done` may itself call await(),
        // which pumps again inside this call, so the steps below have to bear being nested.
        return xq::test::iterateGlibUntil(
            [&] {
                // The queue runs before and after the service's turn. The first run hands over
                // what the loop's events posted; the second delivers what iterate() posted, so
                // that `done` sees those answers in this pass and not the next.
                queue.runAll();
                // The fixture's pointer is empty before SetUp and after TearDown, hence the test.
                if (service) service->iterate();
                queue.runAll();
                return done();
            },
            timeoutMs, loop.context());
    }

    // Pumps until the answer is there and returns a reference into `answers`. A time-out is
    // recorded as a failure but does not end the test. The caller then gets a stand-by result with
    // status 0xFFFFFFFF and a null body, which matches neither kGood nor the empty object expected
    // of failed operations.
    OperationResult const& await(std::uint64_t id, int timeoutMs = 15000) {
        EXPECT_TRUE(pumpUntil([&] { return answers.count(id) != 0; }, timeoutMs)) << "operation " << id;
        static OperationResult const none{0xFFFFFFFF, nullptr};
        auto const found = answers.find(id);
        return found == answers.end() ? none : found->second;
    }

    // The empty arrays are spelled out because the request carries these members even when there
    // is nothing to filter by. Tests that need a filter overwrite them.
    Json findServers(std::string const& url) {
        return Json{{"operation", "FindServers"},
                    {"endpointUrl", url},
                    {"serverUris", Json::array()},
                    {"localeIds", Json::array()}};
    }
    Json getEndpoints(std::string const& url) {
        return Json{{"operation", "GetEndpoints"},
                    {"endpointUrl", url},
                    {"localeIds", Json::array()},
                    {"profileUris", Json::array()}};
    }

    // Declared first and so destroyed last: the other members go away while the GLib context still
    // exists.
    xq::test::GlibClientPump loop;
    // Records the requests sent and the channels opened by the service's clients. Tests that count
    // them call clear() first, so that only their own operation is in it.
    std::shared_ptr<ClientLog> log = std::make_shared<ClientLog>();
    // Handed to the service in SetUp, before a test body runs. The security test edits it
    // afterwards and relies on the next operation picking up the change.
    ConnectionPreferences preferences{nullptr, nullptr};
    TaskQueue queue;
    // Has to follow `queue`, because members are initialised in the order of declaration and this
    // one calls queue.post().
    OperationRuntime runtime{queue.post()};
    // A std::map keeps its elements in place when others are inserted. Tests rely on this when
    // they hold the reference from one await() while sending further operations. Nothing erases
    // entries during a test.
    std::map<std::uint64_t, OperationResult> answers;
    // Declared last, so that it would go first even without TearDown.
    std::unique_ptr<DiscoveryService> service;
};

// The result points into `list`, which must outlive it, and is null when no entry matches. An
// entry without the member counts as an empty URI and does not throw.
Json const* applicationWithUri(Json const& list, std::string const& uri) {
    for (auto const& application : list)
        if (application.value("applicationUri", "") == uri) return &application;
    return nullptr;
}

// Goes from a registration made by another server, through one made by the service, to a filtered
// query, all on one discovery server. The order matters, since the filter proves something only
// once several servers are listed.
TEST_F(DiscoveryServiceTest, FindServersOnALocalDiscoveryServerListsRegisteredServersAndWorkbenchRegistrations) {
    DiscoveryTestServer lds(kLdsUri, true, &ldsIdentity());
    DiscoveryTestServer plant(kPlantUri, false);
    // Registers under the plant's own identity, whose certificate carries the same URI as the
    // server.
    plant.registerAt(lds.url(), plantIdentity());

    // The plant registers on its own loop; ask until the discovery server lists it.
    Json servers;
    // Each pass sends a new FindServers and waits for it inside the predicate. An answer that is
    // not Good or lacks the plant just leads to another try, until the outer limit ends the loop.
    ASSERT_TRUE(pumpUntil([&] {
        auto const& answer = await(send(findServers(lds.url())));
        if (answer.statusCode != kGood) return false;
        // Copied out so that the last good list survives the loop for the checks below and for the
        // failure message.
        servers = answer.result;
        return applicationWithUri(servers, kPlantUri) != nullptr;
    })) << servers.dump();
    // The discovery server is expected to list itself too, with its type in display form.
    Json const* own = applicationWithUri(servers, kLdsUri);
    ASSERT_NE(own, nullptr) << servers.dump();
    EXPECT_EQ((*own)["applicationType"], "Discovery Server");
    Json const& plantEntry = *applicationWithUri(servers, kPlantUri);
    // The JSON type keeps members in the order they were written, so this comparison fixes the
    // order of the keys as well as their names.
    std::vector<std::string> keys;
    for (auto const& item : plantEntry.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"applicationUri", "productUri", "applicationName",
                                              "applicationNameLocale", "applicationType", "gatewayServerUri",
                                              "discoveryProfileUri", "discoveryUrls"}));
    EXPECT_EQ(plantEntry["applicationType"], "Server");

    // A registration from the workbench appears in the list with the type it was given.
    auto const& registered = await(send(Json{{"operation", "RegisterServer"},
                                             {"endpointUrl", lds.url()},
                                             {"server", registration("opc.tcp://127.0.0.1:4999", "ClientAndServer")}}));
    ASSERT_EQ(registered.statusCode, kGood) << statusName(registered.statusCode);
    // The result has the member even when no discovery configuration was sent, as an empty array.
    EXPECT_EQ(registered.result.dump(), R"({"configurationResults":[]})");

    // One request is enough this time: the registration above has already been answered, whereas
    // the plant's ran on a loop of its own.
    auto const& listed = await(send(findServers(lds.url())));
    ASSERT_EQ(listed.statusCode, kGood) << statusName(listed.statusCode);
    Json const* workbench = applicationWithUri(listed.result, "urn:xq:test:workbench-registered");
    ASSERT_NE(workbench, nullptr) << listed.result.dump();
    // This discovery server answers its own discovery URL for every server it lists.
    ASSERT_EQ((*workbench)["discoveryUrls"].size(), 1u);
    // The URL differs from run to run and from the one registered, so it is taken from the answer.
    // The comparison below then pins every other member exactly, including "ClientAndServer"
    // turning into "Client and Server".
    std::string const answeredUrl = (*workbench)["discoveryUrls"][0];
    EXPECT_EQ(workbench->dump(),
              R"({"applicationUri":"urn:xq:test:workbench-registered","productUri":"urn:xq:test:product",)"
              R"("applicationName":"Registered from the workbench","applicationNameLocale":"",)"
              R"("applicationType":"Client and Server","gatewayServerUri":"","discoveryProfileUri":"",)"
              R"("discoveryUrls":[")" +
                  answeredUrl + R"("]})");

    // A filter on application URIs reaches the server.
    auto filter = findServers(lds.url());
    // At least three servers are listed by now: the discovery server, the plant and the
    // workbench's registration. A result of exactly one shows that the filter took effect.
    filter["serverUris"] = Json::array({kPlantUri});
    auto const& filtered = await(send(filter));
    ASSERT_EQ(filtered.statusCode, kGood);
    ASSERT_EQ(filtered.result.size(), 1u) << filtered.result.dump();
    EXPECT_EQ(filtered.result[0]["applicationUri"], kPlantUri);
    // Each operation has a client of its own, and none may be left once its answer has been
    // delivered.
    EXPECT_FALSE(service->hasOpenClients());
}

// Sends the same registration twice, first without and then with an mDNS configuration, so that
// the difference in the result comes from that member alone.
TEST_F(DiscoveryServiceTest, RegisterServer2SendsTheMdnsConfigurationAndAnswersItsResults) {
    DiscoveryTestServer lds(kLdsUri, true);
    Json plain{{"operation", "RegisterServer2"},
               {"endpointUrl", lds.url()},
               {"server", registration("opc.tcp://127.0.0.1:4998", "Server")}};
    auto const& withoutMdns = await(send(plain));
    ASSERT_EQ(withoutMdns.statusCode, kGood) << statusName(withoutMdns.statusCode);
    EXPECT_EQ(withoutMdns.result.dump(), R"({"configurationResults":[]})");

    Json withMdns = plain;
    // 63 bytes is the longest name the service lets through. With 64 it answers BadInvalidArgument
    // without opening a client, as the request checks below show.
    withMdns["mdnsConfiguration"] =
        Json{{"mdnsServerName", std::string(63, 'm')}, {"serverCapabilities", Json::array({"LDS"})}};
    auto const& answered = await(send(withMdns));
    // One result per discovery configuration sent, whatever this server makes of mDNS.
    if (answered.statusCode == kGood) {
        ASSERT_TRUE(answered.result["configurationResults"].is_array()) << answered.result.dump();
        EXPECT_EQ(answered.result["configurationResults"].size(), 1u) << answered.result.dump();
    } else {
        // A failed operation carries an empty object, not null and not a partial result.
        EXPECT_EQ(answered.result, Json::object());
    }
}

// The registration channel follows the connection form, not the server being registered.
TEST_F(DiscoveryServiceTest, RegistrationChannelCarriesTheConnectionFormsSecurity) {
    // The server needs an identity here, since an encrypted channel requires a certificate on both
    // sides.
    DiscoveryTestServer lds(kLdsUri, true, &ldsIdentity());
    TempFolder folder;
    std::filesystem::create_directories(folder.path() + "/pki");
    // These edits reach a service that already exists. Mode and policy must fit together:
    // SignAndEncrypt needs a policy other than None.
    preferences.security.trustMode = "acceptAll";
    preferences.security.pkiFolderPath = folder.path() + "/pki";
    preferences.security.messageSecurityMode = "SignAndEncrypt";
    preferences.security.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    Json const request{{"operation", "RegisterServer"},
                       {"endpointUrl", lds.url()},
                       {"server", registration("opc.tcp://127.0.0.1:4997", "Server")}};

    // Without an application certificate the form's security cannot be applied.
    auto const& refused = await(send(request));
    // The operation must fail rather than fall back to a channel without security, and it must
    // leave no client behind.
    EXPECT_EQ(refused.statusCode, UA_STATUSCODE_BADUNEXPECTEDERROR) << statusName(refused.statusCode);
    EXPECT_EQ(refused.result, Json::object());
    EXPECT_FALSE(service->hasOpenClients());

    std::string const certificate = folder.path() + "/client.der";
    std::string const key = folder.path() + "/client-key.pem";
    // The certificate is written as DER and the key as PEM, both from the one cached identity, so
    // that they belong together.
    writeFile(certificate, xq::test::text(workbenchIdentity().certificateDer()));
    writeFile(key, xq::test::text(workbenchIdentity().privateKeyPkcs8Pem()));
    preferences.security.applicationCertificateMode = "file";
    preferences.security.applicationCertificatePath = certificate;
    preferences.security.applicationPrivateKeyPath = key;
    // Drops what the refused attempt may have logged, so that the channel found below belongs to
    // the second request.
    log->clear();
    auto const& registered = await(send(request));
    ASSERT_EQ(registered.statusCode, kGood) << statusName(registered.statusCode);
    EXPECT_EQ(registered.result.dump(), R"({"configurationResults":[]})");
    // The client reads the server's endpoints on a channel without security first; the
    // registration waits for the encrypted one.
    std::string registeredOn;
    // Finds the channel that carried the registration, then the policy that channel was opened
    // with. If the channel is not among those opened, `policy` stays empty and the comparison
    // fails.
    for (auto const& sent : log->sentRequests())
        if (sent.type == "RegisterServerRequest") registeredOn = sent.channel;
    ASSERT_FALSE(registeredOn.empty());
    std::string policy;
    for (auto const& [channel, uri] : log->openedChannels())
        if (channel == registeredOn) policy = uri;
    EXPECT_EQ(policy, preferences.security.securityPolicyUri);
}

// A client given no endpoint looks up the server's endpoints itself and, when they name another
// host than the one typed, replaces its channel by one for the endpoint it selects, cancelling
// whatever was sent on the first. Discovery needs none of that: each request goes out alone on
// the one channel opened for it. (The peer's 200 endpoints name hosts nobody can reach.)
TEST_F(DiscoveryServiceTest, AServerNamingAnotherHostIsAskedOnlyTheRequestOnTheOneChannelOpenedForIt) {
    // The peer runs as a Node process. An empty URL means it could not be started, and the test is
    // then skipped with the reason, not failed.
    xq::test::NodePeerProcess farHost("frontend/ui-tests/peers/far_host_peer.mjs", {});
    if (farHost.url().empty()) GTEST_SKIP() << farHost.failure();
    // Three rounds of two operations make six runs, each judged on its own, so that something left
    // over from one operation would show up in the next.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (bool const endpoints : {true, false}) {
            char const* const type = endpoints ? "GetEndpointsRequest" : "FindServersRequest";
            SCOPED_TRACE(type);
            // Without this the second operation would find two requests and two channels in the
            // log.
            log->clear();
            auto const& answer = await(send(endpoints ? getEndpoints(farHost.url()) : findServers(farHost.url())));
            ASSERT_EQ(answer.statusCode, kGood) << statusName(answer.statusCode);
            if (endpoints) {
                ASSERT_EQ(answer.result.size(), 200u);
                EXPECT_NE(answer.result[0]["endpointUrl"].get<std::string>().find("xq-far-host.invalid"),
                          std::string::npos);
            } else {
                ASSERT_EQ(answer.result.size(), 1u);
                EXPECT_EQ(answer.result[0]["applicationUri"], "urn:xq:far-host-peer");
            }
            std::vector<std::string> sent;
            for (auto const& request : log->sentRequests()) sent.push_back(request.type);
            // Compares the whole list, so an additional request fails the test as surely as a
            // missing one. For FindServers, an endpoint lookup sent first would give two entries.
            EXPECT_EQ(sent, std::vector<std::string>{type});
            auto const channels = log->openedChannels();
            // Stops the test here unless there is exactly one channel, as the next line reads the
            // first element.
            ASSERT_EQ(channels.size(), 1u);
            EXPECT_EQ(channels[0].second, "http://opcfoundation.org/UA/SecurityPolicy#None");
        }
    }
    EXPECT_FALSE(service->hasOpenClients());
}

TEST_F(DiscoveryServiceTest, FindServersOnNetworkPassesOnTheRefusalOfAServerWithoutMulticast) {
    DiscoveryTestServer lds(kLdsUri, true);
    // 4294967295 is the largest value the 32-bit record count can hold, so the request passes the
    // service's range check and reaches the server.
    auto const& answer = await(send(Json{{"operation", "FindServersOnNetwork"},
                                         {"endpointUrl", lds.url()},
                                         {"startingRecordId", 0},
                                         {"maxRecordsToReturn", 4294967295ull},
                                         {"serverCapabilityFilter", Json::array()}}));
    EXPECT_TRUE(xq::StatusCode(answer.statusCode).isBad()) << statusName(answer.statusCode);
    // A time-out would also be a bad status, but it would mean that nobody answered. Ruling it out
    // shows that the refusal was passed on.
    EXPECT_NE(answer.statusCode, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_EQ(answer.result, Json::object());
}

// Reads the endpoints twice, once with a bare client and once through the service, and expects the
// same list. The peer's own answer is the reference, so the test does not hard-code the full set.
TEST_F(DiscoveryServiceTest, GetEndpointsOfNodeOpcuaListsItsModesAndPoliciesAsAnnounced) {
    xq::test::NodeOpcuaServer peer;
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();

    // What the peer announces, read with a plain SDK client.
    std::vector<std::pair<std::string, std::string>> announced;
    {
        // The block limits the life of this client: it is gone before the service opens its own,
        // and only `announced` is kept.
        xq::ClientConfig config;
        config.useGtkEventLoop(65536);
        config.logging(xq::Logger());
        xq::Client client(peer.url().c_str(), std::move(config));
        // The call only starts the connection. loop.wait() turns the GLib loop until the result is
        // there; without that nothing would progress.
        ASSERT_TRUE(loop.wait(client.connectSecureChannelAsync()).hasValue());
        xq::GetEndpointsRequest request;
        request.endpointUrl = xq::String(peer.url());
        auto response = loop.wait(client.serviceCalls.getEndpointsAsync(request));
        ASSERT_TRUE(response.hasValue());
        // The mode is stored by name, the form the service's JSON uses, so that both lists can be
        // compared directly.
        for (auto const& endpoint : response.value().endpoints.span())
            announced.emplace_back(messageSecurityModeName(endpoint.securityMode),
                                   endpoint.securityPolicyUri.toStdString());
    }

    auto const& answer = await(send(getEndpoints(peer.url())));
    ASSERT_EQ(answer.statusCode, kGood) << statusName(answer.statusCode);
    std::vector<std::pair<std::string, std::string>> listed;
    for (auto const& endpoint : answer.result)
        listed.emplace_back(endpoint["messageSecurityMode"], endpoint["securityPolicyUri"]);
    // Comparing vectors checks order and repeated entries too, so the service may neither sort nor
    // merge endpoints.
    EXPECT_EQ(listed, announced);
    auto const has = [&](char const* mode, char const* policy) {
        std::pair<std::string, std::string> const wanted(
            mode, std::string("http://opcfoundation.org/UA/SecurityPolicy#") + policy);
        return std::find(listed.begin(), listed.end(), wanted) != listed.end();
    };
    EXPECT_TRUE(has("None", "None"));
    EXPECT_TRUE(has("Sign", "Basic256Sha256"));
    EXPECT_TRUE(has("SignAndEncrypt", "Basic256Sha256"));

    // at() throws on an empty list, where the index operator on a constant value would be
    // undefined.
    Json const& first = answer.result.at(0);
    std::vector<std::string> keys;
    for (auto const& item : first.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"endpointUrl", "server", "serverCertificateBase64", "messageSecurityMode",
                                              "securityPolicyUri", "securityLevel", "serverCertificateSha256",
                                              "transportProfileUri", "userTokens"}));
    EXPECT_EQ(first["server"]["applicationUri"], "urn:xq:test:node-opcua");
    // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(first["serverCertificateSha256"].get<std::string>().size(), 64u);
    // Ends the test on an empty list, since the first token is read next.
    ASSERT_FALSE(first["userTokens"].empty());
    std::vector<std::string> tokenKeys;
    for (auto const& item : first["userTokens"][0].items()) tokenKeys.push_back(item.key());
    EXPECT_EQ(tokenKeys, (std::vector<std::string>{"policyId", "userIdentityType", "issuedTokenType",
                                                   "issuerEndpointUrl", "securityPolicyUri"}));

    // The connection session is given these descriptions.
    DiscoveredEndpoints const& view = *service;
    // The interface view must hold as many descriptions as the JSON answer, in the same order, as
    // the first URL shows.
    ASSERT_EQ(view.discoveredEndpoints().size(), answer.result.size());
    EXPECT_EQ(view.discoveredEndpoints()[0]->endpointUrl.toStdString(), first["endpointUrl"]);
    EXPECT_GT(service->discoveredEndpointsClientId(), 0u);

    // A failed GetEndpoints leaves them as they were.
    SilentListener nothing;
    // Nobody listens on this port, so the connection is rejected straight away. A peer that
    // accepts and stays silent would lead to a time-out instead.
    std::uint16_t const refusedPort = xq::test::freePort();
    auto const& refused = await(send(getEndpoints("opc.tcp://127.0.0.1:" + std::to_string(refusedPort))));
    EXPECT_EQ(refused.statusCode, UA_STATUSCODE_BADCONNECTIONREJECTED) << statusName(refused.statusCode);
    EXPECT_EQ(refused.result, Json::object());
    // Compares with the earlier, successful answer: the failure may neither clear nor replace the
    // stored descriptions.
    EXPECT_EQ(view.discoveredEndpoints().size(), answer.result.size());
}

TEST_F(DiscoveryServiceTest, ANinthOperationIsRefusedAndASilentPeerTimesOutAfterFiveSeconds) {
    SilentListener silent;
    // Taken before the first send, so that the measured time covers the whole of each operation.
    auto const started = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> running;
    for (int i = 0; i < 8; ++i) running.push_back(send(getEndpoints(silent.url())));
    // The loop has not been turned since the sends, so this also shows that execute() opens the
    // client itself and does not leave it to a later pass.
    EXPECT_EQ(service->openClientCount(), 8u);

    std::uint64_t const ninth = send(findServers(silent.url()));
    // Runs only the posted work, with no turn of the service or the GLib loop. The refusal must
    // therefore have been decided within send().
    queue.runAll();
    ASSERT_EQ(answers.count(ninth), 1u) << "refused at once";
    EXPECT_EQ(answers.at(ninth).statusCode, UA_STATUSCODE_BADTOOMANYOPERATIONS);
    EXPECT_EQ(answers.at(ninth).result, Json::object());
    EXPECT_EQ(service->openClientCount(), 8u);

    // Nine answers are the eight time-outs and the refusal already received. The limit of 10
    // seconds lies above the upper bound checked below, so a slightly late answer is reported by
    // that check.
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 9; }, 10000));
    auto const elapsed = std::chrono::steady_clock::now() - started;
    // Leaves some room on both sides of five seconds. The upper bound also shows that the
    // time-outs run side by side: one after another, eight of them would take 40 seconds.
    EXPECT_GE(elapsed, 4500ms);
    EXPECT_LE(elapsed, 7000ms);
    for (std::uint64_t const id : running) {
        EXPECT_EQ(answers.at(id).statusCode, UA_STATUSCODE_BADTIMEOUT) << statusName(answers.at(id).statusCode);
        EXPECT_EQ(answers.at(id).result, Json::object());
    }
    EXPECT_FALSE(service->hasOpenClients());

    // Once answered, the limit has room again; client ids keep rising.
    send(getEndpoints(silent.url()));
    // This operation is still running when the test ends; TearDown destroys the service with it.
    EXPECT_EQ(service->openClientCount(), 1u);
}

// A server that takes the Hello and hangs up fails the operation with the closed connection at
// once; only one that stays silent waits the whole time-out (above).
TEST_F(DiscoveryServiceTest, AServerThatHangsUpAfterTheHelloFailsAtOnceWithTheClosedConnection) {
    HangingUpListener hangingUp;
    // Both operations are started before either is awaited, so the two closed connections are
    // handled while the other operation exists.
    std::uint64_t const endpoints = send(getEndpoints(hangingUp.url()));
    std::uint64_t const servers = send(findServers(hangingUp.url()));
    for (std::uint64_t const id : {endpoints, servers}) {
        OperationResult const& answer = await(id);
        EXPECT_EQ(answer.statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED) << statusName(answer.statusCode);
        EXPECT_EQ(answer.result, Json::object());
    }
    // At least one Hello for each operation. The lower bound leaves room for a client that tries
    // again.
    EXPECT_GE(hangingUp.heard(), 2);
    EXPECT_FALSE(service->hasOpenClients());
}

TEST_F(DiscoveryServiceTest, ShutdownDropsRunningOperationsWithoutAnswering) {
    SilentListener silent;
    send(getEndpoints(silent.url()));
    send(findServers(silent.url()));
    ASSERT_TRUE(service->hasOpenClients());
    // Clients must be gone when shutdown() returns, without another turn of the loop.
    service->shutdown();
    EXPECT_FALSE(service->hasOpenClients());
    // The predicate never comes true, so this pumps for the full 300 ms and the false result is
    // expected. It gives a stray answer the time to arrive before the next check.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(answers.empty());
    // A second call with nothing left to drop must do no harm.
    service->shutdown();
}

// Requests the service answers itself, before any client is opened. Rows that pass the check
// open a client to a listener that never answers. (A member missing inside "server" or
// "mdnsConfiguration" is refused by the request decoder before the service sees it.)
TEST_F(DiscoveryServiceTest, RequestChecksAnswerMalformedRequestsAtOnce) {
    SilentListener silent;
    Json const good = registration(silent.url(), "Server");
    // Each row gets its own copy of the valid registration and changes one thing in it, so that
    // the refusal can be put down to that change.
    auto withServer = [&](auto change) {
        Json server = good;
        change(server);
        return Json{{"operation", "RegisterServer"}, {"endpointUrl", silent.url()}, {"server", server}};
    };
    auto register2 = [&](Json mdns) {
        return Json{{"operation", "RegisterServer2"},
                    {"endpointUrl", silent.url()},
                    {"server", good},
                    {"mdnsConfiguration", mdns}};
    };
    // Takes 64-bit numbers so that a row can go past the 32-bit range: 4294967296 is one more than
    // the largest value allowed.
    auto onNetwork = [&](std::uint64_t startingRecordId, std::uint64_t maxRecordsToReturn) {
        return Json{{"operation", "FindServersOnNetwork"},
                    {"endpointUrl", silent.url()},
                    {"startingRecordId", startingRecordId},
                    {"maxRecordsToReturn", maxRecordsToReturn},
                    {"serverCapabilityFilter", Json::array()}};
    };
    // Adds a member that the plain request does not have. The value is a std::string with its own
    // length, so a NUL inside survives; as a C string, "a\0b" would arrive as just "a".
    auto endpointsWith = [&](char const* key, std::string const& value) {
        Json request = getEndpoints(silent.url());
        request[key] = value;
        return request;
    };
    // A row with a status expects that answer and no client. A row without one expects a client to
    // be opened and no answer yet.
    struct Row {
        char const* name;
        Json request;
        std::optional<std::uint32_t> answer;  // empty: accepted
    };
    // Several rows come in pairs on either side of a limit, such as mDNS names of 63 and 64 bytes,
    // or record numbers of 4294967295 and 4294967296.
    std::vector<Row> const rows{
        {"Client as server type", withServer([](Json& s) { s["serverType"] = "Client"; }),
         UA_STATUSCODE_BADDECODINGERROR},
        {"unknown server type", withServer([](Json& s) { s["serverType"] = "Gateway"; }),
         UA_STATUSCODE_BADDECODINGERROR},
        {"discovery server type", withServer([](Json& s) { s["serverType"] = "DiscoveryServer"; }), std::nullopt},
        {"name with empty locale", withServer([](Json& s) { s["serverNames"][0]["locale"] = ""; }), std::nullopt},
        {"name with empty text", withServer([](Json& s) { s["serverNames"][0]["text"] = ""; }),
         UA_STATUSCODE_BADDECODINGERROR},
        {"no names", withServer([](Json& s) { s["serverNames"] = Json::array(); }), UA_STATUSCODE_BADDECODINGERROR},
        {"no discovery URL", withServer([](Json& s) { s["discoveryUrls"] = Json::array(); }),
         UA_STATUSCODE_BADDECODINGERROR},
        {"empty server URI", withServer([](Json& s) { s["serverUri"] = ""; }), UA_STATUSCODE_BADDECODINGERROR},
        {"empty product URI", withServer([](Json& s) { s["productUri"] = ""; }), UA_STATUSCODE_BADDECODINGERROR},
        {"empty endpoint URL", Json{{"operation", "RegisterServer"}, {"endpointUrl", ""}, {"server", good}},
         UA_STATUSCODE_BADDECODINGERROR},
        {"mDNS name of 63 bytes",
         register2(Json{{"mdnsServerName", std::string(63, 'n')}, {"serverCapabilities", Json::array()}}),
         std::nullopt},
        {"mDNS name of 64 bytes",
         register2(Json{{"mdnsServerName", std::string(64, 'n')}, {"serverCapabilities", Json::array()}}),
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"starting record above 32 bits", onNetwork(4294967296ull, 0), UA_STATUSCODE_BADDECODINGERROR},
        {"maximum records above 32 bits", onNetwork(0, 4294967296ull), UA_STATUSCODE_BADDECODINGERROR},
        {"both record numbers at 32 bits", onNetwork(4294967295ull, 4294967295ull), std::nullopt},
        {"empty FindServers URL", findServers(""), UA_STATUSCODE_BADDECODINGERROR},
        {"unknown trust mode", endpointsWith("trustMode", "trustEveryone"), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"trust mode on opc.tcp", endpointsWith("trustMode", "acceptAll"), std::nullopt},
        {"PKI folder with NUL", endpointsWith("pkiFolderPath", std::string("a\0b", 3)),
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"web transport (not in this build)",
         [] {
             // Other rows show that this trust mode and these empty lists are accepted with
             // opc.tcp, which leaves the opc.wss scheme to decide the answer.
             Json request{{"operation", "GetEndpoints"},
                          {"endpointUrl", "opc.wss://127.0.0.1:4843"},
                          {"trustMode", "acceptAll"},
                          {"localeIds", Json::array()},
                          {"profileUris", Json::array()}};
             return request;
         }(),
         UA_STATUSCODE_BADNOTSUPPORTED},
        {"not a discovery operation", Json{{"operation", "GetConnectionInfo"}}, UA_STATUSCODE_BADSERVICEUNSUPPORTED},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Compared with the count after the send, this tells whether the request opened a client.
        std::size_t const openBefore = service->openClientCount();
        std::uint64_t const id = send(row.request);
        // Only posted work is run, so a refusal has to be ready without any network traffic.
        queue.runAll();
        if (row.answer) {
            // Needed before at(), which throws for a missing id.
            ASSERT_EQ(answers.count(id), 1u);
            EXPECT_EQ(answers.at(id).statusCode, *row.answer) << statusName(answers.at(id).statusCode);
            EXPECT_EQ(answers.at(id).result, Json::object());
            EXPECT_EQ(service->openClientCount(), openBefore);
        } else {
            // No answer alone would not prove acceptance; the additional client below does.
            EXPECT_EQ(answers.count(id), 0u);
            EXPECT_EQ(service->openClientCount(), openBefore + 1);
        }
        // Accepted rows would hit the limit of eight: start each row afresh.
        service->shutdown();
        // Only the service is replaced. The runtime and `answers` carry on, so each row is looked
        // up by its own id. There is no log here, as none of the rows reads it.
        service = std::make_unique<DiscoveryService>(
            queue.post(), [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, nullptr, preferences,
            runtime);
    }
}

// The writers' JSON, member for member, for results no peer here can produce.
TEST(DiscoveryResultJson, WritersProduceTheDocumentedJson) {
    std::vector<DiscoveryService::NetworkServerEntry> const records{{7, "Plant", "opc.tcp://plant:4840", {"DA", "HD"}}};
    EXPECT_EQ(findServersOnNetworkResultJson(records, "2026-01-02T03:04:05.1234567Z").dump(),
              R"({"lastCounterResetTime":"2026-01-02T03:04:05.1234567Z","servers":[{"recordId":7,)"
              R"("serverName":"Plant","discoveryUrl":"opc.tcp://plant:4840","serverCapabilities":["DA","HD"]}]})");
    // Without records the members are still written, as an empty string and an empty array.
    EXPECT_EQ(findServersOnNetworkResultJson({}, "").dump(), R"({"lastCounterResetTime":"","servers":[]})");

    // Codes are written as decimal numbers, not names: BadNotSupported is 0x803D0000, which is
    // 2151481344.
    std::vector<std::uint32_t> const codes{0, UA_STATUSCODE_BADNOTSUPPORTED};
    EXPECT_EQ(registerServerResultJson(&codes).dump(), R"({"configurationResults":[0,2151481344]})");
    // Null stands for no results and gives the same shape as an empty list, so readers always find
    // the array.
    EXPECT_EQ(registerServerResultJson(nullptr).dump(), R"({"configurationResults":[]})");

    // Only some fields are set. The expected text shows that the others appear as empty strings or
    // arrays and are not left out.
    DiscoveryService::EndpointEntry endpoint;
    endpoint.endpointUrl = "opc.tcp://plant:4840";
    endpoint.server.applicationUri = "urn:plant";
    endpoint.server.applicationType = "Server";
    endpoint.messageSecurityMode = "Invalid";
    endpoint.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    endpoint.securityLevel = 3;
    // The five strings follow the order of the keys in the expected token: policyId,
    // userIdentityType, issuedTokenType, issuerEndpointUrl, securityPolicyUri.
    endpoint.userTokens.push_back({"anon", "anonymous", "", "", ""});
    EXPECT_EQ(endpointsResultJson({endpoint}).dump(),
              R"([{"endpointUrl":"opc.tcp://plant:4840","server":{"applicationUri":"urn:plant","productUri":"",)"
              R"("applicationName":"","applicationNameLocale":"","applicationType":"Server",)"
              R"("gatewayServerUri":"",)"
              R"("discoveryProfileUri":"","discoveryUrls":[]},"serverCertificateBase64":"",)"
              R"("messageSecurityMode":"Invalid",)"
              R"("securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None","securityLevel":3,)"
              R"("serverCertificateSha256":"","transportProfileUri":"","userTokens":[{"policyId":"anon",)"
              R"("userIdentityType":"anonymous","issuedTokenType":"","issuerEndpointUrl":"",)"
              R"("securityPolicyUri":""}]}])");
    // The same server twice gives two entries: the writer does not merge duplicates.
    EXPECT_EQ(findServersResultJson({endpoint.server, endpoint.server}).size(), 2u);
}

}  // namespace
}  // namespace xq::torvan::testing
