// Connections to real secure servers through the PKI folder: the server certificate is refused
// and kept in the rejected list, the user trusts it in one step, and the next connection
// succeeds; a server that does not name the endpoint host, or whose certificate a revocation
// list revokes, is refused. Peers: the stack's own server in this process and node-opcua.

#include <gtest/gtest.h>

#include <open62541/nodeids.h>

#include <xq/client/client.hpp>
#include <xq/types/certificate_group.hpp>

#include "connection/certificate_fingerprint.hpp"
#include "connection/pki_store.hpp"
#include "connection/server_certificate_verification_guard.hpp"
#include "node_opcua_secure_server.hpp"
#include "pki_test_support.hpp"
#include "stack_server.hpp"

namespace xq::torvan {
namespace {

using namespace testing;

constexpr char const* kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// Two spellings are needed: `name` picks the policies the client loads, `uriName` completes the
// URI that picks the endpoint. They can differ, as in Aes128Sha256RsaOaep against
// Aes128_Sha256_RsaOaep, so one cannot stand for the other.
struct Policy {
    char const* name;     // the SDK's short name
    char const* uriName;  // the text after "#" in the policy's URI
};
constexpr Policy kBasic256Sha256{"Basic256Sha256", "Basic256Sha256"};
constexpr Policy kAes128Sha256RsaOaep{"Aes128Sha256RsaOaep", "Aes128_Sha256_RsaOaep"};
constexpr Policy kAes256Sha256RsaPss{"Aes256Sha256RsaPss", "Aes256_Sha256_RsaPss"};

// Connects once with SignAndEncrypt and the policy, the client identity of the store, and the
// server certificate judged by the guarded PKI folder. Returns the connect status.
UA_StatusCode connectThroughPkiFolder(std::string const& url, PkiStore const& store, CertificateMaterial const& client,
                                      Policy policy) {
    // A new configuration is built on every call, so between two attempts only the store's folder
    // and the server carry state over.
    xq::ClientConfig config;
    config.logging(xq::Logger::stdOut(xq::LogLevel::Fatal));
    config.timeout(5000);
    // The stack asks for the endpoints over a channel without security first.
    xq::StringView const names[] = {"None", policy.name};
    config.setSecurityPoliciesByName(names, client.certificate, client.privateKey);
    config.setAuthSecurityPoliciesByName(names, client.certificate, client.privateKey);
    config.securityMode(xq::MessageSecurityMode::SignAndEncrypt);
    // Both None and the wanted policy are loaded, so mode and URI have to be pinned; otherwise a
    // good status would not show which policy secured the connection.
    config.securityPolicyUri(xq::String(std::string(kPolicyPrefix) + policy.uriName));
    xq::ApplicationDescription description = config.clientDescription();
    // OPC UA servers compare this URI with the one in the client certificate, so it is taken from
    // the same identity.
    description.applicationUri = xq::String(client.applicationUri);
    config.clientDescription(description);
    // The verifier works on the store's own root, which is why a certificate it refuses shows up
    // in store.inspect() and a change made through the store counts at the next connection.
    config.certificateVerification(
        xq::CertificateGroup::filestore(
            xq::NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP},
            store.root().string(), {}),
        nullptr);
    // The guard takes the verifier already installed in the configuration, so this call has to
    // follow the one above and come before the configuration is moved into the client.
    guardPkiVerifier(config.certificateVerification(), store.root().string(), url);
    xq::Client connection(url.c_str(), std::move(config));
    auto result = connection.tryConnect();
    UA_StatusCode const status = result.hasValue() ? UA_STATUSCODE_GOOD : UA_StatusCode(result.error().code());
    if (status == UA_STATUSCODE_GOOD) (void)connection.tryDisconnect();
    return status;
}

// Inspects the store anew on each call. Callers compare the whole list, so a second entry for the
// same certificate fails the test just as a missing one does.
std::vector<std::string> rejectedFingerprints(PkiStore const& store) {
    std::vector<std::string> found;
    for (PkiCertificate const& certificate : store.inspect().rejected) found.push_back(certificate.sha256);
    return found;
}

// The client identity is generated once for the suite (a 4096-bit key takes a moment).
class SecureServerConnection : public ::testing::Test {
protected:
    // The store is a temporary; only the identity it returns is kept. It is held in static members
    // with its folder because GoogleTest creates a new fixture object for each test.
    static void SetUpTestSuite() {
        clientFolder_ = new PkiTempFolder;
        client_ = new CertificateMaterial(PkiStore(clientFolder_->path().string(), true).applicationIdentity());
    }
    static void TearDownTestSuite() {
        delete client_;
        delete clientFolder_;
    }
    static CertificateMaterial const& client() { return *client_; }

private:
    static inline PkiTempFolder* clientFolder_ = nullptr;
    static inline CertificateMaterial* client_ = nullptr;
};

TEST_F(SecureServerConnection, ARejectedStackServerIsTrustedInOneStepAndThenConnects) {
    xq::test::Identity const server = xq::test::makeIdentity(
        {.commonName = "xq test server", .applicationUri = "urn:xq:test:server", .ipAddresses = {"127.0.0.1"}});
    xq::test::StackServer const running({&server, 0, false, "urn:xq:test:server"});
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    std::string const fingerprint = support::sha256Hex(server.certificateDer());

    for (Policy const policy : {kBasic256Sha256, kAes256Sha256RsaPss}) {
        SCOPED_TRACE(policy.name);
        UA_StatusCode const status = connectThroughPkiFolder(running.url(), store, client(), policy);
        EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED) << UA_StatusCode_name(status);
        EXPECT_EQ(rejectedFingerprints(store), std::vector<std::string>{fingerprint});  // kept once
    }

