// A stack client whose security policy and certificate verification come from the SDK
// connects to an in-process stack server: the records must work with a real peer, not only
// construct.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <open62541/client.h>
#include <open62541/client_config_default.h>

#include <xq/types/certificate_group.hpp>
#include <xq/types/security_policy.hpp>

#include "stack_server.hpp"
#include "test_certificates.hpp"

namespace xq::test {
namespace {

namespace fs = std::filesystem;

// Fixture that shares one running server and two identities among its tests. `connect` makes a
// fresh client for each attempt, so the policy and the trust passed in are what differ between
// attempts.
class SecureConnection : public ::testing::Test {
protected:
    // Member order matters: `running` receives the address of `server`, so the identity must be
    // constructed before it. Members are destroyed in reverse, so the server stops before the
    // identity it was given goes away.
    struct Peers {
        Identity server =
            makeIdentity({.commonName = "xq test server", .applicationUri = "urn:xq:test:server", .serialNumber = 100});
        Identity client =
            makeIdentity({.commonName = "xq test client", .applicationUri = "urn:xq:test:client", .serialNumber = 101});
        StackServer running{{&server, 0, false, "urn:xq:test:server"}};
    };
    static void SetUpTestSuite() { peers_ = new Peers; }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static Peers& peers() { return *peers_; }

    // Swaps a policy array in the client config for one built by `applySecurityPolicy`. `array`
    // and `size` are references to the config's own fields, so the config owns the new array and
    // its count matches. `policies` must keep the order that `connect` relies on when it picks the
    // last entry.
    static void replacePolicies(UA_SecurityPolicy*& array, std::size_t& size,
                                std::vector<SecurityPolicy> const& policies, UA_Logger const* logger) {
        // Each policy releases its own contents first; freeing the array alone would leak them.
        for (std::size_t i = 0; i < size; ++i)
            if (array[i].clear != nullptr) array[i].clear(&array[i]);
        UA_free(array);
        // The memory must be zeroed because `applySecurityPolicy` releases what a record already
        // holds, and a null `clear` marks a record as empty.
        array = static_cast<UA_SecurityPolicy*>(UA_calloc(policies.size(), sizeof(UA_SecurityPolicy)));
        size = policies.size();
        for (std::size_t i = 0; i < policies.size(); ++i)
            applySecurityPolicy(array[i], policies[i], ApplicationType::Client, peers().client.certificateDer(),
                                peers().client.privateKeyPkcs8Pem(), logger);
    }

    // Connects with one security policy built by applySecurityPolicy and the server
    // certificate checked by `trust`.
    static UA_StatusCode connect(SecurityPolicy policy, CertificateGroup const& trust) {
        UA_ClientConfig storage{};
        UA_ClientConfig* config = &storage;
        config->logging = quietStackLogger();
        UA_ClientConfig_setDefault(config);
        config->timeout = 10000;
        // The stack asks for the server's endpoints over a channel without security first,
        // so None is always among the client's policies; the same list secures the user
        // token.
        SecurityPolicy const wanted[] = {SecurityPolicy::None, policy};
        // Expansion drops duplicates: for None the list has one entry, for Basic256Sha256 it is
        // None followed by Basic256Sha256.
        std::vector<SecurityPolicy> const policies = expandSecurityPolicies(wanted, nullptr);
        replacePolicies(config->securityPolicies, config->securityPoliciesSize, policies, config->logging);
        replacePolicies(config->authSecurityPolicies, config->authSecurityPoliciesSize, policies, config->logging);
        trust.applyTo(config->certificateVerification, config->logging);

        config->securityMode =
            policy == SecurityPolicy::None ? UA_MESSAGESECURITYMODE_NONE : UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        UA_String_clear(&config->securityPolicyUri);
        // The requested policy is the last entry in either case: index 0 of 1 for None, index 1 of
        // 2 for the others. Naming its URI keeps the client from settling on another policy.
        UA_String_copy(&config->securityPolicies[policies.size() - 1].policyUri, &config->securityPolicyUri);
        UA_String_clear(&config->clientDescription.applicationUri);
        // The same URI as in the client certificate made in `Peers`, since OPC UA expects the
        // application description and the certificate to agree.
        config->clientDescription.applicationUri = UA_String_fromChars("urn:xq:test:client");

        // The client takes over the contents of the config, so `storage` may go out of scope and
        // `UA_Client_delete` releases the policies.
        UA_Client* client = UA_Client_newWithConfig(config);
        if (client == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
        UA_StatusCode const status = UA_Client_connect(client, peers().running.url().c_str());
        UA_Client_disconnect(client);
        UA_Client_delete(client);
        return status;
    }

private:
    static Peers* peers_;
};

SecureConnection::Peers* SecureConnection::peers_ = nullptr;

TEST_F(SecureConnection, EveryPolicyOfTheDefaultSetConnects) {
    SecurityPolicy const all[] = {SecurityPolicy::All};
    for (SecurityPolicy policy : expandSecurityPolicies(all, nullptr)) {
        SCOPED_TRACE(static_cast<int>(policy));
        UA_StatusCode const status = connect(policy, CertificateGroup::acceptAll());
        EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
    }
}

TEST_F(SecureConnection, AServerRejectedByTheFileStoreConnectsOnceTrusted) {
    std::string pattern = (fs::temp_directory_path() / "xq-pki-XXXXXX").string();
    // `mkdtemp` replaces the X characters in place, so `pattern` has to be writable and holds the
    // real directory name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path const root = pattern;
    fs::path const group = root / "ApplCerts";
    for (char const* folder : {"trusted/certs", "trusted/crl", "issuer/certs", "issuer/crl", "rejected/certs"})
        fs::create_directories(group / folder);
    CertificateGroup const trust = CertificateGroup::filestore(
        NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP}, root.string(), {});

    // The store is empty, so the server certificate is unknown. Besides failing, this attempt has
    // to leave the certificate in the rejected folder, which the next step reads.
    EXPECT_NE(connect(SecurityPolicy::Basic256Sha256, trust), UA_STATUSCODE_GOOD);

    // The user trusts what was rejected, and the next attempt succeeds.
    std::vector<fs::path> rejected;
    for (auto const& entry : fs::directory_iterator(group / "rejected" / "certs")) rejected.push_back(entry.path());
    // Fatal on failure because `rejected[0]` is used next. Exactly one file means the one failed
    // attempt stored one certificate.
    ASSERT_EQ(rejected.size(), 1u);
    fs::copy_file(rejected[0], group / "trusted" / "certs" / rejected[0].filename());
    // Same policy and same `CertificateGroup` as before; only the copied file differs, so it alone
    // accounts for the change in outcome.
    UA_StatusCode const status = connect(SecurityPolicy::Basic256Sha256, trust);
    EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);

    fs::remove_all(root);
}

}  // namespace
}  // namespace xq::test