    store.trustRejected(fingerprint);
    // Aes128Sha256RsaOaep was not tried before the certificate was trusted; it has to connect as
    // well, because trust goes to the certificate and not to a policy.
    for (Policy const policy : {kBasic256Sha256, kAes128Sha256RsaOaep, kAes256Sha256RsaPss}) {
        SCOPED_TRACE(policy.name);
        UA_StatusCode const status = connectThroughPkiFolder(running.url(), store, client(), policy);
        EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
    }
}

TEST_F(SecureServerConnection, ATrustedServerThatDoesNotNameTheEndpointHostIsRefused) {
    xq::test::Identity const server = xq::test::makeIdentity(
        {.commonName = "127.0.0.1", .applicationUri = "urn:xq:test:server", .dnsNames = {"elsewhere.example"}});
    xq::test::StackServer const running({&server, 0, false, "urn:xq:test:server"});
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    // The certificate goes straight into the trusted folder, so the host name is the ground left
    // for refusal. writeText creates no folders, so the store must be constructed on the temporary
    // folder first.
    writeText(temp / "ApplCerts/trusted/certs/server.der", text(server.certificateDer()));

    UA_StatusCode const status = connectThroughPkiFolder(running.url(), store, client(), kBasic256Sha256);
    EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID) << UA_StatusCode_name(status);
    EXPECT_EQ(rejectedFingerprints(store), std::vector<std::string>{});  // trusted, so not a trust question
}

TEST_F(SecureServerConnection, AServerRevokedByItsCasListIsRefusedUntilTheListChanges) {
    xq::test::Identity const ca = xq::test::makeIdentity(
        {.commonName = "xq test CA", .applicationUri = "", .certificateAuthority = true, .serialNumber = 40});
    // The CA issues the server's certificate and the two serial numbers differ: the list below
    // names 41, which hits the server and not the CA with 40.
    xq::test::Identity const server = xq::test::makeIdentity({.commonName = "xq test server",
                                                              .applicationUri = "urn:xq:test:server",
                                                              .serialNumber = 41,
                                                              .ipAddresses = {"127.0.0.1"}},
                                                             &ca);
    xq::test::StackServer const running({&server, 0, false, "urn:xq:test:server"});
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    writeText(temp / "ApplCerts/trusted/certs/ca.der", text(ca.certificateDer()));
    writeText(temp / "ApplCerts/trusted/crl/ca.crl", text(xq::test::makeCrl(ca, {41})));

    UA_StatusCode status = connectThroughPkiFolder(running.url(), store, client(), kBasic256Sha256);
    EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEREVOKED) << UA_StatusCode_name(status);

    // The folder is read on every check: a new list that no longer revokes it lets it in.
    fs::remove(temp / "ApplCerts/trusted/crl/ca.crl");
    // The replacement is a list of the same CA with no entries, not a missing list, so the second
    // attempt differs from the first only in what is revoked.
    writeText(temp / "ApplCerts/trusted/crl/ca.crl", text(xq::test::makeCrl(ca, {})));
    status = connectThroughPkiFolder(running.url(), store, client(), kBasic256Sha256);
    EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
}

TEST_F(SecureServerConnection, ANodeOpcuaServerIsRejectedFirstAndConnectsOnceTrusted) {
    PkiTempFolder temp;
    CertificateMaterial const serverIdentity =
        quickIdentity({"CN=node-opcua peer"}, {"URI:urn:xq:test:node-opcua", "DNS:localhost", "IP:127.0.0.1"}, 30);
    NodeOpcuaSecureServer const peer(temp / "peer", serverIdentity, client().certificate);
    // An empty URL means the peer did not come up, so the test is skipped with the peer's reason
    // instead of failing.
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();

    PkiStore const store((temp / "pki").string(), true);
    // The certificate is parsed and encoded again so that the hash covers the encoded form. The
    // temporary parsed object lives until the end of the full expression, long enough for the
    // pointer from get().
    std::string const fingerprint =
        support::sha256Hex(pki::encodeCertificate(pki::parseCertificate(serverIdentity.certificate).get()));
    UA_StatusCode status = connectThroughPkiFolder(peer.url(), store, client(), kBasic256Sha256);
    EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED) << UA_StatusCode_name(status);
    // An assertion and not an expectation, because trustRejected below needs this very entry.
    ASSERT_EQ(rejectedFingerprints(store), std::vector<std::string>{fingerprint});

    store.trustRejected(fingerprint);
    for (Policy const policy : {kBasic256Sha256, kAes256Sha256RsaPss}) {
        SCOPED_TRACE(policy.name);
        status = connectThroughPkiFolder(peer.url(), store, client(), policy);
        EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
    }
}

}  // namespace
}  // namespace xq::torvan
